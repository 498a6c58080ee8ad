#!/bin/sh
# Small UI text read back by tesseract and flat areas left flat, for
# wbmptool fromimage (the default and each --dither) beside ImageMagick,
# netpbm and Pillow (bench/readability.py has the cases and the scores).
# Run by hand, not by CI. The dashboard's photograph is Debian's
# mate-backgrounds nature/LadyBird.jpg (GPL-2+), unpacked in the work folder
# unless it is installed. Prints a Markdown table and writes the crops of
# the white-on-blue case and the dashboard, as 1-bit PNG, to docs/quality/ui-*.png.
# Usage: scripts/readability.sh   (READABILITY_ONLY=TEXT: the programs whose label holds TEXT)
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target wbmptool Vfwmpu >/dev/null
REPO=$PWD
WORK=$(mktemp -d "${TMPDIR:-/tmp}/wbmptool-readability.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PHOTO=/usr/share/backgrounds/mate/nature/LadyBird.jpg
if [ ! -f "$PHOTO" ]; then
  (cd "$WORK" && apt-get download mate-backgrounds >/dev/null 2>&1 && dpkg-deb -x mate-backgrounds_*.deb pkg) ||
    { echo "readability: cannot fetch the mate-backgrounds package" >&2; exit 1; }
  PHOTO="$WORK/pkg/usr/share/backgrounds/mate/nature/LadyBird.jpg"
fi
mkdir -p "$REPO/docs/quality"
/usr/bin/python3 "$REPO/bench/readability.py" "$REPO/build/native/bin/wbmptool" "$PHOTO" "$WORK" "$REPO/docs/quality"
