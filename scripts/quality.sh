#!/bin/sh
# Tone and error of wbmptool fromimage's ditherings beside netpbm's
# pamditherbw and ImageMagick's convert, on the same grey inputs:
#   a ramp of 256 levels, each a flat 64 x 64 patch (bench/quality ramp)
#   a photograph from Debian's mate-backgrounds package (nature/LadyBird.jpg,
#   GPL-2+), grey and halved to 1280 x 800; the package is unpacked in the
#   work folder, not installed, unless it is installed already
# Prints a Markdown table (bench/quality table: the white share per level
# against its linear-light luminance, and the error after a Gaussian blur of
# sigma 1 and 2 in linear light), and writes 256 x 256 crops of every
# result, 1-bit PNG through wbmptool topng, to docs/quality/.
# ImageMagick is a peer only when apt installs it without removing anything.
# Usage: scripts/quality.sh
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q "install ok installed"; then
  if apt-get -s install --no-install-recommends imagemagick 2>/dev/null | grep -q '^Remv'; then
    echo "quality: imagemagick would remove packages; left out" >&2
  else
    echo "quality: installing imagemagick" >&2
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends imagemagick >/dev/null || true
  fi
fi

cmake --preset native >/dev/null
cmake --build --preset native --target wbmptool Vfwmpu quality >/dev/null
REPO=$PWD
BIN="$REPO/build/native/bin"
TOOL="$BIN/wbmptool"
OUT="$REPO/docs/quality"
mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/wbmptool-quality.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# ImageMagick's own convert, by its Debian path (one earlier in PATH may be
# another program's wrapper).
CONVERT=/usr/bin/convert
[ -x "$CONVERT" ] || CONVERT=""

# The inputs, as grey PNG for every program.
"$BIN/quality" ramp ramp.pgm
pnmtopng ramp.pgm >ramp.png
PHOTO=/usr/share/backgrounds/mate/nature/LadyBird.jpg
if [ ! -f "$PHOTO" ]; then
  (apt-get download mate-backgrounds >/dev/null 2>&1 && dpkg-deb -x mate-backgrounds_*.deb pkg) ||
    { echo "quality: cannot fetch the mate-backgrounds package" >&2; exit 1; }
  PHOTO="$WORK/pkg/usr/share/backgrounds/mate/nature/LadyBird.jpg"
fi
jpegtopnm "$PHOTO" 2>/dev/null | pamscale -width 1280 -height 800 | ppmtopgm >photo.pgm
pnmtopng photo.pgm >photo.png

# The dithers as the tool's usage lists them, with the default and the
# one that the threshold is for: "--dither floyd|atkinson|bayer|none
# (floyd)", "--threshold PERCENT (50, for none)", wherever its lines break.
USAGE=$("$TOOL" fromimage --help | tr '\n' ' ')
DITHERS=$(echo "$USAGE" | sed -n 's/.*--dither \([a-z|]*\) (.*/\1/p' | tr '|' ' ')
DEFAULT=$(echo "$USAGE" | sed -n 's/.*--dither [a-z|]* (\([a-z]*\)).*/\1/p')
CUT_AT=$(echo "$USAGE" | sed -n 's/.*--threshold PERCENT (\([0-9]*\), for [a-z]*).*/\1/p')
CUT=$(echo "$USAGE" | sed -n 's/.*--threshold PERCENT ([0-9]*, for \([a-z]*\)).*/\1/p')
if [ -z "$DITHERS" ] || [ -z "$DEFAULT" ] || [ -z "$CUT" ]; then
  echo "quality: the usage of wbmptool fromimage names no dithers" >&2
  exit 1
fi

# Every dithering of both inputs, as raw PBM: NAME FILE-STEM per line.
for input in ramp photo; do
  for d in $DITHERS; do
    "$TOOL" fromimage --dither "$d" "$input.png" "$input-ours-$d.wbmp"
    "$TOOL" topbm "$input-ours-$d.wbmp" "$input-ours-$d.pbm"
  done
  for d in floyd atkinson dither8 threshold; do
    pngtopam "$input.png" | pamditherbw -"$d" -randomseed=1 | pamtopnm >"$input-netpbm-$d.pbm"
  done
  if [ -n "$CONVERT" ]; then
    "$CONVERT" "$input.png" -dither FloydSteinberg -monochrome "$input-magick-floyd.pbm"
    # -monochrome dithers between two greys it picks from the picture; a
    # palette of black and white (the checkerboard's) is the plain form.
    "$CONVERT" "$input.png" -dither FloydSteinberg -remap pattern:gray50 "$input-magick-remap.pbm"
    "$CONVERT" "$input.png" -ordered-dither o8x8 "$input-magick-o8x8.pbm"
    "$CONVERT" "$input.png" -threshold 50% "$input-magick-threshold.pbm"
  fi
done

# The rows: a stem and a name a line.
METHODS=""
for d in $DITHERS; do
  note=""
  [ "$d" = "$DEFAULT" ] && note=" (the default)"
  [ "$d" = "$CUT" ] && note=" (threshold $CUT_AT %)"
  METHODS="${METHODS}ours-$d wbmptool --dither $d$note
"
done
METHODS="${METHODS}netpbm-floyd netpbm pamditherbw -floyd
netpbm-atkinson netpbm pamditherbw -atkinson
netpbm-dither8 netpbm pamditherbw -dither8
netpbm-threshold netpbm pamditherbw -threshold"
if [ -n "$CONVERT" ]; then
  METHODS="$METHODS
magick-floyd ImageMagick -dither FloydSteinberg -monochrome
magick-remap ImageMagick -dither FloydSteinberg -remap pattern:gray50
magick-o8x8 ImageMagick -ordered-dither o8x8
magick-threshold ImageMagick -threshold 50%"
fi
set --
while read -r stem name; do
  set -- "$@" "$name" "ramp-$stem.pbm" "photo-$stem.pbm"
done <<EOF
$METHODS
EOF
"$BIN/quality" table ramp.pgm photo.pgm "$@"

# The crops: a corner of the ramp (levels 64-67, 80-83, 96-99, 112-115) and
# the ladybird.
crop() {  # crop INPUT LEFT TOP STEM
  pamcut -left "$2" -top "$3" -width 256 -height 256 "$1-$4.pbm" | pbmtowbmp >crop.wbmp
  "$TOOL" topng crop.wbmp "$OUT/$1-$4.png"
}
pamcut -left 0 -top 256 -width 256 -height 256 ramp.pgm | pnmtopng >"$OUT/ramp-source.png"
pamcut -left 764 -top 262 -width 256 -height 256 photo.pgm | pnmtopng >"$OUT/photo-source.png"
for stem in $(echo "$METHODS" | cut -d' ' -f1); do
  crop ramp 0 256 "$stem"
  crop photo 764 262 "$stem"
done
# Black, white and red: the photograph in colour at 640 x 400, its planes
# set against it by component, and a crop of the ladybird in the inks.
jpegtopnm "$PHOTO" 2>/dev/null | pamscale -width 640 -height 400 >colour.ppm
for d in floyd none; do
  "$TOOL" fromimage --palette bwr --dither "$d" colour.ppm "black-$d.wbmp" "red-$d.wbmp"
  "$TOOL" topbm "black-$d.wbmp" "black-$d.pbm"
  "$TOOL" topbm "red-$d.wbmp" "red-$d.pbm"
done
"$BIN/quality" planes colour.ppm 'wbmptool `--palette bwr`' black-floyd.pbm red-floyd.pbm \
  'wbmptool `--palette bwr --dither none`' black-none.pbm red-none.pbm
# Red shows where black does not; green and blue where neither does.
pamdepth 255 black-floyd.pbm 2>/dev/null | pamtopnm >red-light.pgm
pamdepth 255 red-floyd.pbm 2>/dev/null | pamtopnm >red-plane.pgm
pamarith -minimum red-light.pgm red-plane.pgm >white-light.pgm
rgb3toppm red-light.pgm white-light.pgm white-light.pgm | pamcut -left 330 -top 100 -width 256 -height 256 |
  pnmtopng >"$OUT/planes-bwr.png"
pamcut -left 330 -top 100 -width 256 -height 256 colour.ppm | pnmtopng >"$OUT/planes-source.png"
echo "quality: crops in $OUT" >&2
