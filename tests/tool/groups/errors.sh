# Sourced by tool_test.sh: the errors group.
# Usage errors and failed conversions: the exit status, the message, and
# the output left as it was.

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
  # The whole usage, every command's lines and the notes, in a terminal of
  # 80 columns.
  run --help
  wide=$(tr -d '\r' <out.txt | awk 'length > 80')
  check "--help shows every command's usage" grep -q "^       wbmptool demo" out.txt
  check "every usage line fits 80 columns${wide:+: $wide}" [ -z "$wide" ]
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
