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
# Then, for display pictures, seven lines of small anti-aliased UI text on
# flat colours (DejaVu Sans, 10-14 px), converted at their own size and
# read back by tesseract: the share of the characters it gets right.
# Usage: scripts/tone-quality.sh [photos|text]   (both by default)
set -eu
PARTS=${1:-photos text}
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
    case $kind in
      ours) shown="wbmptool $args" ;;
      netpbm) shown="netpbm pamditherbw -floyd" ;;
      magick) shown="ImageMagick $args" ;;
      pillow) shown="Pillow convert('1')"
        [ "$args" = enhanced ] && shown="Pillow ImageEnhance Contrast 1.3, Sharpness 2, convert('1')" ;;
    esac
    awk -v stem="$stem" -v shown="$shown" '$1 == stem {
        n++; e1 += $2; e2 += $3; shift += $4; detail += $5; share += $6 * $8; light += $6 * $7; weight += $6; sd += $9 }
      END { if (n) printf "| %s | %.4f | %.4f | %+.4f | %.3f | %.4f (%.4f) | %.3f |\n", shown, e1 / n, e2 / n, shift / n,
              detail / n, weight ? share / weight : 0, weight ? light / weight : 0, sd / n }' "measures-$size.txt"
  done <<EOF
$METHODS
EOF
  echo
}

measure_text() {
  if [ -z "$PYTHON" ] || ! command -v tesseract >/dev/null 2>&1; then
    echo "tone-quality: no Pillow or tesseract; text left out" >&2
    return 0
  fi
  "$PYTHON" - <<'EOF'
from PIL import Image, ImageDraw, ImageFont
font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
lines = [("Departure 14:05 Platform 3", (255, 255, 255), (0, 0, 0), 14),
         ("Temperature 21.5 C humidity 40%", (200, 200, 200), (0, 0, 0), 12),
         ("Battery 87% charging", (30, 60, 160), (255, 255, 255), 13),
         ("Warning: door open", (250, 220, 40), (0, 0, 0), 12),
         ("Next service at 18:30", (200, 30, 30), (255, 255, 255), 12),
         ("Network online since 09:12", (40, 40, 40), (230, 230, 230), 11),
         ("Queue 12 jobs waiting", (255, 255, 255), (90, 90, 90), 10)]
# Four placements of the text: a dithering's reading changes with a few
# pixels, so each score is their mean.
for shift in range(4):
    picture = Image.new('RGB', (420, 7 * 26), (255, 255, 255))
    draw = ImageDraw.Draw(picture)
    for i, (text, background, ink, size) in enumerate(lines):
        draw.rectangle([0, i * 26, 420, i * 26 + 25], fill=background)
        draw.text((6 + shift, i * 26 + 4 + shift % 2), text, fill=ink, font=ImageFont.truetype(font, size))
    picture.save('ui%d.png' % shift)
open('ui.txt', 'w').write(''.join(line[0] for line in lines))
EOF
  echo "### UI text read back by tesseract (share of characters right)"
  echo
  echo "| method | characters right |"
  echo "|---|---|"
  for args in "" "--levels auto" "--contrast 30" "--sharpen 100" "--shadows 30" "--gamma 1.4" \
    "--levels auto --sharpen 100" "--levels auto --shadows 30 --sharpen 100" "--dither none" \
    "--dither none --levels auto" "--dither none --sharpen 100"; do
    for shift in 0 1 2 3; do
      # shellcheck disable=SC2086
      "$TOOL" fromimage $args "ui$shift.png" ui.wbmp
      "$TOOL" topng ui.wbmp "ui$shift-1bit.png"
    done
    echo "| wbmptool $args | $(read_back 1bit) |"
  done
  for shift in 0 1 2 3; do
    [ -z "$CONVERT" ] || "$CONVERT" "ui$shift.png" -monochrome "ui$shift-magick.png"
    "$PYTHON" -c "from PIL import Image; Image.open('ui$shift.png').convert('1').save('ui$shift-pillow.png')"
  done
  [ -z "$CONVERT" ] || echo "| ImageMagick -monochrome | $(read_back magick) |"
  echo "| Pillow convert('1') | $(read_back pillow) |"
  echo
}

# read_back KIND: tesseract on the four 1-bit pictures uiN-KIND.png at
# twice their size, pixels kept square; the mean share of the text drawn.
read_back() {
  for shift in 0 1 2 3; do
    pngtopam "ui$shift-$1.png" | pamscale -nomix 2 | pnmtopng >big.png
    tesseract big.png - --psm 6 2>/dev/null | tr -d '\n' >"read$shift.txt"
  done
  "$PYTHON" -c "
import difflib
truth = open('ui.txt').read()
print('%.3f' % (sum(difflib.SequenceMatcher(None, truth, open('read%d.txt' % k).read()).ratio() for k in range(4)) / 4))"
}

case " $PARTS " in *" photos "*)
  measure_size display 400 300
  measure_size large 1280 800
  ;;
esac
case " $PARTS " in *" text "*) measure_text ;; esac
case " $PARTS " in *" photos "*) ;; *) exit 0 ;; esac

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
