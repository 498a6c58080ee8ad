#!/bin/sh
# Rewrites jpeg_fixtures.inc from the native build's jpeg_fixtures_dump:
# cmake --build --preset native --target jpeg_fixtures_dump first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../build/native/bin/jpeg_fixtures_dump" > "$here/jpeg_fixtures.inc"
