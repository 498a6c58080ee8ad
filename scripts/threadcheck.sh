#!/bin/sh
# The batch's threads under valgrind's DRD, on the native 32-bit build: the
# tool converting several files with -j 4 each way (PNG decoding and
# writing included), the thread that decodes a picture's rows ahead (alone,
# in a batch, and failing on a cut file), and tests/hardening/threads_test.
# Exits 1 when DRD reports a race or a lock misused. scripts/threadcheck.supp holds the
# runtimes' false positives, each with its reason, and nothing of this
# project's code; loads of function-local statics are set aside below.
#
#   scripts/threadcheck.sh [BUILD_DIR]    (build/native, built already)
#   THREADCHECK_KEEP=1 keeps DRD's logs.
set -eu
cd "$(dirname "$0")/.."
bin="${1:-build/native}/bin"
for program in "$bin/wbmptool" "$bin/threads_test"; do
  [ -x "$program" ] || { echo "threadcheck: $program is not built" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "threadcheck: valgrind is not installed" >&2; exit 2; }

work="$(mktemp -d)"; [ -z "${THREADCHECK_KEEP:-}" ] || echo "threadcheck: logs in $work" >&2
trap '[ -n "${THREADCHECK_KEEP:-}" ] || rm -rf "$work"' EXIT INT TERM
failed=0

# The function-local statics of a program and their guards, as address and
# size. A static is written once, under the C++ runtime's guard, and read
# after the guard's check, an acquire load compiled in line that DRD cannot
# see: a load of either is no race. A store to one after its start is, and
# stays counted.
localStatics() {
  symbols="$1.debug"
  [ -f "$symbols" ] || symbols="$1"
  nm -C -S --defined-only "$symbols" 2>/dev/null | sed 's/(anonymous namespace):://g' |
    awk '$3 ~ /^[bBdD]$/ && /\)(const)?::[A-Za-z_][A-Za-z0-9_]*$/ { print $1, $2 }'
}

# Runs one program under DRD: the races it reports, less the loads of
# function-local statics, fail the check, with DRD's report shown, as does
# an exit status other than $expected.
expected=0
check() {
  name="$1"
  shift
  log="$work/$name.log"
  localStatics "$1" >"$work/$name.statics"
  status=0
  # Bound before the workers start: lazy binding's own tables would show
  # as raced.
  LD_BIND_NOW=1 valgrind --tool=drd --suppressions=scripts/threadcheck.supp \
    --log-file="$log" "$@" >"$work/$name.out" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    failed=1
    echo "threadcheck: $name: exit $status, not $expected" >&2
    tail -20 "$work/$name.out" >&2
    return
  fi
  # Each context DRD prints once; the loads of function-local statics are
  # taken out of their count, and the rest shown.
  awk -v statics="$work/$name.statics" -v shown="$work/$name.races" '
    function number(hex,  i, value) {
      sub(/^0x/, "", hex)
      value = 0
      for (i = 1; i <= length(hex); i++) value = value * 16 + index("0123456789abcdef", tolower(substr(hex, i, 1))) - 1
      return value
    }
    BEGIN { while ((getline line < statics) > 0) { split(line, f, " "); n++; first[n] = number(f[1]); size[n] = number(f[2]) } }
    { sub(/^==[0-9]+== /, "") }
    /^[A-Z]/ { showing = 0 }
    /^Conflicting load by thread [0-9]+ at 0x/ {
      address = number($7)
      for (i = 1; i <= n; i++) if (address >= first[i] && address < first[i] + size[i]) { guarded++; next }
    }
    /^[A-Z]/ && !/^(drd,|Copyright|Using Valgrind|Command:|Parent PID:|Allocation|Other segment|For lists|ERROR SUMMARY)/ {
      showing = 1
    }
    showing && !/^Thread [0-9]+:$/ { print > shown }
    /^ERROR SUMMARY: [0-9]+ errors from [0-9]+ contexts/ { contexts = $6 + 0 }
    END { printf "%d %d\n", contexts - guarded, guarded }' "$log" >"$work/$name.count"
  read -r races guarded <"$work/$name.count"
  if [ "$races" -eq 0 ]; then
    echo "threadcheck: $name: no races ($guarded loads of function-local statics set aside)" >&2
  else
    failed=1
    echo "threadcheck: $name: DRD reports $races (THREADCHECK_KEEP=1 keeps the log):" >&2
    sed 's/ (in \/[^)]*)//' "$work/$name.races" | head -60 >&2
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
# Photo-like grey pictures large enough for their rows to be decoded ahead
# on a thread of their own (the colour scan stops after the first row and
# starts none), alone and in a batch; and a PNG cut short, whose failure
# the thread hands over.
mkdir -p "$work/photo"
pgmramp -ellipse 1100 1000 >"$work/field.pgm"
pgmnoise 1100 1000 -randomseed=3 | pamfunc -multiplier=0.25 >"$work/grain.pgm"
pamarith -add "$work/field.pgm" "$work/grain.pgm" >"$work/photo.pgm"
pnmtopng "$work/photo.pgm" >"$work/photo/grey.png"
pnmtojpeg "$work/photo.pgm" >"$work/photo/photo.jpg"
head -c $(($(wc -c <"$work/photo/grey.png") / 2)) "$work/photo/grey.png" >"$work/cut.png"
check ahead "$bin/wbmptool" fromimage "$work/photo/grey.png" "$work/again/grey.wbmp"
check ahead-batch "$bin/wbmptool" fromimage -j 2 -o "$work/again" "$work"/photo/grey.png "$work"/photo/photo.jpg
expected=1
check ahead-cut "$bin/wbmptool" fromimage "$work/cut.png" "$work/again/cut.wbmp"
expected=0
check threads_test "$bin/threads_test"

[ "$failed" -eq 0 ] || exit 1
echo "threadcheck: no races found" >&2
