#!/bin/sh
# Benchmarks wbmptool on a 16000 x 16000 image (32 MB), side by side with
# netpbm's converters and with cat of the same bytes as the floor, then the
# in-process load and save benchmark. Release build (native preset).
# Usage: scripts/bench.sh [RUNS]   (at least RUNS timed runs per command, default 20)
set -eu
cd "$(dirname "$0")/.."
RUNS=${1:-20}
./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
REPO=$PWD
# The shell that hyperfine starts expands it, so any checkout path works.
TOOL="$REPO/build/native/bin/wbmptool"
export TOOL

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wbmptool-bench.XXXXXX")
# A run that stops before its figures shows hyperfine's log before the
# folder goes.
MEASURED=""
trap 'rc=$?; if [ "$rc" -ne 0 ] && [ -z "$MEASURED" ] && [ -s "$WORK/hyperfine.log" ]; then
  echo "bench: stopped; the end of hyperfine'"'"'s log:" >&2; tail -n 30 "$WORK/hyperfine.log" >&2; fi
  rm -rf "$WORK"' EXIT
cd "$WORK"
pbmnoise 16000 16000 -randomseed=1 >big.pbm
pbmtowbmp big.pbm >big.wbmp
pbmmake -gray 16 16 | pbmtowbmp >tiny.wbmp
# Every conversion reads and writes every byte once, into a file that
# exists already, as cat does.
for f in cat.out topbm.pbm netpbm.pbm frompbm.wbmp netpbm.wbmp; do : >"$f"; done

hyperfine --style basic --warmup 3 --min-runs "$RUNS" --export-csv times.csv \
  -n "cat big.wbmp" "cat big.wbmp > cat.out" \
  -n "wbmptool topbm" '"$TOOL" topbm big.wbmp topbm.pbm' \
  -n "wbmptopbm" "wbmptopbm big.wbmp > netpbm.pbm" \
  -n "cat big.pbm" "cat big.pbm > cat.out" \
  -n "wbmptool frompbm" '"$TOOL" frompbm big.pbm frompbm.wbmp' \
  -n "pbmtowbmp" "pbmtowbmp big.pbm > netpbm.wbmp" >hyperfine.log 2>&1
# The probe reads a few bytes and seeks: without a shell, to see its cost.
# Without a shell nothing expands $TOOL, so hyperfine gets it quoted.
case "$TOOL" in *"'"*) echo "bench: the checkout path must not hold a single quote" >&2; exit 1 ;; esac
hyperfine --style basic -N --warmup 3 --min-runs "$RUNS" --export-csv info.csv \
  -n "wbmptool info 32 MB" "'$TOOL' info big.wbmp" \
  -n "wbmptool info tiny" "'$TOOL' info tiny.wbmp" >>hyperfine.log 2>&1

MEASURED=1

cmp -s topbm.pbm netpbm.pbm || { echo "bench: topbm and wbmptopbm disagree" >&2; exit 1; }
cmp -s frompbm.wbmp netpbm.wbmp || { echo "bench: frompbm and pbmtowbmp disagree" >&2; exit 1; }

# Medians in milliseconds, the ratios, and the targets they must meet.
awk -F, '
  FNR > 1 { median[$1] = $4 * 1000 }
  function target(command, floor, peer,    name, cat, speedup, met) {
    name = "wbmptool " command
    cat = median[name] / median[floor]
    speedup = median[peer] / median[name]
    met = cat <= 2 && speedup >= 10
    printf "target %s: at most 2x cat (%.2fx), at least 10x faster than %s (%.1fx): %s\n", command, cat, peer,
           speedup, met ? "met" : "MISSED"
    return met
  }
  function row(name, floor, peer) {
    printf "| %s | %.1f | %.2fx %s | %.1fx faster than %s |\n", name, median[name], median[name] / median[floor],
           floor, median[peer] / median[name], peer
  }
  END {
    print "| command (16000 x 16000, 32 MB) | median ms | vs cat | vs netpbm |"
    print "|---|---|---|---|"
    row("wbmptool topbm", "cat big.wbmp", "wbmptopbm")
    row("wbmptool frompbm", "cat big.pbm", "pbmtowbmp")
    printf "| wbmptopbm | %.1f | %.2fx cat big.wbmp | |\n", median["wbmptopbm"], median["wbmptopbm"] / median["cat big.wbmp"]
    printf "| pbmtowbmp | %.1f | %.2fx cat big.pbm | |\n", median["pbmtowbmp"], median["pbmtowbmp"] / median["cat big.pbm"]
    printf "| cat big.wbmp | %.1f | 1x | |\n", median["cat big.wbmp"]
    printf "| cat big.pbm | %.1f | 1x | |\n", median["cat big.pbm"]
    printf "| wbmptool info, 32 MB file | %.2f | %.2fx info on a 36-byte file | |\n", median["wbmptool info 32 MB"],
           median["wbmptool info 32 MB"] / median["wbmptool info tiny"]
    printf "| wbmptool info, 36-byte file (16 x 16) | %.2f | | |\n", median["wbmptool info tiny"]
    print ""
    topbm = target("topbm", "cat big.wbmp", "wbmptopbm")
    frompbm = target("frompbm", "cat big.pbm", "pbmtowbmp")
    exit topbm && frompbm ? 0 : 3
  }' times.csv info.csv || status=$?

echo
echo "in process (Google Benchmark): the plugin's load and save against plain kernel reads and writes"
"$REPO/build/native/bin/filter_bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^(BM_|-|Benchmark)'
exit "${status:-0}"
