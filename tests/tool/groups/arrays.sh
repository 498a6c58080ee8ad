# Sourced by tool_test.sh: the arrays group.
# toc against a table of bytes worked out by hand for each layout and ink,
# its header compiled by a C and a C++ compiler into a program that prints
# the picture back (netpbm reads the WBMP side), toc -> fromc round trips,
# batches, and fromc's refusals.

# A 13 x 7 picture, odd both ways and alike under no mirroring.
SMALL_ROWS='1100000000001
0100000000010
0010000000100
1111111111110
0000000000000
1100000000001
1010101010101'

# layout ink bytes: the raw bytes of the small picture.
EXPECTED_BYTES='rows-msb 1 c00840102020fff00000c008aaa8
rows-lsb 1 031002080404ff0f000003105515
pages 1 692b4c084808480848084c0a61
rows-msb 0 3ff0bfe8dfd80008fff83ff05550
rows-lsb 0 fc0ffd17fb1b0010ff1ffc0faa0a
pages 0 1654337737773777377733751e'

LAYOUTS='rows-msb rows-lsb pages'
# same_picture A.wbmp B.wbmp: netpbm reads both as the same pixels (the
# tool and netpbm write small sizes in different lengths).
same_picture() { wbmptopbm "$1" >first.pbm 2>/dev/null && wbmptopbm "$2" | cmp -s - first.pbm; }
INKS='1 0'

# The hex digits of a file's bytes, on one line.
hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }
# The hex digits of a header's array, on one line.
array_hex() { sed -n '/{/,/}/p' "$1" | grep -o '0x[0-9a-f][0-9a-f]' | sed 's/^0x//' | tr -d '\n'; }

# The program that prints a header's picture as a plain PBM: main.c uses
# the bits, other.c includes the header too, so that the two link only
# if the header makes no clash.
write_printer() {
  cat >main.c <<'C'
#include <stdio.h>
#include "pic.h"
#include "pic.h"
int other_width(void);
int main(void) {
  int x, y;
  if (other_width() != pic_width || sizeof pic_bits != BYTES) return 1;
  printf("P1\n%d %d\n", pic_width, pic_height);
  for (y = 0; y < pic_height; ++y) {
    for (x = 0; x < pic_width; ++x) {
#if LAYOUT == 0
      int bit = (pic_bits[y * ((pic_width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
#elif LAYOUT == 1
      int bit = (pic_bits[y * ((pic_width + 7) / 8) + x / 8] >> (x % 8)) & 1;
#else
      int bit = (pic_bits[(y / 8) * pic_width + x] >> (y % 8)) & 1;
#endif
      printf("%d", INK ? bit : !bit);
    }
    printf("\n");
  }
  return 0;
}
C
  printf '#include "pic.h"\nint other_width(void) { return pic_width; }\n' >other.c
}

# compiled COMPILER LANGUAGE-FLAGS LAYOUT-NUMBER INK BYTES: builds printer
# from pic.h; false when the compiler refuses it.
compiled() {
  rm -f printer printer.exe
  $1 $2 -Wall -Wextra -Werror -DLAYOUT="$3" -DINK="$4" -DBYTES="$5" main.c other.c -o printer 2>compile.txt
}

# The picture's layouts and inks through each compiler: the printed
# picture must be netpbm's reading of the WBMP.
compiler_rows() {
  picture=$1
  wbmptopbm "$picture" | pnmtoplainpnm >wanted.pbm
  write_printer
  for compiler in "gcc -std=c99" "g++ -x c++"; do
    row="$compiler reads $picture"
    if ! command -v "${compiler%% *}" >/dev/null 2>&1; then
      skip_row "no ${compiler%% *} here"
      continue
    fi
    number=0
    for layout in $LAYOUTS; do
      for ink in $INKS; do
        tool toc --layout "$layout" --ink "$ink" --name pic "$picture" pic.h
        tool toc --layout "$layout" --ink "$ink" --as raw "$picture" pic.bin
        check "$row in $layout, ink $ink: the header compiles in two files of one program" \
          compiled "${compiler%% *}" "${compiler#* }" "$number" "$ink" "$(wc -c <pic.bin)"
        ./printer | pnmtoplainpnm >printed.pbm 2>/dev/null
        check "$row in $layout, ink $ink: the program prints the WBMP's pixels" cmp -s printed.pbm wanted.pbm
      done
      number=$((number + 1))
    done
  done
}

group_arrays() {
  printf 'P1\n13 7\n%s\n' "$SMALL_ROWS" >small.pbm
  pbmtowbmp small.pbm >small.wbmp
  pbmnoise 37 19 -randomseed=25 | pbmtowbmp >noise.wbmp
  pbmnoise 8 16 -randomseed=26 | pbmtowbmp >even.wbmp

  # The table: raw bytes, and the header's array the same bytes.
  while read -r layout ink bytes; do
    tool toc --layout "$layout" --ink "$ink" --as raw small.wbmp small.bin
    check "$layout, ink $ink: the raw bytes of the 13 x 7 picture" [ "$(hex_of small.bin)" = "$bytes" ]
    tool toc --layout "$layout" --ink "$ink" small.wbmp small.h
    check "$layout, ink $ink: the header's array holds the same bytes" [ "$(array_hex small.h)" = "$bytes" ]
    check "$layout, ink $ink: the header's comment records them" \
      grep -qx "/\* wbmptool: layout $layout, ink $ink, 13 x 7 \*/" small.h
  done <<TABLE
$EXPECTED_BYTES
TABLE

  # Each compiler, where there is one: the bits printed back.
  compiler_rows small.wbmp
  compiler_rows noise.wbmp

  # Round trips: every layout and ink, as a header and as raw bytes.
  for picture in small noise even; do
    size=$(wbmptopbm $picture.wbmp | head -2 | tail -1 | tr ' ' x)
    for layout in $LAYOUTS; do
      for ink in $INKS; do
        rm -f back.wbmp back-raw.wbmp
        tool toc --layout "$layout" --ink "$ink" $picture.wbmp trip.h
        tool fromc trip.h back.wbmp
        check "$picture in $layout, ink $ink: toc then fromc gives the WBMP back" same_picture back.wbmp $picture.wbmp
        tool toc --layout "$layout" --ink "$ink" --as raw $picture.wbmp trip.bin
        tool fromc --as raw --size "$size" --layout "$layout" --ink "$ink" trip.bin back-raw.wbmp
        check "$picture in $layout, ink $ink: raw bytes give the WBMP back" same_picture back-raw.wbmp $picture.wbmp
      done
    done
  done
  # Hand-written: decimal and octal literals, comments and another layout
  # of white space read as C reads them.
  {
    echo '/* wbmptool: layout rows-msb, ink 1, 13 x 7 */'
    echo '// from a hand'
    echo 'const unsigned char x[] = { 192, 8 /* the first row */, 0x40,020,'
    echo '32,32,0xFF,0xf0,0,0,0300,8,170,168, };'
  } >hand.h
  run fromc hand.h hand.wbmp
  check "decimal, octal and hex bytes with comments read as C reads them" same_picture hand.wbmp small.wbmp

  # The names: made of the output's name, or the input's on standard output.
  for case in "logo.h logo" "9 lives.h image_9_lives" "int.h int_" "a-b.c.h a_b_c"; do
    file=${case% *}
    array=${case##* }
    tool toc small.wbmp "$file"
    check "$file names its array $array" grep -q "^static const unsigned char ${array}_bits\[\] = {" "$file"
    check "$file defines ${array}_width" grep -q "^#define ${array}_width 13$" "$file"
  done
  tool toc small.wbmp - >piped.h
  check "on standard output the input names the array" grep -q "^#define small_height 7$" piped.h
  tool toc <small.wbmp >stdin.h
  check "with no file to name it the array is 'image'" grep -q "^#define image_width 13$" stdin.h

  # Batches: -o DIR with -j, the same bytes as one at a time.
  mkdir -p one headers back
  for picture in small noise even; do tool toc --layout pages --ink 0 $picture.wbmp one/$picture.h; done
  run toc --layout pages --ink 0 -o headers -j 3 small.wbmp noise.wbmp even.wbmp
  check "toc -o DIR -j 3 succeeds" [ "$status" -eq 0 ]
  for picture in small noise even; do
    check "toc -o DIR -j 3: $picture.h as one conversion writes it" cmp -s headers/$picture.h one/$picture.h
  done
  run fromc -o back -j 2 headers/small.h headers/noise.h headers/even.h
  check "fromc -o DIR -j 2 succeeds" [ "$status" -eq 0 ]
  for picture in small noise even; do
    check "fromc -o DIR -j 2: $picture.wbmp is the picture" same_picture back/$picture.wbmp $picture.wbmp
  done

  # Refusals: exit 1, the reason, nothing written.
  tool toc small.wbmp good.h
  good=$(cat good.h)
  while IFS='|' read -r why pattern edit; do
    printf '%s\n' "$good" | sed "$edit" >bad.h
    expect_failure "fromc refuses $why" 1 "$pattern" bad.wbmp fromc bad.h bad.wbmp
  done <<'CASES'
a header with no comment|no wbmptool comment|1d
a comment with no size|no size|1s/, 13 x 7//
a comment with an unknown layout|unknown layout 'columns'|1s/rows-msb/columns/
a comment with an ink of 2|no ink of 1 or 0|1s/ink 1/ink 2/
a byte too few|holds 13 bytes, not the 14|s/, 0xa8$//
a byte too many|more than the 14 bytes|s/0xa8$/0xa8, 0x00/
a byte above 255|the byte 0x100 is above 255|s/0xc0/0x100/
a decimal byte above 255|the byte 256 is above 255|s/0xc0/256/
a word among the bytes|'zz' is not a byte's number|s/0xc0/zz/
a bad hex digit|'0xg0' is not a byte's number|s/0xc0/0xg0/
bytes without a comma between|where a comma should part the bytes|s/0xc0,/0xc0/
a size over 2^28 pixels|(2^28)|1s/13 x 7/20000 x 20000/
a size of no pixels|holds no pixel|1s/13 x 7/0 x 7/
an array never closed|the array is never closed|/^}/,$d
a comment never closed|a comment is never closed|$s,.*,/* open,
something after the array|'int' after the array|s/^};$/}; int x;/
no array at all|no array in braces|/{/,$d
CASES
  printf 'not a header\n' >text.h
  expect_failure "fromc refuses text with no comment" 1 "no wbmptool comment" text.wbmp fromc text.h text.wbmp
  : >empty.h
  expect_failure "fromc refuses an empty file" 1 "no wbmptool comment" empty.wbmp fromc empty.h empty.wbmp
  printf '%s\n' "$good" | sed s/0xc0/0x100/ >bad-byte.h
  echo precious >kept.wbmp
  expect_failure "a failed fromc leaves an existing output as it was" 1 "is above 255" kept.wbmp fromc bad-byte.h kept.wbmp
  tool toc --as raw small.wbmp small.bin
  expect_failure "fromc refuses raw bytes of another length" 1 "holds 14 bytes, not the 13" raw.wbmp \
    fromc --as raw --size 13x7 --layout pages --ink 1 small.bin raw.wbmp
  expect_failure "fromc --as raw needs the size" 2 "needs --size" raw.wbmp fromc --as raw --layout pages --ink 1 \
    small.bin raw.wbmp
  expect_failure "fromc --as raw needs the ink" 2 "needs --size" raw.wbmp fromc --as raw --size 13x7 --layout pages \
    small.bin raw.wbmp
  expect_failure "fromc takes no layout for a header" 2 "from the header's comment" raw.wbmp fromc --layout pages \
    good.h raw.wbmp
  expect_failure "fromc refuses a raw size over 2^28 pixels" 2 "2^28" raw.wbmp fromc --as raw --size 20000x20000 \
    --layout pages --ink 1 small.bin raw.wbmp
  expect_failure "toc refuses a name that is no identifier" 2 "C identifier" bad.h toc --name 9lives small.wbmp bad.h
  expect_failure "toc refuses a keyword as the name" 2 "C identifier" bad.h toc --name static small.wbmp bad.h
  expect_failure "toc refuses an unknown layout" 2 "rows-msb, rows-lsb or pages" bad.h toc --layout columns small.wbmp \
    bad.h
  expect_failure "toc refuses an ink of 2" 2 "--ink takes 1 or 0" bad.h toc --ink 2 small.wbmp bad.h
  expect_failure "toc refuses a size" 2 "for fromc --as raw" bad.h toc --size 2x2 small.wbmp bad.h
  expect_failure "toc of a file that is no WBMP writes nothing" 1 "WBMP" bad.h toc text.h bad.h
}
