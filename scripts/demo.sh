#!/bin/sh
# The main job: installs what is missing, builds the native release, then
# runs wbmptool's demo (a test picture saved, probed, loaded back and
# compared, leaving wbmptool-demo.wbmp and wbmptool-demo.pbm here), or, with
# files given, wbmptool info on them.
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
exec "$TOOL" info "$@"
