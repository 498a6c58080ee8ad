# Sourced by tool_test.sh: the convert group.
# topbm and frompbm against netpbm both ways at many sizes, and the ways
# in and out of one conversion: pipes, plain PBM, existing, linked and
# device outputs.

# One size: netpbm and the tool must agree both ways.
round_trip() {
  width=$1
  height=$2
  pbmnoise "$width" "$height" -randomseed="$3" >in.pbm
  pbmtowbmp in.pbm >theirs.wbmp
  wbmptopbm theirs.wbmp >theirs.pbm
  rm -f ours.wbmp ours.pbm
  tool frompbm in.pbm ours.wbmp
  check "$width x $height: netpbm reads the tool's WBMP" sh -c 'wbmptopbm ours.wbmp | cmp -s - in.pbm'
  tool topbm theirs.wbmp ours.pbm
  check "$width x $height: the tool reads netpbm's WBMP" cmp -s ours.pbm theirs.pbm
  # Both write a dimension from 128 to 16383 in two bytes: the files agree.
  if [ "$width" -ge 128 ] && [ "$height" -ge 128 ] && [ "$width" -le 16383 ] && [ "$height" -le 16383 ]; then
    check "$width x $height: the same bytes as netpbm" cmp -s ours.wbmp theirs.wbmp
  fi
}

group_convert() {
  round_trip 1 1 1
  round_trip 8 8 2
  round_trip 10 3 3
  round_trip 9 200 4
  round_trip 203 120 5
  round_trip 128 128 6
  round_trip 640 481 7
  round_trip 4001 3 8
  round_trip 1 300 9
  # Over 8 MB: the disk is asked to start writing twice while the rows go out.
  round_trip 8200 8200 10

  pbmnoise 77 41 -randomseed=11 >in.pbm
  tool frompbm in.pbm raw.wbmp
  pnmtoplainpnm in.pbm | sed -e '1a\
# a comment after the magic number' -e '2s/ / # and one between width and height\
/' >plain.pbm
  check "the plain PBM for the test has comments" grep -q "^# a comment" plain.pbm
  tool frompbm plain.pbm plain.wbmp
  check "a plain PBM with comments gives the raw one's WBMP" cmp -s plain.wbmp raw.wbmp

  tool frompbm <in.pbm >piped.wbmp
  check "frompbm from standard input to standard output" cmp -s piped.wbmp raw.wbmp
  # Standard input read from where it stands in a plain file, not from its
  # start: the file's length is more than is left of it.
  { printf 'junk\n'; cat in.pbm; } >prefixed.pbm
  { head -c 5 >/dev/null; tool frompbm - skipped.wbmp; } <prefixed.pbm
  check "frompbm from standard input part way into a file" cmp -s skipped.wbmp raw.wbmp
  { printf 'junk\n'; cat raw.wbmp; } >prefixed.wbmp
  { head -c 5 >/dev/null; tool topbm - skipped.pbm; } <prefixed.wbmp
  check "topbm from standard input part way into a file" cmp -s skipped.pbm in.pbm
  tool topbm - - <raw.wbmp >piped.pbm
  check "topbm from standard input to standard output" cmp -s piped.pbm in.pbm

  head -c 5000 /dev/zero >existing.wbmp
  tool frompbm in.pbm existing.wbmp
  check "an existing output is replaced whole" cmp -s existing.wbmp raw.wbmp

  # Bytes after the last row: the picture as stored, and a word on stderr.
  { cat raw.wbmp; printf 'XYZ'; } >trailing.wbmp
  run topbm trailing.wbmp trailing.pbm
  check "bytes after the last row: the conversion succeeds" [ "$status" -eq 0 ]
  check "bytes after the last row: the stored picture" cmp -s trailing.pbm in.pbm
  check "bytes after the last row are counted on stderr" grep -q "trailing.wbmp: 3 bytes follow the last row" err.txt
  { printf '\000\000\012\005'; printf '\377\300\000\000\377\300\000\000\377\300'; printf '\240\241\242\243\244'; } >sliced.wbmp
  tool topbm sliced.wbmp sliced.pbm 2>/dev/null
  check "rows the filter slices differently come out as stored" sh -c 'wbmptopbm sliced.wbmp 2>/dev/null | cmp -s - sliced.pbm'

  long=$(printf '%0241d' 0 | tr 0 a).pbm
  tool topbm raw.wbmp "$long"
  check "a 245-byte target name works" cmp -s "$long" in.pbm

  if native; then
    printf old >private.pbm
    chmod 640 private.pbm
    tool topbm raw.wbmp private.pbm
    check "a replaced output keeps its mode" [ "$(stat -c %a private.pbm)" = 640 ]
    printf old >real.pbm
    ln -s real.pbm link.pbm
    tool topbm raw.wbmp link.pbm
    check "a symlink output stays a link" [ -L link.pbm ]
    check "a symlink output is written through" cmp -s real.pbm in.pbm
    tool topbm raw.wbmp new.pbm
    check "a new output has the mode redirection gives" [ "$(stat -c %a new.pbm)" = "$(printf '%o' $((0666 & ~$(umask))))" ]

    mkfifo pipe.wbmp
    cat raw.wbmp >pipe.wbmp &
    writer=$!
    tool topbm pipe.wbmp fifo.pbm
    # A tool that never opened the pipe leaves the writer blocked: end it.
    kill "$writer" 2>/dev/null
    check "a named pipe is read like standard input" cmp -s fifo.pbm in.pbm
    cat raw.wbmp | tool topbm /dev/stdin stdin.pbm
    check "/dev/stdin from a pipe is read" cmp -s stdin.pbm in.pbm
    tool info /dev/stdin <raw.wbmp >out.txt
    check "info of a redirected /dev/stdin" grep -q "^/dev/stdin: WBMP, 77 x 41" out.txt
  else
    tool topbm raw.wbmp NUL
    check "NUL is an output on Windows" [ $? -eq 0 ]
    # CON names the console in every folder, even beside a file of that
    # name on the host side. Wine without a console cannot write it: the
    # tool either writes it (0) or fails at the write itself (1), and never
    # replaces the file.
    printf 'precious\n' >CON
    tool topbm raw.wbmp CON >/dev/null 2>err.txt
    con_status=$?
    check "CON is written as a device: the write succeeds or fails as a device's" \
      sh -c "[ $con_status -eq 0 ] || { [ $con_status -eq 1 ] && grep -q '^wbmptool: CON: cannot write: ' err.txt && ! grep -qi 'device type' err.txt; }"
    check "CON is never replaced" [ "$(cat CON)" = precious ]
    rm -f CON
    check "CON leaves no scratch file" no_scratch_left
  fi
  check "conversions leave no scratch files" no_scratch_left
}
