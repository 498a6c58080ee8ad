# Sourced by the shell tests: a scratch folder to work in, removed at the
# end, counted checks, and the helpers that run the tool. Usage:
# SCRATCH=name-prefix; . checks.sh (CHECKED: the file of checks when it is
# not the caller itself).
# A check runs one command: in `check NAME A && B`, B runs uncounted.
# Found before anything runs, since the caller's path is still relative.
JOINED_CHECKS=$(grep -n '^[[:space:]]*check .*\(&&\|||\)' "${CHECKED:-$0}")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/$SCRATCH.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

passed=0
failed=0
skipped=0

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
  skips=
  [ "$skipped" -eq 0 ] || skips=", $skipped skipped"
  echo "$1: $passed passed, $failed failed$skips"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}

# The tool under test: tool_test.sh sets TOOL, the program, and RUNNER,
# what runs it (e.g. wine; empty: the system). The install and platforms
# tests leave TOOL unset and run their programs themselves.

# AS_USER, when set, runs the tool as another user (see unprivileged).
AS_USER=
tool() {
  if [ -n "$RUNNER" ]; then "$RUNNER" "$TOOL" "$@"; else $AS_USER "$TOOL" "$@"; fi
}

# Runs the tool with stdout in out.txt and stderr in err.txt; sets status.
# run_fed FEED ARGS...: the same with standard input from the shell command
# FEED ("-": none), which may never end: the tool must stop reading.
run_fed() {
  feed=$1
  shift
  if [ "$feed" = - ]; then
    tool "$@" >out.txt 2>err.txt </dev/null
  else
    sh -c "$feed" 2>/dev/null | tool "$@" >out.txt 2>err.txt
  fi
  status=$?
}

run() {
  tool "$@" >out.txt 2>err.txt
  status=$?
}

# expect_failure NAME STATUS PATTERN OUTPUT ARGS...: the tool must exit with
# STATUS, say PATTERN on standard error, and leave OUTPUT as it was: absent,
# or holding "precious" when it held that before.
expect_failure() {
  name=$1
  want=$2
  pattern=$3
  output=$4
  shift 4
  before=absent
  [ -e "$output" ] && before=$(cat "$output")
  run "$@"
  after=absent
  [ -e "$output" ] && after=$(cat "$output")
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit status $status, expected $want"
  elif ! grep -q -- "$pattern" err.txt; then
    fail "$name: no '$pattern' in: $(cat err.txt)"
  elif [ "$before" != "$after" ]; then
    fail "$name: $output changed"
  else
    pass
  fi
}

no_scratch_left() { ! ls -A . */ 2>/dev/null | grep -q -e '\.tmp-' -e '^\.wbmptool-.*\.tmp$'; }

# Modes, owners, symlinks, FIFOs and signals are tested where the tool runs
# natively; under wine the Windows rules apply instead.
native() { [ -z "$RUNNER" ]; }
# Permission bits do not bind root: run as root, the permission tests run
# the tool as nobody, so that they are not skipped on a root CI machine.
NOBODY=
if [ -n "${TOOL:-}" ] && [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1 && id nobody >/dev/null 2>&1; then
  NOBODY="setpriv --reuid=nobody --regid=$(id -gn nobody) --clear-groups"
  # A checkout in a folder only root may enter cannot run as nobody: the
  # tool starts (its own path is looked up with root's rights) but cannot
  # load the kernel, so the probe is a command that loads it (a 1 x 1 WBMP).
  printf '\000\000\001\001\000' | $NOBODY "$TOOL" info - >/dev/null 2>&1 || NOBODY=
fi
# A user for whom permission bits count.
bits_count() { [ "$(id -u)" -ne 0 ] || [ -n "$NOBODY" ]; }
# unprivileged COMMAND...: COMMAND with the tool run as that user.
unprivileged() {
  AS_USER=$NOBODY
  "$@"
  AS_USER=
}

has_scratch() { ls -A "$1" | grep -q '^\.wbmptool-'; }
no_scratch_in() { ! has_scratch "$1"; }

# Whether process $pid holds a private copy: a scratch file that no longer
# has a name.
holds_copy() { ls -l /proc/$pid/fd 2>/dev/null | grep -q "$WORK/tmp/.*(deleted)"; }

# start_slow NAME DIR COMMAND...: starts the tool stuck on a slow FIFO, with
# the signals named in IGNORED ignored as nohup does, and waits until it
# holds its private copy of the input, which must have no name in DIR.
# Sets writer and pid.
start_slow() {
  name=$1
  dir=$2
  shift 2
  rm -f slow.fifo
  mkfifo slow.fifo
  # The writer holds the FIFO open after a first piece, so the tool waits.
  (printf '%s' "$SLOW_START"; sleep 20) >slow.fifo &
  writer=$!
  # A shell starts background jobs with SIGINT and SIGQUIT ignored: perl
  # restores them.
  TMPDIR=$WORK/tmp IGNORED=${IGNORED:-} perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; $SIG{$_} = "IGNORE" for split " ", $ENV{IGNORED}; exec @ARGV' \
    "$TOOL" "$@" >/dev/null 2>err.txt &
  pid=$!
  tries=0
  while ! holds_copy && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  check "$name: the tool waits holding its private copy" holds_copy
  check "$name: the private copy has no name while the tool waits" no_scratch_in "$dir"
}

# end_by NAME SIGNAL DIR: the tool that start_slow started gets SIGNAL and
# must end by it, leaving no scratch file in DIR.
end_by() {
  kill -s "$2" $pid
  wait $pid
  status=$?
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
  check "$1: the tool ends by the signal" [ "$status" -gt 128 ]
  check "$1: no scratch file is left" no_scratch_in "$3"
}

# skip_row REASON: the row named $row cannot run here; says why on standard
# error, counts it for finish, and returns 77.
skip_row() {
  skipped=$((skipped + 1))
  echo "$GROUP: skipped '$row': $*" >&2
  return 77
}

# exif_jpeg ORIENTATION PNM: the netpbm picture as a JPEG whose APP1 says
# ORIENTATION (a little-endian TIFF structure of one entry, tag 274), as
# pnmtojpeg takes it: the marker's length, then its bytes. Colour is kept
# at full resolution, so that a drawing in pure colours decodes as drawn.
exif_jpeg() {
  printf 'Exif\0\0II*\0\010\0\0\0\001\0\022\001\003\0\001\0\0\0'"\\$(printf %o "$1")"'\0\0\0\0\0\0\0' >exif.bin
  length=$(($(wc -c <exif.bin) + 2))
  { printf "\\$(printf %o $((length >> 8)))\\$(printf %o $((length & 255)))"; cat exif.bin; } >app1.bin
  pnmtopnm <"$2" | pnmtojpeg -quality 100 -sample=1x1 -exif=app1.bin
}
