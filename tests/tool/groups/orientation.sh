# Sourced by tool_test.sh: the orientation group.
# fromimage --rotate, --flip and a JPEG's EXIF orientation against
# pamflip, on two-colour text that converts pixel for pixel;
# --orientation keep, and the usage errors.

# Each row: name|fromimage's options|the input|pamflip's steps for the
# expected pixels, in order (none: as stored).
convert_rows() {
  while IFS='|' read -r name args input flips; do
    cp text.pbm expected.pbm
    for flip in $flips; do pamflip "$flip" expected.pbm >flipped.pbm && mv flipped.pbm expected.pbm; done
    # shellcheck disable=SC2086
    run fromimage --dither none $args "$input" out.wbmp
    if [ "$status" -ne 0 ] || ! wbmptopbm out.wbmp | cmp -s - expected.pbm; then
      fail "$name: status $status, $(cat err.txt)"
    else
      pass
    fi
  done
}

group_orientation() {
  pbmtext -builtin fixed 'Turn me' | pnmpad -left 2 -right 5 -top 1 -bottom 3 >text.pbm
  pnmtopng text.pbm >text.png
  for orientation in 1 2 3 4 5 6 7 8; do exif_jpeg $orientation text.pbm >exif$orientation.jpg; done
  convert_rows <<ROWS
--rotate 90 turns a quarter clockwise|--rotate 90|text.png|-cw
--rotate 180|--rotate 180|text.png|-r180
--rotate 270 turns a quarter anticlockwise|--rotate 270|text.png|-ccw
--flip h mirrors left to right|--flip h|text.png|-lr
--flip v mirrors top to bottom|--flip v|text.png|-tb
--flip after --rotate|--rotate 90 --flip h|text.png|-cw -lr
EXIF 1 is as stored||exif1.jpg|
EXIF 2 mirrored||exif2.jpg|-lr
EXIF 3 upside down||exif3.jpg|-r180
EXIF 4 flipped||exif4.jpg|-tb
EXIF 5 transposed||exif5.jpg|-xy
EXIF 6 a quarter clockwise||exif6.jpg|-cw
EXIF 7 transverse||exif7.jpg|-cw -tb
EXIF 8 a quarter anticlockwise||exif8.jpg|-ccw
--orientation keep leaves EXIF 6 as stored|--orientation keep|exif6.jpg|
--rotate 270 after EXIF 6|--rotate 270|exif6.jpg|
--flip v after EXIF 3|--flip v|exif3.jpg|-lr
ROWS
  # -v names the turn and what asked for it.
  run fromimage -v exif6.jpg out.wbmp
  check "-v names EXIF's turn" grep -q "exif6.jpg: [0-9]* x [0-9]*, turned to [0-9]* x [0-9]* as its EXIF orientation 6 says (" err.txt
  run fromimage -v --orientation keep --rotate 90 exif6.jpg out.wbmp
  check "-v names an asked turn alone" grep -q ", turned to [0-9]* x [0-9]* as --rotate or --flip asks (" err.txt
  run fromimage -v --orientation keep exif6.jpg out.wbmp
  check "-v says nothing of a turn not made" sh -c '! grep -q turned err.txt'
  expect_failure "--rotate takes a quarter's multiple" 2 "--rotate takes 90, 180 or 270, not '45'" out.wbmp \
    fromimage --rotate 45 text.png out.wbmp
  expect_failure "--flip takes h or v" 2 "--flip takes h or v, not 'x'" out.wbmp fromimage --flip x text.png out.wbmp
  expect_failure "--orientation takes auto or keep" 2 "--orientation takes auto or keep, not 'exif'" out.wbmp \
    fromimage --orientation exif text.png out.wbmp
  finish orientation
}
