# Sourced by tool_test.sh: the descriptors group.

# killed_while_waiting SIGNAL DIR COMMAND...: the tool, stuck on a slow FIFO
# holding its private copy, gets SIGNAL; sets status.
killed_while_waiting() {
  sig=$1
  dir=$2
  shift 2
  start_slow "SIG$sig" "$dir" "$@"
  kill -s "$sig" $pid
  wait $pid
  status=$?
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
}

# Outputs that name an open descriptor, signals that end the tool, and names
# that are not UTF-8. Each row runs COMMAND in a shell of its own, then
# EXPECT must hold; rows marked native are skipped under wine.
group_descriptors() {
  mkdir tmp out
  pbmnoise 64 64 -randomseed=5 >g.pbm
  tool frompbm g.pbm g.wbmp
  # More than a pipe holds, so that a reader that stops early is noticed.
  pbmnoise 2000 2000 -randomseed=6 >big.pbm
  tool frompbm big.pbm big.wbmp
  PBM_START=$(printf 'P1\n1000 1000\n'; head -c 200000 /dev/zero | tr '\0' '0')
  WBMP_START=$(printf '\000\000\010\010')
  bad=$(printf 'bad\377name')
  while IFS='%' read -r where name command expect <&3; do
    [ "$where" = native ] && ! native && continue
    rm -rf tmp/* tmp/.[!.]* out/* out/.[!.]*
    (eval "$command") </dev/null
    (eval "$expect") || echo "$name"
  done >table.txt 3<<'EOF'
both%standard output gets the whole copy%tool topbm g.wbmp - >o.pbm%cmp -s o.pbm g.pbm
both%standard output is written at its position%{ echo first; tool frompbm g.pbm -; echo last; } >f.wbmp%{ echo first; cat g.wbmp; echo last; } | cmp -s - f.wbmp
native%/dev/stdout appends to a log it was appended to%echo log >log.txt; tool topbm g.wbmp /dev/stdout >>log.txt%{ echo log; cat g.pbm; } | cmp -s - log.txt
native%/dev/stdout between two lines of its shell keeps both%{ echo first; tool topbm g.wbmp /dev/stdout; echo last; } >f.txt%{ echo first; cat g.pbm; echo last; } | cmp -s - f.txt
native%/dev/stderr appends to its log%echo log >err.log; tool topbm g.wbmp /dev/stderr 2>>err.log%{ echo log; cat g.pbm; } | cmp -s - err.log
native%/dev/stdout into a pipe%tool topbm g.wbmp /dev/stdout | cat >piped.pbm%cmp -s piped.pbm g.pbm
native%/dev/fd/3 as the kernel's output%echo x >fd.wbmp; tool frompbm g.pbm /dev/fd/3 3>>fd.wbmp%{ echo x; cat g.wbmp; } | cmp -s - fd.wbmp
native%/proc/PID/fd/1 of the tool itself%{ echo first; sh -c 'exec "$0" topbm g.wbmp /proc/$$/fd/1' "$TOOL"; } >pid.txt%{ echo first; cat g.pbm; } | cmp -s - pid.txt
native%/proc/self/fd/0 open for reading is refused and its file kept%cp g.wbmp in.wbmp; tool topbm g.wbmp /proc/self/fd/0 <in.wbmp 2>err.txt; echo $? >status.txt%[ "$(cat status.txt)" = 1 ] && grep -q 'descriptor 0, which is not open for writing' err.txt && cmp -s in.wbmp g.wbmp
native%SIGPIPE from a reader that stops leaves no copy%TMPDIR=$WORK/tmp tool topbm big.wbmp - | head -c 10 >/dev/null%[ -z "$(ls -A tmp)" ]
native%SIGPIPE with a piped input leaves neither copy%cat big.wbmp | TMPDIR=$WORK/tmp tool topbm - - | head -c 1 >/dev/null%[ -z "$(ls -A tmp)" ]
native%SIGXFSZ leaves no scratch beside the target%(ulimit -f 20; tool topbm big.wbmp out/big.pbm) 2>/dev/null%[ -z "$(ls -A out)" ]
native%SIGQUIT while the tool waits%SLOW_START=$PBM_START; killed_while_waiting QUIT out frompbm slow.fifo out/slow.wbmp; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A out)" ]
native%SIGUSR1 while the tool waits%SLOW_START=$PBM_START; killed_while_waiting USR1 out frompbm slow.fifo out/slow.wbmp; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A out)" ]
native%the first real-time signal while the tool spools%SLOW_START=$WBMP_START; killed_while_waiting 34 tmp topbm slow.fifo out/slow.pbm; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A tmp)$(ls -A out)" ]
native%SIGKILL leaves no private copy%SLOW_START=$PBM_START; killed_while_waiting KILL tmp frompbm slow.fifo -; echo $status >status.txt%[ "$(cat status.txt)" -gt 128 ] && [ -z "$(ls -A tmp)" ]
native%info of a name that is not UTF-8%cp g.wbmp "$bad.wbmp"; tool info "$bad.wbmp" >info.txt%grep -q "WBMP, 64 x 64" info.txt
native%topbm between names that are not UTF-8%cp g.wbmp "$bad.wbmp"; tool topbm "$bad.wbmp" "out/$bad.pbm"%cmp -s "out/$bad.pbm" g.pbm
native%frompbm into a folder whose name is not UTF-8%mkdir -p "out/$bad"; tool frompbm g.pbm "out/$bad/$bad.wbmp"%cmp -s "out/$bad/$bad.wbmp" g.wbmp
native%frompbm -o a folder whose name is not UTF-8%mkdir -p "out/$bad"; cp g.pbm "$bad.pbm"; tool frompbm -o "out/$bad" "$bad.pbm"%cmp -s "out/$bad/$bad.wbmp" g.wbmp
native%topbm -o a folder whose name is not UTF-8%mkdir -p "out/$bad"; cp g.wbmp "$bad.wbmp"; tool topbm -o "out/$bad" "$bad.wbmp"%cmp -s "out/$bad/$bad.pbm" g.pbm
EOF
  check "descriptors, signals and names: every row holds" [ ! -s table.txt ]
  [ -s table.txt ] && sed 's/^/failed row: /' table.txt >&2
  check "descriptors, signals and names leave no scratch files" no_scratch_left
}
