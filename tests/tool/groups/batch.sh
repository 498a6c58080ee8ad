# Sourced by tool_test.sh: the batch group.

# Many files in one run: each output as the single-file form writes it,
# named after its input; a bad file is reported and the rest converted.
group_batch() {
  chmod 755 .
  mkdir in out single
  for i in 1 2 3 4; do pbmnoise $((20 + i * 7)) $((9 + i)) -randomseed=$i >in/p$i.pbm; done
  printf 'not an image at all\n' >in/bad.pbm
  for i in 1 2 3 4; do tool frompbm in/p$i.pbm single/p$i.wbmp; done

  run frompbm -o out in/p1.pbm in/p2.pbm in/bad.pbm in/p3.pbm in/p4.pbm
  check "frompbm -o: a bad file makes the run fail" [ "$status" -eq 1 ]
  check "frompbm -o: the bad file is named, once" [ "$(grep -c "in/bad.pbm: cannot read it as PBM: not a PBM image" err.txt)" -eq 1 ]
  check "frompbm -o: no other message" [ "$(wc -l <err.txt)" -eq 1 ]
  same=yes
  for i in 1 2 3 4; do cmp -s out/p$i.wbmp single/p$i.wbmp || same="no: p$i"; done
  check "frompbm -o: the files before and after the bad one as the single-file form writes them ($same)" [ "$same" = yes ]
  check "frompbm -o: no output for the bad file" [ ! -e out/bad.wbmp ]
  check "frompbm -o: only the outputs in the folder" [ "$(ls -A out | wc -l)" -eq 4 ]

  mkdir back
  run topbm -o back/ out/p1.wbmp out/p2.wbmp out/p3.wbmp out/p4.wbmp
  check "topbm -o: all good, exit 0" [ "$status" -eq 0 ]
  check "topbm -o: all good, no message" [ ! -s err.txt ]
  same=yes
  for i in 1 2 3 4; do tool topbm out/p$i.wbmp single/p$i.pbm; cmp -s back/p$i.pbm single/p$i.pbm || same="no: p$i"; done
  check "topbm -o: each PBM as the single-file form writes it ($same)" [ "$same" = yes ]
  check "topbm -o: the PBMs are the pictures" cmp -s back/p3.pbm in/p3.pbm

  # How outputs are named: the input's ending replaced, any other kept.
  mkdir named
  cp out/p1.wbmp in/x.wbmp
  cp out/p1.wbmp in/UPPER.WBMP
  cp out/p1.wbmp in/two.dots.wbmp
  cp out/p1.wbmp in/raw.bin
  cp out/p1.wbmp "in/$(printf 'caf\303\251').wbmp"
  run topbm -o named in/x.wbmp in/UPPER.WBMP in/two.dots.wbmp in/raw.bin "in/$(printf 'caf\303\251').wbmp"
  table="x.pbm
UPPER.pbm
two.dots.pbm
raw.bin.pbm
$(printf 'caf\303\251').pbm"
  echo "$table" | while read -r file; do cmp -s "named/$file" single/p1.pbm || echo "$file"; done >table.txt
  check "topbm -o with several endings exits 0" [ "$status" -eq 0 ]
  check "topbm -o names each output after its input" [ ! -s table.txt ]
  [ -s table.txt ] && { echo "missing or wrong:"; cat table.txt; ls named; } >&2

  # Refused before anything is converted: the folder stays empty.
  mkdir a b refused
  cp out/p1.wbmp a/same.wbmp
  cp out/p2.wbmp b/same.wbmp
  cp out/p2.wbmp b/same
  printf 'a file' >plain.txt
  while IFS='|' read -r name want pattern args; do
    # shellcheck disable=SC2086
    run $args
    if [ "$status" -ne "$want" ] || ! grep -q -- "$pattern" err.txt || [ -n "$(ls -A refused)" ]; then
      echo "$name: status $status, $(cat err.txt)"
    fi
  done >table.txt <<EOF
two inputs of one base name|2|a/same.wbmp and b/same.wbmp would both be written to refused/same.pbm; nothing was converted|topbm -o refused a/same.wbmp b/same.wbmp
an input with and one without the ending|2|b/same and a/same.wbmp would both be written to refused/same.pbm|topbm -o refused b/same a/same.wbmp
one input twice|2|would both be written to refused/p1.wbmp|frompbm -o refused in/p1.pbm in/p1.pbm
standard input|2|standard input has no name|topbm -o refused -
no files|2|topbm -o needs at least one file|topbm -o refused
no directory after -o|2|-o needs a directory|topbm -o
a folder that does not exist|1|nowhere: cannot write into it: no such directory; nothing was converted|topbm -o nowhere a/same.wbmp
a file as the folder|1|plain.txt: cannot write into it: not a directory|topbm -o plain.txt a/same.wbmp
EOF
  check "batch runs refused before any conversion" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2
  check "nothing appears in a folder that did not exist" [ ! -e nowhere ]

  # Case: distinct outputs where names keep case, one output on Windows.
  cp out/p1.wbmp a/Case.wbmp
  cp out/p2.wbmp a/case.wbmp
  run topbm -o refused a/Case.wbmp a/case.wbmp
  if native; then
    check "names differing in case are two outputs" [ "$status" -eq 0 ]
    check "names differing in case: each its own picture" cmp -s refused/case.pbm single/p2.pbm
  else
    check "names differing in case are one output on Windows" [ "$status" -eq 2 ]
    check "names differing in case: nothing converted on Windows" [ -z "$(ls -A refused)" ]
  fi

  if bits_count && native; then
    mkdir locked
    chmod 555 locked
    unprivileged expect_failure "a folder not writable for the user" 1 \
      "locked: cannot write into it: the directory is not writable for you; nothing was converted" locked/p1.wbmp \
      frompbm -o locked in/p1.pbm
    chmod 755 locked
  fi
  # The single-file form's safety for each output: an existing one keeps
  # its mode, a read-only one is refused and the others still written.
  if native; then
    chmod 640 back/p1.pbm
    : >back/p3.pbm
    run topbm -o back out/p1.wbmp out/p3.wbmp
    check "topbm -o over existing outputs exits 0" [ "$status" -eq 0 ]
    check "topbm -o keeps a replaced output's mode" [ "$(stat -c %a back/p1.pbm)" = 640 ]
    check "topbm -o: a replaced output holds the new picture" cmp -s back/p1.pbm single/p1.pbm
  fi
  if bits_count && native; then
    mkdir ro
    chmod 777 ro
    printf precious >ro/p2.pbm
    chmod 444 ro/p2.pbm
    unprivileged run topbm -o ro out/p2.wbmp out/p3.wbmp
    check "topbm -o: a read-only output fails the run" [ "$status" -eq 1 ]
    check "topbm -o: the read-only output is named" grep -q "ro/p2.pbm: cannot write: .*read-only" err.txt
    check "topbm -o: the read-only output is left as it was" [ "$(cat ro/p2.pbm)" = precious ]
    check "topbm -o: the output after a refused one is written" cmp -s ro/p3.pbm single/p3.pbm
  fi
  check "batch runs leave no scratch files" no_scratch_left
}
