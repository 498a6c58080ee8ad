# Sourced by tool_test.sh: the tone group.

# The tone controls end to end: each one's value forms, its bad values
# refused as usage errors, and its effect measured with netpbm.
white_thousandths() {
  pamsumm -mean -brief "$1" | awk '{ printf "%d", $1 * 1000 + 0.5 }'
}

# share WBMP LEFT TOP WIDTH HEIGHT: a region's white share, in thousandths.
region_white() {
  wbmptopbm "$1" | pamcut -left "$2" -top "$3" -width "$4" -height "$5" >region.pbm
  white_thousandths region.pbm
}

group_tone() {
  # A dull picture of three greys (two would convert exactly): sRGB 80 on
  # the left, 125 in the middle, 170 on the right (0.08, 0.21 and 0.40
  # white in linear light).
  pgmmake 0.3137 40 40 >left.pgm
  pgmmake 0.4902 40 40 >middle.pgm
  pgmmake 0.6667 40 40 >right.pgm
  pnmcat -lr left.pgm middle.pgm right.pgm | pnmtopng >dull.png
  pgmramp -lr 256 32 | pnmtopng >ramp.png
  printf 'precious' >kept.wbmp

  # name|arguments (on ramp.png)|'same' or 'differs' from the plain conversion
  tool fromimage ramp.png plain.wbmp
  while IFS='|' read -r name args same; do
    # shellcheck disable=SC2086
    run fromimage $args ramp.png out.wbmp
    if [ "$status" -ne 0 ]; then
      echo "$name: status $status, $(cat err.txt)"
    elif cmp -s out.wbmp plain.wbmp; then
      [ "$same" = same ] || echo "$name: no change"
    else
      [ "$same" = differs ] || echo "$name: changed the picture"
    fi
  done >table.txt <<TABLE
neutral gamma|--gamma 1|same
neutral gamma to two places|--gamma 1.00|same
neutral brightness, contrast, shadows and sharpening|--brightness 0 --contrast 0% --shadows 0 --sharpen 0|same
no levels|--levels none|same
gamma|--gamma 1.8|differs
gamma with no whole part|--gamma .8|differs
brightness with a sign|--brightness +20%|differs
darker|--brightness -20|differs
contrast|--contrast 30|differs
shadows|--shadows 25|differs
sharpen|--sharpen 150|differs
levels auto|--levels auto|differs
TABLE
  check "tone controls: neutral values change nothing, others something" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2

  # Levels auto stretches the dull picture to black and white.
  run fromimage dull.png plain.wbmp
  check "the dull picture's left is 8 % white" [ "$(region_white plain.wbmp 0 0 40 40)" -le 110 ]
  run fromimage --levels auto dull.png stretched.wbmp
  check "levels auto: its darker side black" [ "$(region_white stretched.wbmp 0 0 40 40)" -le 10 ]
  check "levels auto: its lighter side white" [ "$(region_white stretched.wbmp 80 0 40 40)" -ge 990 ]
  # Gamma above 1 lightens, contrast darkens the dark side, the shadows lift it.
  run fromimage --gamma 2 dull.png out.wbmp
  check "gamma 2 lightens the dark side" [ "$(region_white out.wbmp 0 0 40 40)" -ge 150 ]
  run fromimage --contrast 50 dull.png out.wbmp
  check "contrast 50 darkens the dark side" [ "$(region_white out.wbmp 0 0 40 40)" -le 60 ]
  run fromimage --shadows 50 dull.png out.wbmp
  check "shadows 50 lifts the dark side" [ "$(region_white out.wbmp 0 0 40 40)" -ge 150 ]
  # Black and white stay pure under every control.
  # A ramp between a white margin and a black band, enlarged.
  pgmmake 1 120 10 >margin.pgm
  pgmmake 0 120 10 >band.pgm
  pgmramp -lr 120 20 | pnmcat -tb margin.pgm - band.pgm | pnmtopng >ends.png
  for controls in "--gamma 3 --brightness 80 --contrast -80 --shadows 100 --sharpen 400" \
    "--gamma 0.1 --brightness -100 --contrast 100 --sharpen 500" "--levels auto --sharpen 300"; do
    # shellcheck disable=SC2086
    run fromimage --size 240x80 $controls ends.png ends.wbmp
    check "$controls: the white margin stays white" [ "$(region_white ends.wbmp 0 0 240 18)" -eq 1000 ]
    check "$controls: the black band stays black" [ "$(region_white ends.wbmp 0 62 240 18)" -eq 0 ]
  done

  # Bad values: usage errors, nothing written.
  while IFS='|' read -r name args pattern; do
    # shellcheck disable=SC2086
    expect_failure "$name" 2 "$pattern" kept.wbmp fromimage $args ramp.png kept.wbmp
  done <<TABLE
a gamma of 0|--gamma 0|--gamma takes a number from 0.1 to 10 with at most two decimals
a gamma above 10|--gamma 10.5|--gamma takes a number from 0.1 to 10 .*not '10.5'
a gamma of three decimals|--gamma 1.234|--gamma takes a number
a gamma that is no number|--gamma bright|--gamma takes a number
a bare point|--gamma .|--gamma takes a number
a brightness above 100|--brightness 101|--brightness takes a whole percentage from -100 to 100, not '101'
a brightness below -100|--brightness -101%|--brightness takes a whole percentage from -100 to 100
a fractional contrast|--contrast 2.5|--contrast takes a whole percentage from -100 to 100
negative shadows|--shadows -5|--shadows takes a whole percentage from 0 to 100, not '-5'
a sharpening above 500|--sharpen 501|--sharpen takes a whole percentage from 0 to 500
levels by another name|--levels stretch|--levels takes none or auto, not 'stretch'
TABLE
  expect_failure "a control with no value" 2 "--contrast needs a value" kept.wbmp fromimage ramp.png kept.wbmp --contrast
  check "refused controls leave no scratch files" no_scratch_left
}
