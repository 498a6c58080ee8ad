#!/bin/sh
# Checks that every tracked C and C++ file (*.c, *.cpp, *.h) is as
# clang-format 14 writes it under .clang-format; exits 1 naming the files
# that differ. With --fix, rewrites them in place instead.
# Generated fixtures (*.inc) are not in the list.
# Usage: scripts/format-check.sh [--fix]
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format-14 >/dev/null 2>&1 && ! command -v clang-format >/dev/null 2>&1; then
  ./scripts/setup.sh
fi
FORMAT=clang-format-14
command -v "$FORMAT" >/dev/null 2>&1 || FORMAT=clang-format
# Another major version lays some lines out otherwise.
case "$("$FORMAT" --version)" in
  *" version 14."*) ;;
  *) echo "format-check: $FORMAT is not clang-format 14: $("$FORMAT" --version)" >&2; exit 2 ;;
esac
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 -P 4 -n 16 "$FORMAT" -i --style=file
  exit 0
fi
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
if ! git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 "$FORMAT" --dry-run --Werror --style=file 2>"$LOG"; then
  echo "format-check: these files differ from clang-format's layout (scripts/format-check.sh --fix rewrites them):" >&2
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' "$LOG" | sort -u >&2
  grep -v 'code should be clang-formatted' "$LOG" | grep ': error:' >&2 || true
  exit 1
fi
