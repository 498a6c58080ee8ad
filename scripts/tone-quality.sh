#!/bin/sh
# The tone controls measured on photographs, beside netpbm's pamditherbw,
# ImageMagick's convert and Pillow (convert('1'), and with ImageEnhance as
# its users sharpen and stretch): every photograph of Debian's
# mate-backgrounds package (nature/, GPL-2+), grey, at a display's size
# (fitted into 400 x 300) and at 1280 x 800. The package is unpacked in the
# work folder, not installed, unless it is installed already. Each program
# gets the same grey PNG at the size measured.
# Prints, per size, a Markdown table of bench/quality photo's measures
# averaged over the photographs (blurred error, tone shift, detail, shadows'
# white share and detail), and writes 1-bit PNG crops of a few results to
# docs/quality/tone/. By hand, not in CI.
# Usage: scripts/tone-quality.sh
set -eu
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target wbmptool Vfwmpu quality >/dev/null
REPO=$PWD
BIN="$REPO/build/native/bin"
TOOL="$BIN/wbmptool"
OUT="$REPO/docs/quality/tone"
mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/wbmptool-tone.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
CONVERT=/usr/bin/convert
[ -x "$CONVERT" ] || CONVERT=""
PYTHON=/usr/bin/python3
"$PYTHON" -c 'import PIL' 2>/dev/null || PYTHON=""

PHOTOS=/usr/share/backgrounds/mate/nature
if [ ! -d "$PHOTOS" ]; then
  (apt-get download mate-backgrounds >/dev/null 2>&1 && dpkg-deb -x mate-backgrounds_*.deb pkg) ||
    { echo "tone-quality: cannot fetch the mate-backgrounds package" >&2; exit 1; }
  PHOTOS="$WORK/pkg/usr/share/backgrounds/mate/nature"
fi

# The methods: a stem and what makes it from IN.png into OUT.pbm.
ours() {  # ours OUT.pbm IN.png OPTIONS...
  out=$1
  in=$2
  shift 2
  "$TOOL" fromimage "$@" "$in" "$out.wbmp"
  "$TOOL" topbm "$out.wbmp" "$out"
}
METHODS="ours-default|ours|
ours-levels|ours|--levels auto
ours-contrast|ours|--contrast 30
ours-gamma|ours|--gamma 1.4
ours-shadows|ours|--shadows 30
ours-sharpen|ours|--sharpen 100
ours-levels-sharpen|ours|--levels auto --sharpen 100
ours-levels-contrast-sharpen|ours|--levels auto --contrast 30 --sharpen 100
ours-levels-shadows-sharpen|ours|--levels auto --shadows 30 --sharpen 100
netpbm-floyd|netpbm|
magick-monochrome|magick|-monochrome
magick-remap|magick|-dither FloydSteinberg -remap pattern:gray50
magick-stretch-sharpen|magick|-contrast-stretch 0.5%x0.5% -unsharp 0x1 -dither FloydSteinberg -remap pattern:gray50
pillow|pillow|
pillow-enhanced|pillow|enhanced"

make_one() {  # make_one STEM KIND ARGS IN.png OUT.pbm
  case $2 in
    ours) # shellcheck disable=SC2086
      ours "$5" "$4" $3 ;;
    netpbm) pngtopam "$4" | pamditherbw -floyd -randomseed=1 | pamtopnm >"$5" ;;
    magick) [ -n "$CONVERT" ] || return 1
      # shellcheck disable=SC2086
      "$CONVERT" "$4" $3 "$5" ;;
    pillow) [ -n "$PYTHON" ] || return 1
      "$PYTHON" - "$4" "$5" "$3" <<'EOF'
import sys
from PIL import Image, ImageEnhance
picture = Image.open(sys.argv[1]).convert('L')
if sys.argv[3] == 'enhanced':
    picture = ImageEnhance.Sharpness(ImageEnhance.Contrast(picture).enhance(1.3)).enhance(2.0)
picture.convert('1').save(sys.argv[2], format='PPM')
EOF
      ;;
  esac
}

measure_size() {  # measure_size NAME WIDTH HEIGHT: fitted into the box
  size=$1
  box="$2 $3"
  : >"measures-$size.txt"
  for photo in "$PHOTOS"/*.jpg; do
    name=$(basename "$photo" .jpg)
    jpegtopnm "$photo" 2>/dev/null | ppmtopgm | pamscale -xysize $box >"$name-$size.pgm"
    pnmtopng "$name-$size.pgm" >"$name-$size.png"
    set --
    while IFS='|' read -r stem kind args; do
      if make_one "$stem" "$kind" "$args" "$name-$size.png" "$name-$size-$stem.pbm"; then
        set -- "$@" "$stem" "$name-$size-$stem.pbm"
      fi
    done <<EOF
$METHODS
EOF
    "$BIN/quality" photo "$name-$size.pgm" "$@" | tail -n +2 >>"measures-$size.txt"
  done
  count=$(ls "$PHOTOS"/*.jpg | wc -l)
  echo "### $size ($count photographs, means)"
  echo
  echo "| method | error, blur sigma 1 | sigma 2 | tone shift | detail | shadows' white share (their luminance) | shadows' detail |"
  echo "|---|---|---|---|---|---|---|"
  while IFS='|' read -r stem kind args; do
    awk -v stem="$stem" -v shown="$kind $args" '$1 == stem {
        n++; e1 += $2; e2 += $3; shift += $4; detail += $5; share += $6 * $8; light += $6 * $7; weight += $6; sd += $9 }
      END { if (n) printf "| %s | %.4f | %.4f | %+.4f | %.3f | %.4f (%.4f) | %.3f |\n", shown, e1 / n, e2 / n, shift / n,
              detail / n, weight ? share / weight : 0, weight ? light / weight : 0, sd / n }' "measures-$size.txt"
  done <<EOF
$METHODS
EOF
  echo
}

measure_size display 400 300
measure_size large 1280 800

# Crops: the dull, detailed Wood and the Garden at the display's size,
# whole, and the dark grass of RainDrops and dark leaves of FreshFlower at
# 1280 x 800.
crop() {  # crop PICTURE SIZE LEFT TOP WIDTH HEIGHT
  pamcut -left "$3" -top "$4" -width "$5" -height "$6" "$1-$2.pgm" | pnmtopng >"$OUT/$1-$2-source.png"
  for stem in ours-default ours-levels ours-levels-sharpen ours-levels-shadows-sharpen ours-shadows ours-gamma \
    netpbm-floyd magick-monochrome magick-stretch-sharpen pillow pillow-enhanced; do
    [ -f "$1-$2-$stem.pbm" ] || continue
    pamcut -left "$3" -top "$4" -width "$5" -height "$6" "$1-$2-$stem.pbm" | pbmtowbmp >crop.wbmp
    "$TOOL" topng crop.wbmp "$OUT/$1-$2-$stem.png"
  done
}
crop Wood display 0 0 400 300
crop Garden display 0 0 400 250
crop RainDrops large 1000 440 256 256
crop FreshFlower large 0 544 256 256
echo "tone-quality: crops in $OUT" >&2
