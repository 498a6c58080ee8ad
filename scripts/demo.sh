#!/bin/sh
# The main job: installs what is missing, builds the native release, then
# runs wbmptool's demo: a test picture saved, probed, loaded back and
# compared, and a greyscale picture dithered to WBMP and shown as a PNG,
# leaving wbmptool-demo.wbmp, wbmptool-demo.pbm, wbmptool-demo-grey.wbmp and
# wbmptool-demo-grey.png here. With files given: wbmptool info on each WBMP,
# and each other picture (PNG, JPEG, GIF, BMP, netpbm) converted to NAME.wbmp with a
# NAME.wbmp.png beside it to look at.
# Usage: scripts/demo.sh [FILE...]
set -eu
HERE=$PWD
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
TOOL="$PWD/build/native/bin/wbmptool"
cd "$HERE"
if [ "$#" -eq 0 ]; then
  exec "$TOOL" demo
fi
status=0
for file in "$@"; do
  if "$TOOL" info "$file" >/dev/null 2>&1; then
    "$TOOL" info "$file" || status=1
  elif "$TOOL" fromimage "$file" "${file%.*}.wbmp" && "$TOOL" topng "${file%.*}.wbmp" "${file%.*}.wbmp.png"; then
    "$TOOL" info "${file%.*}.wbmp"
    echo "$file: converted to ${file%.*}.wbmp; to look at it: ${file%.*}.wbmp.png"
  else
    status=1
  fi
done
exit $status
