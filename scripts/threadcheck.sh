#!/bin/sh
# The batch's threads under valgrind's DRD, on the native 32-bit build: the
# tool converting several files with -j 4 in each direction (PNG decoding
# and writing included), and tests/hardening/threads_test. Exits non-zero
# when DRD reports a race or a lock misused. scripts/threadcheck.supp holds
# the C runtime's known false positives, each with its reason, and nothing
# of this project.
#
#   scripts/threadcheck.sh [BUILD_DIR]    (default build/native, built already)
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/native}"
bin="$build/bin"
for program in "$bin/wbmptool" "$bin/threads_test"; do
  [ -x "$program" ] || { echo "threadcheck: $program is not built" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "threadcheck: valgrind is not installed" >&2; exit 2; }

work="$(mktemp -d)"; [ -z "${THREADCHECK_KEEP:-}" ] || echo "threadcheck: logs in $work" >&2
trap '[ -n "${THREADCHECK_KEEP:-}" ] || rm -rf "$work"' EXIT INT TERM
failed=0

# Runs one program under DRD; its report is kept when it finds anything.
check() {
  name="$1"
  shift
  log="$work/$name.log"
  if valgrind --tool=drd --error-exitcode=99 --suppressions=scripts/threadcheck.supp --log-file="$log" "$@" \
      >"$work/$name.out" 2>&1; then
    echo "threadcheck: $name: no races" >&2
  else
    status=$?
    failed=1
    if [ "$status" -eq 99 ]; then
      echo "threadcheck: $name: DRD reports:" >&2
      grep -E '^==[0-9]+== (Conflicting|Thread|   (at|by) 0x|[A-Z].*(lock|mutex|rwlock))' "$log" | head -60 >&2
      grep -E 'ERROR SUMMARY' "$log" >&2
    else
      echo "threadcheck: $name: exit $status" >&2
      tail -20 "$work/$name.out" >&2
    fi
  fi
}

# Inputs: PBMs of a few sizes, then WBMPs and PNGs made from them by the tool.
mkdir -p "$work/pbm" "$work/wbmp" "$work/back" "$work/png" "$work/again"
for size in "8 8" "33 7" "203 120" "640 480" "1 300" "97 1"; do
  set -- $size
  name="$work/pbm/p$1x$2.pbm"
  {
    printf 'P4\n%s %s\n' "$1" "$2"
    head -c $(( ($1 + 7) / 8 * $2 )) /dev/urandom
  } >"$name"
done
"$bin/wbmptool" frompbm -o "$work/wbmp" "$work"/pbm/*.pbm
"$bin/wbmptool" topng -o "$work/png" "$work"/wbmp/*.wbmp

check frompbm "$bin/wbmptool" frompbm -j 4 -o "$work/again" "$work"/pbm/*.pbm
check topbm "$bin/wbmptool" topbm -j 4 -o "$work/back" "$work"/wbmp/*.wbmp
check topng "$bin/wbmptool" topng -j 4 -o "$work/back" "$work"/wbmp/*.wbmp
check fromimage "$bin/wbmptool" fromimage -j 4 -o "$work/again" "$work"/png/*.png
check threads_test "$bin/threads_test"

[ "$failed" -eq 0 ] || exit 1
echo "threadcheck: no races found" >&2
