# Sourced by tool_test.sh: the inputs group.

# Inputs that are endless, too short, the output itself or more than one
# picture, and the messages they get: each row fails on a tool that copies
# a stream whole, trusts a PBM header, or names the wrong cause.
group_inputs() {
  pbmnoise 64 40 -randomseed=3 >a.pbm
  pbmnoise 64 40 -randomseed=4 >b.pbm
  tool frompbm a.pbm a.wbmp
  cat a.pbm b.pbm >two.pbm
  { cat a.pbm; printf 'junk'; } >junk.pbm
  # The other netpbm kinds, raw and plain, for fromimage.
  pgmramp -lr 20 10 >a.pgm
  cat a.pgm a.pgm >two.pgm
  pnmtoplainpnm a.pgm >plain.pgm
  { cat plain.pgm; printf '\n x\n'; } >junk-plain.pgm
  ppmpat -gingham2 9 7 >c.ppm
  cat c.ppm a.pgm >two.ppm
  pamtopam <c.ppm >c.pam
  { cat c.pam; printf 'AB'; } >junk.pam
  { cat a.pgm; printf '\n \n'; } >spaces.pgm
  # A width of 2^31 - 1 in 27 bytes: no memory for its rows.
  printf 'P4\n2147483647 1\n\000\000\000\000\000\000\000\000' >wide.pbm
  # 1 x 1 with 2 bytes after its row, under the plugin's 14 probe bytes.
  printf '\000\000\001\001\200\000\000' >short-extra.wbmp
  { cat a.wbmp; printf 'x'; } >one-extra.wbmp
  mkdir b2 b3
  cp a.wbmp b2/x.wbmp
  cp a.pbm b2/x.pbm
  cp a.wbmp self.wbmp
  printf 'a file' >not-a-folder
  # name|status|pattern in what the tool printed|standard input (a shell
  # command, or -)|arguments|a file that must stay as it was
  while IFS='|' read -r name want pattern feed args keep; do
    before=absent
    [ -n "$keep" ] && before=$(cksum <"$keep")
    # shellcheck disable=SC2086
    run_fed "$feed" $args
    after=absent
    [ -n "$keep" ] && after=$(cksum <"$keep")
    if [ "$status" -ne "$want" ] || ! cat out.txt err.txt | grep -q -- "$pattern" || [ "$before" != "$after" ]; then
      echo "$name: status $status, $(cat out.txt err.txt)"
    fi
  done >table.txt <<EOF
info of an endless device ends|1|not WBMP: the image is 0 x 0: it has no pixels|-|info /dev/zero|
an endless stream after a picture is left unread|0|more than [0-9]* bytes follow the last row; they are not part of the picture|(printf '\000\000\010\002\377\377'; cat /dev/zero)|topbm - out.pbm|
a PBM stream is copied no further than its rows|0|more than [0-9]* bytes follow the last row; they were not read|(printf 'P4 8 2 xy'; cat /dev/zero)|frompbm - out.wbmp|
a PGM stream is copied no further than its raster|0|standard input: more than [0-9]* bytes follow the last row; they were not read|(printf 'P5 100 100 255 '; head -c 200000000 /dev/zero)|fromimage - out.wbmp|
a PNG stream past the pixel limit is copied no further than its chunks' room|1|standard input: the stream was read as far as the 16777216 bytes its header can need; more than [0-9]* bytes after them were not read|(printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\020\0\0\0\020\0\0\010\0\0\0\0\0\0\0\0'; head -c 200000000 /dev/zero)|fromimage - out.wbmp|
a PBM too short for its width takes no memory for it|1|wide.pbm: cannot read it as PBM: the file is 268435448 bytes shorter than its header promises|-|frompbm wide.pbm out.wbmp|
a second image after the first is named|0|two.pbm: it holds more than one image; only the first was converted|-|frompbm two.pbm out.wbmp|
bytes after a PBM's raster are named|0|junk.pbm: 4 bytes follow the last row; they are not part of the picture|-|frompbm junk.pbm out.wbmp|
a stream's second image is named too|0|standard input: it holds more than one image|cat two.pbm|frompbm - out.wbmp|
fromimage names a PGM's second image|0|two.pgm: it holds more than one image; only the first was converted|-|fromimage two.pgm out.wbmp|
fromimage names a PPM's second image, a PGM|0|standard input: it holds more than one image; only the first was converted|cat two.ppm|fromimage - out.wbmp|
fromimage names the bytes after a PAM's raster|0|junk.pam: 2 bytes follow the last row; they are not part of the picture|-|fromimage junk.pam out.wbmp|
fromimage names the bytes after a plain PGM's last sample|0|junk-plain.pgm: 5 bytes follow the last row; they are not part of the picture|-|fromimage junk-plain.pgm out.wbmp|
a conversion onto its own input|1|self.wbmp: it is the output self.wbmp itself; nothing was written|-|topbm self.wbmp self.wbmp|self.wbmp
a batch output that is another input|1|b2/x.pbm would be written over b2/x.pbm, one of the inputs; nothing was converted|-|topbm -o b2 b2/x.wbmp b2/x.pbm|b2/x.pbm
a batch input that another input's output would make|1|b3/a.wbmp, one of the inputs, would be made by this run from a.pbm; nothing was converted|-|fromimage -j 1 -o b3 a.pbm b3/a.wbmp|
the same input named before its maker|1|b3/a.wbmp, one of the inputs, would be made by this run from a.pbm; nothing was converted|-|fromimage -j 1 -o b3 b3/a.wbmp a.pbm|
the same with 2 at a time|1|b3/a.wbmp, one of the inputs, would be made by this run from a.pbm; nothing was converted|-|fromimage -j 2 -o b3 a.pbm b3/a.wbmp|
the same by another name for the folder|1|b3/../b3/a.wbmp, one of the inputs, would be made by this run from a.pbm; nothing was converted|-|frompbm -j 2 -o ./b3 a.pbm b3/../b3/a.wbmp|
a short file with bytes after its row|1|2 bytes follow the last row, and the plugin reads a file under 14 bytes only when it is exactly one image|-|topbm short-extra.wbmp out.pbm|
one byte after the last row|0|1 byte follows the last row|-|topbm one-extra.wbmp out.pbm|
demo into a file|1|not-a-folder: not a directory|-|demo not-a-folder|not-a-folder
-o given twice|2|-o is given twice|-|topbm -o b2 -o b2 a.wbmp|
EOF
  check "input and message cases" [ ! -s table.txt ]
  check "an input that the batch would make is not made" [ -z "$(ls -A b3)" ]
  [ -s table.txt ] && cat table.txt >&2
  tool fromimage spaces.pgm out.wbmp 2>err.txt
  check "white space after a PGM's rows is nothing more" [ ! -s err.txt ]
  # A PBM rewritten in place while it is read: a run may fail, but none
  # that succeeds may write a picture that is neither the old one nor the
  # new one (a reader that trusts its reads gives half of each, often).
  if native; then
    pbmmake -white 4000 4000 >white.pbm
    pbmmake -black 4000 4000 >black.pbm
    cp white.pbm torn.pbm
    (while :; do
      dd if=black.pbm of=torn.pbm bs=256k conv=notrunc
      dd if=white.pbm of=torn.pbm bs=256k conv=notrunc
    done) 2>/dev/null &
    rewriter=$!
    torn=0
    for i in $(seq 1 60); do
      if tool frompbm torn.pbm torn.wbmp 2>/dev/null; then
        wbmptopbm torn.wbmp >back.pbm
        cmp -s back.pbm white.pbm || cmp -s back.pbm black.pbm || torn=$((torn + 1))
      fi
    done
    kill $rewriter
    wait $rewriter 2>/dev/null
    rm -f white.pbm black.pbm torn.pbm torn.wbmp back.pbm
    check "a PBM rewritten while it is read never gives a torn picture ($torn did)" [ "$torn" -eq 0 ]
  fi
  # Too few descriptors: whichever open fails, its cause is named.
  bare=
  for n in 4 5 6 7 8 9 10; do
    for command in "topbm a.wbmp out.pbm" "frompbm a.pbm out.wbmp" "info a.wbmp"; do
      # shellcheck disable=SC2086
      (ulimit -n $n; tool $command) >out.txt 2>err.txt
      if grep -q -e 'cannot open it (FLT' -e 'could not be created$' out.txt err.txt; then bare="$bare $n:$command"; fi
    done
  done
  check "too few descriptors: the message names the cause ($bare)" [ -z "$bare" ]
  # Names that a table cannot hold.
  escaped=$(printf 'bad\033[2Jname\nx')
  run info "$escaped"
  check "a name with terminal escapes is quoted" grep -qF "wbmptool: \$'bad\\e[2Jname\\nx': cannot open" err.txt
  if native; then
    cp a.wbmp self.wbmp
    ln -s self.wbmp self-link.pbm
    run topbm self.wbmp self-link.pbm
    check "a conversion onto its input through a link is refused" [ "$status" -eq 1 ]
    check "the input behind the link stays" cmp -s self.wbmp a.wbmp
  fi
  check "the cases leave no scratch files" no_scratch_left
}
