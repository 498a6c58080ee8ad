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
    wait $!
    if has_scratch out; then
      left=$((left + 1))
      rm -f out/.wbmptool-*
    fi
  done
  check "SIGTERM during -j 8 leaves no scratch name ($left of 40 runs did)" [ "$left" -eq 0 ]
}
