#!/bin/sh
# Builds the fuzz targets (filter and kernel sources linked in, with
# AddressSanitizer and UndefinedBehaviorSanitizer), writes their seed
# corpora with the filter's own save, and runs both targets side by side
# for a bounded time. Exits non-zero on any crash, leak, check failure or
# input taking over a second.
#   VFWMPU_FUZZ_SECONDS   seconds per target (default 45)
#   VFWMPU_FUZZ_TARGETS   targets to run (default "fuzz_load fuzz_save")
set -eu
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${VFWMPU_FUZZ_SECONDS:-45}"
TARGETS="${VFWMPU_FUZZ_TARGETS:-fuzz_load fuzz_save}"
CXX="${VFWMPU_FUZZ_CXX:-clang++-14}"
OUT=build/fuzz
mkdir -p "$OUT/artifacts"

FLAGS="-m32 -std=c++17 -g -O1 -Wall -Wextra -fno-omit-frame-pointer -fno-sanitize-recover=all \
  -Iapi/filters/wmp/common -Ikernel"
SOURCES="api/filters/wmp/common/wbmp.cpp api/filters/wmp/common/wbmptools.cpp kernel/vxkrnu.cpp"

echo "fuzz: building with $CXX" >&2
pids=""
for target in $TARGETS; do
  # shellcheck disable=SC2086
  $CXX $FLAGS -fsanitize=fuzzer,address,undefined -o "$OUT/$target" "fuzz/$target.cpp" $SOURCES &
  pids="$pids $!"
done
# shellcheck disable=SC2086
$CXX $FLAGS -fsanitize=address,undefined -o "$OUT/make_seeds" fuzz/make_seeds.cpp $SOURCES &
pids="$pids $!"
for pid in $pids; do wait "$pid"; done

# Scratch files of the targets live in memory and go away with the run.
SCRATCH="$(mktemp -d "${VFWMPU_FUZZ_SCRATCH_BASE:-/dev/shm}/vfwmpu-fuzz-run-XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT INT TERM
export VFWMPU_FUZZ_SCRATCH="$SCRATCH"

mkdir -p "$SCRATCH/seeds-load" "$SCRATCH/seeds-save"
"$OUT/make_seeds" "$SCRATCH/seeds-load" "$SCRATCH/seeds-save"

echo "fuzz: running $TARGETS for ${SECONDS_PER_TARGET}s each" >&2
pids=""
for target in $TARGETS; do
  case "$target" in
    fuzz_load) seeds="$SCRATCH/seeds-load" ;;
    fuzz_save) seeds="$SCRATCH/seeds-save" ;;
    *) seeds="" ;;
  esac
  corpus="$OUT/corpus-$target"
  mkdir -p "$corpus"
  # shellcheck disable=SC2086
  "$OUT/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=1 -rss_limit_mb=2048 -max_len=2048 \
    -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$target-" "$corpus" $seeds \
    >"$OUT/$target.log" 2>&1 &
  pids="$pids $target:$!"
done

status=0
for entry in $pids; do
  target="${entry%%:*}"
  if wait "${entry#*:}"; then
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$target.log")"
    echo "fuzz: $target: ${execs:-?} inputs in ${SECONDS_PER_TARGET}s, no findings" >&2
  else
    status=1
    echo "fuzz: $target FAILED (artifacts in $OUT/artifacts); end of its log:" >&2
    tail -n 40 "$OUT/$target.log" >&2
  fi
done
exit "$status"
