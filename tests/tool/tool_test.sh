#!/bin/sh
# End-to-end tests of wbmptool, with netpbm as the reference.
# Usage: tool_test.sh GROUP TOOL [RUNNER]   (RUNNER runs TOOL, e.g. wine)
# GROUP: demo, info, convert, errors, batch, jobs, signals, inputs,
# descriptors, permissions or pictures.
set -u
GROUP=$1
TOOL=$2
RUNNER=${3:-}

SCRATCH=wbmptool-test
. "$(dirname "$0")/checks.sh"

# AS_USER, when set, runs the tool as another user (see unprivileged).
AS_USER=
tool() {
  if [ -n "$RUNNER" ]; then "$RUNNER" "$TOOL" "$@"; else $AS_USER "$TOOL" "$@"; fi
}

# Runs the tool with stdout in out.txt and stderr in err.txt; sets status.
# run_fed FEED ARGS...: the same with standard input from the shell command
# FEED ("-": none), which may never end: the tool must stop reading.
run_fed() {
  feed=$1
  shift
  if [ "$feed" = - ]; then
    tool "$@" >out.txt 2>err.txt </dev/null
  else
    sh -c "$feed" 2>/dev/null | tool "$@" >out.txt 2>err.txt
  fi
  status=$?
}

run() {
  tool "$@" >out.txt 2>err.txt
  status=$?
}

# expect_failure NAME STATUS PATTERN OUTPUT ARGS...: the tool must exit with
# STATUS, say PATTERN on standard error, and leave OUTPUT as it was: absent,
# or holding "precious" when it held that before.
expect_failure() {
  name=$1
  want=$2
  pattern=$3
  output=$4
  shift 4
  before=absent
  [ -e "$output" ] && before=$(cat "$output")
  run "$@"
  after=absent
  [ -e "$output" ] && after=$(cat "$output")
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit status $status, expected $want"
  elif ! grep -q -- "$pattern" err.txt; then
    fail "$name: no '$pattern' in: $(cat err.txt)"
  elif [ "$before" != "$after" ]; then
    fail "$name: $output changed"
  else
    pass
  fi
}

no_scratch_left() { ! ls -A . */ 2>/dev/null | grep -q -e '\.tmp-' -e '^\.wbmptool-.*\.tmp$'; }

# Modes, owners, symlinks, FIFOs and signals are tested where the tool runs
# natively; under wine the Windows rules apply instead.
native() { [ -z "$RUNNER" ]; }
# Permission bits do not bind root: run as root, the permission tests run
# the tool as nobody, so that they are not skipped on a root CI machine.
NOBODY=
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  NOBODY="setpriv --reuid=nobody --regid=$(id -gn nobody) --clear-groups"
  # A checkout in a folder only root may enter cannot run as nobody: the
  # tool starts (its own path is looked up with root's rights) but cannot
  # load the kernel, so the probe is a command that loads it (a 1 x 1 WBMP).
  printf '\000\000\001\001\000' | $NOBODY "$TOOL" info - >/dev/null 2>&1 || NOBODY=
fi
# A user for whom permission bits count.
bits_count() { [ "$(id -u)" -ne 0 ] || [ -n "$NOBODY" ]; }
# unprivileged COMMAND...: COMMAND with the tool run as that user.
unprivileged() {
  AS_USER=$NOBODY
  "$@"
  AS_USER=
}

# An image as bytes, from octal escapes: wbmp FILE BYTES...
wbmp() {
  file=$1
  shift
  printf "$@" >"$file"
}

group_demo() {
  mkdir shown
  run demo shown
  check "demo exits 0" [ "$status" -eq 0 ]
  check "demo reports the comparison" grep -q "bit for bit: identical" out.txt
  check "demo reports the probe" grep -q "probed    WBMP, 203 x 120, 1 bit per pixel" out.txt
  check "demo leaves a WBMP" [ -s shown/wbmptool-demo.wbmp ]
  check "demo leaves a PBM" [ -s shown/wbmptool-demo.pbm ]
  check "netpbm reads the demo's WBMP as the demo's PBM" \
    sh -c 'wbmptopbm shown/wbmptool-demo.wbmp | cmp -s - shown/wbmptool-demo.pbm'
  check "demo leaves the greyscale picture's WBMP" [ -s shown/wbmptool-demo-grey.wbmp ]
  check "demo's PNG holds that WBMP's pixels" \
    sh -c 'pngtopam shown/wbmptool-demo-grey.png | pamtopnm | cmp -s - "$(wbmptopbm shown/wbmptool-demo-grey.wbmp >grey.pbm; echo grey.pbm)"'
  check "demo's greyscale picture is dithered, not cut" \
    sh -c 'wbmptopbm shown/wbmptool-demo-grey.wbmp | pamsumm -mean -brief | awk "{ exit !(\$1 > 0.2 && \$1 < 0.8) }"'
  check "demo leaves nothing else" [ "$(ls -A shown | wc -l)" -eq 4 ]
  expect_failure "demo into a missing directory" 1 "nowhere: no such directory" nowhere demo nowhere
}

group_info() {
  pbmnoise 203 77 -randomseed=7 >noise.pbm
  pbmtowbmp noise.pbm >netpbm.wbmp
  tool frompbm noise.pbm ours.wbmp
  head -c 1000 netpbm.wbmp >cut.wbmp
  head -c 10 netpbm.wbmp >stub.wbmp

  run info netpbm.wbmp ours.wbmp
  check "info accepts good files" [ "$status" -eq 0 ]
  check "info describes netpbm's file" \
    grep -q "^netpbm.wbmp: WBMP, 203 x 77, 1 bit per pixel, image size 2156 bytes" out.txt
  check "info describes the tool's file" grep -q "^ours.wbmp: WBMP, 203 x 77, 1 bit per pixel" out.txt

  run info noise.pbm
  check "info refuses a PBM" [ "$status" -eq 1 ]
  check "info says in words why, then the result code" \
    grep -q "^noise.pbm: not WBMP: not a WBMP image: .*(FLT_ERR_FORMAT, -9)" out.txt

  run info cut.wbmp stub.wbmp
  check "info refuses truncated files" [ "$status" -eq 1 ]
  check "info: a cut file is short of what its header promises" \
    grep -q "^cut.wbmp: not WBMP: the file is 1007 bytes shorter than its header promises .*(FLT_ERR_FORMAT, -9)" out.txt
  check "info: a stub shorter than the probe's bytes cannot be read" \
    grep -q "^stub.wbmp: not WBMP: the file is 1997 bytes shorter than its header promises .*(FLT_ERR_READ, -7)" out.txt

  run info netpbm.wbmp
  check "info shows the file's size and what the image size counts" \
    grep -q "^netpbm.wbmp: WBMP, 203 x 77, 1 bit per pixel, image size 2156 bytes (rows of 4-byte multiples, as the kernel holds them), file 2007 bytes$" out.txt

  # What a user can act on, told apart: one line each.
  { printf '\000\000\100\144'; head -c 700 /dev/zero; } >short.wbmp  # 64 x 100 in 704 bytes: the probe lets it through
  { printf '\000\000\012\005'; head -c 15 /dev/zero; } >trailing.wbmp  # 10 x 5 and 5 bytes more
  pbmmake 92 1 | pbmtowbmp >wide.wbmp
  pbmmake 1 92 | pbmtowbmp >tall.wbmp
  { printf '\000\000\200\000\200\005'; head -c 8 /dev/zero; } >zero.wbmp
  { printf '\000\000\210\200\200\200\000\001'; head -c 8 /dev/zero; } >large.wbmp
  printf '\211PNG\r\n\032\n\000\000\000\015IHDR' >png.wbmp
  { printf '\000\000\200\001'; head -c 40 /dev/zero; } >trailer.wbmp  # 1 x 0
  table="short.wbmp|WBMP, 64 x 100, .*file 704 bytes; the file is 100 bytes shorter than its header promises$
wide.wbmp|not WBMP: the plugin refuses this header (92 x 1 in 4 bytes), although the file is well formed (FLT_ERR_FORMAT, -9)$
tall.wbmp|not WBMP: the plugin refuses this header (1 x 92 in 4 bytes), although the file is well formed (FLT_ERR_FORMAT, -9)$
zero.wbmp|not WBMP: the image is 0 x 5: it has no pixels (FLT_ERR_FORMAT, -9)$
large.wbmp|not WBMP: a width or height above 2^31 - 1: the dimension is too large (FLT_ERR_FORMAT, -9)$
png.wbmp|not WBMP: not a WBMP image: it does not begin with the two zero bytes
trailer.wbmp|not WBMP: the image is 1 x 0: it has no pixels"
  echo "$table" | while IFS='|' read -r file said; do
    run info "$file"
    if [ "$status" -ne 1 ] || ! grep -q "^$file: $said" out.txt; then echo "$file: $status $(cat out.txt)"; fi
  done >table.txt
  check "info tells apart short, trailing, refused, empty, too large and foreign files" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2
  run info trailing.wbmp
  check "info: bytes after the last row still make a WBMP" [ "$status" -eq 0 ]
  check "info counts the bytes after the last row" grep -q "^trailing.wbmp: WBMP, 10 x 5, .*file 19 bytes; 5 bytes follow the last row$" out.txt

  if [ -w /dev/full ]; then
    tool info netpbm.wbmp >/dev/full 2>err.txt
    check "info to a full standard output fails" [ $? -eq 1 ]
    check "info says standard output cannot be written" grep -q "standard output: cannot write" err.txt
    tool --help >/dev/full 2>err.txt
    check "help to a full standard output fails" [ $? -eq 1 ]
    tool topbm netpbm.wbmp - >/dev/full 2>err.txt
    check "topbm to a full standard output fails" [ $? -eq 1 ]
  fi
  if native; then
    tool info netpbm.wbmp >&- 2>err.txt
    check "info to a closed standard output fails" [ $? -eq 1 ]
    check "info to a closed standard output says so" grep -q "standard output: cannot write" err.txt
  fi

  run info netpbm.wbmp missing.wbmp noise.pbm
  check "info fails when any file fails" [ "$status" -eq 1 ]
  check "info still answers for the good file" grep -q "^netpbm.wbmp: WBMP" out.txt
  check "info still answers after a missing file" grep -q "^noise.pbm: not WBMP" out.txt
  check "info says why a file cannot be opened" grep -q "missing.wbmp: cannot open: No such file" err.txt

  tool info - <netpbm.wbmp >out.txt 2>err.txt
  check "info reads standard input" grep -q "^standard input: WBMP, 203 x 77" out.txt
}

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

group_errors() {
  pbmnoise 64 40 -randomseed=3 >good.pbm
  tool frompbm good.pbm good.wbmp
  printf 'not an image at all\n' >text.txt
  pgmnoise 8 8 -randomseed=1 >grey.pgm
  head -c 200 good.pbm >cut.pbm
  printf 'P1\n2 2\n1 0\n0 x\n' >junk.pbm
  : >empty.pbm
  # The header promises 64 x 100 but 700 bytes hold only 87 rows: the probe
  # accepts it and the load fails part way through.
  { printf '\000\000\100\144'; head -c 700 /dev/zero; } >short.wbmp
  printf precious >keep.pbm
  printf precious >keep.wbmp

  expect_failure "topbm of a missing file" 1 "missing.wbmp: cannot open: No such file" out.pbm \
    topbm missing.wbmp out.pbm
  expect_failure "topbm of a file that is not WBMP" 1 \
    "good.pbm: cannot read it as WBMP: not a WBMP image: .*(FLT_ERR_FORMAT, -9)" out.pbm topbm good.pbm out.pbm
  expect_failure "topbm of a file that ends early" 1 \
    "short.wbmp: cannot read it as WBMP: the file is 100 bytes shorter than its header promises .*(FLT_ERR_READ, -7)" \
    out.pbm topbm short.wbmp out.pbm
  # 2^31 - 1 x 16 in 14 bytes, which the probe accepts: refused before any
  # memory is taken for rows that are not there.
  printf '\000\000\207\377\377\377\177\020\000\000\000\000\000\000' >huge.wbmp
  expect_failure "topbm of a huge header on no data" 1 "huge.wbmp: cannot read it as WBMP: the file is 4294967290 bytes shorter" \
    out.pbm topbm huge.wbmp out.pbm
  if native && (ulimit -v 60000 && "$TOOL" info good.wbmp >/dev/null 2>&1); then
    (ulimit -v 60000 && "$TOOL" topbm huge.wbmp out.pbm) 2>err.txt
    check "topbm of a huge header needs no more than a few MB" grep -q "shorter than its header promises" err.txt
  fi
  expect_failure "topbm that fails keeps an existing output" 1 "short.wbmp" keep.pbm topbm short.wbmp keep.pbm
  expect_failure "frompbm of a missing file" 1 "missing.pbm: cannot open: No such file" out.wbmp \
    frompbm missing.pbm out.wbmp
  expect_failure "frompbm of text" 1 "text.txt: cannot read it as PBM: not a PBM image" out.wbmp \
    frompbm text.txt out.wbmp
  expect_failure "frompbm of a greyscale image" 1 "grey.pgm: cannot read it as PBM: a P5 image" out.wbmp \
    frompbm grey.pgm out.wbmp
  expect_failure "frompbm of an empty file" 1 "empty.pbm: cannot read it as PBM: the file is empty" out.wbmp \
    frompbm empty.pbm out.wbmp
  expect_failure "frompbm of a cut raster" 1 \
    "cut.pbm: cannot read it as PBM: the file is 129 bytes shorter than its header promises (64 x 40 needs 320 bytes" \
    out.wbmp frompbm cut.pbm out.wbmp
  expect_failure "frompbm of a plain raster with junk" 1 "junk.pbm: cannot read it as PBM: the raster holds" \
    out.wbmp frompbm junk.pbm out.wbmp
  expect_failure "frompbm that fails keeps an existing output" 1 "cut.pbm" keep.wbmp frompbm cut.pbm keep.wbmp
  expect_failure "frompbm into a missing directory" 1 "nowhere/out.wbmp: cannot create: No such file" \
    nowhere/out.wbmp frompbm good.pbm nowhere/out.wbmp
  mkdir taken
  expect_failure "topbm onto a directory" 1 "taken: cannot write: is a directory" out.pbm topbm good.wbmp taken
  check "failed conversions leave no scratch files" no_scratch_left

  VFWMPU_PLUGIN=missing-plugin.bin
  export VFWMPU_PLUGIN
  expect_failure "a missing plugin" 1 "cannot load the filter plugin missing-plugin.bin" out.pbm info good.wbmp
  unset VFWMPU_PLUGIN

  run --version
  check "--version prints the project's version" [ "$status:$(cat out.txt)" = "0:wbmptool $VFWMPU_EXPECTED_VERSION" ]

  expect_failure "no command" 2 "usage: wbmptool" out.pbm
  expect_failure "an unknown command" 2 "unknown command 'convert'" out.pbm convert good.pbm
  expect_failure "info without files" 2 "info needs at least one file" out.pbm info
  expect_failure "demo with an empty directory name" 2 "an empty file name" out.pbm demo ""
  expect_failure "topbm with an empty output name" 2 "an empty file name" out.pbm topbm good.wbmp ""
  expect_failure "an unknown option" 2 "unknown option '-x'" out.pbm topbm -x good.wbmp
  run topbm --help
  check "help after a command exits 0" [ "$status" -eq 0 ]
  check "help after a command shows its usage" grep -q "^usage: wbmptool topbm" out.txt
  run info -h
  check "-h after a command exits 0" [ "$status" -eq 0 ]
  check "-h after a command shows its usage" grep -q "^usage: wbmptool info" out.txt
  check "-h after a command shows its usage only" sh -c '! grep -q frompbm out.txt'
  cp good.wbmp ./-dash.wbmp
  run topbm -- -dash.wbmp -dash.pbm
  check "-- ends the options" [ "$status" -eq 0 ]
  check "-- lets a name begin with a dash" [ -s ./-dash.pbm ]

  printf precious >readonly.pbm
  chmod 444 readonly.pbm
  chmod 755 .
  if bits_count || ! native; then
    unprivileged expect_failure "a read-only target is refused" 1 "readonly.pbm: cannot write: .*read-only for you" \
      readonly.pbm topbm good.wbmp readonly.pbm
  fi
  if bits_count && native; then
    mkdir locked
    printf precious >locked/out.pbm
    chmod 666 locked/out.pbm
    chmod 555 locked
    unprivileged expect_failure "a read-only directory is named" 1 \
      "locked/out.pbm: cannot write: the directory locked/ is not writable" locked/out.pbm topbm good.wbmp locked/out.pbm
    chmod 755 locked
  fi
}

# Many files in one run: each output as the single-file form writes it,
# named after its input; a bad file is reported and the rest converted.
group_batch() {
  chmod 755 .
  mkdir in out single
  for i in 1 2 3 4; do pbmnoise $((20 + i * 7)) $((9 + i)) -randomseed=$i >in/p$i.pbm; done
  printf 'not an image at all\n' >in/bad.pbm
  for i in 1 2 3 4; do tool frompbm in/p$i.pbm single/p$i.wbmp; done

  run frompbm -o out in/p1.pbm in/p2.pbm in/bad.pbm in/p3.pbm in/p4.pbm
  check "frompbm -o: a bad file makes the run fail" [ "$status" -eq 1 ]
  check "frompbm -o: the bad file is named, once" [ "$(grep -c "in/bad.pbm: cannot read it as PBM: not a PBM image" err.txt)" -eq 1 ]
  check "frompbm -o: no other message" [ "$(wc -l <err.txt)" -eq 1 ]
  same=yes
  for i in 1 2 3 4; do cmp -s out/p$i.wbmp single/p$i.wbmp || same="no: p$i"; done
  check "frompbm -o: the files before and after the bad one as the single-file form writes them ($same)" [ "$same" = yes ]
  check "frompbm -o: no output for the bad file" [ ! -e out/bad.wbmp ]
  check "frompbm -o: only the outputs in the folder" [ "$(ls -A out | wc -l)" -eq 4 ]

  mkdir back
  run topbm -o back/ out/p1.wbmp out/p2.wbmp out/p3.wbmp out/p4.wbmp
  check "topbm -o: all good, exit 0" [ "$status" -eq 0 ]
  check "topbm -o: all good, no message" [ ! -s err.txt ]
  same=yes
  for i in 1 2 3 4; do tool topbm out/p$i.wbmp single/p$i.pbm; cmp -s back/p$i.pbm single/p$i.pbm || same="no: p$i"; done
  check "topbm -o: each PBM as the single-file form writes it ($same)" [ "$same" = yes ]
  check "topbm -o: the PBMs are the pictures" cmp -s back/p3.pbm in/p3.pbm

  # How outputs are named: the input's ending replaced, any other kept.
  mkdir named
  cp out/p1.wbmp in/x.wbmp
  cp out/p1.wbmp in/UPPER.WBMP
  cp out/p1.wbmp in/two.dots.wbmp
  cp out/p1.wbmp in/raw.bin
  cp out/p1.wbmp "in/$(printf 'caf\303\251').wbmp"
  run topbm -o named in/x.wbmp in/UPPER.WBMP in/two.dots.wbmp in/raw.bin "in/$(printf 'caf\303\251').wbmp"
  table="x.pbm
UPPER.pbm
two.dots.pbm
raw.bin.pbm
$(printf 'caf\303\251').pbm"
  echo "$table" | while read -r file; do cmp -s "named/$file" single/p1.pbm || echo "$file"; done >table.txt
  check "topbm -o with several endings exits 0" [ "$status" -eq 0 ]
  check "topbm -o names each output after its input" [ ! -s table.txt ]
  [ -s table.txt ] && { echo "missing or wrong:"; cat table.txt; ls named; } >&2

  # Refused before anything is converted: the folder stays empty.
  mkdir a b refused
  cp out/p1.wbmp a/same.wbmp
  cp out/p2.wbmp b/same.wbmp
  cp out/p2.wbmp b/same
  printf 'a file' >plain.txt
  while IFS='|' read -r name want pattern args; do
    # shellcheck disable=SC2086
    run $args
    if [ "$status" -ne "$want" ] || ! grep -q -- "$pattern" err.txt || [ -n "$(ls -A refused)" ]; then
      echo "$name: status $status, $(cat err.txt)"
    fi
  done >table.txt <<EOF
two inputs of one base name|2|a/same.wbmp and b/same.wbmp would both be written to refused/same.pbm; nothing was converted|topbm -o refused a/same.wbmp b/same.wbmp
an input with and one without the ending|2|b/same and a/same.wbmp would both be written to refused/same.pbm|topbm -o refused b/same a/same.wbmp
one input twice|2|would both be written to refused/p1.wbmp|frompbm -o refused in/p1.pbm in/p1.pbm
standard input|2|standard input has no name|topbm -o refused -
no files|2|topbm -o needs at least one file|topbm -o refused
no directory after -o|2|-o needs a directory|topbm -o
a folder that does not exist|1|nowhere: cannot write into it: no such directory; nothing was converted|topbm -o nowhere a/same.wbmp
a file as the folder|1|plain.txt: cannot write into it: not a directory|topbm -o plain.txt a/same.wbmp
EOF
  check "batch runs refused before any conversion" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2
  check "nothing appears in a folder that did not exist" [ ! -e nowhere ]

  # Case: distinct outputs where names keep case, one output on Windows.
  cp out/p1.wbmp a/Case.wbmp
  cp out/p2.wbmp a/case.wbmp
  run topbm -o refused a/Case.wbmp a/case.wbmp
  if native; then
    check "names differing in case are two outputs" [ "$status" -eq 0 ]
    check "names differing in case: each its own picture" cmp -s refused/case.pbm single/p2.pbm
  else
    check "names differing in case are one output on Windows" [ "$status" -eq 2 ]
    check "names differing in case: nothing converted on Windows" [ -z "$(ls -A refused)" ]
  fi

  if bits_count && native; then
    mkdir locked
    chmod 555 locked
    unprivileged expect_failure "a folder not writable for the user" 1 \
      "locked: cannot write into it: the directory is not writable for you; nothing was converted" locked/p1.wbmp \
      frompbm -o locked in/p1.pbm
    chmod 755 locked
  fi
  # The single-file form's safety for each output: an existing one keeps
  # its mode, a read-only one is refused and the others still written.
  if native; then
    chmod 640 back/p1.pbm
    : >back/p3.pbm
    run topbm -o back out/p1.wbmp out/p3.wbmp
    check "topbm -o over existing outputs exits 0" [ "$status" -eq 0 ]
    check "topbm -o keeps a replaced output's mode" [ "$(stat -c %a back/p1.pbm)" = 640 ]
    check "topbm -o: a replaced output holds the new picture" cmp -s back/p1.pbm single/p1.pbm
  fi
  if bits_count && native; then
    mkdir ro
    chmod 777 ro
    printf precious >ro/p2.pbm
    chmod 444 ro/p2.pbm
    unprivileged run topbm -o ro out/p2.wbmp out/p3.wbmp
    check "topbm -o: a read-only output fails the run" [ "$status" -eq 1 ]
    check "topbm -o: the read-only output is named" grep -q "ro/p2.pbm: cannot write: .*read-only" err.txt
    check "topbm -o: the read-only output is left as it was" [ "$(cat ro/p2.pbm)" = precious ]
    check "topbm -o: the output after a refused one is written" cmp -s ro/p3.pbm single/p3.pbm
  fi
  check "batch runs leave no scratch files" no_scratch_left
}

# One batch, converted N files at a time: the outputs, messages and exit
# status of one at a time, whatever N; -j's usage errors; natively, a
# signal that removes every thread's scratch file.
group_jobs() {
  chmod 755 .
  mkdir in wbmp
  # A slow file with a warning ahead of quick failures: printed as they
  # come, their messages would leave the inputs' order.
  pbmnoise 2500 2500 -randomseed=1 >in/a00-big.pbm
  printf 'more' >>in/a00-big.pbm
  for i in $(seq 1 30); do pbmnoise $((3 + i * 5)) $((2 + i * 3)) -randomseed=$i >in/g$i.pbm; done
  for i in 3 9 17; do pbmnoise $((i * 4)) $i -randomseed=$i | pnmtoplainpnm >in/g$i.pbm; done
  printf 'more' >>in/g12.pbm
  for i in 5 14 23 28; do printf 'not an image %s\n' $i >in/g$i-bad.pbm; done
  printf 'P4\n64 64\n\000\000' >in/g20-short.pbm
  pbmnoise 40 30 -randomseed=7 >in/ro.pbm
  for i in $(seq 1 30); do [ ! -e in/g$i.pbm ] || tool frompbm in/g$i.pbm wbmp/w$i.wbmp 2>/dev/null; done
  tool frompbm in/a00-big.pbm wbmp/a00-big.wbmp 2>/dev/null
  printf 'tail' >>wbmp/a00-big.wbmp
  head -c 9 wbmp/w6.wbmp >wbmp/w7-short.wbmp
  printf 'not WBMP' >wbmp/w8-bad.wbmp
  mkdir png
  for i in $(seq 1 16); do pgmnoise $((8 + i * 3)) $((5 + i * 2)) -randomseed=$i | pnmtopng >png/n$i.png; done
  for i in 1 2 3 4; do pnmtopng in/g$i.pbm >png/t$i.png; done
  head -c 60 png/n16.png >png/n16-short.png
  printf 'not a PNG' >png/n7-bad.png
  pnmtopng in/ro.pbm >png/ro.png
  # A read-only output, refused by every run alike: natively, for a user
  # whom permission bits bind.
  read_only=
  bits_count && native && read_only=yes

  # batch JOBS COMMAND ARGS...: the run into a fresh out/ (holding the
  # read-only output), its folder, messages and status then kept under
  # the tag of JOBS.
  batch() {
    jobs=$1
    command=$2
    shift 2
    rm -rf out
    mkdir out
    chmod 777 out
    if [ -n "$read_only" ]; then
      printf precious >out/ro.wbmp
      chmod 444 out/ro.wbmp
      # shellcheck disable=SC2086
      unprivileged run "$command" $jobs -o out "$@"
    else
      # shellcheck disable=SC2086
      run "$command" $jobs -o out "$@"
    fi
    tag=$(printf 'x%s' "$jobs" | tr -c 'a-z0-9' _)
    rm -rf "ref$tag"
    mv out "ref$tag"
    mv err.txt "err$tag.txt"
    echo "$status" >"status$tag.txt"
  }
  # same_folders A B: the same names in each, every file byte for byte.
  same_folders() {
    [ "$(ls -A "$1")" = "$(ls -A "$2")" ] || return 1
    for file in $(ls -A "$1"); do cmp -s "$1/$file" "$2/$file" || return 1; done
  }
  pictures=$(ls in/*.pbm)
  wbmps=$(ls wbmp/*.wbmp)
  pngs=$(ls png/*.png)
  # Rows: name (its first word the command) | status | messages of -j 1,
  # the read-only output's included | what follows the command.
  while IFS='|' read -r name want messages args; do
    command=${name%% *}
    args=$(eval echo "$args")
    [ -z "$read_only" ] && [ "$command" != topbm ] && messages=$((messages - 1))
    # shellcheck disable=SC2086
    batch "-j 1" "$command" $args
    one=$tag
    lines=$(wc -l <"err$one.txt")
    if [ "$(cat "status$one.txt")" -ne "$want" ] || [ "$lines" -ne "$messages" ]; then
      echo "$name, -j 1: status $(cat "status$one.txt"), $lines messages: $(cat "err$one.txt")"
    fi
    [ "$(ls -A "ref$one" | wc -l)" -gt 15 ] || echo "$name, -j 1: only $(ls -A "ref$one" | wc -l) outputs"
    for jobs in "-j 8" "--jobs 3" "-j 64" ""; do
      # shellcheck disable=SC2086
      batch "$jobs" "$command" $args
      label=${jobs:-by default}
      same_folders "ref$one" "ref$tag" || echo "$name, $label: the outputs differ from -j 1's"
      cmp -s "err$one.txt" "err$tag.txt" || echo "$name, $label: the messages differ from -j 1's: $(cat "err$tag.txt")"
      cmp -s "status$one.txt" "status$tag.txt" || echo "$name, $label: status $(cat "status$tag.txt")"
    done
    cp "err$one.txt" "$command.err"
  done >table.txt <<EOF
frompbm good, corrupt, short, trailing and read-only|1|8|\$pictures
topbm good, corrupt, short and trailing|1|3|\$wbmps
fromimage good, corrupt, short and read-only, dithered|1|3|--dither atkinson \$pngs
EOF
  check "-j N gives the outputs, messages and status of -j 1" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2
  check "-j 1's messages follow the inputs' order" \
    [ "$(grep -o 'in/[a-z0-9-]*\.pbm' frompbm.err | head -3 | tr '\n' ' ')" = "in/a00-big.pbm in/g12.pbm in/g14-bad.pbm " ]

  mkdir refused
  while IFS='|' read -r name pattern args; do
    # shellcheck disable=SC2086
    run $args
    if [ "$status" -ne 2 ] || ! grep -q -- "$pattern" err.txt || [ -n "$(ls -A refused)" ]; then
      echo "$name: status $status, $(cat err.txt)"
    fi
  done >table.txt <<EOF
none at a time|-j takes a whole number of conversions at a time from 1 to 256, not '0'|frompbm -j 0 -o refused in/g1.pbm
not a number|--jobs takes a whole number of conversions at a time from 1 to 256, not 'x'|frompbm --jobs x -o refused in/g1.pbm
more than the most|-j takes a whole number of conversions at a time from 1 to 256, not '257'|frompbm -j 257 -o refused in/g1.pbm
a sign|-j takes a whole number|topbm -j +4 -o refused wbmp/w1.wbmp
no number|-j needs a number|topbm -o refused wbmp/w1.wbmp -j
without -o|-j only applies with -o|topbm -j 2 wbmp/w1.wbmp refused/w1.pbm
a command that takes no folder|unknown option '-j'|info -j 2 wbmp/w1.wbmp
EOF
  check "-j's usage errors exit 2" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2

  # Natively: SIGTERM to a -j 16 batch stopped while its threads hold
  # their outputs' scratch files leaves none of them.
  if native; then
    mkdir tmp large slow
    for i in $(seq 1 32); do pgmnoise 100 100 -randomseed=$i | pnmtopng >large/l$i.png; done
    TMPDIR=$WORK/tmp "$TOOL" fromimage -j 16 --size 4000x4000 -o slow large/*.png >/dev/null 2>err.txt &
    pid=$!
    tries=0
    while [ "$(unnamed_in slow)" -eq 0 ] && [ $tries -lt 1000 ]; do
      sleep 0.01
      tries=$((tries + 1))
    done
    kill -s STOP $pid
    held=$(unnamed_in slow)
    kill -s TERM $pid
    kill -s CONT $pid
    wait $pid
    status=$?
    check "-j 16 stopped while converting: its threads hold scratch files ($held)" [ "$held" -gt 0 ]
    check "-j 16 ends by SIGTERM" [ "$status" -gt 128 ]
    check "-j 16 after SIGTERM: no scratch file of any thread is left" sh -c '! ls -A slow tmp | grep -q wbmptool-'
  fi
  check "jobs runs leave no scratch files" no_scratch_left
}

has_scratch() { ls -A "$1" | grep -q '^\.wbmptool-'; }
no_scratch_in() { ! has_scratch "$1"; }

# Whether process $pid holds a private copy: a scratch file that no longer
# has a name.
holds_copy() { ls -l /proc/$pid/fd 2>/dev/null | grep -q "$WORK/tmp/.*(deleted)"; }

# How many files without a name process $pid holds open in folder $1: its
# outputs' scratch files.
unnamed_in() { ls -l /proc/$pid/fd 2>/dev/null | grep -c "$WORK/$1/.*(deleted)"; }

# start_slow NAME DIR COMMAND...: starts the tool stuck on a slow FIFO, with
# the signals named in IGNORED ignored as nohup does, and waits until it
# holds its private copy of the input, which must have no name in DIR.
# Sets writer and pid.
start_slow() {
  name=$1
  dir=$2
  shift 2
  rm -f slow.fifo
  mkfifo slow.fifo
  # The writer holds the FIFO open after a first piece, so the tool waits.
  (printf '%s' "$SLOW_START"; sleep 20) >slow.fifo &
  writer=$!
  # A shell starts background jobs with SIGINT and SIGQUIT ignored: perl
  # restores them.
  TMPDIR=$WORK/tmp IGNORED=${IGNORED:-} perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; $SIG{$_} = "IGNORE" for split " ", $ENV{IGNORED}; exec @ARGV' \
    "$TOOL" "$@" >/dev/null 2>err.txt &
  pid=$!
  tries=0
  while ! holds_copy && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  check "$name: the tool waits holding its private copy" holds_copy
  check "$name: the private copy has no name while the tool waits" no_scratch_in "$dir"
}

# end_by NAME SIGNAL DIR: the tool that start_slow started gets SIGNAL and
# must end by it, leaving no scratch file in DIR.
end_by() {
  kill -s "$2" $pid
  wait $pid
  status=$?
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
  check "$1: the tool ends by the signal" [ "$status" -gt 128 ]
  check "$1: no scratch file is left" no_scratch_in "$3"
}

# signal NAME SIGNAL DIR COMMAND...: the tool, stuck on a slow FIFO, gets
# SIGNAL and must leave no scratch file in DIR.
signal() {
  name=$1
  sig=$2
  dir=$3
  shift 3
  start_slow "$name" "$dir" "$@"
  end_by "$name" "$sig" "$dir"
}

# Natively only: wine sends no console signal to a program it runs here.
group_signals() {
  mkdir tmp out
  # More than the PBM reader's buffer, so that it has read the header and
  # made the scratch file when the FIFO stalls.
  PBM_START=$(printf 'P1\n1000 1000\n'; head -c 200000 /dev/zero | tr '\0' '0')
  for sig in INT TERM HUP; do
    SLOW_START=$PBM_START
    signal "frompbm spooling, SIG$sig" "$sig" tmp frompbm slow.fifo out/slow.wbmp
    SLOW_START=$(printf '\000\000\010\010')
    signal "topbm spooling, SIG$sig" "$sig" tmp topbm slow.fifo out/slow.pbm
  done
  # A signal ignored when the tool starts stays ignored; the others still
  # end it and remove its scratch file.
  SLOW_START=$PBM_START
  IGNORED="HUP INT"
  start_slow "SIGHUP and SIGINT ignored" tmp frompbm slow.fifo out/slow.wbmp
  IGNORED=
  kill -s HUP $pid
  kill -s INT $pid
  sleep 0.3
  check "an ignored SIGHUP or SIGINT does not end the tool" kill -0 $pid
  end_by "SIGTERM after ignored ones" TERM tmp
  check "no output appears" [ -z "$(ls -A out)" ]
}

# Inputs that are endless, too short, the output itself or more than one
# picture, and the messages they get: each row fails on a tool that copies
# a stream whole, trusts a PBM header, or names the wrong cause.
group_inputs() {
  pbmnoise 64 40 -randomseed=3 >a.pbm
  pbmnoise 64 40 -randomseed=4 >b.pbm
  tool frompbm a.pbm a.wbmp
  cat a.pbm b.pbm >two.pbm
  { cat a.pbm; printf 'junk'; } >junk.pbm
  # A width of 2^31 - 1 in 27 bytes: no memory for its rows.
  printf 'P4\n2147483647 1\n\000\000\000\000\000\000\000\000' >wide.pbm
  # 1 x 1 with 2 bytes after its row, under the plugin's 14 probe bytes.
  printf '\000\000\001\001\200\000\000' >short-extra.wbmp
  { cat a.wbmp; printf 'x'; } >one-extra.wbmp
  mkdir b2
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
a PBM too short for its width takes no memory for it|1|wide.pbm: cannot read it as PBM: the file is 268435448 bytes shorter than its header promises|-|frompbm wide.pbm out.wbmp|
a second image after the first is named|0|two.pbm: it holds more than one image; only the first was converted|-|frompbm two.pbm out.wbmp|
bytes after a PBM's raster are named|0|junk.pbm: 4 bytes follow the last row; they are not part of the picture|-|frompbm junk.pbm out.wbmp|
a stream's second image is named too|0|standard input: it holds more than one image|cat two.pbm|frompbm - out.wbmp|
a conversion onto its own input|1|self.wbmp: it is the output self.wbmp itself; nothing was written|-|topbm self.wbmp self.wbmp|self.wbmp
a batch output that is another input|1|b2/x.pbm would be written over b2/x.pbm, one of the inputs; nothing was converted|-|topbm -o b2 b2/x.wbmp b2/x.pbm|b2/x.pbm
a short file with bytes after its row|1|2 bytes follow the last row, and the plugin reads a file under 14 bytes only when it is exactly one image|-|topbm short-extra.wbmp out.pbm|
one byte after the last row|0|1 byte follows the last row|-|topbm one-extra.wbmp out.pbm|
demo into a file|1|not-a-folder: not a directory|-|demo not-a-folder|not-a-folder
-o given twice|2|-o is given twice|-|topbm -o b2 -o b2 a.wbmp|
EOF
  check "input and message cases" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2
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

# killed_while_waiting SIGNAL DIR COMMAND...: the tool, stuck on a slow FIFO
# holding its private copy, gets SIGNAL; sets status.
killed_while_waiting() {
  sig=$1
  dir=$2
  shift 2
  start_slow "SIG$sig" "$dir" "$@"
  kill -s "$sig" $pid
  wait $pid
  status=$?
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
}

# Outputs that name an open descriptor, signals that end the tool, and names
# that are not UTF-8. Each row runs COMMAND in a shell of its own, then
# EXPECT must hold; rows marked native are skipped under wine.
group_descriptors() {
  mkdir tmp out
  pbmnoise 64 64 -randomseed=5 >g.pbm
  tool frompbm g.pbm g.wbmp
  # More than a pipe holds, so that a reader that stops early is noticed.
  pbmnoise 2000 2000 -randomseed=6 >big.pbm
  tool frompbm big.pbm big.wbmp
  PBM_START=$(printf 'P1\n1000 1000\n'; head -c 200000 /dev/zero | tr '\0' '0')
  WBMP_START=$(printf '\000\000\010\010')
  bad=$(printf 'bad\377name')
  while IFS='%' read -r where name command expect <&3; do
    [ "$where" = native ] && ! native && continue
    rm -rf tmp/* tmp/.[!.]* out/* out/.[!.]*
    (eval "$command") </dev/null
    (eval "$expect") || echo "$name"
  done >table.txt 3<<'EOF'
both%standard output gets the whole copy%tool topbm g.wbmp - >o.pbm%cmp -s o.pbm g.pbm
both%standard output is written at its position%{ echo first; tool frompbm g.pbm -; echo last; } >f.wbmp%{ echo first; cat g.wbmp; echo last; } | cmp -s - f.wbmp
native%/dev/stdout appends to a log it was appended to%echo log >log.txt; tool topbm g.wbmp /dev/stdout >>log.txt%{ echo log; cat g.pbm; } | cmp -s - log.txt
native%/dev/stdout between two lines of its shell keeps both%{ echo first; tool topbm g.wbmp /dev/stdout; echo last; } >f.txt%{ echo first; cat g.pbm; echo last; } | cmp -s - f.txt
native%/dev/stderr appends to its log%echo log >err.log; tool topbm g.wbmp /dev/stderr 2>>err.log%{ echo log; cat g.pbm; } | cmp -s - err.log
native%/dev/stdout into a pipe%tool topbm g.wbmp /dev/stdout | cat >piped.pbm%cmp -s piped.pbm g.pbm
native%/dev/fd/3 as the kernel's output%echo x >fd.wbmp; tool frompbm g.pbm /dev/fd/3 3>>fd.wbmp%{ echo x; cat g.wbmp; } | cmp -s - fd.wbmp
native%/proc/PID/fd/1 of the tool itself%{ echo first; sh -c 'exec "$0" topbm g.wbmp /proc/$$/fd/1' "$TOOL"; } >pid.txt%{ echo first; cat g.pbm; } | cmp -s - pid.txt
native%/proc/self/fd/0 open for reading is refused and its file kept%cp g.wbmp in.wbmp; tool topbm g.wbmp /proc/self/fd/0 <in.wbmp 2>err.txt; echo $? >status.txt%[ "$(cat status.txt)" = 1 ] && grep -q 'descriptor 0, which is not open for writing' err.txt && cmp -s in.wbmp g.wbmp
native%SIGPIPE from a reader that stops leaves no copy%TMPDIR=$WORK/tmp tool topbm big.wbmp - | head -c 10 >/dev/null%[ -z "$(ls -A tmp)" ]
native%SIGPIPE with a piped input leaves neither copy%cat big.wbmp | TMPDIR=$WORK/tmp tool topbm - - | head -c 1 >/dev/null%[ -z "$(ls -A tmp)" ]
native%SIGXFSZ leaves no scratch beside the target%(ulimit -f 20; tool topbm big.wbmp out/big.pbm) 2>/dev/null%[ -z "$(ls -A out)" ]
native%SIGQUIT while the tool waits%SLOW_START=$PBM_START; killed_while_waiting QUIT out frompbm slow.fifo out/slow.wbmp; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A out)" ]
native%SIGUSR1 while the tool waits%SLOW_START=$PBM_START; killed_while_waiting USR1 out frompbm slow.fifo out/slow.wbmp; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A out)" ]
native%the first real-time signal while the tool spools%SLOW_START=$WBMP_START; killed_while_waiting 34 tmp topbm slow.fifo out/slow.pbm; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A tmp)$(ls -A out)" ]
native%SIGKILL leaves no private copy%SLOW_START=$PBM_START; killed_while_waiting KILL tmp frompbm slow.fifo -; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A tmp)" ]
native%info of a name that is not UTF-8%cp g.wbmp "$bad.wbmp"; tool info "$bad.wbmp" >info.txt%grep -q "WBMP, 64 x 64" info.txt
native%topbm between names that are not UTF-8%cp g.wbmp "$bad.wbmp"; tool topbm "$bad.wbmp" "out/$bad.pbm"%cmp -s "out/$bad.pbm" g.pbm
native%frompbm into a folder whose name is not UTF-8%mkdir -p "out/$bad"; tool frompbm g.pbm "out/$bad/$bad.wbmp"%cmp -s "out/$bad/$bad.wbmp" g.wbmp
native%frompbm -o a folder whose name is not UTF-8%mkdir -p "out/$bad"; cp g.pbm "$bad.pbm"; tool frompbm -o "out/$bad" "$bad.pbm"%cmp -s "out/$bad/$bad.wbmp" g.wbmp
native%topbm -o a folder whose name is not UTF-8%mkdir -p "out/$bad"; cp g.wbmp "$bad.wbmp"; tool topbm -o "out/$bad" "$bad.wbmp"%cmp -s "out/$bad/$bad.pbm" g.pbm
EOF
  check "descriptors, signals and names: every row holds" [ ! -s table.txt ]
  [ -s table.txt ] && sed 's/^/failed row: /' table.txt >&2
  check "descriptors, signals and names leave no scratch files" no_scratch_left
}

# Outputs where the system's rules on files meet the replace: links that
# another user planted in a sticky folder, ACLs and extended attributes, and
# targets that cannot be renamed over. As root, natively: the rows need
# sysctl, mount, setfacl and a second user; a row whose facility is missing
# is skipped with a note.
PROTECTED_BEFORE=
MOUNTED=
restore_system() {
  if [ -n "$MOUNTED" ]; then umount "$MOUNTED" 2>/dev/null; fi
  MOUNTED=
  if [ -n "$PROTECTED_BEFORE" ]; then sysctl -qw fs.protected_symlinks="$PROTECTED_BEFORE"; fi
  PROTECTED_BEFORE=
}

skip_row() {
  echo "permissions: skipped '$row': $*" >&2
  return 77
}

# A root-owned victim outside a sticky, world-writable folder that root
# owns; the kernel's link protection on.
sticky_folder() {
  rm -rf sticky victims
  mkdir sticky victims
  chmod 1777 sticky
  printf precious >victims/secret.pbm
  [ -n "$PROTECTED_BEFORE" ] || PROTECTED_BEFORE=$(sysctl -n fs.protected_symlinks 2>/dev/null) || skip_row "no fs.protected_symlinks" || return
  sysctl -qw fs.protected_symlinks=1 2>/dev/null || skip_row "fs.protected_symlinks cannot be set"
}
planted_link() { sticky_folder && $NOBODY ln -s "$WORK/victims/secret.pbm" "sticky/$1"; }
planted_dangling() { sticky_folder && $NOBODY ln -s "$WORK/victims/absent.pbm" "sticky/$1"; }
own_link() { sticky_folder && ln -s "$WORK/victims/secret.pbm" "sticky/$1"; }
victim_intact() { [ "$(cat victims/secret.pbm)" = precious ] && no_scratch_in sticky && no_scratch_in victims; }
victim_replaced() { cmp -s victims/secret.pbm good.pbm && [ -L sticky/mine.pbm ]; }
nothing_created() { [ ! -e victims/absent.pbm ] && no_scratch_in sticky && no_scratch_in victims; }

# getfacl's entries without the header, or a skip where the file system
# has no ACLs.
acl_of() { getfacl -cp "$1" 2>/dev/null; }
with_acl() {
  file=$1
  shift
  printf precious >"$file"
  setfacl "$@" "$file" 2>/dev/null || skip_row "setfacl fails here" || return
  acl_of "$file" >"$file.acl"
}
file_with_acl() { with_acl acl.pbm -m u:nobody:rw,g::r,o::-; }
acl_kept() { [ "$(acl_of acl.pbm)" = "$(cat acl.pbm.acl)" ] && $NOBODY cat acl.pbm >/dev/null && cmp -s acl.pbm good.pbm; }
owned_with_acl() {
  rm -rf own
  mkdir own
  chown nobody own
  with_acl own/acl.pbm -m g::-,o::-,u:root:r || return
  chown nobody own/acl.pbm
  acl_of own/acl.pbm >own/acl.pbm.acl
}
owned_acl_kept() { [ "$(acl_of own/acl.pbm)" = "$(cat own/acl.pbm.acl)" ] && cmp -s own/acl.pbm good.pbm; }
file_with_xattr() {
  printf precious >attr.pbm
  setfattr -n user.origin -v camera attr.pbm 2>/dev/null || skip_row "no user extended attributes here"
}
xattr_kept() { [ "$(getfattr --only-values -n user.origin attr.pbm 2>/dev/null)" = camera ] && cmp -s attr.pbm good.pbm; }
# A capability (CAP_NET_BIND_SERVICE) beside a user attribute: the kernel
# drops it on any write, so the replace drops it too.
file_with_capability() {
  file_with_xattr || return
  setfattr -n security.capability -v 0x0000000200040000000000000000000000000000 attr.pbm 2>/dev/null ||
    skip_row "no file capabilities here"
}
capability_dropped() { xattr_kept && ! getfattr -n security.capability attr.pbm >/dev/null 2>&1; }

# A folder whose new files get an ACL of their own, and one that gives its
# group; the shell's own new file there is the reference.
default_acl_folder() {
  rm -rf private
  mkdir private
  setfacl -m d:u::rw,d:g::r,d:o::-,d:u:nobody:rw private 2>/dev/null || skip_row "setfacl fails here" || return
  : >private/shell.pbm
}
setgid_folder() {
  rm -rf private
  mkdir private
  chgrp "$(id -gn nobody)" private
  chmod 2775 private
  : >private/shell.pbm
}
made_as_redirection() {
  [ "$(stat -c '%a %U %G' private/new.pbm)" = "$(stat -c '%a %U %G' private/shell.pbm)" ] &&
    [ "$(acl_of private/new.pbm)" = "$(acl_of private/shell.pbm)" ] && cmp -s private/new.pbm good.pbm
}
private_to_others() { made_as_redirection && [ "$(stat -c %A private/new.pbm | cut -c8-10)" = --- ] && $NOBODY cat private/new.pbm >/dev/null; }
group_of_folder() { made_as_redirection && [ "$(stat -c %G private/new.pbm)" = "$(id -gn nobody)" ]; }

# Targets the shell writes in place but a rename cannot replace.
shared_file() {
  rm -rf sticky
  mkdir sticky
  chmod 1777 sticky
  printf precious >sticky/shared.pbm
  chmod 666 sticky/shared.pbm
}
shared_intact() { [ "$(cat sticky/shared.pbm)" = precious ] && no_scratch_in sticky; }
bind_mounted() {
  printf precious >mounted.pbm
  printf other >underneath.pbm
  mount --bind mounted.pbm underneath.pbm 2>/dev/null || skip_row "mount --bind fails here" || return
  MOUNTED=$WORK/underneath.pbm
}
mounted_intact() { [ "$(cat underneath.pbm)" = precious ] && [ "$(cat mounted.pbm)" = precious ] && no_scratch_left; }

group_permissions() {
  if ! native || [ "$(id -u)" -ne 0 ] || [ -z "$NOBODY" ]; then
    echo "tool permissions: skipped: the rows need a native run as root with nobody able to run the tool" >&2
    exit 77
  fi
  trap 'restore_system; rm -rf "$WORK"' EXIT
  trap 'exit 130' INT TERM HUP
  chmod 755 .
  umask 022
  pbmnoise 64 40 -randomseed=5 >good.pbm
  tool frompbm good.pbm good.wbmp
  # name|setup|user|status|pattern on stderr ("": silent)|post-check|arguments
  while IFS='|' read -r row setup user want pattern verify args; do
    rm -f err.txt
    $setup
    prepared=$?
    if [ "$prepared" -eq 0 ]; then
      AS_USER=
      [ "$user" = nobody ] && AS_USER=$NOBODY
      # shellcheck disable=SC2086
      run $args </dev/null
      AS_USER=
      said=yes
      if [ -n "$pattern" ]; then grep -q -- "$pattern" err.txt || said=no; else [ ! -s err.txt ] || said=no; fi
      check "$row: exit status $status (want $want), stderr as expected: $said ($(cat err.txt))" \
        [ "$status:$said" = "$want:yes" ]
      check "$row: $verify" $verify
    elif [ "$prepared" -ne 77 ]; then
      fail "$row: the setup failed"
    fi
    restore_system
  done <<EOF
topbm through another user's link in a sticky folder|planted_link evil.pbm|root|1|^wbmptool: sticky/evil.pbm: cannot write: Permission denied (.*symlink.*sticky|victim_intact|topbm good.wbmp sticky/evil.pbm
frompbm through another user's link in a sticky folder|planted_link evil.wbmp|root|1|sticky/evil.wbmp: cannot write: Permission denied (.*symlink|victim_intact|frompbm good.pbm sticky/evil.wbmp
topbm -o into a sticky folder with another user's link|planted_link good.pbm|root|1|sticky/good.pbm: cannot write: Permission denied (.*symlink|victim_intact|topbm -o sticky good.wbmp
another user's link to a file not there yet|planted_dangling new.pbm|root|1|sticky/new.pbm: cannot write: Permission denied (.*symlink|nothing_created|topbm good.wbmp sticky/new.pbm
the folder owner's own link there is followed|own_link mine.pbm|root|0||victim_replaced|topbm good.wbmp sticky/mine.pbm
a replaced file keeps its ACL|file_with_acl|root|0||acl_kept|topbm good.wbmp acl.pbm
the owner replacing a file keeps its ACL|owned_with_acl|nobody|0||owned_acl_kept|topbm good.wbmp own/acl.pbm
a replaced file keeps its user attributes|file_with_xattr|root|0||xattr_kept|topbm good.wbmp attr.pbm
a capability is dropped as a write drops it, the rest kept|file_with_capability|root|0||capability_dropped|topbm good.wbmp attr.pbm
a new file in a folder with a default ACL|default_acl_folder|root|0||private_to_others|topbm good.wbmp private/new.pbm
a new file in a setgid folder|setgid_folder|root|0||group_of_folder|topbm good.wbmp private/new.pbm
another user's 0666 file in a sticky folder|shared_file|nobody|1|sticky/shared.pbm: cannot write: Operation not permitted (.*sticky.*- >|shared_intact|topbm good.wbmp sticky/shared.pbm
a file mounted over another|bind_mounted|root|1|underneath.pbm: cannot write: Device or resource busy (.*mount.*- >|mounted_intact|topbm good.wbmp underneath.pbm
EOF
  check "permission rows leave no scratch files" no_scratch_left
}

# Pictures in and out: every row's expected pixels come from netpbm or
# from the picture's own two colours, never from the tool.
# share PBM: the white share of a PBM's pixels, in thousandths.
white_share() {
  pamsumm -mean -brief "$1" | awk '{ printf "%d", $1 * 1000 + 0.5 }'
}

group_pictures() {
  # Two colours, neither black nor white: darker to black, exactly.
  pbmtext -builtin fixed 'Two colours' | pnmpad -left 3 -right 4 -top 2 -bottom 3 >text.pbm
  ppmchange -closeness 0 black rgb:20/30/60 white rgb:f0/e8/c0 <text.pbm 2>/dev/null >two.ppm ||
    pnmtopnm <text.pbm | ppmchange black rgb:20/30/60 white rgb:f0/e8/c0 >two.ppm
  pnmtopng two.ppm >two.png
  pnmtopng text.pbm >text.png
  pnminvert text.pbm >inverted.pbm
  # A ramp as 8-bit and 16-bit PNG and as PGM: one picture, three files.
  pgmramp -lr 300 40 >ramp.pgm
  pnmtopng ramp.pgm >ramp.png
  pamdepth 65535 ramp.pgm | pnmtopng >ramp16.png
  pamdepth 65535 ramp.pgm >ramp16.pgm
  # Flat 50 % sRGB grey: a quarter of it white in linear light (0.214).
  pgmmake 0.5 200 200 >grey.pgm
  pnmtopng grey.pgm >grey.png
  pnmtojpeg -quality 100 grey.pgm >grey.jpg
  # Black ink, and the same under full transparency (a black alpha mask).
  pbmmake -black 40 30 >ink.pbm
  pnmtopng ink.pbm >ink.png
  pnmtopng -alpha=ink.pbm ink.pbm >transparent.png
  printf 'not a picture at all\n' >text.txt
  head -c 150 ramp.png >cut.png
  # A byte of the image data flipped: its checksum fails.
  size=$(wc -c <ramp.png)
  { head -c $((size - 30)) ramp.png; printf 'X'; tail -c 29 ramp.png; } >crc.png
  printf '\211\120\116\107\015\012\032\012\000\000\000\015\111\110\104\122\000\001\206\240\000\001\206\240\010\000\000\000\000\215\071\124\024' >huge.png
  printf 'precious' >kept.wbmp

  # The ramp's reference is the tool's own conversion of its 8-bit PNG.
  tool fromimage ramp.png ramp.wbmp
  wbmptopbm ramp.wbmp >ramp.pbm
  # name|arguments|the PBM whose pixels the output must have
  while IFS='|' read -r name args expected; do
    # shellcheck disable=SC2086
    run fromimage $args out.wbmp
    if [ "$status" -ne 0 ] || ! wbmptopbm out.wbmp | cmp -s - "$expected"; then
      echo "$name: status $status, $(cat err.txt)"
    fi
  done >table.txt <<EOF
a two-colour PNG converts exactly|text.png|text.pbm
its colours are found, not assumed|two.png|text.pbm
whatever the dithering|--dither atkinson two.png|text.pbm
whatever the ordered dithering|--dither bayer two.png|text.pbm
whatever the threshold|--dither none --threshold 95 two.png|text.pbm
a PBM in converts exactly|text.pbm|text.pbm
inverted|--invert two.png|inverted.pbm
a 16-bit PNG as its 8-bit twin|ramp16.png|ramp.pbm
a PGM as its PNG twin|ramp.pgm|ramp.pbm
a 16-bit PGM as its PNG twin|ramp16.pgm|ramp.pbm
EOF
  check "two-colour and twin pictures" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2

  # Tone: a flat grey's white share is its linear luminance (Atkinson's
  # spreads three quarters of each error and comes out darker by design).
  for dither in floyd bayer; do
    for input in grey.png grey.jpg; do
      run fromimage --dither "$dither" "$input" grey.wbmp
      wbmptopbm grey.wbmp >grey.pbm
      share=$(white_share grey.pbm)
      check "$dither on $input: white share $share/1000 is 50 % sRGB's linear 214" [ "$share" -ge 194 -a "$share" -le 234 ]
    done
  done
  run fromimage --dither none --threshold 50 grey.png grey.wbmp
  check "a cut at 50 % keeps 50 % grey white" [ "$(wbmptopbm grey.wbmp | white_share /dev/stdin)" -eq 1000 ]
  run fromimage --dither none --threshold 51 grey.png grey.wbmp
  check "a cut at 51 % makes it black" [ "$(wbmptopbm grey.wbmp | white_share /dev/stdin)" -eq 0 ]
  run fromimage transparent.png clear.wbmp
  check "transparency over white" [ "$(wbmptopbm clear.wbmp | white_share /dev/stdin)" -eq 1000 ]
  run fromimage --background black transparent.png clear.wbmp
  check "transparency over black" [ "$(wbmptopbm clear.wbmp | white_share /dev/stdin)" -eq 0 ]

  # Fitting: sizes and the background's bars.
  run fromimage --size 20x30 --fit contain ink.png fit.wbmp
  check "contain keeps the aspect in the box" sh -c 'wbmptopbm fit.wbmp | pamfile | grep -q "20 by 30"'
  wbmptopbm fit.wbmp | pamcut -top 0 -height 7 >bar.pbm
  check "contain fills the rest with the background" [ "$(white_share bar.pbm)" -eq 1000 ]
  wbmptopbm fit.wbmp | pamcut -top 8 -height 14 >inside.pbm
  check "contain keeps the picture" [ "$(white_share inside.pbm)" -eq 0 ]
  run fromimage --size 20x30 --fit cover ink.png fit.wbmp
  check "cover fills the box with the picture" [ "$(wbmptopbm fit.wbmp | white_share /dev/stdin)" -eq 0 ]
  run fromimage --size 7x5 --fit fill text.png fit.wbmp
  check "fill stretches to the box" sh -c 'wbmptopbm fit.wbmp | pamfile | grep -q "7 by 5"'

  # WBMP out as PNG: the very pixels.
  tool frompbm text.pbm text2.wbmp
  run topng text2.wbmp out.png
  check "topng gives the WBMP's pixels" sh -c 'pngtopam out.png | pamtopnm | cmp -s - text.pbm'
  check "topng writes a 1-bit greyscale PNG" sh -c 'pngtopam out.png | pamfile | grep -q "PBM"'

  # Bad pictures: exit 1, the cause named, nothing written or left.
  expect_failure "a cut PNG" 1 "cut.png: cannot read it as a picture: .*" kept.wbmp fromimage cut.png kept.wbmp
  expect_failure "a PNG with a bad checksum" 1 "crc.png: cannot read it as a picture: .*" kept.wbmp fromimage crc.png kept.wbmp
  expect_failure "a PNG announcing 100000 x 100000" 1 "huge.png: cannot read it as a picture: .*large" kept.wbmp fromimage huge.png kept.wbmp
  expect_failure "not a picture" 1 "text.txt: cannot read it as a picture: " kept.wbmp fromimage text.txt kept.wbmp
  expect_failure "an unknown dithering" 2 "--dither takes floyd, atkinson, bayer or none" kept.wbmp fromimage --dither diffuse grey.png kept.wbmp
  expect_failure "a size without its height" 2 "--size takes WIDTHxHEIGHT" kept.wbmp fromimage --size 200 grey.png kept.wbmp
  expect_failure "a threshold above 100" 2 "--threshold takes a whole percentage" kept.wbmp fromimage --threshold 101 grey.png kept.wbmp
  expect_failure "picture options on another command" 2 "unknown option '--invert'" kept.wbmp topbm --invert text.wbmp kept.wbmp
  check "bad pictures leave no scratch files" no_scratch_left

  # Batch: PNG and JPEG names become .wbmp; a clash of twins is refused.
  mkdir pics out
  cp text.png pics/a.png
  cp grey.jpg pics/b.JPG
  run fromimage -o out pics/a.png pics/b.JPG
  check "fromimage -o names its outputs" [ -s out/a.wbmp -a -s out/b.wbmp ]
  tool fromimage text.png single.wbmp
  check "fromimage -o: each as the single form makes it" cmp -s out/a.wbmp single.wbmp
  cp grey.png pics/a.jpg
  run fromimage -o out pics/a.png pics/a.jpg
  check "fromimage -o refuses two inputs for one output" [ "$status" -eq 2 ]
}

case "$GROUP" in
  demo | info | convert | errors | batch | jobs | signals | inputs | descriptors | permissions | pictures) "group_$GROUP" ;;
  *)
    echo "unknown group $GROUP" >&2
    exit 2
    ;;
esac

finish "tool $GROUP"
