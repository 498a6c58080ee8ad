#!/bin/sh
# Release checks: the release built from copies of this tree in two
# different folders, one after the other, gives identical modules, debug
# files and archives; and linker flags from the command line do not change
# the module.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vfwmpu-release-check.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 315532800)"
# The copies link this tree's cross-built libraries (built here once when
# missing), not each a build of its own.
VFWMPU_CROSS_LIBS="${VFWMPU_CROSS_LIBS:-$ROOT/build/cross-libs}"
export SOURCE_DATE_EPOCH VFWMPU_CROSS_LIBS

# The tree as it is, uncommitted changes included, without any build.
copy_tree() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c \
      'for f; do [ -e "$f" ] && cp -P --parents "$f" "$0"; done' "$1"
  else
    tar -cf - --exclude=./build . | tar -xf - -C "$1"
  fi
}

failed=0
# same A B [WHAT]: A and B hold the same bytes.
same() {
  if cmp -s "$1" "$2"; then
    echo "release-check: identical: ${3:-${1#"$WORK"/one/vfwmpu/}}" >&2
  else
    echo "release-check: DIFFERENT: $1 and $2" >&2
    failed=1
  fi
}

first="$WORK/one/vfwmpu"
second="$WORK/two/another-folder/src"
for tree in "$first" "$second"; do
  copy_tree "$tree"
  "$tree/scripts/release.sh" >/dev/null
  sleep 1  # a second apart at least, so that any time stamp would differ
done
for file in bin/Vfwmpu.dll bin/Vfwmpu.dll.debug; do
  same "$first/build/release-windows/$file" "$second/build/release-windows/$file"
done
for file in bin/libVfwmpu.so bin/libVfwmpu.so.debug; do
  same "$first/build/release-native/$file" "$second/build/release-native/$file"
done
for file in "$first"/build/release/*; do
  same "$file" "$second/build/release/${file##*/}"
done

# Linker flags from the command line replace the toolchain's defaults
# (-static among them) and would undo the module's link properties if they
# were defaults too: the module must come out as the release's.
flags="-Wl,--disable-dynamicbase -Wl,--disable-nxcompat -Wl,--disable-no-seh -Wl,--insert-timestamp"
cmake -S "$first" -B "$WORK/flags" --preset release-windows "-DVFWMPU_CROSS_LIBS=$VFWMPU_CROSS_LIBS" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$flags" >/dev/null
cmake --build "$WORK/flags" --target Vfwmpu >/dev/null
same "$first/build/release-windows/bin/Vfwmpu.dll" "$WORK/flags/bin/Vfwmpu.dll" "Vfwmpu.dll, linked with $flags"

[ "$failed" -eq 0 ] || { echo "release-check: FAILED" >&2; exit 1; }
echo "release-check: passed" >&2
