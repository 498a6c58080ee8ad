#!/bin/sh
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the committed regressions, writes
# the seed corpora (WBMP with the filter's own save, pictures with the
# codec tests' PNG maker and JPEG fixtures), and runs the targets side by
# side for a bounded time. Exits non-zero on any crash, leak, failed
# check or hang; inputs slower than a second are listed, never a failure.
#   VFWMPU_FUZZ_SECONDS   seconds per target (default 45)
#   VFWMPU_FUZZ_TARGETS   targets to run (default "fuzz_load fuzz_save fuzz_picture fuzz_carray")
set -eu
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${VFWMPU_FUZZ_SECONDS:-45}"
TARGETS="${VFWMPU_FUZZ_TARGETS:-fuzz_load fuzz_save fuzz_picture fuzz_carray}"
JOBS="${VFWMPU_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# A hang, not a slow machine: an input that replays in milliseconds took
# over a second at a load average of 21 on two cores, so the limit leaves
# a margin of four orders of magnitude and still ends a real loop.
HANG_SECONDS=20
SLOW_SECONDS=1
OUT=build/fuzz
BIN="$OUT/bin"

echo "fuzz: building the fuzz preset" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
echo "fuzz: replaying fuzz/regressions" >&2
ctest --preset fuzz -j "$JOBS"

mkdir -p "$OUT/artifacts"
# Scratch files of the targets live in memory and go away with the run.
SCRATCH="$(mktemp -d "${VFWMPU_FUZZ_SCRATCH_BASE:-/dev/shm}/vfwmpu-fuzz-run-XXXXXX" 2>/dev/null || mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT INT TERM
export VFWMPU_FUZZ_SCRATCH="$SCRATCH"

mkdir -p "$SCRATCH/seeds-load" "$SCRATCH/seeds-save" "$SCRATCH/seeds-picture"
"$BIN/make_seeds" "$SCRATCH/seeds-load" "$SCRATCH/seeds-save"
"$BIN/make_picture_seeds" "$SCRATCH/seeds-picture"

echo "fuzz: running $TARGETS for ${SECONDS_PER_TARGET}s each" >&2
pids=""
for target in $TARGETS; do
  case "$target" in
    fuzz_load) seeds="$SCRATCH/seeds-load fuzz/regressions/load" ;;
    fuzz_save) seeds="$SCRATCH/seeds-save fuzz/regressions/save" ;;
    fuzz_picture) seeds="$SCRATCH/seeds-picture fuzz/regressions/picture" ;;
    # Its seeds are its regressions: headers of every layout and ink.
    fuzz_carray) seeds="fuzz/regressions/carray" ;;
    *) seeds="" ;;
  esac
  corpus="$OUT/corpus-$target"
  mkdir -p "$corpus"
  rm -f "$OUT/artifacts/$target-slow-unit-"*
  # shellcheck disable=SC2086
  "$BIN/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout="$HANG_SECONDS" \
    -report_slow_units="$SLOW_SECONDS" -rss_limit_mb=2048 -max_len=2048 -print_final_stats=1 \
    -artifact_prefix="$OUT/artifacts/$target-" "$corpus" $seeds >"$OUT/$target.log" 2>&1 &
  pids="$pids $target:$!"
done

status=0
for entry in $pids; do
  target="${entry%%:*}"
  if wait "${entry#*:}"; then
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$target.log")"
    slowest="$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$OUT/$target.log")"
    echo "fuzz: $target: ${execs:-?} inputs in ${SECONDS_PER_TARGET}s, slowest ${slowest:-?}s, no findings" >&2
    # Slow is worth a look but no failure: on a loaded machine it is the
    # machine, and a real hang fails at the limit above.
    for unit in "$OUT/artifacts/$target-slow-unit-"*; do
      [ -e "$unit" ] || continue
      echo "fuzz: $target: slow input (over ${SLOW_SECONDS}s, not a failure): $unit;" \
        "time it with $BIN/${target}_replay $unit" >&2
    done
  else
    status=1
    echo "fuzz: $target FAILED (artifacts in $OUT/artifacts); end of its log:" >&2
    tail -n 40 "$OUT/$target.log" >&2
  fi
done
exit "$status"
