#!/bin/sh
# End-to-end tests of wbmptool, with netpbm as the reference.
# Usage: tool_test.sh GROUP TOOL [RUNNER]   (RUNNER runs TOOL, e.g. wine)
# GROUP: demo, info, convert or errors.
set -u
GROUP=$1
TOOL=$2
RUNNER=${3:-}

SCRATCH=wbmptool-test
. "$(dirname "$0")/checks.sh"

tool() {
  if [ -n "$RUNNER" ]; then "$RUNNER" "$TOOL" "$@"; else "$TOOL" "$@"; fi
}

# Runs the tool with stdout in out.txt and stderr in err.txt; sets status.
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

no_scratch_left() { ! ls -A . */ 2>/dev/null | grep -q '\.tmp-'; }

group_demo() {
  mkdir shown
  run demo shown
  check "demo exits 0" [ "$status" -eq 0 ]
  check "demo reports the comparison" grep -q "bit for bit: identical" out.txt
  check "demo reports the probe" grep -q "probed    WBMP, 203 x 120, 1 bit per pixel" out.txt
  check "demo leaves a WBMP and a PBM" [ -s shown/wbmptool-demo.wbmp ] && [ -s shown/wbmptool-demo.pbm ]
  check "netpbm reads the demo's WBMP as the demo's PBM" \
    sh -c 'wbmptopbm shown/wbmptool-demo.wbmp | cmp -s - shown/wbmptool-demo.pbm'
  check "demo leaves nothing else" [ "$(ls -A shown | wc -l)" -eq 2 ]
  expect_failure "demo into a missing directory" 1 "nowhere/wbmptool-demo.wbmp" nowhere demo nowhere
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
  check "info names the result code and says why" \
    grep -q "^noise.pbm: not WBMP: FLT_ERR_FORMAT (-9): not a WBMP image" out.txt

  run info cut.wbmp stub.wbmp
  check "info refuses truncated files" [ "$status" -eq 1 ]
  check "info: a cut file does not fit its header" grep -q "^cut.wbmp: not WBMP: FLT_ERR_FORMAT" out.txt
  check "info: a stub shorter than a header cannot be read" grep -q "^stub.wbmp: not WBMP: FLT_ERR_READ" out.txt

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
  tool topbm - - <raw.wbmp >piped.pbm
  check "topbm from standard input to standard output" cmp -s piped.pbm in.pbm

  head -c 5000 /dev/zero >existing.wbmp
  tool frompbm in.pbm existing.wbmp
  check "an existing output is replaced whole" cmp -s existing.wbmp raw.wbmp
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
  expect_failure "topbm of a file that is not WBMP" 1 "good.pbm: cannot read it as WBMP: FLT_ERR_FORMAT (-9)" \
    out.pbm topbm good.pbm out.pbm
  expect_failure "topbm of a file that ends early" 1 "short.wbmp: cannot read it as WBMP: FLT_ERR_READ (-7)" \
    out.pbm topbm short.wbmp out.pbm
  expect_failure "topbm that fails keeps an existing output" 1 "short.wbmp" keep.pbm topbm short.wbmp keep.pbm
  expect_failure "frompbm of a missing file" 1 "missing.pbm: cannot open: No such file" out.wbmp \
    frompbm missing.pbm out.wbmp
  expect_failure "frompbm of text" 1 "text.txt: cannot read it as PBM: not a PBM image" out.wbmp \
    frompbm text.txt out.wbmp
  expect_failure "frompbm of a greyscale image" 1 "grey.pgm: cannot read it as PBM: a P5 image" out.wbmp \
    frompbm grey.pgm out.wbmp
  expect_failure "frompbm of an empty file" 1 "empty.pbm: cannot read it as PBM: the file is empty" out.wbmp \
    frompbm empty.pbm out.wbmp
  expect_failure "frompbm of a cut raster" 1 "cut.pbm: cannot read it as PBM: the raster ends early, at row 23 of 40" \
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
}

case "$GROUP" in
  demo | info | convert | errors) "group_$GROUP" ;;
  *)
    echo "unknown group $GROUP" >&2
    exit 2
    ;;
esac

finish "tool $GROUP"
