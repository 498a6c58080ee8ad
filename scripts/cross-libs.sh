#!/bin/sh
# Builds static 32-bit Windows (mingw-w64 i686) libraries of the picture
# decoders that the native build takes from Debian's :i386 packages, from
# Debian's own source packages at the versions installed natively, so that a
# corrupt picture gets one verdict on both platforms. libspng carries a patch
# of ours (libspng-stream-end.patch), so it and its zlib are also built for
# native i386 (position-independent) and linked in there; so is libtiff,
# with the same few codecs on both platforms.
#
# Each library lands in build/cross-libs/<name>-<native version>/ with
# include/, lib/ and a file debian-source naming the source package built;
# build/cross-libs/paths.cmake names the current ones for cmake/cross-libs.cmake.
# A library already there is not built again, so a second run touches neither
# apt nor the network. Quiet: one line when anything is built, and on failure
# the failing step's log.
set -eu
ZLIB_NATIVE_DIR=""

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="${VFWMPU_CROSS_LIBS:-$ROOT/build/cross-libs}"
TOOLCHAIN="$ROOT/cmake/toolchain-mingw-i686.cmake"
CC=i686-w64-mingw32-gcc-posix
AR=i686-w64-mingw32-ar
STRIP=i686-w64-mingw32-strip
JOBS="$(nproc 2>/dev/null || echo 2)"
[ "$JOBS" -le 4 ] || JOBS=4
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

NATIVE_TOOLCHAIN="$ROOT/cmake/toolchain-linux-i386.cmake"
SPNG_PATCH="$ROOT/scripts/libspng-stream-end.patch"

# name, Debian source package, the native :i386 development package of it;
# a name ending in _native is built for native i386.
LIBS="zlib:zlib:zlib1g-dev spng:libspng:libspng-dev jpeg:libjpeg-turbo:libjpeg62-turbo-dev
lcms2:lcms2:liblcms2-dev zlib_native:zlib:zlib1g-dev spng_native:libspng:libspng-dev
webp:libwebp:libwebp-dev tiff:tiff:libtiff-dev tiff_native:tiff:libtiff-dev lcms2_native:lcms2:liblcms2-dev"

die() { # $1: what failed; $2: its log, shown in full
  echo "cross-libs: $1 failed" >&2
  if [ -n "${2:-}" ] && [ -f "$2" ]; then cat "$2" >&2; fi
  exit 1
}

# Runs a command with its output in $LOG, shown only when it fails.
quietly() {
  "$@" >>"$LOG" 2>&1 || die "$*" "$LOG"
}

# The Debian version of the native development package: the installed one,
# else the one apt would install (a library the native build does not use yet).
native_version() { # $1: development package
  v="$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' "$1:i386" 2>/dev/null |
    awk '$1 == "ii" { print $2 }')"
  if [ -z "$v" ]; then
    v="$(apt-cache policy "$1:i386" 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }')"
  fi
  [ -n "$v" ] || die "finding the version of $1:i386"
  echo "$v"
}

# A deb-src entry for every deb entry of the system's sources, with the same
# mirror, suites and components, in a file of our own; apt's lists are
# refreshed once when it is new or changed.
SOURCES_READY=""
ensure_sources() {
  [ -z "$SOURCES_READY" ] || return 0
  SOURCES_READY=1
  src=/etc/apt/sources.list.d/vfwmpu-src.sources
  want="$(awk 'BEGIN { RS = ""; FS = "\n" }
    /(^|\n)Types:[^\n]*deb/ {
      body = ""
      for (i = 1; i <= NF; i++) if ($i ~ /^(URIs|Suites|Components|Signed-By):/) body = body $i "\n"
      if (body != "") printf "%sTypes: deb-src\n%s", (n++ ? "\n" : ""), body
    }' /etc/apt/sources.list.d/debian.sources)"
  [ -n "$want" ] || die "reading /etc/apt/sources.list.d/debian.sources"
  if [ ! -f "$src" ] || [ "$(cat "$src")" != "$want" ]; then
    printf '%s\n' "$want" | $SUDO tee "$src" >/dev/null
    update_lists
  fi
}

UPDATED=""
update_lists() {
  # shellcheck disable=SC2086 # no sudo as root
  quietly $SUDO apt-get update -qq
  UPDATED=1
}

# Unpacks the source package $1 at version $2 into $WORK/tree, with Debian's
# patches applied. When the mirror no longer serves that exact revision, the
# newest one it serves of the same upstream version stands in (Debian
# revisions of one upstream release differ in packaging and in fixes to
# parts not built here, such as zlib's minizip); debian-source records which.
# apt's lists are refreshed once when they offer none of them.
fetch() {
  ensure_sources
  try_fetch "$1" "$2" && return 0
  if [ -z "$UPDATED" ]; then
    update_lists
    try_fetch "$1" "$2" && return 0
  fi
  die "fetching the source of $1 $2" "$LOG"
}

try_fetch() { # $1: source package, $2: version; 1 when none was fetched
  upstream="${2%-*}"
  tried=""
  for v in "$2" $(apt-cache showsrc --only-source "$1" 2>/dev/null |
      awk '$1 == "Version:" { print $2 }' | sort -u -r -V); do
    case "$v" in "$upstream"-*) ;; *) continue ;; esac
    case " $tried " in *" $v "*) continue ;; esac
    tried="$tried $v"
    if (cd "$WORK" && apt-get source --download-only -qq --only-source "$1=$v") >>"$LOG" 2>&1; then
      quietly dpkg-source -q -x "$(ls "$WORK"/*.dsc)" "$WORK/tree"
      echo "$1 $v" >"$WORK/debian-source"
      # Dates stamped into a build are the package's own.
      SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$WORK/tree/debian/changelog" -S Timestamp)"
      export SOURCE_DATE_EPOCH
      return 0
    fi
    rm -f "$WORK"/*.dsc "$WORK"/*.tar.* "$WORK"/*.diff.gz
  done
  return 1
}

# The CMake projects are configured with the project's own toolchain file
# ($TOOLCHAIN: the Windows one, or the native one for a _native library).
cmake_static() { # $1: the folder to install into; then options
  prefix="$1"; shift
  # shellcheck disable=SC2086 # $PIC: no option or one
  quietly cmake -S "$WORK/tree" -B "$WORK/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" $PIC "$@"
}

build_zlib() { # into $1
  # Its CMake project always adds the DLL too: the static library alone.
  cmake_static "$1"
  quietly cmake --build "$WORK/build" -j "$JOBS" --target zlibstatic
  cp "$WORK/build/libzlibstatic.a" "$1/lib/libz.a"
  cp "$WORK/tree/zlib.h" "$WORK/build/zconf.h" "$1/include/"
}

build_spng() { # into $1, over the zlib in $ZLIB_DIR
  quietly patch -d "$WORK/tree" -p1 -i "$SPNG_PATCH"
  # Without the architecture-specific filters, as Debian builds it. Its
  # CMake project fails without the DLL: only the static library is built.
  cmake_static "$1" -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF \
    -DENABLE_OPT=OFF -DZLIB_INCLUDE_DIR="$OUT/$ZLIB_DIR/include" \
    -DZLIB_LIBRARY="$OUT/$ZLIB_DIR/lib/libz.a"
  quietly cmake --build "$WORK/build" -j "$JOBS" --target spng_static
  cp "$WORK/build/libspng_static.a" "$1/lib/libspng.a"
  cp "$WORK/tree/spng/spng.h" "$1/include/"
}

# Position-independent, for the native programs built with or without -fno-pie.
PIC=""
native() { # $1: the Windows build function; $2: the folder to install into
  windows_toolchain="$TOOLCHAIN"; windows_zlib="${ZLIB_DIR:-}"
  TOOLCHAIN="$NATIVE_TOOLCHAIN"; ZLIB_DIR="$ZLIB_NATIVE_DIR"; PIC=-DCMAKE_POSITION_INDEPENDENT_CODE=ON
  "$1" "$2"
  TOOLCHAIN="$windows_toolchain"; ZLIB_DIR="$windows_zlib"; PIC=""
}
build_zlib_native() { # into $1
  # Its CMake project wants a Windows resource file that Debian's source
  # leaves out: the library's C files are compiled as its Release would.
  mkdir -p "$WORK/build"
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
      trees uncompr zutil; do
    quietly cc -m32 -O3 -DNDEBUG -fPIC -I"$WORK/tree" -c "$WORK/tree/$c.c" -o "$WORK/build/$c.o"
  done
  quietly ar rcs "$1/lib/libz.a" "$WORK"/build/*.o
  cp "$WORK/tree/zlib.h" "$WORK/tree/zconf.h" "$1/include/"
}
build_spng_native() { native build_spng "$1"; }

build_jpeg() { # into $1
  # With its SIMD, as Debian builds it: nasm assembles it.
  cmake_static "$1" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
  quietly cmake --build "$WORK/build" -j "$JOBS" --target jpeg-static
  cp "$WORK/build/libjpeg.a" "$1/lib/libjpeg.a"
  cp "$WORK/tree/jpeglib.h" "$WORK/tree/jmorecfg.h" "$WORK/tree/jerror.h" \
    "$WORK/build/jconfig.h" "$1/include/"
}

build_lcms2() { # into $1; $2 $3: the compiler and archiver with their options
  # Its release has autotools and meson only: the library is its src/*.c.
  # Named from its own folder, its asserts' file names hold no build folder.
  mkdir -p "$WORK/build"
  cd "$WORK/tree/src"
  for c in *.c; do
    # shellcheck disable=SC2086 # the compiler's options
    quietly ${2:-$CC} -O2 -I../include -c "$c" -o "$WORK/build/${c%.c}.o"
  done
  cd "$ROOT"
  quietly ${3:-$AR} rcs "$1/lib/liblcms2.a" "$WORK"/build/*.o
  cp "$WORK/tree/include/lcms2.h" "$WORK/tree/include/lcms2_plugin.h" "$1/include/"
}
# The same source and optimisation natively: a profile gives the same
# levels on both platforms (the tool loads no library but the C library).
build_lcms2_native() { build_lcms2 "$1" "cc -m32 -fPIC" ar; }

build_webp() { # into $1
  # The decoder alone, single-threaded: nothing of winpthreads is linked in.
  cmake_static "$1" -DBUILD_SHARED_LIBS=OFF -DWEBP_USE_THREAD=OFF -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  quietly cmake --build "$WORK/build" -j "$JOBS" --target webpdecoder
  cp "$WORK/build/libwebpdecoder.a" "$1/lib/libwebpdecoder.a"
  mkdir -p "$1/include/webp"
  cp "$WORK/tree/src/webp/decode.h" "$WORK/tree/src/webp/types.h" "$1/include/webp/"
}

# libtiff on both platforms, with the same codecs: those of the format's
# baseline and its common extensions (PackBits, LZW, CCITT fax, Deflate over
# our zlib); JPEG and the rarer codecs are left out, so that such files are
# refused alike everywhere.
build_tiff() { # into $1, over the zlib in $ZLIB_DIR
  cmake_static "$1" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Dpixarlog=OFF -Dlibdeflate=OFF -Djpeg=OFF -Dold-jpeg=OFF \
    -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
    -DZLIB_INCLUDE_DIR="$OUT/$ZLIB_DIR/include" -DZLIB_LIBRARY="$OUT/$ZLIB_DIR/lib/libz.a"
  quietly cmake --build "$WORK/build" -j "$JOBS" --target tiff
  cp "$WORK/build/libtiff/libtiff.a" "$1/lib/libtiff.a"
  cp "$WORK/tree/libtiff/tiff.h" "$WORK/tree/libtiff/tiffio.h" "$WORK/tree/libtiff/tiffvers.h" \
    "$WORK/build/libtiff/tiffconf.h" "$1/include/"
}
build_tiff_native() { native build_tiff "$1"; }

mkdir -p "$OUT"
# A line "name|package|version|folder" a library at the native version, and
# one progress line for what is missing.
plan=""
missing=""
for entry in $LIBS; do
  name="${entry%%:*}"; rest="${entry#*:}"
  package="${rest%%:*}"; dev="${rest#*:}"
  version="$(native_version "$dev")"
  dir="$package-${version#*:}"
  # A patched library's folder names its patch, so that a changed one is built again.
  case "$name" in spng*) dir="$dir+ours-$(sha256sum "$SPNG_PATCH" | cut -c1-8)" ;; esac
  case "$name" in *_native) dir="$dir-i386-linux" ;; esac
  plan="$plan$name|$package|$version|$dir
"
  [ -f "$OUT/$dir/debian-source" ] || missing="$missing $package"
  [ "$name" != zlib_native ] || ZLIB_NATIVE_DIR="$dir"
done
[ -z "$missing" ] || echo "cross-libs: building$missing for i686 Windows and i386 Linux" >&2

paths="# Written by scripts/cross-libs.sh: the cross-built libraries in use."
keep=" paths.cmake "
while IFS='|' read -r name package version dir <&3; do
  [ -n "$name" ] || continue
  if [ ! -f "$OUT/$dir/debian-source" ]; then
    WORK="$OUT/.work/$dir"
    LOG="$WORK.log"
    rm -rf "$WORK" "$OUT/$dir.tmp" "$LOG"
    mkdir -p "$WORK" "$OUT/$dir.tmp/include" "$OUT/$dir.tmp/lib"
    fetch "$package" "$version"
    "build_$name" "$OUT/$dir.tmp"
    # Without the symbols that name the build's folders: the same bytes
    # wherever the libraries are built.
    case "$name" in *_native) strip="strip" ;; *) strip="$STRIP" ;; esac
    quietly "$strip" --strip-debug "$OUT/$dir.tmp"/lib/*.a
    cp "$WORK/debian-source" "$OUT/$dir.tmp/"
    rm -rf "${OUT:?}/$dir"
    mv "$OUT/$dir.tmp" "$OUT/$dir"
    rm -rf "$WORK" "$LOG"
  fi
  [ "$name" != zlib ] || ZLIB_DIR="$dir"
  keep="$keep$dir "
  upper="$(echo "$name" | tr '[:lower:]' '[:upper:]')"
  paths="$paths
set(VFWMPU_CROSS_$upper \"$OUT/$dir\")"
done 3<<EOF
$plan
EOF

# Libraries of versions no longer installed natively go, and half builds.
for old in "$OUT"/*/ "$OUT"/.work/; do
  old="${old%/}"
  case "$keep" in *" ${old##*/} "*) continue ;; esac
  if [ -f "$old/debian-source" ] || [ "$old" = "$OUT/.work" ] || [ "${old%.tmp}" != "$old" ]; then
    rm -rf "$old"
  fi
done
if [ ! -f "$OUT/paths.cmake" ] || [ "$(cat "$OUT/paths.cmake")" != "$paths" ]; then
  printf '%s\n' "$paths" >"$OUT/paths.cmake"
fi
