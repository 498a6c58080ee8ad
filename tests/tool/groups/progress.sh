# Sourced by tool_test.sh: the progress group.

# A batch on a terminal that lasts over a second keeps one line of progress
# on standard error, redrawn in place and cleared at the end; with standard
# error no terminal, a clean batch prints nothing. The terminal is script's
# pseudo-terminal; a FIFO whose writer waits keeps the run going.

# screen < TRANSCRIPT: what a terminal shows once the bytes are drawn: a
# carriage return moves to the line's start, a character writes over the
# one there, a line feed ends the line (its trailing blanks dropped).
screen() {
  perl -e 'local $/; my $in = <STDIN>; my ($line, $col) = ("", 0);
    for my $c (split //, $in) {
      if ($c eq "\r") { $col = 0 }
      elsif ($c eq "\n") { $line =~ s/ +$//; print "$line\n"; ($line, $col) = ("", 0) }
      else { $line .= " " x ($col - length $line) if $col > length $line; substr($line, $col++, 1) = $c }
    }
    $line =~ s/ +$//; print "$line" if length $line'
}

# drawings < TRANSCRIPT: each drawing of the progress line, one a line.
drawings() { tr '\r' '\n' | grep -a '^wbmptool: [0-9]* of '; }

# on_terminal COLUMNS ARGS...: the tool on a pseudo-terminal COLUMNS wide,
# standard output and error both on it; the transcript in tty.txt, the
# seconds it took in seconds.
on_terminal() {
  cols=$1
  shift
  started=$(date +%s%N)
  script -q -c "stty cols $cols; '$TOOL' $*; echo rc=\$?" /dev/null </dev/null >tty.txt
  seconds=$((($(date +%s%N) - started + 999999999) / 1000000000))
}

# A writer that opens slow.pbm, waits 2 s once the tool has opened it to
# read, then gives it a picture.
feed_slowly() {
  rm -f in/slow.pbm
  mkfifo in/slow.pbm
  (sleep 2; cat in/p1.pbm) >in/slow.pbm &
  writer=$!
}
end_feed() {
  kill $writer 2>/dev/null
  wait $writer 2>/dev/null
}

group_progress() {
  mkdir in
  for i in 1 2 3 4 5 6 7 8; do pbmnoise $((11 + i * 5)) $((7 + i)) -randomseed=$i >in/p$i.pbm; done
  printf 'not an image at all\n' >in/bad.pbm
  : >in/empty.pbm
  files="in/p1.pbm in/p2.pbm in/bad.pbm in/p3.pbm in/p4.pbm in/p5.pbm in/empty.pbm in/p6.pbm in/p7.pbm in/p8.pbm"
  # The messages of the run without a terminal, which the terminal must be
  # left with: both failures, whole, in order.
  mkdir ref
  # shellcheck disable=SC2086
  run frompbm -j 1 -o ref $files
  cp err.txt ref.txt
  check "the reference run names both failures" [ "$(grep -c '^wbmptool: in/' ref.txt)" -eq 2 ]

  # Standard error no terminal: nothing but the failures' messages, byte
  # for byte, however long the run (natively a FIFO holds it over 2 s).
  for jobs in 1 4; do
    rm -rf quiet && mkdir quiet
    # shellcheck disable=SC2086
    run frompbm -j $jobs -o quiet $files
    check "-j $jobs, no terminal: only the failures' messages" cmp -s err.txt ref.txt
    # shellcheck disable=SC2086
    run frompbm -j $jobs -o quiet in/p1.pbm in/p2.pbm in/p3.pbm
    check "-j $jobs, no terminal: a clean batch prints nothing" [ ! -s err.txt ]
    if native; then
      feed_slowly
      run frompbm -j $jobs -o quiet in/p2.pbm in/slow.pbm in/p3.pbm
      end_feed
      check "-j $jobs, no terminal: a clean batch of over 2 s exits 0" [ "$status" -eq 0 ]
      check "-j $jobs, no terminal: a clean batch of over 2 s prints nothing" [ ! -s err.txt ]
      check "-j $jobs, no terminal: nothing on standard output" [ ! -s out.txt ]
    fi
  done

  # On a terminal: COLUMNS|JOBS. Narrow, the line is cut to fit a column
  # short of the edge, so that it never wraps.
  while IFS='|' read -r cols jobs; do
    row="-j $jobs on a terminal $cols columns wide"
    if ! native || ! command -v script >/dev/null 2>&1; then
      skip_row "no pseudo-terminal here (script(1), natively)" || continue
    fi
    rm -rf tty && mkdir tty
    feed_slowly
    on_terminal "$cols" frompbm -j "$jobs" -o tty in/p1.pbm in/p2.pbm in/bad.pbm in/p3.pbm in/slow.pbm \
      in/p4.pbm in/p5.pbm in/empty.pbm in/p6.pbm in/p7.pbm in/p8.pbm
    end_feed
    drawings <tty.txt >drawn.txt
    count=$(wc -l <drawn.txt)
    { cat ref.txt; echo rc=1; } >want.txt
    screen <tty.txt >shown.txt
    check "$row: the line is drawn ($count times)" [ "$count" -ge 1 ]
    check "$row: at most four drawings a second ($count in ${seconds} s)" [ "$count" -le $((4 * seconds + 1)) ]
    check "$row: the terminal is left with the messages, whole and in order, and no line" cmp -s shown.txt want.txt
    widest=
    [ -s drawn.txt ] && widest=$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' drawn.txt)
    check "$row: no drawing as wide as the terminal (widest ${widest:-none})" [ "${widest:-0}" -lt "$cols" ]
    same=yes
    for file in ref/*.wbmp; do cmp -s "$file" "tty/${file#ref/}" || same="no: $file"; done
    check "$row: the outputs of a run with no terminal ($same)" [ "$same" = yes ]
  done <<EOF
200|3
200|1
30|3
EOF
  # What a drawing says, at full width: done of total, the rate, the time
  # left ("unknown" before any file is done).
  if native && command -v script >/dev/null 2>&1; then
    feed_slowly
    on_terminal 200 frompbm -j 2 -o tty in/p2.pbm in/slow.pbm in/p3.pbm in/p4.pbm
    end_feed
    drawings <tty.txt >drawn.txt
    check "a drawing says done of total, the rate and the time left" \
      grep -Eqx 'wbmptool: [0-9]+ of 4 files, [0-9]+\.[0-9] files/s, ([0-9]+ (s|min [0-9]+ s|h [0-9]+ min) left|time left unknown) *' drawn.txt
    check "while the slow file is read, three of four are done" grep -q '^wbmptool: 3 of 4 files, ' drawn.txt
    # A batch done within the second shows nothing on the terminal.
    on_terminal 200 frompbm -j 2 -o tty in/p2.pbm in/p3.pbm
    check "a short batch shows no line" [ "$(tr -d '\r' <tty.txt)" = rc=0 ]
  else
    row="what a drawing says"
    skip_row "no pseudo-terminal here (script(1), natively)" || true
  fi
}
