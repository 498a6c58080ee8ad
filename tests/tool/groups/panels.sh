# Sourced by tool_test.sh: the panels group.
# fromimage --panel against netpbm: every panel's stored size from a
# landscape and a portrait picture, the turn of the portrait-scanned panels
# checked with pamflip on a picture with one black corner, the padding of
# the 250x122 panel white, the fit and its override, the panels table and
# the usage errors.

# name|kind|seen|stored|rotation|layout|stored from 60x30|stored from 30x60
PANELS='oled-128x64|oled|128x64|128x64|0|pages|128 64|128 64
epaper-200x200|epaper|200x200|200x200|0|rows-msb|200 200|200 200
epaper-250x122|epaper|250x122|128x250|270|rows-msb|128 250|128 250
epaper-296x128|epaper|296x128|128x296|270|rows-msb|128 296|128 296
epaper-400x300|epaper|400x300|400x300|0|rows-msb|400 300|400 300
epaper-640x384|epaper|640x384|640x384|0|rows-msb|640 384|640 384
epaper-800x480|epaper|800x480|800x480|0|rows-msb|800 480|800 480
thermal-384|thermal|384x-|384x-|0|rows-msb|384 192|384 768'

# The width and height of a WBMP, as netpbm reads them.
size_of() { wbmptopbm "$1" | pnmtopnm -plain | sed -n 2p; }

group_panels() {
  # A grey ramp each way, so that the panels' pictures are dithered.
  pgmramp -lr 60 30 >landscape.pgm
  pgmramp -tb 30 60 >portrait.pgm

  # The table as panels lists it: a header, then a panel a line.
  run panels
  tr -d '\r' <out.txt | awk '{ $1 = $1; print }' >listed.txt
  { echo 'name kind size stored rotation layout'
    echo "$PANELS" | cut -d'|' -f1-6 | tr '|' ' '; } >expected.txt
  check "panels lists every panel, in columns under a header" cmp -s listed.txt expected.txt
  [ "$status" -eq 0 ] || fail "panels: exit status $status"

  # Every panel's stored size, from either orientation.
  while IFS='|' read -r panel kind seen stored rotation layout landscape portrait; do
    for shape in landscape portrait; do
      want=$landscape
      [ $shape = portrait ] && want=$portrait
      run fromimage --panel "$panel" $shape.pgm $shape.wbmp
      got=$(size_of $shape.wbmp 2>/dev/null)
      if [ "$status" -ne 0 ] || [ "$got" != "$want" ]; then
        fail "$panel from $shape: status $status, size '$got', expected '$want': $(cat err.txt)"
      else
        pass
      fi
    done
  done <<ROWS
$PANELS
ROWS

  # The fit is contain, as --size gives it, unless --fit says otherwise.
  for fit in '' '--fit cover' '--fit fill'; do
    # shellcheck disable=SC2086
    tool fromimage --size 200x200 $fit landscape.pgm sized.wbmp 2>/dev/null
    # shellcheck disable=SC2086
    run fromimage --panel epaper-200x200 $fit landscape.pgm panel.wbmp
    check "--panel epaper-200x200 ${fit:-with no --fit} fits as --size 200x200 does" cmp -s sized.wbmp panel.wbmp
  done

  # One black corner, top left as seen, on a picture of the panel's seen
  # size: the stored picture is the seen one that --size gives, turned as
  # pamflip turns it, the padding after it white; the corner ends where the
  # turn puts it (bottom left for 270 degrees clockwise).
  # panel|seen width|seen height|pamflip's turn|the corner's stored column and row
  while IFS='|' read -r panel width height turn corner; do
    pbmmake -white "$width" "$height" >white.pbm
    pbmmake -black 20 10 >black.pbm
    pnmpaste black.pbm 0 0 white.pbm >corner.pbm
    tool fromimage --size "${width}x$height" corner.pbm seen.wbmp 2>/dev/null
    wbmptopbm seen.wbmp | pamflip $turn >turned.pbm
    run fromimage --panel "$panel" corner.pbm stored.wbmp
    wbmptopbm stored.wbmp >stored.pbm
    read -r turnedWidth turnedHeight <<SIZE
$(pnmtopnm -plain turned.pbm | sed -n 2p)
SIZE
    read -r storedWidth storedHeight <<SIZE
$(pnmtopnm -plain stored.pbm | sed -n 2p)
SIZE
    pamcut -left 0 -top 0 -width "$turnedWidth" -height "$turnedHeight" stored.pbm >visible.pbm
    check "$panel: the stored picture is the seen one turned $turn" cmp -s visible.pbm turned.pbm
    pixel=$(pamcut -left "${corner% *}" -top "${corner#* }" -width 1 -height 1 stored.pbm | pnmtopnm -plain | sed -n 3p)
    check "$panel: the black corner is stored at $corner" [ "$pixel" = 1 ]
    if [ "$storedWidth" -gt "$turnedWidth" ]; then
      pamcut -left "$turnedWidth" stored.pbm >padding.pbm
      pbmmake -white $((storedWidth - turnedWidth)) "$storedHeight" >blank.pbm
      check "$panel: the stored columns past the picture are white" cmp -s padding.pbm blank.pbm
    fi
  done <<ROWS
epaper-250x122|250|122|-ccw|0 249
epaper-296x128|296|128|-ccw|0 295
oled-128x64|128|64|-null|0 0
ROWS

  # All black: the padding stays white where the dithering has nothing
  # light to spread.
  pbmmake -black 250 122 >black.pbm
  run fromimage --panel epaper-250x122 black.pbm black.wbmp
  wbmptopbm black.wbmp | pamcut -left 0 -width 122 >inked.pbm
  pbmmake -black 122 250 >allblack.pbm
  check "epaper-250x122 all black: the 122 visible columns black" cmp -s inked.pbm allblack.pbm
  wbmptopbm black.wbmp | pamcut -left 122 >padding.pbm
  pbmmake -white 6 250 >blank.pbm
  check "epaper-250x122 all black: the 6 padding columns white" cmp -s padding.pbm blank.pbm

  # A batch stores every picture as the panel does.
  mkdir -p batch
  run fromimage --panel epaper-250x122 -o batch landscape.pgm portrait.pgm
  check "a batch with --panel stores each picture turned" [ "$status" -eq 0 ]
  check "a batch's landscape picture as the panel stores it" [ "$(size_of batch/landscape.wbmp)" = "128 250" ]
  check "a batch's portrait picture as the panel stores it" [ "$(size_of batch/portrait.wbmp)" = "128 250" ]

  # Usage errors: exit 2, nothing written.
  expect_failure "an unknown panel lists the names" 2 \
    "--panel takes oled-128x64, epaper-200x200, epaper-250x122, epaper-296x128, epaper-400x300, epaper-640x384, epaper-800x480 or thermal-384, not 'epaper-999x1'" \
    none.wbmp fromimage --panel epaper-999x1 landscape.pgm none.wbmp
  expect_failure "--panel with --size" 2 "--panel epaper-200x200 sets the size; it takes no --size" none.wbmp \
    fromimage --size 10x10 --panel epaper-200x200 landscape.pgm none.wbmp
  expect_failure "--panel with no name" 2 "--panel needs a panel's name" none.wbmp fromimage landscape.pgm --panel
  expect_failure "--panel is fromimage's" 2 "unknown option '--panel'" none.pbm \
    topbm --panel oled-128x64 landscape.wbmp none.pbm
  expect_failure "panels takes no files" 2 "panels takes no files" none.txt panels none.txt
}
