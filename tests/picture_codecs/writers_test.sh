#!/bin/sh
# GIF and BMP files from independent writers (ImageMagick, netpbm, Pillow)
# read pixel for pixel as the PNG or PAM they were written from: every
# depth and variant the writers make, transparency, interlacing and an
# animation's frames as ImageMagick composites them.
# Usage: writers_test.sh PICTURE_DUMP
set -u
DUMP=$1
SCRATCH=picture-writers
CHECKED=$0
. "$(dirname "$0")/../tool/checks.sh"
CONVERT=/usr/bin/convert
PYTHON=/usr/bin/python3

# same NAME FILE REFERENCE [FRAME]: the file's pixels are the reference's.
same() {
  if ! "$DUMP" "$2" ${4:-} >got.pam 2>got.err; then
    fail "$1: $(cat got.err)"
  elif ! "$DUMP" "$3" >want.pam 2>want.err; then
    fail "$1: the reference: $(cat want.err)"
  elif cmp -s got.pam want.pam; then
    pass
  else
    fail "$1: $(cmp got.pam want.pam)"
  fi
}

# The sources: a colour picture of 256 colours at most (so that GIF keeps
# it), 16 and 2-colour ones, a grey ramp, and one with binary transparency;
# odd widths, so that rows end between bytes and need padding.
$PYTHON - <<'PY'
from PIL import Image
picture = Image.new('RGB', (37, 23))
picture.putdata([(x * 7 % 256, y * 11 % 256, (x * y * 3 + 40) % 256) for y in range(23) for x in range(37)])
picture.quantize(200, dither=Image.Dither.NONE).convert('RGB').save('colour.ppm')
picture.quantize(16, dither=Image.Dither.NONE).convert('RGB').save('sixteen.ppm')
PY
pgmramp -lr 37 23 | pgmtopbm -threshold 2>/dev/null | pnmtopnm -plain 2>/dev/null | pnmtopng >two.png
pgmramp -diag 37 23 >ramp.pgm
pgmramp -ellipse 37 23 | pgmtopbm -threshold 2>/dev/null | pnmtopng >mask.png
for picture in colour sixteen; do pnmtopng $picture.ppm >$picture.png; done
pnmtopng ramp.pgm >ramp.png
$CONVERT colour.png mask.png -alpha off -compose CopyOpacity -composite alpha.png
check "the sources are made" test -s colour.png -a -s sixteen.png -a -s two.png -a -s ramp.png -a -s alpha.png

# BMP: netpbm's Windows and OS/2 headers at each depth.
for bpp in 1 4 8 24; do
  source=colour
  [ $bpp = 1 ] && source=two
  [ $bpp = 4 ] && source=sixteen
  pngtopam $source.png | ppmtobmp -windows -bpp $bpp >netpbm-$bpp.bmp 2>/dev/null
  same "ppmtobmp -windows -bpp $bpp" netpbm-$bpp.bmp $source.png
  pngtopam $source.png | ppmtobmp -os2 -bpp $bpp >os2-$bpp.bmp 2>/dev/null
  same "ppmtobmp -os2 -bpp $bpp" os2-$bpp.bmp $source.png
done
# ImageMagick's: palettes, RLE8, 16 bits in three layouts, 24, 32 with
# alpha bit fields, and the older headers.
$CONVERT two.png -type palette BMP3:im-1.bmp
same "ImageMagick 1-bit" im-1.bmp two.png
$CONVERT sixteen.png -type palette -colors 16 BMP3:im-4.bmp
same "ImageMagick 4-bit" im-4.bmp sixteen.png
$CONVERT colour.png -type palette BMP3:im-8.bmp
same "ImageMagick 8-bit" im-8.bmp colour.png
$CONVERT colour.png -type palette -compress RLE BMP3:im-rle8.bmp
check "ImageMagick writes RLE8" sh -c 'od -An -tu4 -j30 -N4 im-rle8.bmp | grep -qw 1'
same "ImageMagick RLE8" im-rle8.bmp colour.png
$CONVERT ramp.png -type palette -compress RLE BMP3:im-rle8-grey.bmp
same "ImageMagick RLE8 grey" im-rle8-grey.bmp ramp.png
# ImageMagick stores floor(v * most / 255) in a field of most + 1 values;
# each is read back at full scale, rounded: the references are made so.
$PYTHON - <<'PY'
from PIL import Image
for name, sizes in (('RGB555', (5, 5, 5, 8)), ('RGB565', (5, 6, 5, 8)), ('ARGB4444', (4, 4, 4, 4)),
                    ('ARGB1555', (5, 5, 5, 1))):
    source = Image.open('colour.png' if sizes[3] == 8 else 'alpha.png').convert('RGBA')
    most = [(1 << bits) - 1 for bits in sizes]
    stored = [tuple((v * m // 255 * 255 + m // 2) // m for v, m in zip(pixel, most)) for pixel in source.getdata()]
    picture = Image.new('RGBA', source.size)
    picture.putdata(stored)
    picture.save('im-%s-want.png' % name)
PY
for subtype in RGB555 RGB565 ARGB4444 ARGB1555; do
  source="alpha.png"
  [ "${subtype#A}" = $subtype ] && source="colour.png -type truecolor"
  $CONVERT $source -define bmp:subtype=$subtype im-$subtype.bmp
  same "ImageMagick 16-bit $subtype" im-$subtype.bmp im-$subtype-want.png
done
$CONVERT colour.png -type truecolor BMP3:im-24.bmp
same "ImageMagick 24-bit" im-24.bmp colour.png
$CONVERT alpha.png BMP:im-32.bmp
same "ImageMagick 32-bit with alpha bit fields (V5 header)" im-32.bmp alpha.png
$CONVERT alpha.png BMP2:im-bmp2.bmp
same "ImageMagick BMP2 (OS/2 core header)" im-bmp2.bmp colour.png
$CONVERT ramp.png -type grayscale BMP3:im-grey.bmp
same "ImageMagick grey palette" im-grey.bmp ramp.png
# Pillow's: 1, L, P, RGB, and RGBA stored as 32 bits of BI_RGB, whose
# fourth byte the format leaves unused (Pillow reads it back as RGB).
$PYTHON - <<'PY'
from PIL import Image
Image.open('two.png').convert('1').save('pil-1.bmp')
Image.open('ramp.png').convert('L').save('pil-L.bmp')
Image.open('colour.png').convert('P').save('pil-P.bmp')
Image.open('colour.png').convert('RGB').save('pil-RGB.bmp')
Image.open('alpha.png').convert('RGBA').save('pil-RGBA.bmp')
Image.open('pil-RGBA.bmp').convert('RGB').save('pil-RGBA-read.png')
Image.open('colour.png').convert('P').save('pil-P.png')
PY
same "Pillow 1" pil-1.bmp two.png
same "Pillow L" pil-L.bmp ramp.png
same "Pillow P" pil-P.bmp pil-P.png
same "Pillow RGB" pil-RGB.bmp colour.png
same "Pillow RGBA (32-bit BI_RGB)" pil-RGBA.bmp pil-RGBA-read.png

# GIF: netpbm's, plain, interlaced and with a transparent colour.
pamtogif colour.ppm >netpbm.gif 2>/dev/null
same "pamtogif" netpbm.gif colour.png
pamtogif -interlace colour.ppm >netpbm-interlaced.gif 2>/dev/null
same "pamtogif -interlace" netpbm-interlaced.gif colour.png
pngtopam -alphapam alpha.png | pamtogif >netpbm-alpha.gif 2>/dev/null
same "pamtogif -alpha" netpbm-alpha.gif alpha.png
pngtopam two.png | pamtogif >netpbm-two.gif 2>/dev/null
same "pamtogif of two colours" netpbm-two.gif two.png
pamtogif ramp.pgm >netpbm-grey.gif 2>/dev/null
same "pamtogif grey" netpbm-grey.gif ramp.png
# ImageMagick's, plain, interlaced, transparent, and an animation of
# three frames, each disposal: frame N as ImageMagick coalesces it.
$CONVERT colour.png im.gif
same "ImageMagick GIF" im.gif colour.png
$CONVERT colour.png -interlace GIF im-interlaced.gif
same "ImageMagick interlaced GIF" im-interlaced.gif colour.png
$CONVERT alpha.png im-alpha.gif
same "ImageMagick transparent GIF" im-alpha.gif alpha.png
$CONVERT -size 37x23 xc:none -fill red -draw 'rectangle 0,0 20,12' -set dispose none \
  \( -size 10x10 xc:blue -set page +5+5 -set dispose background \) \
  \( -size 8x8 xc:lime -set page +20+10 -set dispose previous \) \
  \( -size 6x6 xc:yellow -set page +2+14 -set dispose none \) \
  \( -size 5x5 xc:none -fill white -draw 'point 2,2' -set page +30+1 \) im-anim.gif
$CONVERT im-anim.gif -coalesce PNG32:coalesced-%d.png
frames=$(ls coalesced-*.png | wc -l)
check "ImageMagick wrote five frames" test "$frames" -eq 5
for n in 1 2 3 4 5; do
  same "ImageMagick animation, frame $n" im-anim.gif coalesced-$((n - 1)).png $n
done
past_last() { ! "$DUMP" im-anim.gif 6 >/dev/null 2>err.txt && grep -q "no such frame (the file holds 5, not a frame 6)" err.txt; }
check "a frame past the last is refused" past_last
# Pillow's, which interlaces by default.
$PYTHON - <<'PY'
from PIL import Image
Image.open('colour.png').convert('P').save('pil.gif')
Image.open('colour.png').convert('P').save('pil-plain.gif', interlace=False)
PY
same "Pillow GIF" pil.gif pil-P.png
same "Pillow GIF, not interlaced" pil-plain.gif pil-P.png
finish "GIF and BMP from other writers"
