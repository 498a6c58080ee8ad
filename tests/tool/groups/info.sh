# Sourced by tool_test.sh: the info group.
# info: good, cut, refused and foreign files told apart, and outputs it
# cannot write.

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

  row="info, help and topbm to a full standard output"
  if [ -w /dev/full ]; then
    tool info netpbm.wbmp >/dev/full 2>err.txt
    check "info to a full standard output fails" [ $? -eq 1 ]
    check "info says standard output cannot be written" grep -q "standard output: cannot write" err.txt
    tool --help >/dev/full 2>err.txt
    check "help to a full standard output fails" [ $? -eq 1 ]
    tool topbm netpbm.wbmp - >/dev/full 2>err.txt
    check "topbm to a full standard output fails" [ $? -eq 1 ]
  else
    skip_row "no /dev/full to write to"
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
