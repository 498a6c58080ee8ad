# Sourced by tool_test.sh: the pictures group.

# Pictures in and out: every row's expected pixels come from netpbm or
# from the picture's own two colours, never from the tool.
# share PBM: the white share of a PBM's pixels, in thousandths.
white_share() {
  pamsumm -mean -brief "$1" | awk '{ printf "%d", $1 * 1000 + 0.5 }'
}

# said PATTERN: standard error (err.txt) has a line matching PATTERN, its
# line ends as Unix or Windows writes them.
said() {
  tr -d '\r' <err.txt | grep -q "$1"
}

group_pictures() {
  # Two colours, neither black nor white: darker to black, exactly.
  pbmtext -builtin fixed 'Two colours' | pnmpad -left 3 -right 4 -top 2 -bottom 3 >text.pbm
  ppmchange -closeness 0 black rgb:20/30/60 white rgb:f0/e8/c0 <text.pbm 2>/dev/null >two.ppm ||
    pnmtopnm <text.pbm | ppmchange black rgb:20/30/60 white rgb:f0/e8/c0 >two.ppm
  pnmtopng two.ppm >two.png
  pnmtopng text.pbm >text.png
  pnminvert text.pbm >inverted.pbm
  # A ramp as 8-bit and 16-bit PNG and as PGM: one picture, three files.
  pgmramp -lr 300 40 >ramp.pgm
  pnmtopng ramp.pgm >ramp.png
  pamdepth 65535 ramp.pgm | pnmtopng >ramp16.png
  pamdepth 65535 ramp.pgm >ramp16.pgm
  # Flat 50 % sRGB grey: a quarter of it white in linear light (0.214).
  pgmmake 0.5 200 200 >grey.pgm
  pnmtopng grey.pgm >grey.png
  pnmtojpeg -quality 100 grey.pgm >grey.jpg
  # Black ink, and the same under full transparency (a black alpha mask).
  pbmmake -black 40 30 >ink.pbm
  pnmtopng ink.pbm >ink.png
  pnmtopng -alpha=ink.pbm ink.pbm >transparent.png
  printf 'not a picture at all\n' >text.txt
  head -c 150 ramp.png >cut.png
  # A byte of the image data flipped: its checksum fails.
  size=$(wc -c <ramp.png)
  { head -c $((size - 30)) ramp.png; printf 'X'; tail -c 29 ramp.png; } >crc.png
  printf '\211\120\116\107\015\012\032\012\000\000\000\015\111\110\104\122\000\001\206\240\000\001\206\240\010\000\000\000\000\215\071\124\024' >huge.png
  printf 'precious' >kept.wbmp

  # The ramp's reference is the tool's own conversion of its 8-bit PNG.
  tool fromimage ramp.png ramp.wbmp
  wbmptopbm ramp.wbmp >ramp.pbm
  # name|arguments|the PBM whose pixels the output must have
  while IFS='|' read -r name args expected; do
    # shellcheck disable=SC2086
    run fromimage $args out.wbmp
    if [ "$status" -ne 0 ] || ! wbmptopbm out.wbmp | cmp -s - "$expected"; then
      echo "$name: status $status, $(cat err.txt)"
    fi
  done >table.txt <<EOF
a two-colour PNG converts exactly|text.png|text.pbm
its colours are found, not assumed|two.png|text.pbm
whatever the dithering|--dither atkinson two.png|text.pbm
whatever the ordered dithering|--dither bayer two.png|text.pbm
whatever the threshold|--dither none --threshold 95 two.png|text.pbm
a PBM in converts exactly|text.pbm|text.pbm
inverted|--invert two.png|inverted.pbm
a 16-bit PNG as its 8-bit twin|ramp16.png|ramp.pbm
a PGM as its PNG twin|ramp.pgm|ramp.pbm
a 16-bit PGM as its PNG twin|ramp16.pgm|ramp.pbm
EOF
  check "two-colour and twin pictures" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2

  # Tone: a flat grey's white share is its linear luminance (Atkinson's
  # spreads three quarters of each error and comes out darker by design).
  for dither in floyd bayer; do
    for input in grey.png grey.jpg; do
      run fromimage --dither "$dither" "$input" grey.wbmp
      wbmptopbm grey.wbmp >grey.pbm
      share=$(white_share grey.pbm)
      check "$dither on $input: white share $share/1000 is 50 % sRGB's linear 214" [ "$share" -ge 194 -a "$share" -le 234 ]
    done
  done
  run fromimage --dither none --threshold 50 grey.png grey.wbmp
  check "a cut at 50 % keeps 50 % grey white" [ "$(wbmptopbm grey.wbmp | white_share /dev/stdin)" -eq 1000 ]
  run fromimage --dither none --threshold 51 grey.png grey.wbmp
  check "a cut at 51 % makes it black" [ "$(wbmptopbm grey.wbmp | white_share /dev/stdin)" -eq 0 ]
  run fromimage transparent.png clear.wbmp
  check "transparency over white" [ "$(wbmptopbm clear.wbmp | white_share /dev/stdin)" -eq 1000 ]
  run fromimage --background black transparent.png clear.wbmp
  check "transparency over black" [ "$(wbmptopbm clear.wbmp | white_share /dev/stdin)" -eq 0 ]

  # -v: what was made of the picture, and where, on standard error.
  pgmnoise 64 48 -randomseed=1 >noise.pgm
  pamscale 4 text.pbm | pnmsmooth >smooth.pgm 2>/dev/null
  run fromimage -v two.png out.wbmp
  check "-v names an exact two-colour picture" said "^two.png: [0-9]* x [0-9]*, two colours: converted exactly, the darker black$"
  run fromimage -v noise.pgm out.wbmp
  check "-v names auto's photograph and where it is" said "^noise.pgm: 64 x 48, auto: photograph dithered with floyd in 100 % (x 0-63, y 0-47)$"
  run fromimage -v smooth.pgm out.wbmp
  check "-v names the text that auto cut" said "^smooth.pgm: [0-9]* x [0-9]*, auto: .*text and lines cut clean in [0-9]* % (x [0-9]*-[0-9]*, y [0-9]*-[0-9]*)"
  run fromimage -v --size 32x24 --dither bayer noise.pgm out.wbmp
  check "-v names an explicit dithering and the new size" said "^noise.pgm: 64 x 48 to 32 x 24, dithered with bayer throughout$"
  pnmtopng -gamma 1.0 noise.pgm >linear.png 2>/dev/null
  run fromimage -v linear.png out.wbmp
  check "-v names a file's own gamma" said "^linear.png: 64 x 48, its colours as its gamma says, auto: "
  pnmtopng -gamma 0.45455 noise.pgm >srgb-gamma.png 2>/dev/null
  run fromimage -v srgb-gamma.png out.wbmp
  check "-v takes sRGB's own gamma for sRGB" said "^srgb-gamma.png: 64 x 48, auto: "
  run fromimage noise.pgm out.wbmp
  check "without -v nothing is said" [ ! -s err.txt ]

  # Fitting: sizes and the background's bars.
  run fromimage --size 20x30 --fit contain ink.png fit.wbmp
  check "contain keeps the aspect in the box" sh -c 'wbmptopbm fit.wbmp | pamfile | grep -q "20 by 30"'
  wbmptopbm fit.wbmp | pamcut -top 0 -height 7 >bar.pbm
  check "contain fills the rest with the background" [ "$(white_share bar.pbm)" -eq 1000 ]
  wbmptopbm fit.wbmp | pamcut -top 8 -height 14 >inside.pbm
  check "contain keeps the picture" [ "$(white_share inside.pbm)" -eq 0 ]
  run fromimage --size 20x30 --fit cover ink.png fit.wbmp
  check "cover fills the box with the picture" [ "$(wbmptopbm fit.wbmp | white_share /dev/stdin)" -eq 0 ]
  run fromimage --size 7x5 --fit fill text.png fit.wbmp
  check "fill stretches to the box" sh -c 'wbmptopbm fit.wbmp | pamfile | grep -q "7 by 5"'

  # WBMP out as PNG: the very pixels.
  tool frompbm text.pbm text2.wbmp
  run topng text2.wbmp out.png
  check "topng gives the WBMP's pixels" sh -c 'pngtopam out.png | pamtopnm | cmp -s - text.pbm'
  check "topng writes a 1-bit greyscale PNG" sh -c 'pngtopam out.png | pamfile | grep -q "PBM"'

  # Bad pictures: exit 1, the cause named, nothing written or left.
  expect_failure "a cut PNG" 1 "cut.png: cannot read it as a picture: .*" kept.wbmp fromimage cut.png kept.wbmp
  expect_failure "a PNG with a bad checksum" 1 "crc.png: cannot read it as a picture: .*" kept.wbmp fromimage crc.png kept.wbmp
  expect_failure "a PNG announcing 100000 x 100000" 1 "huge.png: cannot read it as a picture: .*large" kept.wbmp fromimage huge.png kept.wbmp
  expect_failure "not a picture" 1 "text.txt: cannot read it as a picture: " kept.wbmp fromimage text.txt kept.wbmp
  # Formats the tool does not read are named, a WBMP with the commands that read it.
  pbmtowbmp ink.pbm >ink.wbmp
  ppmtogif ink.pbm >ink.gif 2>/dev/null
  ppmtobmp ink.pbm >ink.bmp 2>/dev/null
  expect_failure "a WBMP" 1 "ink.wbmp: cannot read it as a picture: not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture: it is a WBMP already (topbm or topng converts it)" kept.wbmp fromimage ink.wbmp kept.wbmp
  printf '\377\012\372\037' >ink.jxl
  for format in jxl:"JPEG XL"; do
    expect_failure "a ${format#*:}" 1 "ink.${format%:*}: cannot read it as a picture: not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture: it is a ${format#*:}, which fromimage does not read" kept.wbmp fromimage "ink.${format%:*}" kept.wbmp
  done
  # A GIF and a BMP of two colours convert pixel for pixel, as their PBM
  # does; cut short, they are refused with nothing written.
  pbmmake -gray 41 29 >checks.pbm
  ppmtogif checks.pbm >checks.gif 2>/dev/null
  ppmtobmp checks.pbm >checks.bmp 2>/dev/null
  tool fromimage checks.pbm checks-pbm.wbmp
  as_its_pbm() { tool fromimage "checks.$1" "checks-$1.wbmp" && cmp -s checks-pbm.wbmp "checks-$1.wbmp"; }
  check "a GIF of two colours as its PBM" as_its_pbm gif
  check "a BMP of two colours as its PBM" as_its_pbm bmp
  head -c 40 checks.gif >cut.gif
  head -c 100 checks.bmp >cut.bmp
  expect_failure "a cut GIF" 1 "cut.gif: cannot read it as a picture: GIF: truncated (the file ends early)" kept.wbmp fromimage cut.gif kept.wbmp
  expect_failure "a cut BMP" 1 "cut.bmp: cannot read it as a picture: BMP: truncated (the file ends early)" kept.wbmp fromimage cut.bmp kept.wbmp
  expect_failure "a GIF's frame past its last" 1 "ink.gif: cannot read it as a picture: GIF: no such frame (the file holds 1, not a frame 2)" kept.wbmp fromimage --frame 2 ink.gif kept.wbmp
  expect_failure "a frame of a PNG past its first" 1 "grey.png: cannot read it as a picture: PNG: no such frame (a PNG holds one picture, not a frame 2)" kept.wbmp fromimage --frame 2 grey.png kept.wbmp
  expect_failure "a frame 0" 2 "--frame takes a frame's number, 1 the first, not '0'" kept.wbmp fromimage --frame 0 ink.gif kept.wbmp
  expect_failure "an unknown dithering" 2 "--dither takes floyd, atkinson, bayer, none or auto" kept.wbmp fromimage --dither diffuse grey.png kept.wbmp
  expect_failure "a size without its height" 2 "--size takes WIDTHxHEIGHT" kept.wbmp fromimage --size 200 grey.png kept.wbmp
  # Outputs are held to the pixels inputs are (2^28), refused before a byte is written.
  expect_failure "a size just above the pixel cap" 2 "--size 16385x16384 is 268451840 pixels, more than the 268435456 (2^28)" \
    kept.wbmp fromimage --size 16385x16384 grey.png kept.wbmp
  expect_failure "a size of 2^40 pixels" 2 "--size 1048576x1048576 is 1099511627776 pixels, more than the 268435456" \
    kept.wbmp fromimage --size 1048576x1048576 grey.png kept.wbmp
  expect_failure "a fit without a size" 2 "--fit needs --size" kept.wbmp fromimage --fit cover grey.png kept.wbmp
  mkdir fitout
  expect_failure "a fit without a size in a batch" 2 "--fit needs --size" fitout/grey.wbmp fromimage -o fitout --fit fill grey.png
  run fromimage --fit fill --size 7x5 text.png fit.wbmp
  check "a fit before its size" sh -c 'wbmptopbm fit.wbmp | pamfile | grep -q "7 by 5"'
  expect_failure "a threshold above 100" 2 "--threshold takes a whole percentage" kept.wbmp fromimage --threshold 101 grey.png kept.wbmp
  expect_failure "picture options on another command" 2 "unknown option '--invert'" kept.wbmp topbm --invert text.wbmp kept.wbmp
  check "bad pictures leave no scratch files" no_scratch_left

  # Batch: PNG and JPEG names become .wbmp; a clash of twins is refused.
  mkdir pics out
  cp text.png pics/a.png
  cp grey.jpg pics/b.JPG
  run fromimage -o out pics/a.png pics/b.JPG
  check "fromimage -o names its outputs" [ -s out/a.wbmp -a -s out/b.wbmp ]
  tool fromimage text.png single.wbmp
  check "fromimage -o: each as the single form makes it" cmp -s out/a.wbmp single.wbmp
  cp grey.png pics/a.jpg
  run fromimage -o out pics/a.png pics/a.jpg
  check "fromimage -o refuses two inputs for one output" [ "$status" -eq 2 ]
}
