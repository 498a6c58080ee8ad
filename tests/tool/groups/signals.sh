# Sourced by tool_test.sh: the signals group.

# signal NAME SIGNAL DIR COMMAND...: the tool, stuck on a slow FIFO, gets
# SIGNAL and must leave no scratch file in DIR.
signal() {
  name=$1
  sig=$2
  dir=$3
  shift 3
  start_slow "$name" "$dir" "$@"
  end_by "$name" "$sig" "$dir"
}

# Natively only: wine sends no console signal to a program it runs here.
group_signals() {
  mkdir tmp out
  # More than the PBM reader's buffer, so that it has read the header and
  # made the scratch file when the FIFO stalls.
  PBM_START=$(printf 'P1\n1000 1000\n'; head -c 200000 /dev/zero | tr '\0' '0')
  for sig in INT TERM HUP; do
    SLOW_START=$PBM_START
    signal "frompbm spooling, SIG$sig" "$sig" tmp frompbm slow.fifo out/slow.wbmp
    SLOW_START=$(printf '\000\000\010\010')
    signal "topbm spooling, SIG$sig" "$sig" tmp topbm slow.fifo out/slow.pbm
  done
  # A signal ignored when the tool starts stays ignored; the others still
  # end it and remove its scratch file.
  SLOW_START=$PBM_START
  IGNORED="HUP INT"
  start_slow "SIGHUP and SIGINT ignored" tmp frompbm slow.fifo out/slow.wbmp
  IGNORED=
  kill -s HUP $pid
  kill -s INT $pid
  sleep 0.3
  check "an ignored SIGHUP or SIGINT does not end the tool" kill -0 $pid
  end_by "SIGTERM after ignored ones" TERM tmp
  check "no output appears" [ -z "$(ls -A out)" ]

  # SIGTERM at 40 moments through batches over existing outputs, eight at
  # a time: each replaced output has a scratch name for an instant between
  # its link and its rename, and the signal may reach any other thread.
  mkdir many
  for i in $(seq 1 24); do pgmnoise 64 48 -randomseed=$i | pnmtopng >many/p$i.png; done
  tool fromimage -o out many/*.png
  left=0
  for delay in $(seq 10 49); do
    "$TOOL" fromimage -j 8 -o out many/*.png 2>/dev/null &
    sleep "0.0$delay"
    kill -s TERM $! 2>/dev/null
    wait $! 2>/dev/null
    if has_scratch out; then
      left=$((left + 1))
      rm -f out/.wbmptool-*
    fi
  done
  check "SIGTERM during -j 8 leaves no scratch name ($left of 40 runs did)" [ "$left" -eq 0 ]

  # SIGKILL in that instant leaves the name; a later output in the folder
  # removes it, and nothing else: the names a killed run leaves, and the
  # same names on what is not such a file.
  mkdir left
  sh -c 'exit 0' &
  gone=$!
  wait $gone
  printf 'P1\n1 1\n0\n' >left/in.pbm
  printf precious >precious.txt
  for n in 1 2 3 4 5 6 7 8 9; do printf leftover >"left/.wbmptool-$gone-$n.tmp"; done
  printf leftover >"left/.wbmptool-$$-1.tmp"
  rm "left/.wbmptool-$gone-3.tmp"
  ln -s ../precious.txt "left/.wbmptool-$gone-3.tmp"
  ln "left/.wbmptool-$gone-4.tmp" left/second-link
  rm "left/.wbmptool-$gone-5.tmp"
  mkdir "left/.wbmptool-$gone-5.tmp"
  printf leftover >"left/.wbmptool-0$gone-1.tmp"
  printf leftover >"left/.wbmptool-$gone-1.tmp.bak"
  rm "left/.wbmptool-$gone-6.tmp"
  mkfifo "left/.wbmptool-$gone-6.tmp"
  # One that a live process holds (a process of another machine or of
  # another process-id space, whose id looks gone).
  perl -e 'use Fcntl ":flock"; open(my $f, "<", $ARGV[0]) or exit 1; flock($f, LOCK_EX) or exit 1; sleep 30' \
    "left/.wbmptool-$gone-7.tmp" &
  holder=$!
  tries=0
  while ! grep -q ":$(stat -c %i "left/.wbmptool-$gone-7.tmp") " /proc/locks && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  others=
  if [ -n "$NOBODY" ]; then
    chown nobody "left/.wbmptool-$gone-8.tmp"
    others="left/.wbmptool-$gone-8.tmp"
  else
    rm "left/.wbmptool-$gone-8.tmp"
  fi
  tool frompbm left/in.pbm left/out.wbmp
  kill $holder
  wait $holder 2>/dev/null
  for name in "left/.wbmptool-$gone-1.tmp" "left/.wbmptool-$gone-2.tmp" "left/.wbmptool-$gone-9.tmp"; do
    check "a killed run's $name is removed" [ ! -e "$name" ]
  done
  for name in "left/.wbmptool-$$-1.tmp" "left/.wbmptool-$gone-4.tmp" "left/.wbmptool-0$gone-1.tmp" \
    "left/.wbmptool-$gone-1.tmp.bak" "left/.wbmptool-$gone-7.tmp" $others; do
    check "$name is kept" [ "$(cat "$name")" = leftover ]
  done
  check "a link of that name is kept" [ -L "left/.wbmptool-$gone-3.tmp" ]
  check "the file behind the link is kept" [ "$(cat precious.txt)" = precious ]
  check "a directory of that name is kept" [ -d "left/.wbmptool-$gone-5.tmp" ]
  check "a FIFO of that name is kept" [ -p "left/.wbmptool-$gone-6.tmp" ]
}
