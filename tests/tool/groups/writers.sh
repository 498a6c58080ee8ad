# Sourced by tool_test.sh: the writers group.

# WebP and TIFF as other programs write them (netpbm, ImageMagick, Pillow):
# each variant converts to the very WBMP that the same picture gives as a
# PNG. A lossy WebP is held to the PNG that ImageMagick decodes it to. What
# the codecs do not read is refused with the cause, nothing written.
MAGICK=/usr/bin/convert
PILLOW=/usr/bin/python3

# same_picture NAME PNG VARIANT [OPTIONS...]: both give the same WBMP.
same_picture() {
  name=$1 png=$2 variant=$3
  shift 3
  rm -f png.wbmp variant.wbmp
  if [ ! -s "$variant" ]; then
    fail "$name: its writer made no $variant"
    return
  fi
  tool fromimage "$@" "$png" png.wbmp 2>/dev/null
  run fromimage "$@" "$variant" variant.wbmp
  if [ "$status" -ne 0 ]; then
    fail "$name: exit status $status: $(cat err.txt)"
  elif ! cmp -s png.wbmp variant.wbmp; then
    fail "$name: not the PNG's WBMP"
  else
    pass
  fi
}

group_writers() {
  pgmramp -ellipse 61 43 >grey.pgm
  pnmtopng grey.pgm >grey.png
  ppmpat -g2 61 43 >colour.ppm 2>/dev/null || pamstack grey.pgm grey.pgm grey.pgm | pamtopnm >colour.ppm
  pnmtopng colour.ppm >colour.png
  pamdepth 65535 colour.ppm >colour16.ppm
  pnmtopng colour16.ppm >colour16.png
  pgmramp -lr 61 43 >ramp.pgm
  pnmtopng -alpha=ramp.pgm colour.ppm >alpha.png
  pbmtext -builtin fixed 'Fax' | pnmpad -left 5 -right 9 -top 3 -bottom 4 >text.pbm
  pnmtopng text.pbm >text.png
  # A few colours: pnmtotiff writes a palette.
  pnmquant 5 colour.ppm >few.ppm 2>/dev/null
  pnmtopng few.ppm >few.png

  for option in -none -packbits -lzw -flate -miniswhite; do
    pnmtotiff "$option" grey.pgm >grey"$option".tif 2>/dev/null
    same_picture "netpbm's grey TIFF, $option" grey.png grey"$option".tif
  done
  for option in -none -g3 -g4 -2d; do
    pnmtotiff "$option" text.pbm >text"$option".tif 2>/dev/null
    same_picture "netpbm's 1-bit TIFF, $option" text.png text"$option".tif
  done
  pnmtotiff -lzw colour.ppm >colour.tif 2>/dev/null
  same_picture "netpbm's RGB TIFF" colour.png colour.tif
  pnmtotiff -lzw colour16.ppm >colour16.tif 2>/dev/null
  same_picture "netpbm's 16-bit RGB TIFF" colour16.png colour16.tif --size 30x30
  pnmtotiff few.ppm >few.tif 2>/dev/null
  same_picture "netpbm's palette TIFF" few.png few.tif
  # Through standard input: a TIFF's directory lies after its rows.
  tool fromimage colour.tif file.wbmp
  run_fed "cat colour.tif" fromimage - stdin.wbmp
  check "a TIFF on standard input gives its file's WBMP" cmp -s stdin.wbmp file.wbmp

  row="ImageMagick's and Pillow's files"
  if [ ! -x "$MAGICK" ] || ! "$PILLOW" -c 'import PIL.features as f; assert f.check("webp")' 2>/dev/null; then
    skip_row "no ImageMagick at $MAGICK or no Pillow with WebP at $PILLOW"
    return 0
  fi
  "$MAGICK" grey.png -define tiff:tile-geometry=16x16 -compress zip grey-tiles.tif
  same_picture "ImageMagick's tiled TIFF" grey.png grey-tiles.tif
  "$MAGICK" alpha.png -define tiff:tile-geometry=32x16 alpha-tiles.tif
  same_picture "ImageMagick's tiled TIFF with alpha" alpha.png alpha-tiles.tif
  "$MAGICK" text.png -compress group4 text-magick.tif
  same_picture "ImageMagick's fax TIFF" text.png text-magick.tif
  "$MAGICK" colour16.png -define tiff:endian=msb -compress zip colour16-msb.tif
  same_picture "ImageMagick's big-endian 16-bit TIFF" colour16.png colour16-msb.tif --size 30x30
  "$MAGICK" grey.png -compress jpeg grey-jpeg.tif
  expect_failure "ImageMagick's JPEG-compressed TIFF" 1 "grey-jpeg.tif: cannot read it as a picture: TIFF: unsupported: JPEG compression" \
    refused.wbmp fromimage grey-jpeg.tif refused.wbmp
  "$MAGICK" colour.png -colorspace cmyk cmyk.tif
  expect_failure "ImageMagick's CMYK TIFF" 1 "cmyk.tif: cannot read it as a picture: TIFF: unsupported: separated (CMYK) colours" \
    refused.wbmp fromimage cmyk.tif refused.wbmp
  "$MAGICK" grey.png colour.png two-pages.tif
  same_picture "ImageMagick's TIFF of two pages: the first" grey.png two-pages.tif
  "$MAGICK" colour.png -define webp:lossless=true colour-lossless.webp
  same_picture "ImageMagick's lossless WebP" colour.png colour-lossless.webp
  tool fromimage colour-lossless.webp file.wbmp
  run_fed "cat colour-lossless.webp" fromimage - stdin.wbmp
  check "a WebP on standard input gives its file's WBMP" cmp -s stdin.wbmp file.wbmp
  "$MAGICK" alpha.png -define webp:lossless=true -define webp:exact=true alpha-lossless.webp
  same_picture "ImageMagick's lossless WebP with alpha" alpha.png alpha-lossless.webp
  "$MAGICK" colour.png -quality 60 colour-lossy.webp
  "$MAGICK" colour-lossy.webp colour-lossy.png
  same_picture "ImageMagick's lossy WebP" colour-lossy.png colour-lossy.webp
  "$MAGICK" alpha.png -quality 60 alpha-lossy.webp
  "$MAGICK" alpha-lossy.webp alpha-lossy.png
  same_picture "ImageMagick's lossy WebP with alpha" alpha-lossy.png alpha-lossy.webp
  "$PILLOW" - <<'EOF_PILLOW'
from PIL import Image, TiffImagePlugin
private = TiffImagePlugin.ImageFileDirectory_v2()
private[65000] = "a tag of no one's"
Image.open("grey.png").save("private-tag.tif", tiffinfo=private)
alpha = Image.open("alpha.png").convert("RGBA")
alpha.save("alpha-pillow.tif", compression="tiff_adobe_deflate")
alpha.save("alpha-pillow.webp", lossless=True, exact=True)
Image.open("few.png").convert("P").save("few-pillow.tif", compression="tiff_lzw")
Image.open("text.png").convert("1").save("text-pillow.tif", compression="group4")
Image.open("colour.png").save("colour-pillow.webp", quality=80)
Image.open("colour-pillow.webp").save("colour-pillow-decoded.png")
EOF_PILLOW
  # libtiff warns of the unknown tag; the tool says nothing of it.
  same_picture "Pillow's TIFF with a private tag" grey.png private-tag.tif
  check "libtiff's warning is not printed" [ ! -s err.txt ]
  same_picture "Pillow's RGBA TIFF" alpha.png alpha-pillow.tif
  same_picture "Pillow's lossless WebP with alpha" alpha.png alpha-pillow.webp
  same_picture "Pillow's palette TIFF" few.png few-pillow.tif
  same_picture "Pillow's fax TIFF" text.png text-pillow.tif
  same_picture "Pillow's lossy WebP" colour-pillow-decoded.png colour-pillow.webp
}
