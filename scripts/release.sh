#!/bin/sh
# Makes a release from this checkout: the Windows build as a ZIP, the native
# build as a TGZ, and SHA256SUMS of both, in build/release (or OUTDIR).
# The Windows build links the libraries of scripts/cross-libs.sh, from
# build/cross-libs or the folder VFWMPU_CROSS_LIBS names.
# Usage: scripts/release.sh [OUTDIR]
set -eu
cd "$(dirname "$0")/.."
VFWMPU_CROSS_LIBS="${VFWMPU_CROSS_LIBS:-$(pwd)/build/cross-libs}"
export VFWMPU_CROSS_LIBS
./scripts/setup.sh

OUT=${1:-build/release}
JOBS="$(nproc 2>/dev/null || echo 2)"
# The archives' file dates are the commit's, in any time zone; folders
# staged for them get the same modes under any umask.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 315532800)"
fi
export SOURCE_DATE_EPOCH TZ=UTC
umask 022

mkdir -p "$OUT"
rm -f "$OUT"/vfwmpu-* "$OUT/SHA256SUMS"
for build in windows native; do
  preset="release-$build"
  echo "== $preset: configure, build, package" >&2
  # Always from scratch: nothing of an earlier configuration leaks in.
  rm -rf "build/$preset"
  cmake --preset "$preset" "-DVFWMPU_CROSS_LIBS=$VFWMPU_CROSS_LIBS" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  cpack --preset "$preset" >/dev/null
  cp "build/$preset"/package/vfwmpu-* "$OUT/"
done
(cd "$OUT" && sha256sum vfwmpu-* >SHA256SUMS && cat SHA256SUMS)
