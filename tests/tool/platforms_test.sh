#!/bin/sh
# The native and the Windows tool give the same bytes for the same picture
# and options: PNG, JPEG, netpbm, TIFF, WebP, GIF and BMP inputs, every
# dithering, fitted and not;
# and the same verdict, message and bytes for the pictures whose verdicts
# once differed.
# Usage: platforms_test.sh NATIVE_TOOL WINDOWS_TOOL RUNNER
set -u
NATIVE=$1
WINDOWS=$2
RUNNER=$3
if [ ! -x "$NATIVE" ]; then
  echo "no native tool at $NATIVE: build the native preset first" >&2
  exit 77
fi
SCRATCH=wbmptool-platforms
. "$(dirname "$0")/checks.sh"

# A ramp with a ring across it, grey and in colour, 8 and 16 bits, with alpha.
pgmramp -ellipse 157 83 >ellipse.pgm
pgmramp -lr 157 83 >ramp.pgm
ppmpat -g2 157 83 >colour.ppm 2>/dev/null || pamstack ramp.pgm ellipse.pgm ramp.pgm | pamtopnm >colour.ppm
pnmtopng ramp.pgm >ramp.png
pamdepth 65535 colour.ppm | pnmtopng >colour16.png
pnmtopng -alpha=ellipse.pgm colour.ppm >alpha.png
pamdepth 1000 ramp.pgm >ramp1000.pgm
pnmtojpeg colour.ppm >colour.jpg
pnmtojpeg -progressive -greyscale ramp.pgm >ramp-progressive.jpg
pnmtotiff -lzw colour.ppm >colour.tif 2>/dev/null
pamthreshold ellipse.pgm 2>/dev/null | pamtopnm | pnmtotiff -g4 >fax.tif 2>/dev/null
# GIF and BMP, decoded by our own code on both: a bottom-up BMP, RLE8,
# alpha bit fields; a GIF, and an interlaced one with transparency.
ppmtobmp colour.ppm >colour.bmp 2>/dev/null
/usr/bin/convert colour.ppm -colors 200 -compress RLE BMP3:colour-rle.bmp
/usr/bin/convert alpha.png BMP:alpha.bmp
pnmquant 256 colour.ppm 2>/dev/null | pamtogif >colour.gif 2>/dev/null
/usr/bin/convert alpha.png -colors 64 -interlace GIF alpha-interlaced.gif
pictures="ramp.png colour16.png alpha.png colour.ppm ramp1000.pgm colour.jpg ramp-progressive.jpg colour.tif fax.tif"
pictures="$pictures colour.bmp colour-rle.bmp alpha.bmp colour.gif alpha-interlaced.gif"
# WebP, lossless and lossy, where ImageMagick writes it.
if /usr/bin/convert alpha.png -define webp:lossless=true -define webp:exact=true alpha.webp 2>/dev/null &&
  /usr/bin/convert colour.ppm -quality 70 colour-lossy.webp 2>/dev/null; then
  pictures="$pictures alpha.webp colour-lossy.webp"
fi
# A photograph's size and grain, whose rows are decoded on a thread of
# their own.
pgmramp -ellipse 1100 1000 >field.pgm
pgmnoise 1100 1000 -randomseed=3 | pamfunc -multiplier=0.25 >grain.pgm
pamarith -add field.pgm grain.pgm >photo.pgm
pnmtopng photo.pgm >photo.png
pnmtojpeg photo.pgm >photo.jpg
rm -f field.pgm grain.pgm photo.pgm
# Every dithering the usage lists, with a cut at 40 for the one that cuts
# (the others ignore it), and every fit: a line each.
dithers=$("$NATIVE" fromimage --help | tr '\n' ' ' | sed -n 's/.*--dither \([a-z|]*\) (.*/\1/p' | tr '|' ' ')
check "the usage lists the dithers" [ -n "$dithers" ]
option_lines=$(
  for d in $dithers; do echo "--dither $d --threshold 40"; done
  echo "--size 64x64 --fit contain"
  echo "--size 64x64 --fit cover --background black"
  echo "--size 300x50 --fit fill"
)
different=
for input in $pictures photo.png photo.jpg; do
  while IFS= read -r options; do
    rm -f native.wbmp windows.wbmp
    # shellcheck disable=SC2086
    "$NATIVE" fromimage $options "$input" native.wbmp 2>native.err </dev/null &&
      "$RUNNER" "$WINDOWS" fromimage $options "$input" windows.wbmp 2>windows.err </dev/null &&
      cmp -s native.wbmp windows.wbmp || different="$different [$input $options: $(cat native.err windows.err)]"
  done <<EOF
$option_lines
EOF
done
check "the same bytes natively and on Windows$different" [ -z "$different" ]
# Both planes of black, white and red, dithered over the colour and
# resampled a component each, and turned: the same bytes on both.
different=
for input in colour16.png alpha.png colour.jpg; do
  for options in '' '--size 64x40 --fit cover' '--size 40x64 --fit cover --rotate 90'; do
    # shellcheck disable=SC2086
    "$NATIVE" fromimage --palette bwr $options "$input" native-black.wbmp native-red.wbmp 2>native.err </dev/null &&
      "$RUNNER" "$WINDOWS" fromimage --palette bwr $options "$input" windows-black.wbmp windows-red.wbmp \
        2>windows.err </dev/null &&
      cmp -s native-black.wbmp windows-black.wbmp && cmp -s native-red.wbmp windows-red.wbmp ||
      different="$different [$input $options: $(cat native.err windows.err)]"
  done
done
check "--palette bwr: the same planes natively and on Windows$different" [ -z "$different" ]
"$NATIVE" fromimage ramp.png ramp.wbmp
"$NATIVE" topng ramp.wbmp native.png
"$RUNNER" "$WINDOWS" topng ramp.wbmp windows.png
check "topng's pixels alike on both" sh -c 'pngtopam native.png | cmp -s - "$(pngtopam windows.png >w.pam; echo w.pam)"'
# XBM, BMP and braille, 1:1 and scaled (through the linear-light dither):
# the same bytes on both.
mkdir native windows
for output in ramp.xbm ramp.bmp; do
  "$NATIVE" to"${output#ramp.}" ramp.wbmp native/$output
  "$RUNNER" "$WINDOWS" to"${output#ramp.}" ramp.wbmp windows/$output
  check "$output: the same bytes on both" cmp -s native/$output windows/$output
done
for width in 1000 37; do
  "$NATIVE" show --width $width ramp.wbmp >native/shown.txt
  "$RUNNER" "$WINDOWS" show --width $width ramp.wbmp >windows/shown.txt
  check "show --width $width: the same cells on both" cmp -s native/shown.txt windows/shown.txt
done

# One verdict, one message and the same bytes on both: the codecs' hostile
# pictures (a line NAME VERDICT each), and large or tall ones that the
# Windows tool once could not hold.
"$(dirname "$NATIVE")/picture_fixtures" >verdicts.txt
check "the hostile pictures are written" [ -s verdicts.txt ]
pbmmake -gray 8192 8192 | pnmtopng -interlace >adam7-8192.png
pbmmake -gray 9000 9000 | pnmtopng >plain-9000.png
head -c $(($(wc -c <photo.png) / 2)) photo.png >photo-cut.png
printf '%s\n' "adam7-8192.png ok" "plain-9000.png ok" "photo-cut.png refused" >>verdicts.txt
while read -r picture verdict; do
  rm -f native.wbmp windows.wbmp
  "$NATIVE" fromimage "$picture" native.wbmp 2>native.err </dev/null
  native_status=$?
  "$RUNNER" "$WINDOWS" fromimage "$picture" windows.wbmp 2>windows.err </dev/null
  windows_status=$?
  want=1
  [ "$verdict" = refused ] || want=0
  check "$picture: $verdict natively ($(cat native.err))" [ "$native_status" -eq "$want" ]
  check "$picture: $verdict on Windows ($(cat windows.err))" [ "$windows_status" -eq "$want" ]
  # The same words; Windows ends its lines with CR LF.
  tr -d '\r' <windows.err >windows.txt
  check "$picture: the same message on both" cmp -s native.err windows.txt
  if [ "$want" -eq 0 ]; then
    check "$picture: the same bytes on both" cmp -s native.wbmp windows.wbmp
  fi
  rm -f "$picture"
done <verdicts.txt

# topng of a WBMP taller than a million rows: the same PNG on both.
pbmmake -gray 3 1000001 >tall.pbm
"$NATIVE" frompbm tall.pbm tall.wbmp
"$NATIVE" topng tall.wbmp native-tall.png
check "topng of 1,000,001 rows on Windows" "$RUNNER" "$WINDOWS" topng tall.wbmp windows-tall.png
check "topng of 1,000,001 rows: the same bytes on both" cmp -s native-tall.png windows-tall.png
finish "platforms"
