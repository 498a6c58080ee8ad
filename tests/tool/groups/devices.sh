# Sourced by tool_test.sh: the devices group.

# XBM, BMP and braille out: every picture read back by another program
# (netpbm, ImageMagick when it is installed, an awk decoder of the braille
# cells, the C compiler) and compared pixel for pixel with netpbm's reading
# of the WBMP.

# Whether ImageMagick itself (not a stand-in) is installed.
has_imagemagick() { convert -version 2>/dev/null | grep -q '^Version: ImageMagick'; }
convert_pbm() { convert "$1" pbm:-; }

# braille_to_pbm < TEXT: the cells of show's output as a PBM, each cell
# 2 x 4 pixels, each raised dot black. Read as bytes, so that no locale's
# UTF-8 handling comes into it: every cell must be E2, A0..A3, 80..BF.
braille_to_pbm() {
  od -A n -t u1 -v | awk '
    BEGIN { split("1 2 4 64 8 16 32 128", bit, " ") }
    { for (i = 1; i <= NF; i++) byte[n++] = $i }
    END {
      rows = 0; cols = -1; c = 0
      for (i = 0; i < n; i++) {
        if (byte[i] == 10) {
          if (cols >= 0 && c != cols) { print "ragged lines" > "/dev/stderr"; exit 1 }
          cols = c; c = 0; rows++
        } else if (byte[i] == 226 && byte[i + 1] >= 160 && byte[i + 1] <= 163 && byte[i + 2] >= 128 && byte[i + 2] < 192) {
          dots[rows, c++] = (byte[i + 1] - 160) * 64 + byte[i + 2] - 128
          i += 2
        } else { print "not a braille cell: byte " byte[i] > "/dev/stderr"; exit 1 }
      }
      if (c != 0 || rows == 0) { print "no whole last line" > "/dev/stderr"; exit 1 }
      print "P1"; print 2 * cols, 4 * rows
      for (y = 0; y < 4 * rows; y++) {
        line = ""
        for (x = 0; x < 2 * cols; x++) {
          d = dots[int(y / 4), int(x / 2)]
          line = line (int(d / bit[(x % 2) * 4 + y % 4 + 1]) % 2 ? "1" : "0")
        }
        print line
      }
    }' | pnmtopnm
}

# dot_share < TEXT: the raised dots' share of all dots, in thousandths.
dot_share() { braille_to_pbm | pamsumm -mean -brief | awk '{ printf "%d", (1 - $1) * 1000 + 0.5 }'; }

# cells < TEXT: COLUMNSxLINES of the braille text.
cells() {
  od -A n -t u1 -v | awk '{ for (i = 1; i <= NF; i++) { if ($i == 226) c++; if ($i == 10) { l++; w = c; c = 0 } } }
    END { print w "x" l }'
}

group_devices() {
  # 13 x 7, asymmetric (no mirror or flip maps it onto itself), and a
  # larger one with odd sides and a ragged last byte.
  printf 'P1\n13 7\n1000000000001\n0100000000010\n0010000000100\n1111111111111\n0000100010000\n0000011100000\n1100000000011\n' |
    pnmtopnm >small.pbm
  pbmtext -builtin fixed 'Device 25' | pnmpad -white -left 3 -right 6 -top 1 -bottom 4 | pnmpad -black -left 1 -top 2 >large.pbm
  pbmmake -gray 400 120 >checker.pbm
  # Left half black, right half white: a mirrored scaling shows it.
  pbmmake -black 200 120 >left.pbm
  pbmmake -white 200 120 >right.pbm
  pnmcat -lr left.pbm right.pbm >halves.pbm
  for picture in small large checker halves; do
    pbmtowbmp $picture.pbm >$picture.wbmp
    wbmptopbm $picture.wbmp >$picture.ref.pbm
  done
  printf 'not a picture at all\n' >text.wbmp
  printf 'precious' >kept.xbm
  printf 'precious' >kept.bmp

  # picture and reader|command|output|the reader that turns it into PBM
  while IFS='|' read -r row command output reader; do
    picture=${row%% *}
    if [ "$reader" = convert_pbm ] && ! has_imagemagick; then
      skip_row "ImageMagick is not installed" || true
      continue
    fi
    run "$command" $picture.wbmp "$output"
    # shellcheck disable=SC2086
    if [ "$status" -ne 0 ] || ! $reader "$output" >read.pbm 2>read.err || ! cmp -s read.pbm $picture.ref.pbm; then
      echo "$row: status $status, $(cat err.txt read.err)"
    fi
  done >table.txt <<ROWS
small by xbmtopbm|toxbm|small.xbm|xbmtopbm
large by xbmtopbm|toxbm|large.xbm|xbmtopbm
small by bmptopnm|tobmp|small.bmp|bmptopnm -quiet
large by bmptopnm|tobmp|large.bmp|bmptopnm -quiet
small by ImageMagick's XBM|toxbm|small.xbm|convert_pbm
large by ImageMagick's XBM|toxbm|large.xbm|convert_pbm
small by ImageMagick's BMP|tobmp|small.bmp|convert_pbm
large by ImageMagick's BMP|tobmp|large.bmp|convert_pbm
ROWS
  check "XBM and BMP read back pixel for pixel" [ ! -s table.txt ]
  [ -s table.txt ] && cat table.txt >&2

  # The small picture's XBM, byte for byte: LSB first, a set bit black,
  # rows padded to whole bytes (worked out by hand from the picture above).
  tool toxbm small.wbmp small.xbm
  cat >small.expected.xbm <<XBM
#define small_width 13
#define small_height 7
static unsigned char small_bits[] = {
   0x01, 0x10, 0x02, 0x08, 0x04, 0x04, 0xff, 0x1f, 0x10, 0x01, 0xe0, 0x00,
   0x03, 0x18 };
XBM
  check "the small XBM, byte for byte" cmp -s small.xbm small.expected.xbm
  # Names: the output's base name made an identifier; the input's on
  # standard output.
  tool toxbm small.wbmp '9 lives-of.a cat.xbm'
  check "a name from '9 lives-of.a cat.xbm'" grep -q '^#define image_9_lives_of_a_cat_width 13$' '9 lives-of.a cat.xbm'
  tool toxbm large.wbmp >stdout.xbm
  check "on standard output, the input's name" grep -q '^static unsigned char large_bits\[\] = {$' stdout.xbm
  tool toxbm <large.wbmp >stdin.xbm
  check "from and to the standard streams, still a name" grep -q '^#define image_height ' stdin.xbm
  # The XBM is C: it compiles, its array as long as its rows.
  if command -v gcc >/dev/null 2>&1; then
    printf '#include "large.xbm"\nint fits[sizeof large_bits == (large_width + 7) / 8 * large_height ? 1 : -1];\n' >xbm.c
    check "the XBM compiles as C, its array as long as its rows" gcc -std=c99 -Wall -Wextra -c xbm.c -o xbm.o
  fi

  # The small BMP's header, field by field: name|offset|bytes|value.
  tool tobmp small.wbmp small.bmp
  while IFS='|' read -r field offset bytes want; do
    got=$(od -A n -t u$bytes -j $offset -N $bytes small.bmp | tr -d ' ')
    [ "$got" = "$want" ] || echo "$field at $offset: $got, expected $want"
  done >header.txt <<FIELDS
type BM|0|2|19778
file size: 62 + 7 rows of 4|2|4|90
reserved|6|4|0
pixels' offset|10|4|62
header size|14|4|40
width|18|4|13
height, positive: bottom up|22|4|7
planes|26|2|1
bits a pixel|28|2|1
no compression|30|4|0
image size|34|4|28
x pixels a metre|38|4|2835
y pixels a metre|42|4|2835
colours used|46|4|2
colours important|50|4|2
index 0 black|54|4|0
index 1 white|58|4|16777215
FIELDS
  check "the BMP header's fields" [ ! -s header.txt ]
  [ -s header.txt ] && cat header.txt >&2
  check "the BMP is as long as its header says" [ "$(wc -c <small.bmp)" -eq 90 ]
  # Bottom up: the first stored row is the picture's last, 1100000000011
  # (set bits white), padded with zero bits and bytes.
  check "the last row first, padded" [ "$(od -A n -t x1 -j 62 -N 4 small.bmp | tr -d ' ')" = 3fe00000 ]
  tool tobmp large.wbmp large.bmp
  size=$(od -A n -t u4 -j 2 -N 4 large.bmp | tr -d ' ')
  check "the large BMP's file size field is its length" [ "$size" -eq "$(wc -c <large.bmp)" ]

  # Braille at 1:1: decoded back into pixels, the picture padded white.
  for picture in small large; do
    run show --width 10000 $picture.wbmp
    width=$(pamfile -size $picture.ref.pbm | cut -d' ' -f1)
    height=$(pamfile -size $picture.ref.pbm | cut -d' ' -f2)
    pnmpad -white -right $((width % 2)) -bottom $(((4 - height % 4) % 4)) $picture.ref.pbm >padded.pbm
    check "show $picture: exits 0" [ "$status" -eq 0 ]
    braille_to_pbm <out.txt >shown.pbm
    check "show $picture: the cells decode to the picture" cmp -s shown.pbm padded.pbm
  done
  # Exact still when the picture just fits: 13 pixels are 7 cells.
  run show --width 7 small.wbmp
  braille_to_pbm <out.txt >shown.pbm
  pnmpad -white -right 1 -bottom 1 small.ref.pbm >padded.pbm
  check "show --width 7 of 13 pixels is still 1:1" cmp -s shown.pbm padded.pbm

  # Scaled down: the width asked for, the height at the picture's aspect
  # (400 x 120 in 50 cells: 100 x 30 pixels, 8 lines), the tone kept.
  run show --width 50 checker.wbmp
  check "a checkerboard in 50 columns: 50 x 8 cells" [ "$(cells <out.txt)" = 50x8 ]
  share=$(dot_share <out.txt)
  # 30 of the 32 pixel rows hold the picture: half of those is 469.
  check "a checkerboard scaled keeps half its dots ($share/1000)" [ "$share" -ge 420 -a "$share" -le 520 ]
  run show --width 50 halves.wbmp
  braille_to_pbm <out.txt >shown.pbm
  left=$(pamcut -left 0 -width 48 -height 28 shown.pbm | pamsumm -mean -brief)
  right=$(pamcut -left 52 -width 48 -height 28 shown.pbm | pamsumm -mean -brief)
  check "black left half scaled: black on the left ($left)" [ "$left" = 0.000000 ]
  check "white right half scaled: white on the right ($right)" [ "$right" = 1.000000 ]
  # With no terminal, 80 columns.
  run show checker.wbmp
  check "no terminal: 80 columns" [ "$(cells <out.txt)" = 80x12 ]
  # On a terminal 30 columns wide (script's pseudo-terminal), 30 columns:
  # 60 x 18 pixels, 5 lines.
  if native && command -v script >/dev/null 2>&1; then
    script -q -c "stty cols 30 && '$TOOL' show checker.wbmp" /dev/null </dev/null | tr -d '\r' >tty.txt
    check "a terminal 30 columns wide: 30 x 5 cells" [ "$(cells <tty.txt)" = 30x5 ]
  fi

  # fromimage --show: the WBMP written, and the same cells as show's.
  tool show large.wbmp >large.txt
  run fromimage --show large.pbm shown.wbmp
  check "fromimage --show writes the WBMP" sh -c 'wbmptopbm shown.wbmp | cmp -s - large.ref.pbm'
  check "fromimage --show prints show's cells" cmp -s out.txt large.txt
  tool fromimage --show --width 30 large.pbm - >stdout.wbmp 2>stderr.txt
  check "to standard output, the WBMP there" cmp -s stdout.wbmp shown.wbmp
  tool show --width 30 large.wbmp >large30.txt
  # Windows' standard error is text: its lines end in CR LF, as messages do.
  tr -d '\r' <stderr.txt >stderr.lf.txt
  check "and the cells on standard error" cmp -s stderr.lf.txt large30.txt

  # Batches: -o DIR with -j, each output that of one conversion alone.
  mkdir in xbm bmp
  for i in 1 2 3 4 5 6 7; do pbmnoise $((i * 7 + 2)) $((i * 3 + 4)) -randomseed=$i | pbmtowbmp >in/n$i.wbmp; done
  cp small.wbmp large.wbmp in/
  run toxbm -j 3 -o xbm in/*.wbmp
  check "toxbm -o -j: exits 0" [ "$status" -eq 0 ]
  run tobmp -j 3 -o bmp in/*.wbmp
  check "tobmp -o -j: exits 0" [ "$status" -eq 0 ]
  for file in in/*.wbmp; do
    name=$(basename "$file" .wbmp)
    tool toxbm "$file" $name.xbm
    tool tobmp "$file" one.bmp
    wbmptopbm "$file" >ref.pbm
    cmp -s xbm/$name.xbm $name.xbm || echo "xbm/$name.xbm differs from one conversion's"
    cmp -s bmp/$name.bmp one.bmp || echo "bmp/$name.bmp differs from one conversion's"
    xbmtopbm xbm/$name.xbm | cmp -s - ref.pbm || echo "xbm/$name.xbm reads back wrong"
    bmptopnm -quiet bmp/$name.bmp | cmp -s - ref.pbm || echo "bmp/$name.bmp reads back wrong"
  done >batch.txt
  check "batch outputs as one conversion's, and read back" [ ! -s batch.txt ]
  [ -s batch.txt ] && cat batch.txt >&2

  # Errors: not a WBMP, nothing written; the width's bounds.
  expect_failure "toxbm of a file that is not WBMP" 1 "text.wbmp: cannot read it as WBMP: not a WBMP image" kept.xbm \
    toxbm text.wbmp kept.xbm
  expect_failure "tobmp of a file that is not WBMP" 1 "text.wbmp: cannot read it as WBMP: not a WBMP image" kept.bmp \
    tobmp text.wbmp kept.bmp
  expect_failure "tobmp into a new file" 1 "not a WBMP image" new.bmp tobmp text.wbmp new.bmp
  expect_failure "show of a file that is not WBMP" 1 "text.wbmp: cannot read it as WBMP: not a WBMP image" none \
    show text.wbmp
  check "show prints nothing then" [ ! -s out.txt ]
  expect_failure "--width 0" 2 "--width takes a whole number of columns from 1 to 10000, not '0'" none \
    show --width 0 small.wbmp
  expect_failure "--width 10001" 2 "from 1 to 10000, not '10001'" none show --width 10001 small.wbmp
  expect_failure "--show in a batch" 2 "--show shows one picture: it takes no -o" none \
    fromimage --show -o xbm large.pbm
  expect_failure "--width without --show" 2 "--width is the width of --show" none fromimage --width 9 large.pbm x.wbmp
  check "no scratch file is left" no_scratch_left
}
