#!/bin/sh
# Benchmarks wbmptool goal by goal, each beside its floor and its peer in
# the same run (hyperfine medians), then the in-process benchmark:
#   small files  64 x 64 both ways and info, against an empty 32-bit C
#                program, one that loads the kernel and the plugin, and
#                netpbm; the output's fsync on tmpfs and on disk
#   tall images  1 x 4,000,000 and 8 x 4,000,000 both ways, against netpbm's
#                pbmtowbmp (wbmptopbm cannot read images this tall)
#   many files   BENCH_FILES (10,000) of 100 x 100 in one run, against shell
#                loops of one process each (ours, netpbm's, /bin/true) and
#                ImageMagick's mogrify (per file, on the first 100)
#   large files  16000 x 16000 (32 MB) both ways, against a plain read,
#                invert, write in 128 KB blocks (with fsync where the tool
#                flushes to a disk), netpbm, and peak memory
#   windows      the Windows build under wine, 64 x 64, against wine's
#                empty program
#   pictures     fromimage: a 4000 x 3000 grey PNG with Floyd-Steinberg and auto
#                against netpbm's pipeline and ImageMagick's convert, against
#                a floor that only inflates and unfilters it and against
#                Pillow (BENCH_DITHER=default for the tool's own dither), the
#                peak memory for a 10000 x 10000 PNG, for PNGs whose
#                text or profile inflates to 1 GiB and for 1-bit 16384 x
#                16384 ones, plain and interlaced, and 400 PNGs of
#                128 x 128 with -j 8 against -j 1 (left out, with a note,
#                while fromimage has no -j)
# The small-file, tall-image, large-file and picture goals are judged on
# runs in turn (bench/interleave), the rest on hyperfine's medians.
# Release build (native preset; the windows preset when wine is there).
# Usage: scripts/bench.sh [RUNS]   (timed runs of the quick commands, default 20)
#   BENCH_ONLY=pictures scripts/bench.sh   runs only the parts named
#   (a comma-separated list of small, tall, many, large, windows, pictures)
#   BENCH_DITHER=default BENCH_ONLY=pictures scripts/bench.sh   the rows
#   against the PNG floor and Pillow with the default dither (floyd unless set)
# Exits 3 when a goal is missed.
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-20}
FILES=${BENCH_FILES:-10000}
ONLY=${BENCH_ONLY:-}
part() {  # part NAME: whether BENCH_ONLY (a comma-separated list) leaves NAME in
  [ -z "$ONLY" ] && return 0
  case ",$ONLY," in *",$1,"*) return 0 ;; esac
  return 1
}
for p in $(echo "$ONLY" | tr , ' '); do
  case "$p" in small | tall | many | large | windows | pictures) ;;
    *) echo "bench: BENCH_ONLY names no part '$p' (small, tall, many, large, windows, pictures)" >&2; exit 2 ;;
  esac
done
./scripts/setup.sh

# Benchmark-only packages, never in the CI path: GNU time for peak memory,
# and ImageMagick and Pillow as peers only if apt installs them without
# removing anything (some packages remove g++-multilib).
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
for p in time imagemagick python3-pil; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  if apt-get -s install --no-install-recommends "$p" 2>/dev/null | grep -q '^Remv'; then
    echo "bench: $p would remove packages; left out" >&2
    continue
  fi
  echo "bench: installing $p" >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null || true
done

cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
REPO=$PWD
BIN="$REPO/build/native/bin"
TOOL="$BIN/wbmptool"
WINE_TOOL=""
if part windows && command -v wine >/dev/null 2>&1; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target wbmptool Vfwmpu >/dev/null
  WINE_TOOL="$REPO/build/windows/bin/wbmptool.exe"
fi
case "$REPO" in *"'"* | *" "*) echo "bench: the checkout path must hold no quote or space" >&2; exit 1 ;; esac
export TOOL

# The work goes to tmpfs where there is one; a folder in the build tree is
# the disk folder for the cost of flushing outputs.
DISK=$(mktemp -d "$REPO/build/bench-disk.XXXXXX")
if [ -d /dev/shm ] && [ -w /dev/shm ]; then WORK=$(mktemp -d /dev/shm/wbmptool-bench.XXXXXX); else WORK=$DISK; fi
MEASURED=""
trap 'rc=$?; if [ "$rc" -ne 0 ] && [ -z "$MEASURED" ] && [ -s "$WORK/hyperfine.log" ]; then
  echo "bench: stopped; the end of hyperfine'"'"'s log:" >&2; tail -n 30 "$WORK/hyperfine.log" >&2; fi
  rm -rf "$WORK" "$DISK"' EXIT
cd "$WORK"
echo "bench: work in $WORK ($(stat -f -c %T .)), disk folder $DISK ($(stat -f -c %T "$DISK"))" >&2

turns() {  # turns CSV ROUNDS NAME COMMAND... \; NAME COMMAND...: in turn, a round on one processor
  csv=$1
  rounds=$2
  shift 2
  "$BIN/interleave" "$rounds" "$csv" "$@"
}
turnsp() {  # turnsp N CSV ROUNDS NAME COMMAND...: the same, a round on N processors
  width=$1
  csv=$2
  rounds=$3
  shift 3
  "$BIN/interleave" -p "$width" "$rounds" "$csv" "$@"
}
hf() {  # hf CSV RUNS ARGS...: one hyperfine group, without a shell
  csv=$1
  runs=$2
  shift 2
  hyperfine --style basic -N --warmup 2 --runs "$runs" --export-csv "$csv" "$@" >>hyperfine.log 2>&1
}
hfs() {  # the same through a shell, for loops and redirections
  csv=$1
  runs=$2
  shift 2
  hyperfine --style basic --warmup 0 --runs "$runs" --export-csv "$csv" "$@" >>hyperfine.log 2>&1
}

# A 64 x 64 input, for the small files, the memory of a small topbm and wine.
pbmnoise 64 64 -randomseed=1 >s.pbm
pbmtowbmp s.pbm >s.wbmp
MAGICK=""
MAGICK_FILES=${BENCH_MAGICK_FILES:-100}
PEAK_BIG=0
PEAK_SMALL=0
# ImageMagick's own programs, by their Debian paths (a convert earlier in
# PATH may be another program's wrapper), when they read and write WBMP.
CONVERT=/usr/bin/convert
if [ -x "$CONVERT" ] && [ -x /usr/bin/mogrify ] && "$CONVERT" s.pbm magick-probe.wbmp 2>/dev/null &&
  "$CONVERT" magick-probe.wbmp magick-probe.pbm 2>/dev/null && cmp -s magick-probe.pbm s.pbm; then
  MAGICK=1
fi
rm -f magick-probe.*

# Small files.
if part small; then
  "$TOOL" frompbm s.pbm ours-s.wbmp
  SMALL_RUNS=$((RUNS * 10))
  echo "bench: small files" >&2
  hf small.csv "$SMALL_RUNS" \
    -n "empty C program" "$BIN/empty_main" \
    -n "load floor" "$BIN/load_floor $REPO/build/native/lib" \
    -n "wbmptool topbm 64x64" "$TOOL topbm s.wbmp s-ours.pbm" \
    -n "wbmptopbm 64x64" "wbmptopbm s.wbmp" \
    -n "wbmptool frompbm 64x64" "$TOOL frompbm s.pbm s-ours.wbmp" \
    -n "pbmtowbmp 64x64" "pbmtowbmp s.pbm" \
    -n "wbmptool info 64x64" "$TOOL info s.wbmp" \
    -n "floor 64x64 tmpfs" "$BIN/invert_floor s.wbmp s-floor" \
    -n "floor+fsync 64x64 tmpfs" "$BIN/invert_floor -s s.wbmp s-floor" \
    -n "floor 64x64 disk" "$BIN/invert_floor s.wbmp $DISK/s-floor" \
    -n "floor+fsync 64x64 disk" "$BIN/invert_floor -s s.wbmp $DISK/s-floor" \
    -n "wbmptool topbm 64x64 disk" "$TOOL topbm s.wbmp $DISK/s-ours.pbm"
  # The goal is judged on runs in turn (ours, netpbm's, ours, ...): hyperfine
  # times one command's runs together, and this machine's speed drifts
  # between groups by more than the margins in question.
  turns small-turns.csv "$SMALL_RUNS" \
    "turns: empty C program" "$BIN/empty_main" \; \
    "turns: load floor" "$BIN/load_floor" "$REPO/build/native/lib" \; \
    "turns: wbmptool topbm 64x64" "$TOOL" topbm s.wbmp s-ours.pbm \; \
    "turns: wbmptopbm 64x64" wbmptopbm s.wbmp \; \
    "turns: wbmptool frompbm 64x64" "$TOOL" frompbm s.pbm s-ours.wbmp \; \
    "turns: pbmtowbmp 64x64" pbmtowbmp s.pbm \; \
    "turns: wbmptool info 64x64" "$TOOL" info s.wbmp \; \
    "turns: floor 64x64 tmpfs" "$BIN/invert_floor" s.wbmp s-floor \; \
    "turns: floor+fsync 64x64 tmpfs" "$BIN/invert_floor" -s s.wbmp s-floor \; \
    "turns: floor 64x64 disk" "$BIN/invert_floor" s.wbmp "$DISK/s-floor" \; \
    "turns: floor+fsync 64x64 disk" "$BIN/invert_floor" -s s.wbmp "$DISK/s-floor"
fi

# Tall images: one row a byte.
if part tall; then
  echo "bench: tall images" >&2
  # wbmptopbm cannot read images this tall (its own among them): topbm is
  # set beside pbmtowbmp, the other way.
  for w in 1 8; do
    pbmnoise "$w" 4000000 -randomseed="$w" >t$w.pbm
    "$TOOL" frompbm t$w.pbm t$w.wbmp
  done
  TALL_RUNS=$((RUNS / 4 > 3 ? RUNS / 4 : 3))
  hf tall.csv "$TALL_RUNS" \
    -n "wbmptool topbm 1x4M" "$TOOL topbm t1.wbmp t1-ours.pbm" \
    -n "wbmptool frompbm 1x4M" "$TOOL frompbm t1.pbm t1-ours.wbmp" \
    -n "pbmtowbmp 1x4M" "pbmtowbmp t1.pbm" \
    -n "wbmptool topbm 8x4M" "$TOOL topbm t8.wbmp t8-ours.pbm" \
    -n "wbmptool frompbm 8x4M" "$TOOL frompbm t8.pbm t8-ours.wbmp" \
    -n "pbmtowbmp 8x4M" "pbmtowbmp t8.pbm"
  # In turn too, for the goal.
  turns tall-turns.csv "$RUNS" \
    "turns: wbmptool topbm 1x4M" "$TOOL" topbm t1.wbmp t1-ours.pbm \; \
    "turns: wbmptool frompbm 1x4M" "$TOOL" frompbm t1.pbm t1-ours.wbmp \; \
    "turns: pbmtowbmp 1x4M" pbmtowbmp t1.pbm \; \
    "turns: wbmptool topbm 8x4M" "$TOOL" topbm t8.wbmp t8-ours.pbm \; \
    "turns: wbmptool frompbm 8x4M" "$TOOL" frompbm t8.pbm t8-ours.wbmp \; \
    "turns: pbmtowbmp 8x4M" pbmtowbmp t8.pbm
  cmp -s t1-ours.pbm t1.pbm && cmp -s t8-ours.pbm t8.pbm || { echo "bench: a tall topbm is wrong" >&2; exit 1; }
  rm -f t1* t8*
fi

# Many files in one run.
if part many; then
  echo "bench: $FILES small files" >&2
  mkdir many
  pbmnoise 100 100 -randomseed=5 >m.pbm
  pbmtowbmp m.pbm >m.wbmp
  i=0
  while [ $i -lt "$FILES" ]; do
    cp m.wbmp many/f$i.wbmp
    cp m.pbm many/f$i.pbm
    i=$((i + 1))
  done
  mkdir -p batch loop netpbm magick
  hfs many-batch.csv 3 \
    -n "wbmptool topbm -o $FILES files" "\"\$TOOL\" topbm -o batch many/*.wbmp" \
    -n "wbmptool frompbm -o $FILES files" "\"\$TOOL\" frompbm -o batch many/*.pbm"
  # mogrify takes about 0.1 s a file here: it gets the first MAGICK_FILES
  # (100), and the table compares the cost per file.
  if [ -n "$MAGICK" ]; then
    mkdir few
    i=0
    while [ $i -lt "$MAGICK_FILES" ] && [ $i -lt "$FILES" ]; do
      ln many/f$i.wbmp many/f$i.pbm few/
      i=$((i + 1))
    done
    MAGICK_FILES=$i
  fi
  set -- \
    -n "loop of wbmptool topbm $FILES files" 'for f in many/*.wbmp; do n=${f#many/}; "$TOOL" topbm "$f" "loop/${n%.wbmp}.pbm"; done' \
    -n "loop of wbmptopbm $FILES files" 'for f in many/*.wbmp; do n=${f#many/}; wbmptopbm "$f" >"netpbm/${n%.wbmp}.pbm"; done' \
    -n "loop of wbmptool frompbm $FILES files" 'for f in many/*.pbm; do n=${f#many/}; "$TOOL" frompbm "$f" "loop/${n%.pbm}.wbmp"; done' \
    -n "loop of pbmtowbmp $FILES files" 'for f in many/*.pbm; do n=${f#many/}; pbmtowbmp "$f" >"netpbm/${n%.pbm}.wbmp"; done' \
    -n "loop of /bin/true $FILES files" 'for f in many/*.wbmp; do /bin/true; done'
  if [ -n "$MAGICK" ]; then
    set -- "$@" -n "mogrify to PBM" "mogrify -path magick -format pbm few/*.wbmp" \
      -n "mogrify to WBMP" "mogrify -path magick -format wbmp few/*.pbm"
  fi
  hfs many-loops.csv 1 "$@"
  cmp -s batch/f7.pbm m.pbm && cmp -s batch/f7.pbm loop/f7.pbm && cmp -s batch/f7.wbmp loop/f7.wbmp ||
    { echo "bench: topbm -o and the single-file form disagree" >&2; exit 1; }
  rm -rf many few batch loop netpbm magick
fi

# Large files.
if part large; then
  echo "bench: large files" >&2
  pbmnoise 16000 16000 -randomseed=1 >big.pbm
  pbmtowbmp big.pbm >big.wbmp
  hf large.csv "$((RUNS / 2 > 3 ? RUNS / 2 : 3))" \
    -n "floor 32 MB WBMP tmpfs" "$BIN/invert_floor big.wbmp big-floor" \
    -n "wbmptool topbm 32 MB tmpfs" "$TOOL topbm big.wbmp big-ours.pbm" \
    -n "floor 32 MB PBM tmpfs" "$BIN/invert_floor big.pbm big-floor" \
    -n "wbmptool frompbm 32 MB tmpfs" "$TOOL frompbm big.pbm big-ours.wbmp" \
    -n "floor 32 MB WBMP disk" "$BIN/invert_floor big.wbmp $DISK/big-floor" \
    -n "floor+fsync 32 MB WBMP disk" "$BIN/invert_floor -s big.wbmp $DISK/big-floor" \
    -n "wbmptool topbm 32 MB disk" "$TOOL topbm big.wbmp $DISK/big-ours.pbm" \
    -n "floor+fsync 32 MB PBM disk" "$BIN/invert_floor -s big.pbm $DISK/big-floor" \
    -n "wbmptool frompbm 32 MB disk" "$TOOL frompbm big.pbm $DISK/big-ours.wbmp" \
    -n "wbmptool info 32 MB" "$TOOL info big.wbmp"
  turns large-turns.csv "$((RUNS / 2 > 5 ? RUNS / 2 : 5))" \
    "turns: floor 32 MB WBMP tmpfs" "$BIN/invert_floor" big.wbmp big-floor \; \
    "turns: wbmptool topbm 32 MB tmpfs" "$TOOL" topbm big.wbmp big-ours.pbm \; \
    "turns: floor 32 MB PBM tmpfs" "$BIN/invert_floor" big.pbm big-floor \; \
    "turns: wbmptool frompbm 32 MB tmpfs" "$TOOL" frompbm big.pbm big-ours.wbmp \; \
    "turns: floor+fsync 32 MB WBMP disk" "$BIN/invert_floor" -s big.wbmp "$DISK/big-floor" \; \
    "turns: wbmptool topbm 32 MB disk" "$TOOL" topbm big.wbmp "$DISK/big-ours.pbm" \; \
    "turns: floor+fsync 32 MB PBM disk" "$BIN/invert_floor" -s big.pbm "$DISK/big-floor" \; \
    "turns: wbmptool frompbm 32 MB disk" "$TOOL" frompbm big.pbm "$DISK/big-ours.wbmp"
  hf large-netpbm.csv 3 \
    -n "wbmptopbm 32 MB" "wbmptopbm big.wbmp" \
    -n "pbmtowbmp 32 MB" "pbmtowbmp big.pbm"
  cmp -s big-ours.pbm big.pbm && cmp -s big-ours.wbmp big.wbmp ||
    { echo "bench: a large conversion disagrees with netpbm" >&2; exit 1; }
  if [ -x /usr/bin/time ]; then
    PEAK_BIG=$(/usr/bin/time -f %M "$TOOL" topbm big.wbmp big-ours.pbm 2>&1 >/dev/null | tail -n 1)
    PEAK_SMALL=$(/usr/bin/time -f %M "$TOOL" topbm s.wbmp s-ours.pbm 2>&1 >/dev/null | tail -n 1)
  fi
  rm -f big*
fi

# The Windows build under wine.
if part windows; then
  if [ -n "$WINE_TOOL" ]; then
    echo "bench: windows build under wine" >&2
    export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vfwmpu}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    i686-w64-mingw32-gcc-posix -O2 -static "$REPO/bench/empty_main.c" -o empty.exe
    # One wine server for the whole group, as a user's session has.
    wineserver -p 60 2>/dev/null || true
    hf wine.csv "$RUNS" \
      -n "wine empty program" "wine empty.exe" \
      -n "wine wbmptool topbm 64x64" "wine $WINE_TOOL topbm s.wbmp w.pbm" \
      -n "wine wbmptool frompbm 64x64" "wine $WINE_TOOL frompbm s.pbm w.wbmp" \
      -n "wine wbmptool info 64x64" "wine $WINE_TOOL info s.wbmp"
  fi
fi

# Pictures: fromimage against netpbm's and ImageMagick's dithering, its
# peak memory, and a batch in parallel.
PEAK_PICTURE=0
# The dither of the rows against the floor and Pillow: floyd, or default
# for the tool's own choice (BENCH_DITHER=default).
DITHER_NAME=${BENCH_DITHER:-floyd}
DITHER_ARGS="--dither $DITHER_NAME"
[ "$DITHER_NAME" != default ] || DITHER_ARGS=""
# Pillow, 64-bit, by Debian's python (an earlier python3 on PATH may lack it).
PILLOW=""
PILLOW_SCRIPT='import sys; from PIL import Image; Image.open(sys.argv[1]).convert("1").save(sys.argv[2])'
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import PIL" 2>/dev/null; then PILLOW=/usr/bin/python3; fi
BOMBS=""
BITS=""
BATCH_J=""
if part pictures; then
  echo "bench: pictures" >&2
  # A photo-like 4000 x 3000 grey picture: a smooth elliptical field with
  # grain, which PNG cannot squeeze much.
  pgmramp -ellipse 4000 3000 >field.pgm
  pgmnoise 4000 3000 -randomseed=3 | pamfunc -multiplier=0.25 >grain.pgm
  pamarith -add field.pgm grain.pgm | pamfunc -multiplier=0.85 | pnmtopng >photo.png
  rm -f field.pgm grain.pgm
  PIC_RUNS=$((RUNS / 2 > 5 ? RUNS / 2 : 5))
  set -- -n "wbmptool fromimage floyd 4000x3000" "$TOOL fromimage --dither floyd photo.png photo-ours.wbmp" \
    -n "wbmptool fromimage auto 4000x3000" "$TOOL fromimage --dither auto photo.png photo-auto.wbmp" \
    -n "netpbm floyd 4000x3000" "pngtopam photo.png | pamditherbw -floyd | pamtopnm | pbmtowbmp >photo-netpbm.wbmp"
  if [ -n "$MAGICK" ]; then
    set -- "$@" -n "convert floyd 4000x3000" "$CONVERT photo.png -dither FloydSteinberg -monochrome photo-magick.wbmp"
  fi
  hfs pictures.csv 5 "$@"
  # In turn, each round on four processors, so that each stage of netpbm's
  # pipeline may have one (and ImageMagick its threads).
  set -- "turns: wbmptool fromimage floyd 4000x3000" "$TOOL" fromimage --dither floyd photo.png photo-ours.wbmp \; \
    "turns: wbmptool fromimage auto 4000x3000" "$TOOL" fromimage --dither auto photo.png photo-auto.wbmp \; \
    "turns: netpbm floyd 4000x3000" sh -c 'pngtopam photo.png | pamditherbw -floyd | pamtopnm | pbmtowbmp >photo-netpbm.wbmp'
  if [ -n "$MAGICK" ]; then
    set -- "$@" \; "turns: convert floyd 4000x3000" "$CONVERT" photo.png -dither FloydSteinberg -monochrome photo-magick.wbmp
  fi
  turnsp 4 pictures-turns.csv "$PIC_RUNS" "$@"
  "$TOOL" info photo-ours.wbmp | grep -q "4000" || { echo "bench: fromimage wrote no 4000 x 3000 WBMP" >&2; exit 1; }
  # Close to the limit: the same picture against a floor that only
  # inflates its image data (the tool's zlib) and unfilters its rows, and
  # against Pillow's convert('1') (Floyd-Steinberg) saved as raw PBM, with
  # python's start alone beside it; four processors a round, as above (the
  # tool decodes on a second thread, and on this shared machine a round of
  # two often had one of them taken). BENCH_DITHER picks the tool's dither.
  set -- "turns: png floor 4000x3000" "$BIN/png_floor" photo.png \; \
    "turns: wbmptool fromimage $DITHER_NAME 4000x3000" "$TOOL" fromimage $DITHER_ARGS photo.png photo-limit.wbmp
  if [ -n "$PILLOW" ]; then
    set -- "$@" \; "turns: pillow convert 1 4000x3000" "$PILLOW" -c "$PILLOW_SCRIPT" photo.png photo-pillow.pbm \; \
      "turns: python empty script" "$PILLOW" -c ""
  fi
  turnsp 4 limit-turns.csv "$((PIC_RUNS * 2))" "$@"
  "$TOOL" info photo-limit.wbmp | grep -q "4000" || { echo "bench: fromimage wrote no 4000 x 3000 WBMP" >&2; exit 1; }
  rm -f photo*

  # Peak memory for a 10000 x 10000 PNG (95 MB of grey samples).
  if [ -x /usr/bin/time ]; then
    pgmramp -diagonal 10000 10000 >field.pgm
    pgmnoise 10000 10000 -randomseed=4 | pamfunc -multiplier=0.1 >grain.pgm
    pamarith -add field.pgm grain.pgm | pamfunc -multiplier=0.9 | pnmtopng -compression=1 >huge.png
    rm -f field.pgm grain.pgm
    PEAK_PICTURE=$(/usr/bin/time -f %M "$TOOL" fromimage huge.png huge.wbmp 2>&1 >/dev/null | tail -n 1)
    "$TOOL" info huge.wbmp | grep -q "10000" || { echo "bench: fromimage wrote no 10000 x 10000 WBMP" >&2; exit 1; }
    rm -f huge*
  fi

  # Decompression bombs: a 64 x 16 PNG whose zTXt, iTXt or iCCP inflates
  # to 1 GiB, in about 1 MB. The text is skipped uninflated, the profile
  # refused at its 1 MiB limit: each run's seconds and peak memory.
  if [ -x /usr/bin/time ]; then
    for kind in zTXt iTXt iCCP; do
      perl -MCompress::Zlib -e '
        sub chunk { my ($t, $b) = @_; pack("N", length $b) . $t . $b . pack("N", crc32($t . $b)) }
        my $rows = join "", map { "\0" . pack("C*", map { $_ * 4 } 0 .. 63) } 1 .. 16;
        my $head = { zTXt => "k\0\0", iTXt => "k\0\1\0\0\0", iCCP => "p\0\0" }->{$ARGV[0]};
        binmode STDOUT;
        print "\x89PNG\r\n\x1a\n", chunk("IHDR", pack("NNC5", 64, 16, 8, 0, 0, 0, 0)),
          chunk($ARGV[0], $head . compress("\0" x (1 << 30), 9)), chunk("IDAT", compress($rows)), chunk("IEND", "")' \
        "$kind" >bomb.png
      cost=$(/usr/bin/time -f "%e %M %x" "$TOOL" fromimage bomb.png bomb.wbmp 2>&1 >/dev/null | tail -n 1)
      BOMBS="$BOMBS$kind $(wc -c <bomb.png) $cost,"
    done
    rm -f bomb*
    # A 1-bit 16384 x 16384 PNG, at the pixel limit in some 70 KB, plain
    # and interlaced (held whole, as bits).
    for kind in plain interlaced; do
      if [ "$kind" = plain ]; then set --; else set -- -interlace; fi
      pbmmake -gray 16384 16384 | pnmtopng "$@" >bits.png
      cost=$(/usr/bin/time -f "%e %M %x" "$TOOL" fromimage bits.png bits.wbmp 2>&1 >/dev/null | tail -n 1)
      BITS="$BITS$kind $(wc -c <bits.png) $cost,"
    done
    rm -f bits*
  fi

  # A batch of 400 small pictures, 8 conversions at a time against one at
  # a time, each round on 8 processors; only a tool whose fromimage has -j.
  if "$TOOL" fromimage --help 2>&1 | grep -q -- -j; then
    BATCH_J=1
    mkdir pics batch-1 batch-8
    i=0
    while [ $i -lt 20 ]; do
      pgmramp -ellipse 128 128 >field.pgm
      pgmnoise 128 128 -randomseed=$((i + 10)) | pamfunc -multiplier=0.3 >grain.pgm
      pamarith -add field.pgm grain.pgm | pamfunc -multiplier=0.75 | pnmtopng >pics/p$i.png
      i=$((i + 1))
    done
    rm -f field.pgm grain.pgm
    while [ $i -lt 400 ]; do
      cp pics/p$((i % 20)).png pics/p$i.png
      i=$((i + 1))
    done
    set -- pics/*.png
    turnsp 8 batch-turns.csv "$PIC_RUNS" \
      "turns: fromimage -j 1 400 files" "$TOOL" fromimage -j 1 -o batch-1 "$@" \; \
      "turns: fromimage -j 8 400 files" "$TOOL" fromimage -j 8 -o batch-8 "$@"
    for f in batch-1/*.wbmp; do
      cmp -s "$f" "batch-8/${f#batch-1/}" || { echo "bench: -j 8 and -j 1 disagree on $f" >&2; exit 1; }
    done
    rm -rf pics batch-1 batch-8
  else
    echo "bench: fromimage has no -j here; the parallel batch is left out" >&2
  fi
fi
MEASURED=1

# Medians in milliseconds, the ratios and the goals.
cat ./*.csv >all.csv
awk -F, -v files="$FILES" -v magickfiles="$MAGICK_FILES" -v peakbig="$PEAK_BIG" -v peaksmall="$PEAK_SMALL" -v magick="$MAGICK" -v wine="$WINE_TOOL" \
  -v only="$ONLY" -v peakpicture="$PEAK_PICTURE" -v bombs="$BOMBS" -v bits="$BITS" -v batchj="$BATCH_J" -v processors="$(nproc)" \
  -v dithername="$DITHER_NAME" -v pillow="$PILLOW" '
  $1 ~ /^ratio: / { r[substr($1, 8)] = $4; next }
  $1 != "command" { m[$1] = $4 * 1000 }
  function has(part) { return only == "" || index("," only ",", "," part ",") > 0 }
  function goal(text, met) { printf "goal: %s: %s\n", text, met ? "met" : "MISSED"; if (!met) missed = 1 }
  # a against b: the median of the rounds ratios where both ran in turn,
  # else the ratio of the medians.
  function ratio(a, b) { return (a " / " b) in r ? r[a " / " b] : m[a] / m[b] }
  function perfile(work, ours, count, peer, peercount) {
    printf "| %s | %.4f | | %.4f (%.3fx) |\n", work, m[ours] / count, m[peer] / peercount,
           (m[ours] / count) / (m[peer] / peercount)
  }
  function row(work, ours, floor, peer) {
    printf "| %s | %.2f | %s | %s |\n", work, m[ours], floor == "" ? "" : sprintf("%.2f (%.2fx)", m[floor], ratio(ours, floor)),
           peer == "" ? "" : sprintf("%.2f (%.2fx)", m[peer], ratio(ours, peer))
  }
  END {
    print "| work | wbmptool ms | floor ms (ours/floor) | peer ms (ours/peer) |"
    print "|---|---|---|---|"
    if (has("small")) {
    row("64 x 64 WBMP to PBM (floor: empty C program; peer wbmptopbm)", "wbmptool topbm 64x64", "empty C program", "wbmptopbm 64x64")
    row("64 x 64 PBM to WBMP (peer pbmtowbmp)", "wbmptool frompbm 64x64", "empty C program", "pbmtowbmp 64x64")
    row("info, 64 x 64 (peer wbmptopbm)", "wbmptool info 64x64", "empty C program", "wbmptopbm 64x64")
    row("  in turn with wbmptopbm: 64 x 64 to PBM", "turns: wbmptool topbm 64x64", "", "turns: wbmptopbm 64x64")
    row("  in turn with pbmtowbmp: 64 x 64 to WBMP", "turns: wbmptool frompbm 64x64", "", "turns: pbmtowbmp 64x64")
    row("  in turn with wbmptopbm: info", "turns: wbmptool info 64x64", "", "turns: wbmptopbm 64x64")
    row("  in turn: 64 x 64 to PBM against a C program that only loads the kernel and the plugin", "turns: wbmptool topbm 64x64", "turns: load floor", "")
    row("  in turn: info against the same", "turns: wbmptool info 64x64", "turns: load floor", "")
    row("  in turn: that program against an empty one", "turns: load floor", "turns: empty C program", "")
    row("64 x 64 to PBM in a disk folder (floor: read, invert, write, fsync)", "wbmptool topbm 64x64 disk", "floor+fsync 64x64 disk", "")
    row("  the same against the tool on tmpfs", "wbmptool topbm 64x64 disk", "wbmptool topbm 64x64", "")
    }
    if (has("tall")) {
    row("1 x 4,000,000 to PBM (peer pbmtowbmp, the other way)", "wbmptool topbm 1x4M", "", "pbmtowbmp 1x4M")
    row("1 x 4,000,000 to WBMP (peer pbmtowbmp)", "wbmptool frompbm 1x4M", "", "pbmtowbmp 1x4M")
    row("8 x 4,000,000 to PBM (the same)", "wbmptool topbm 8x4M", "", "pbmtowbmp 8x4M")
    row("8 x 4,000,000 to WBMP", "wbmptool frompbm 8x4M", "", "pbmtowbmp 8x4M")
    row("  in turn: 1 x 4,000,000 to PBM", "turns: wbmptool topbm 1x4M", "", "turns: pbmtowbmp 1x4M")
    row("  in turn: 1 x 4,000,000 to WBMP", "turns: wbmptool frompbm 1x4M", "", "turns: pbmtowbmp 1x4M")
    row("  in turn: 8 x 4,000,000 to PBM", "turns: wbmptool topbm 8x4M", "", "turns: pbmtowbmp 8x4M")
    row("  in turn: 8 x 4,000,000 to WBMP", "turns: wbmptool frompbm 8x4M", "", "turns: pbmtowbmp 8x4M")
    }
    n = files " files"
    if (has("many")) {
    row(files " files to PBM, one run (floor: /bin/true loop; peer: loop of wbmptopbm)", "wbmptool topbm -o " n, "loop of /bin/true " n, "loop of wbmptopbm " n)
    row(files " files to WBMP, one run (peer: loop of pbmtowbmp)", "wbmptool frompbm -o " n, "loop of /bin/true " n, "loop of pbmtowbmp " n)
    row("  the same as a loop of wbmptool topbm", "loop of wbmptool topbm " n, "loop of /bin/true " n, "loop of wbmptopbm " n)
    row("  the same as a loop of wbmptool frompbm", "loop of wbmptool frompbm " n, "loop of /bin/true " n, "loop of pbmtowbmp " n)
    if (magick != "") {
      perfile("to PBM, per file: one run of wbmptool against mogrify -format pbm", "wbmptool topbm -o " n, files, "mogrify to PBM", magickfiles)
      perfile("to WBMP, per file: one run of wbmptool against mogrify -format wbmp", "wbmptool frompbm -o " n, files, "mogrify to WBMP", magickfiles)
    }
    }
    if (has("large")) {
    row("16000 x 16000 to PBM, tmpfs (floor: read, invert, write)", "wbmptool topbm 32 MB tmpfs", "floor 32 MB WBMP tmpfs", "wbmptopbm 32 MB")
    row("16000 x 16000 to WBMP, tmpfs", "wbmptool frompbm 32 MB tmpfs", "floor 32 MB PBM tmpfs", "pbmtowbmp 32 MB")
    row("16000 x 16000 to PBM, disk (floor with fsync)", "wbmptool topbm 32 MB disk", "floor+fsync 32 MB WBMP disk", "")
    row("16000 x 16000 to WBMP, disk (floor with fsync)", "wbmptool frompbm 32 MB disk", "floor+fsync 32 MB PBM disk", "")
    row("  in turn: 16000 x 16000 to PBM, tmpfs", "turns: wbmptool topbm 32 MB tmpfs", "turns: floor 32 MB WBMP tmpfs", "")
    row("  in turn: 16000 x 16000 to WBMP, tmpfs", "turns: wbmptool frompbm 32 MB tmpfs", "turns: floor 32 MB PBM tmpfs", "")
    row("  in turn: 16000 x 16000 to PBM, disk", "turns: wbmptool topbm 32 MB disk", "turns: floor+fsync 32 MB WBMP disk", "")
    row("  in turn: 16000 x 16000 to WBMP, disk", "turns: wbmptool frompbm 32 MB disk", "turns: floor+fsync 32 MB PBM disk", "")
    row("  16000 x 16000 to PBM, disk, against the floor without fsync", "wbmptool topbm 32 MB disk", "floor 32 MB WBMP disk", "")
    row("info, 32 MB file (floor: info on 64 x 64)", "wbmptool info 32 MB", "wbmptool info 64x64", "")
    }
    if (wine != "") {
      row("wine: 64 x 64 to PBM (floor: wine empty program)", "wine wbmptool topbm 64x64", "wine empty program", "")
      row("wine: 64 x 64 to WBMP", "wine wbmptool frompbm 64x64", "wine empty program", "")
      row("wine: info, 64 x 64", "wine wbmptool info 64x64", "wine empty program", "")
    }
    if (has("pictures")) {
      row("4000 x 3000 grey PNG to WBMP, Floyd-Steinberg (peer: netpbm: pngtopam, pamditherbw -floyd, pamtopnm, pbmtowbmp)",
          "wbmptool fromimage floyd 4000x3000", "", "netpbm floyd 4000x3000")
      if (magick != "") row("  the same against ImageMagick convert -dither FloydSteinberg -monochrome", "wbmptool fromimage floyd 4000x3000", "", "convert floyd 4000x3000")
      row("  in turn, four processors a round: against netpbm", "turns: wbmptool fromimage floyd 4000x3000", "", "turns: netpbm floyd 4000x3000")
      row("  --dither auto (the default) against --dither floyd, in turn", "turns: wbmptool fromimage auto 4000x3000", "", "turns: wbmptool fromimage floyd 4000x3000")
      if (magick != "") row("  in turn, four processors a round: against ImageMagick", "turns: wbmptool fromimage floyd 4000x3000", "", "turns: convert floyd 4000x3000")
      if (batchj != "") row("400 PNGs of 128 x 128, -j 8 (floor: -j 1; in turn, eight processors a round)", "turns: fromimage -j 8 400 files", "turns: fromimage -j 1 400 files", "")
      limit = "turns: wbmptool fromimage " dithername " 4000x3000"
      row("4000 x 3000 grey PNG, " dithername " (floor: inflate and unfilter only; in turn, four processors a round)", limit, "turns: png floor 4000x3000", "")
      if (pillow != "") {
        row("  the same against Pillow convert(\"1\").save() to PBM (64-bit python)", limit, "", "turns: pillow convert 1 4000x3000")
        row("  the start of python alone (an empty script), against the floor", "turns: python empty script", "turns: png floor 4000x3000", "")
      }
    }
    if (has("small")) printf "\nfsync of a 64 x 64 output: %.3f ms on tmpfs, %.3f ms in the disk folder (the floor with and without, in turn)\n",
           m["turns: floor+fsync 64x64 tmpfs"] - m["turns: floor 64x64 tmpfs"],
           m["turns: floor+fsync 64x64 disk"] - m["turns: floor 64x64 disk"]
    if (peakpicture > 0) printf "peak memory of fromimage: %d KB for a 10000 x 10000 PNG\n", peakpicture
    nbombs = split(bombs, bomb, ",") - 1
    for (i = 1; i <= nbombs; i++) {
      split(bomb[i], b, " ")
      printf "PNG whose %s inflates to 1 GiB (%d bytes): %.2f s, peak %d KB, exit %d\n", b[1], b[2], b[3], b[4], b[5]
    }
    nbits = split(bits, bit, ",") - 1
    for (i = 1; i <= nbits; i++) {
      split(bit[i], b, " ")
      printf "1-bit 16384 x 16384 PNG, %s (%d bytes): %.2f s, peak %d KB, exit %d\n", b[1], b[2], b[3], b[4], b[5]
    }
    printf "processors: %d\n", processors
    if (peakbig > 0) printf "peak memory of topbm: %d KB for 32 MB, %d KB for 64 x 64\n", peakbig, peaksmall
    print ""
    if (has("small")) goal("a small file costs no more than netpbm (topbm, frompbm, info; in turn)",
         ratio("turns: wbmptool topbm 64x64", "turns: wbmptopbm 64x64") <= 1 &&
         ratio("turns: wbmptool frompbm 64x64", "turns: pbmtowbmp 64x64") <= 1 &&
         ratio("turns: wbmptool info 64x64", "turns: wbmptopbm 64x64") <= 1)
    if (has("tall")) goal("one row as cheap as netpbm (1 and 8 x 4,000,000, both ways; in turn)",
         ratio("turns: wbmptool topbm 1x4M", "turns: pbmtowbmp 1x4M") <= 1 &&
         ratio("turns: wbmptool frompbm 1x4M", "turns: pbmtowbmp 1x4M") <= 1 &&
         ratio("turns: wbmptool topbm 8x4M", "turns: pbmtowbmp 8x4M") <= 1 &&
         ratio("turns: wbmptool frompbm 8x4M", "turns: pbmtowbmp 8x4M") <= 1)
    if (has("many")) goal("many files in one run at least 3x faster than any loop of single processes",
         3 * m["wbmptool topbm -o " n] <= m["loop of wbmptopbm " n] && 3 * m["wbmptool frompbm -o " n] <= m["loop of pbmtowbmp " n] &&
         3 * m["wbmptool topbm -o " n] <= m["loop of wbmptool topbm " n] &&
         3 * m["wbmptool frompbm -o " n] <= m["loop of wbmptool frompbm " n])
    if (has("large")) goal("large files within 1.1x of the floor (tmpfs; disk against the floor with fsync; in turn)",
         ratio("turns: wbmptool topbm 32 MB tmpfs", "turns: floor 32 MB WBMP tmpfs") <= 1.1 &&
         ratio("turns: wbmptool frompbm 32 MB tmpfs", "turns: floor 32 MB PBM tmpfs") <= 1.1 &&
         ratio("turns: wbmptool topbm 32 MB disk", "turns: floor+fsync 32 MB WBMP disk") <= 1.1 &&
         ratio("turns: wbmptool frompbm 32 MB disk", "turns: floor+fsync 32 MB PBM disk") <= 1.1)
    if (wine != "") goal("under wine, a small file within 1.5x of the empty program",
         m["wine wbmptool topbm 64x64"] <= 1.5 * m["wine empty program"] && m["wine wbmptool frompbm 64x64"] <= 1.5 * m["wine empty program"])
    if (has("pictures")) {
      goal("4000 x 3000 to WBMP with Floyd-Steinberg at least 3x faster than netpbm (in turn)",
           ratio("turns: wbmptool fromimage floyd 4000x3000", "turns: netpbm floyd 4000x3000") <= 1 / 3)
      if (magick != "") goal("the same at least 10x faster than ImageMagick (in turn)",
           ratio("turns: wbmptool fromimage floyd 4000x3000", "turns: convert floyd 4000x3000") <= 0.1)
      goal("--dither auto within 1.2x of --dither floyd on the 4000 x 3000 picture (in turn)",
           ratio("turns: wbmptool fromimage auto 4000x3000", "turns: wbmptool fromimage floyd 4000x3000") <= 1.2)
      if (peakpicture > 0) goal("a 10000 x 10000 PNG in under 32 MB peak", peakpicture < 32768)
      else print "goal: a 10000 x 10000 PNG in under 32 MB peak: not measured (no GNU time)"
      if (nbombs > 0) {
        fast = 1
        for (i = 1; i <= nbombs; i++) { split(bomb[i], b, " "); if (b[3] > 0.5 || b[4] >= 16384) fast = 0 }
        goal("a PNG whose text or profile inflates to 1 GiB in under 0.5 s and 16 MB peak", fast)
      }
      if (nbits > 0) {
        fast = 1
        for (i = 1; i <= nbits; i++) { split(bit[i], b, " "); if (b[3] >= 2 || b[4] >= 65536 || b[5] != 0) fast = 0 }
        goal("a 1-bit 16384 x 16384 PNG, plain or interlaced, in under 2 s and 64 MB peak", fast)
      }
      goal("4000 x 3000 " dithername " within 1.25x of the PNG floor (in turn)",
           ratio("turns: wbmptool fromimage " dithername " 4000x3000", "turns: png floor 4000x3000") <= 1.25)
      if (pillow != "") goal("the same at least 1.5x faster than Pillow (in turn)",
           ratio("turns: wbmptool fromimage " dithername " 4000x3000", "turns: pillow convert 1 4000x3000") <= 1 / 1.5)
      else print "goal: the same at least 1.5x faster than Pillow: not measured (no python3-pil)"
      if (batchj != "") goal("400 small pictures with -j 8 at least 5x faster than -j 1 (in turn)",
           ratio("turns: fromimage -j 1 400 files", "turns: fromimage -j 8 400 files") >= 5)
      else print "goal: 400 small pictures with -j 8 at least 5x faster than -j 1: skipped (this fromimage has no -j)"
    }
    exit missed ? 3 : 0
  }' all.csv || status=$?

if [ -z "$ONLY" ]; then
  echo
  echo "in process (Google Benchmark): the plugin's load and save against plain kernel reads and writes"
  "$BIN/filter_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(BM_|-|Benchmark)'
fi
exit "${status:-0}"
