#!/bin/sh
# Installs what is missing, builds every configuration and runs every test.
# Exits non-zero when any build or test fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/format-check.sh

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vfwmpu}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
JOBS="$(nproc 2>/dev/null || echo 2)"

for preset in ${VFWMPU_PRESETS:-native windows sanitize}; do
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  echo "== $preset: tests" >&2
  ctest --preset "$preset" -j "$JOBS"
  if [ "$preset" = native ] && [ -z "${VFWMPU_SKIP_THREADCHECK:-}" ]; then
    echo "== native: the batch's threads under DRD" >&2
    ./scripts/threadcheck.sh
  fi
done

if [ -z "${VFWMPU_SKIP_RELEASE_CHECK:-}" ]; then
  echo "== release: two builds in two folders, identical" >&2
  ./scripts/release-check.sh
fi

if [ -x scripts/fuzz.sh ] && [ -z "${VFWMPU_SKIP_FUZZ:-}" ]; then
  echo "== fuzz (bounded)" >&2
  ./scripts/fuzz.sh
fi
echo "== all tests passed" >&2
