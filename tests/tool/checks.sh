# Sourced by the shell tests: a scratch folder to work in, removed at the
# end, and counted checks. Usage: SCRATCH=name-prefix; . checks.sh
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
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
