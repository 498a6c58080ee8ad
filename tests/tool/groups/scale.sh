# Sourced by tool_test.sh: the scale group.

# docs/scale.md's GNU parallel recipe, run here with the ':' login (this
# machine): its outputs byte for byte those of one batch, its job log's
# exit statuses the files that failed.
group_scale() {
  if ! command -v parallel >/dev/null 2>&1 || ! parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
    row="the GNU parallel recipe"
    skip_row "GNU parallel is not installed (scripts/setup.sh installs it)"
    echo "tool scale: skipped"
    exit 77
  fi
  mkdir in batch
  # A few dozen files of many sizes, odd widths among them, and one that is
  # no picture.
  for i in $(seq 1 35); do pbmnoise $((i * 13 % 97 + 1)) $((i * 7 % 41 + 1)) -randomseed=$i >in/n$i.pbm; done
  printf 'not an image at all\n' >in/bad.pbm
  run frompbm -j 4 -o batch in/*.pbm
  check "the batch fails for the one bad file" [ "$status" -eq 1 ]

  # The recipe as docs/scale.md gives it, with the tool's own path.
  find in -name '*.pbm' | parallel --sshlogin : --transferfile {} --return {/.}.wbmp --cleanup \
    --joblog jobs.log --retries 2 "'$TOOL'" frompbm {} {/.}.wbmp >parallel.out 2>parallel.err
  status=$?
  check "parallel's status counts the failed jobs: 1" [ "$status" -eq 1 ]
  check "the bad file's reason is on parallel's standard error" \
    grep -q "in/bad.pbm: cannot read it as PBM: not a PBM image" parallel.err
  # The job log: Exitval is its 7th column, the command its 9th.
  awk -F '\t' 'NR > 1 { print $7 " " $NF }' jobs.log | sort >statuses.txt
  check "the job log has a row for each file" [ "$(wc -l <statuses.txt)" -eq 36 ]
  check "exit status 1 only for the bad file" \
    [ "$(grep -v '^0 ' statuses.txt)" = "1 '$TOOL' frompbm in/bad.pbm bad.wbmp" ]
  same=yes
  for file in batch/*.wbmp; do cmp -s "$file" "${file#batch/}" || same="no: $file"; done
  check "every output of the recipe is the batch's, byte for byte ($same)" [ "$same" = yes ]
  check "as many outputs as the batch's" [ "$(ls ./*.wbmp | wc -l)" -eq 35 ]
  check "no output for the bad file" [ ! -e bad.wbmp ]
  check "the inputs are kept (cleanup is for the remote copies)" [ "$(ls in | wc -l)" -eq 36 ]
  check "no scratch file is left" no_scratch_left
}
