#!/bin/sh
# Installs every system package the builds, tests and benchmarks need, and
# builds the picture libraries of scripts/cross-libs.sh.
# Idempotent: installs only what is missing; uses sudo only when not root.
set -eu

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# clang-14 and the amd64 libclang-rt-14-dev build the fuzz preset: the latter
# already holds the i386 libFuzzer and sanitizer runtimes, while its :i386
# twin would remove g++-multilib. acl and attr (setfacl, setfattr and their
# readers) make the fixtures of the tool's permission tests. The :i386
# libjpeg development package decodes JPEG natively; those of libspng and
# zlib name the versions that scripts/cross-libs.sh builds for both
# platforms (they remove nothing). clang-format (14 on Debian 12) is the layout check's;
# valgrind (its x86 tools included) runs the thread check, scripts/threadcheck.sh;
# dpkg-dev and nasm build the same libraries for Windows from Debian's sources
# (scripts/cross-libs.sh); GNU parallel runs docs/scale.md's recipe in the scale test.
PACKAGES="cmake ninja-build make g++ g++-multilib g++-mingw-w64-i686 \
  mingw-w64-i686-dev binutils-mingw-w64-i686 wine wine32:i386 \
  googletest libbenchmark-dev:i386 netpbm hyperfine clang-14 \
  libclang-rt-14-dev:amd64 acl attr libspng-dev:i386 libjpeg62-turbo-dev:i386 zlib1g-dev:i386 \
  clang-format valgrind dpkg-dev nasm parallel"
# tesseract reads back, Pillow renders with DejaVu Sans: the UI text measure
# (scripts/readability.sh).
PACKAGES="$PACKAGES tesseract-ocr tesseract-ocr-eng python3-pil fonts-dejavu-core"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  NEED_UPDATE=1
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# A quiet wine prefix: no mono or gecko prompts, no GUI.
WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vfwmpu}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: preparing wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi

"$(dirname "$0")/cross-libs.sh"
