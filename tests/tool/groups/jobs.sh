# Sourced by tool_test.sh: the jobs group.

# How many files without a name process $pid holds open in folder $1: its
# outputs' scratch files.
unnamed_in() { ls -l /proc/$pid/fd 2>/dev/null | grep -c "$WORK/$1/.*(deleted)"; }

# One batch, converted N files at a time: the outputs, messages and exit
# status of one at a time, whatever N; -j's usage errors; natively, a
# signal that removes every thread's scratch file.
group_jobs() {
  chmod 755 .
  mkdir in wbmp
  # A slow file with a warning ahead of quick failures: printed as they
  # come, their messages would leave the inputs' order.
  pbmnoise 2500 2500 -randomseed=1 >in/a00-big.pbm
  printf 'more' >>in/a00-big.pbm
  for i in $(seq 1 30); do pbmnoise $((3 + i * 5)) $((2 + i * 3)) -randomseed=$i >in/g$i.pbm; done
  for i in 3 9 17; do pbmnoise $((i * 4)) $i -randomseed=$i | pnmtoplainpnm >in/g$i.pbm; done
  printf 'more' >>in/g12.pbm
  for i in 5 14 23 28; do printf 'not an image %s\n' $i >in/g$i-bad.pbm; done
  printf 'P4\n64 64\n\000\000' >in/g20-short.pbm
  pbmnoise 40 30 -randomseed=7 >in/ro.pbm
  for i in $(seq 1 30); do [ ! -e in/g$i.pbm ] || tool frompbm in/g$i.pbm wbmp/w$i.wbmp 2>/dev/null; done
  tool frompbm in/a00-big.pbm wbmp/a00-big.wbmp 2>/dev/null
  printf 'tail' >>wbmp/a00-big.wbmp
  head -c 9 wbmp/w6.wbmp >wbmp/w7-short.wbmp
  printf 'not WBMP' >wbmp/w8-bad.wbmp
  mkdir png
  for i in $(seq 1 16); do pgmnoise $((8 + i * 3)) $((5 + i * 2)) -randomseed=$i | pnmtopng >png/n$i.png; done
  for i in 1 2 3 4; do pnmtopng in/g$i.pbm >png/t$i.png; done
  head -c 60 png/n16.png >png/n16-short.png
  printf 'not a PNG' >png/n7-bad.png
  pnmtopng in/ro.pbm >png/ro.png
  # A read-only output, refused by every run alike: natively, for a user
  # whom permission bits bind.
  read_only=
  bits_count && native && read_only=yes

  # batch JOBS COMMAND ARGS...: the run into a fresh out/ (holding the
  # read-only output), its folder, messages and status then kept under
  # the tag of JOBS.
  batch() {
    jobs=$1
    command=$2
    shift 2
    rm -rf out
    mkdir out
    chmod 777 out
    if [ -n "$read_only" ]; then
      printf precious >out/ro.wbmp
      chmod 444 out/ro.wbmp
      # shellcheck disable=SC2086
      unprivileged run "$command" $jobs -o out "$@"
    else
      # shellcheck disable=SC2086
      run "$command" $jobs -o out "$@"
    fi
    tag=$(printf 'x%s' "$jobs" | tr -c 'a-z0-9' _)
    rm -rf "ref$tag"
    mv out "ref$tag"
    mv err.txt "err$tag.txt"
    echo "$status" >"status$tag.txt"
  }
  # same_folders A B: the same names in each, every file byte for byte.
  same_folders() {
    [ "$(ls -A "$1")" = "$(ls -A "$2")" ] || return 1
    for file in $(ls -A "$1"); do cmp -s "$1/$file" "$2/$file" || return 1; done
  }
  pictures=$(ls in/*.pbm)
  wbmps=$(ls wbmp/*.wbmp)
  pngs=$(ls png/*.png)
  # Rows: name (its first word the command) | status | messages of -j 1,
  # the read-only output's included | what follows the command.
  while IFS='|' read -r name want messages args; do
    command=${name%% *}
    args=$(eval echo "$args")
    [ -z "$read_only" ] && [ "$command" != topbm ] && messages=$((messages - 1))
    # shellcheck disable=SC2086
    batch "-j 1" "$command" $args
    one=$tag
    lines=$(wc -l <"err$one.txt")
    if [ "$(cat "status$one.txt")" -ne "$want" ] || [ "$lines" -ne "$messages" ]; then
      echo "$name, -j 1: status $(cat "status$one.txt"), $lines messages: $(cat "err$one.txt")"
    fi
    [ "$(ls -A "ref$one" | wc -l)" -gt 15 ] || echo "$name, -j 1: only $(ls -A "ref$one" | wc -l) outputs"
    for jobs in "-j 8" "--jobs 3" "-j 64" ""; do
      # shellcheck disable=SC2086
      batch "$jobs" "$command" $args
      label=${jobs:-by default}
      same_folders "ref$one" "ref$tag" || echo "$name, $label: the outputs differ from -j 1's"
      cmp -s "err$one.txt" "err$tag.txt" || echo "$name, $label: the messages differ from -j 1's: $(cat "err$tag.txt")"
      cmp -s "status$one.txt" "status$tag.txt" || echo "$name, $label: status $(cat "status$tag.txt")"
    done
    cp "err$one.txt" "$command.err"
  done >table.txt <<EOF
frompbm good, corrupt, short, trailing and read-only|1|8|\$pictures
topbm good, corrupt, short and trailing|1|3|\$wbmps
fromimage good, corrupt, short and read-only, dithered|1|3|--dither atkinson \$pngs
EOF
  check "-j N gives the outputs, messages and status of -j 1" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2
  check "-j 1's messages follow the inputs' order" \
    [ "$(grep -o 'in/[a-z0-9-]*\.pbm' frompbm.err | head -3 | tr '\n' ' ')" = "in/a00-big.pbm in/g12.pbm in/g14-bad.pbm " ]

  mkdir refused
  while IFS='|' read -r name pattern args; do
    # shellcheck disable=SC2086
    run $args
    if [ "$status" -ne 2 ] || ! grep -q -- "$pattern" err.txt || [ -n "$(ls -A refused)" ]; then
      echo "$name: status $status, $(cat err.txt)"
    fi
  done >table.txt <<EOF
none at a time|-j takes a whole number of conversions at a time from 1 to 256, not '0'|frompbm -j 0 -o refused in/g1.pbm
not a number|--jobs takes a whole number of conversions at a time from 1 to 256, not 'x'|frompbm --jobs x -o refused in/g1.pbm
more than the most|-j takes a whole number of conversions at a time from 1 to 256, not '257'|frompbm -j 257 -o refused in/g1.pbm
a sign|-j takes a whole number|topbm -j +4 -o refused wbmp/w1.wbmp
no number|-j needs a number|topbm -o refused wbmp/w1.wbmp -j
without -o|-j only applies with -o|topbm -j 2 wbmp/w1.wbmp refused/w1.pbm
a command that takes no folder|unknown option '-j'|info -j 2 wbmp/w1.wbmp
EOF
  check "-j's usage errors exit 2" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2

  # Natively: SIGTERM to a -j 16 batch stopped while its threads hold
  # their outputs' scratch files leaves none of them.
  if native; then
    mkdir tmp large slow
    for i in $(seq 1 32); do pgmnoise 100 100 -randomseed=$i | pnmtopng >large/l$i.png; done
    TMPDIR=$WORK/tmp "$TOOL" fromimage -j 16 --size 4000x4000 -o slow large/*.png >/dev/null 2>err.txt &
    pid=$!
    tries=0
    while [ "$(unnamed_in slow)" -eq 0 ] && [ $tries -lt 1000 ]; do
      sleep 0.01
      tries=$((tries + 1))
    done
    kill -s STOP $pid
    held=$(unnamed_in slow)
    kill -s TERM $pid
    kill -s CONT $pid
    wait $pid
    status=$?
    check "-j 16 stopped while converting: its threads hold scratch files ($held)" [ "$held" -gt 0 ]
    check "-j 16 ends by SIGTERM" [ "$status" -gt 128 ]
    check "-j 16 after SIGTERM: no scratch file of any thread is left" sh -c '! ls -A slow tmp | grep -q wbmptool-'
  fi
  check "jobs runs leave no scratch files" no_scratch_left
}
