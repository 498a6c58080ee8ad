# Sourced by tool_test.sh: the planes group.
# fromimage --palette bwr and grey4 against netpbm: a drawing in the inks
# gives exact planes in every dither and input format, no pixel is inked in
# both of bwr's planes, a picture's colour is kept once blurred, a panel's
# planes are turned alike, -o DIR names both planes, and bad use is refused
# with neither plane written.

# plain PBM: one pixel a line, 1 for black, so that awk compares planes.
pixels() { wbmptopbm "$1" | pnmtopnm -plain | tail -n +3 | tr -d ' \n' | fold -w 1; }

# Pixels inked in both planes.
inked_twice() {
  pixels "$1" >first.txt
  pixels "$2" >second.txt
  paste -d '' first.txt second.txt | grep -c '^11$'
}

# block_error SOURCE.ppm BLACK.wbmp RED.wbmp: the root mean square, over
# 8 x 8 blocks and the three components, of the difference in linear light
# between the source's mean and the inks' (black, white, red), in
# thousandths: the error once both are blurred.
block_error() {
  pnmtopnm -plain "$1" | tr -s ' \n' '\n\n' | grep . >source.txt
  pixels "$2" >black.txt
  pixels "$3" >red.txt
  awk '
    function linear(v) { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ^ 2.4 }
    FILENAME == ARGV[1] { s[n++] = $1; next }
    FILENAME == ARGV[2] { b[nb++] = $1; next }
    { r[nr++] = $1 }
    END {
      w = s[1]; h = s[2]
      for (i = 0; i < w * h; i++) {
        x = int((i % w) / 8); y = int(int(i / w) / 8)
        for (c = 0; c < 3; c++) {
          want[x, y, c] += linear(s[4 + 3 * i + c])
          got[x, y, c] += b[i] ? 0 : r[i] ? (c == 0) : 1
        }
      }
      for (y = 0; y < int(h / 8); y++)
        for (x = 0; x < int(w / 8); x++)
          for (c = 0; c < 3; c++) { d = (want[x, y, c] - got[x, y, c]) / 64; sum += d * d; count++ }
      printf "%d\n", sqrt(sum / count) * 1000 + 0.5
    }' source.txt black.txt red.txt
}

group_planes() {
  # A drawing in the three inks, 13 x 7: a black bar down the left, a red
  # block at the right with a black dot in it, above its middle, so that
  # every turn and flip changes it; its planes drawn apart.
  ppmmake white 13 7 >white.ppm
  ppmmake black 2 7 >bar.ppm
  ppmmake red 6 5 >block.ppm
  ppmmake black 1 1 >dot.ppm
  pnmpaste bar.ppm 0 0 white.ppm | pnmpaste block.ppm 7 1 | pnmpaste dot.ppm 10 2 >logo.ppm
  pnmtopng logo.ppm >logo.png
  pbmmake -black 2 7 >bar.pbm
  pbmmake -black 1 1 >dot.pbm
  pbmmake -black 6 5 >block.pbm
  pbmmake -white 1 1 >hole.pbm
  pbmmake -white 13 7 | pnmpaste bar.pbm 0 0 | pnmpaste dot.pbm 10 2 >black-want.pbm
  pbmmake -white 13 7 | pnmpaste block.pbm 7 1 | pnmpaste hole.pbm 10 2 >red-want.pbm

  for input in logo.ppm logo.png; do
    for dither in '' '--dither floyd' '--dither none'; do
      # shellcheck disable=SC2086
      run fromimage --palette bwr $dither $input black.wbmp red.wbmp
      wbmptopbm black.wbmp >black.pbm 2>/dev/null
      wbmptopbm red.wbmp >red.pbm 2>/dev/null
      check "$input ${dither:-by default}: exit status 0" [ "$status" -eq 0 ]
      check "$input ${dither:-by default}: the black plane is the black pixels" cmp -s black.pbm black-want.pbm
      check "$input ${dither:-by default}: the red plane is the red pixels" cmp -s red.pbm red-want.pbm
    done
  done
  tool fromimage --palette bwr - piped-black.wbmp piped-red.wbmp <logo.png 2>/dev/null
  check "standard input gives the same black plane" cmp -s piped-black.wbmp black.wbmp
  check "standard input gives the same red plane" cmp -s piped-red.wbmp red.wbmp

  # A picture of mixes of the inks (red above white, black below grey),
  # shading slowly: no pixel inked twice, and its colour kept.
  pamgradient rgb:ff/00/00 rgb:ff/ff/ff rgb:00/00/00 rgb:80/80/80 96 64 | pamtopnm >mixes.ppm
  pamgradient rgb:00/ff/00 rgb:ff/00/ff rgb:00/00/ff rgb:ff/ff/00 61 47 | pamtopnm >colours.ppm
  for picture in mixes colours; do
    for options in '' '--dither none' '--size 40x30' '--size 150x40 --fit cover'; do
      # shellcheck disable=SC2086
      tool fromimage --palette bwr $options $picture.ppm black.wbmp red.wbmp 2>/dev/null
      check "$picture ${options:-as it is}: no pixel inked in both planes" [ "$(inked_twice black.wbmp red.wbmp)" -eq 0 ]
    done
  done
  tool fromimage --palette bwr mixes.ppm black.wbmp red.wbmp 2>/dev/null
  error=$(block_error mixes.ppm black.wbmp red.wbmp)
  check "mixes of the inks keep their colour once blurred: error $error/1000" [ "$error" -le 25 ]
  tool fromimage --palette bwr --dither none mixes.ppm black.wbmp red.wbmp 2>/dev/null
  nearest=$(block_error mixes.ppm black.wbmp red.wbmp)
  check "each pixel's nearest ink alone loses them: error $nearest/1000" [ "$nearest" -ge 100 ]

  # Four greys: stripes of the grey inks give each level's bits.
  for grey in 0 85 170 255; do pgmmake "$(echo "$grey" | awk '{ print $1 / 255 }')" 3 5 >"grey$grey.pgm"; done
  pnmcat -lr grey0.pgm grey85.pgm grey170.pgm grey255.pgm >greys.pgm
  run fromimage --palette grey4 greys.pgm high.wbmp low.wbmp
  check "grey4: the high plane is the two darker greys" [ "$(pixels high.wbmp | tr -d '\n' | cut -c1-12)" = 111111000000 ]
  check "grey4: the low plane is black and the light grey" [ "$(pixels low.wbmp | tr -d '\n' | cut -c1-12)" = 111000111000 ]

  # Turned planes: each plane the drawing's, turned as pamflip turns it, by
  # --rotate and --flip, by a JPEG's EXIF orientation (6: a phone photo),
  # and by both, in either dither.
  for orientation in 3 6 8; do exif_jpeg $orientation logo.ppm >exif$orientation.jpg; done
  while IFS='|' read -r options input flips; do
    for plane in black red; do
      cp $plane-want.pbm $plane-turned.pbm
      for flip in $flips; do pamflip "$flip" $plane-turned.pbm >flipped.pbm && mv flipped.pbm $plane-turned.pbm; done
    done
    # shellcheck disable=SC2086
    run fromimage --palette bwr $options $input black.wbmp red.wbmp
    if [ "$status" -ne 0 ] || ! wbmptopbm black.wbmp | cmp -s - black-turned.pbm ||
      ! wbmptopbm red.wbmp | cmp -s - red-turned.pbm; then
      fail "$input ${options:-as its file says}: both planes turned $flips, status $status, $(cat err.txt)"
    else
      pass
    fi
  done <<CASES
--rotate 90|logo.png|-cw
--rotate 180|logo.png|-r180
--dither none --rotate 270|logo.png|-ccw
--flip h|logo.png|-lr
--flip v|logo.png|-tb
--rotate 90 --flip h|logo.png|-cw -lr
|exif6.jpg|-cw
--dither none|exif6.jpg|-cw
|exif3.jpg|-r180
|exif8.jpg|-ccw
--orientation keep|exif6.jpg|
--rotate 270|exif6.jpg|
--flip v|exif6.jpg|-cw -tb
CASES
  # A black-and-white picture's black plane is the one-plane path's, turned
  # alike.
  exif_jpeg 6 black-want.pbm >black6.jpg
  tool fromimage --dither none black6.jpg one.wbmp 2>/dev/null
  tool fromimage --palette bwr --dither none black6.jpg black.wbmp red.wbmp 2>/dev/null
  check "EXIF 6: the black plane as the one-plane picture" cmp -s one.wbmp black.wbmp
  # The box is the shown picture's: a quarter turn's planes are those of
  # the box transposed, turned. Four greys are turned alike.
  tool fromimage --palette bwr --size 60x30 --fit cover mixes.ppm seen-black.wbmp seen-red.wbmp 2>/dev/null
  run fromimage --palette bwr --size 30x60 --fit cover --rotate 90 mixes.ppm black.wbmp red.wbmp
  for plane in black red; do
    wbmptopbm seen-$plane.wbmp | pamflip -cw >turned.pbm
    check "--size 30x60 --rotate 90: the $plane plane is that of 60x30, turned" sh -c \
      "wbmptopbm $plane.wbmp | cmp -s - turned.pbm"
  done
  tool fromimage --palette grey4 greys.pgm high.wbmp low.wbmp 2>/dev/null
  run fromimage --palette grey4 --rotate 270 greys.pgm turned-high.wbmp turned-low.wbmp
  for plane in high low; do
    wbmptopbm $plane.wbmp | pamflip -ccw >turned.pbm
    check "grey4 --rotate 270: the $plane plane turned" sh -c "wbmptopbm turned-$plane.wbmp | cmp -s - turned.pbm"
  done

  # A panel's planes are stored alike: each the plane --size gives, turned,
  # that of a phone photo (EXIF 6) shown upright first.
  for input in mixes.ppm exif6.jpg; do
    tool fromimage --palette bwr --size 296x128 $input seen-black.wbmp seen-red.wbmp 2>/dev/null
    run fromimage --palette bwr --panel epaper-296x128 $input stored-black.wbmp stored-red.wbmp
    for plane in black red; do
      wbmptopbm seen-$plane.wbmp | pamflip -ccw >turned.pbm
      wbmptopbm stored-$plane.wbmp >stored.pbm
      check "--panel epaper-296x128 of $input: the $plane plane is the seen one turned" cmp -s turned.pbm stored.pbm
    done
  done

  # -o DIR: DIR/NAME.black.wbmp and DIR/NAME.red.wbmp, as the single form
  # writes them, with any -j.
  cp mixes.ppm second.ppm
  for jobs in 1 2; do
    rm -rf planes
    mkdir planes
    run fromimage --palette bwr -o planes -j $jobs logo.png second.ppm
    check "-o DIR -j $jobs: exit status 0" [ "$status" -eq 0 ]
    check "-o DIR -j $jobs: four planes, named by their ink" [ "$(ls planes | tr '\n' ' ')" = \
      "logo.black.wbmp logo.red.wbmp second.black.wbmp second.red.wbmp " ]
    tool fromimage --palette bwr second.ppm black.wbmp red.wbmp 2>/dev/null
    check "-o DIR -j $jobs: the black plane as the single form's" cmp -s planes/second.black.wbmp black.wbmp
    check "-o DIR -j $jobs: the red plane as the single form's" cmp -s planes/second.red.wbmp red.wbmp
  done
  run fromimage --palette grey4 -o planes logo.png
  check "-o DIR with grey4: NAME.high.wbmp and NAME.low.wbmp" test -f planes/logo.high.wbmp -a -f planes/logo.low.wbmp

  # Bad use: exit 2 and neither plane written.
  rm -f black.wbmp red.wbmp
  while IFS='|' read -r pattern options; do
    # shellcheck disable=SC2086
    expect_failure "$options" 2 "$pattern" black.wbmp fromimage $options
    check "$options: no red plane" [ ! -e red.wbmp ]
  done <<CASES
would ink a pixel in both planes|--palette bwr --invert logo.png black.wbmp red.wbmp
--show shows one plane|--palette bwr --show logo.png black.wbmp red.wbmp
--threshold is the cut of one plane|--palette bwr --threshold 40 logo.png black.wbmp red.wbmp
dithers by floyd or none, not bayer|--palette bwr --dither bayer logo.png black.wbmp red.wbmp
dithers by floyd or none, not atkinson|--palette bwr --dither atkinson logo.png black.wbmp red.wbmp
needs IN and two outputs, the black plane's and the red plane's|--palette bwr logo.png black.wbmp
needs IN and two outputs|--palette bwr logo.png black.wbmp red.wbmp extra.wbmp
standard output takes neither|--palette bwr logo.png black.wbmp -
cannot both be written to|--palette bwr logo.png black.wbmp black.wbmp
--palette takes bw, bwr or grey4, not 'rgb'|--palette rgb logo.png black.wbmp red.wbmp
CASES

  # A failure: exit 1, and neither plane written, a first plane that would
  # be new nor one that exists. The second's folder is missing, or the
  # second is a folder, or the input is no picture.
  echo precious >black.wbmp
  echo 'not a picture' >bad.png
  while IFS='|' read -r pattern in second; do
    expect_failure "$in to black.wbmp and $second" 1 "$pattern" black.wbmp fromimage --palette bwr "$in" black.wbmp "$second"
    expect_failure "$in to new.wbmp and $second" 1 "$pattern" new.wbmp fromimage --palette bwr "$in" new.wbmp "$second"
  done <<CASES
cannot|logo.png|missing/red.wbmp
cannot|logo.png|planes
cannot read it|bad.png|red.wbmp
CASES
  check "no red plane from a failure" [ ! -e red.wbmp ]
  if native; then
    ln -s black.wbmp link.wbmp
    expect_failure "a second plane that is the first through a link" 1 "the other plane's output" black.wbmp \
      fromimage --palette bwr logo.png black.wbmp link.wbmp
  else
    expect_failure "a second plane that is the first by another case" 1 "the other plane's output" black.wbmp \
      fromimage --palette bwr logo.png black.wbmp BLACK.wbmp
  fi
  check "no scratch file left behind" no_scratch_left
}
