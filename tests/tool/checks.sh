# Sourced by the shell tests: a scratch folder to work in, removed at the
# end, and counted checks. Usage: SCRATCH=name-prefix; . checks.sh
# A check runs one command: in `check NAME A && B`, B runs uncounted.
# Found before anything runs, since the caller's path is still relative.
JOINED_CHECKS=$(grep -n '^[[:space:]]*check .*\(&&\|||\)' "$0")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/$SCRATCH.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}

# check NAME COMMAND...: the command must succeed.
check() {
  name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}

# finish WHAT: the counts; succeeds when checks ran and none failed.
finish() {
  [ -z "$JOINED_CHECKS" ] || fail "checks joined with && or || count only their first command: $JOINED_CHECKS"
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
