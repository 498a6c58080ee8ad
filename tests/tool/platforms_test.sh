#!/bin/sh
# The native and the Windows tool give the same bytes for the same picture
# and options: PNG and netpbm inputs, every dithering, fitted and not.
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
for input in ramp.png colour16.png alpha.png colour.ppm ramp1000.pgm; do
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
"$NATIVE" fromimage ramp.png ramp.wbmp
"$NATIVE" topng ramp.wbmp native.png
"$RUNNER" "$WINDOWS" topng ramp.wbmp windows.png
check "topng's pixels alike on both" sh -c 'pngtopam native.png | cmp -s - "$(pngtopam windows.png >w.pam; echo w.pam)"'
finish "platforms"
