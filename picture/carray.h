// 1-bit pictures as the byte arrays that display drivers take: the three
// layouts, the ink, the C header that carries them (its comment records
// layout, ink and size, so that the header reads back) and the reader of
// such a header. Rows here are packed leftmost pixel in the most
// significant bit, a set bit an inked pixel; no I/O.
#ifndef PICTURE_CARRAY_H
#define PICTURE_CARRAY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum PicLayout {
  PIC_LAYOUT_ROWS_MSB,  // rows top to bottom, leftmost pixel in bit 7
  PIC_LAYOUT_ROWS_LSB,  // rows top to bottom, leftmost pixel in bit 0 (XBM)
  PIC_LAYOUT_PAGES,     // pages of 8 rows, one byte a column, the page's top row in bit 0
};

// The most pixels an array is read into: a larger claim is refused.
const uint64_t kPicArrayMaxPixels = uint64_t(1) << 28;

struct PicArrayShape {
  PicLayout layout;
  bool inkIsBlack;  // --ink 1: a set bit is black; --ink 0: white
  uint32_t width;
  uint32_t height;
};

// The array's length: whole bytes a row, or whole pages of 8 rows.
uint64_t picArrayBytes(const PicArrayShape& shape);

// Lays out the packed rows of one band (one row, or a page's up to 8 rows,
// those below the picture left out) into out, which receives the band's
// bytes: a row's bytes or width bytes for a page. Bits beyond the picture
// are 0.
void picArrayLayBand(const PicArrayShape& shape, const uint8_t* const* rows, uint32_t rowCount, uint8_t* out);

// Row y of an array of the shape's length, as a packed row (bits beyond
// the width 0).
void picArrayReadRow(const PicArrayShape& shape, const uint8_t* bytes, uint32_t y, uint8_t* row);

// The header's first line: "/* wbmptool: layout rows-msb, ink 1, 13 x 7 */".
std::string picArrayComment(const PicArrayShape& shape);

// A valid C identifier made of base: other characters become '_', a
// leading digit gets "image_" before it, nothing gives "image", and a C or
// C++ keyword gets a '_' after it.
std::string picArrayIdentifier(const std::string& base);
// Whether name is one as it stands.
bool picArrayIsIdentifier(const std::string& name);

// The C header: a guard, N_width and N_height as XBM defines them, and the
// array as static const N_bits[] (the bytes of all bands, in order).
std::string picArrayHeaderStart(const PicArrayShape& shape, const std::string& name);
// The next count bytes of the header's array onto text; written counts
// the array's bytes so far and total is its length (for the commas and
// the line breaks).
void picArrayHeaderBytes(const uint8_t* bytes, size_t count, uint64_t* written, uint64_t total, std::string* text);
std::string picArrayHeaderEnd(const std::string& name);

// Reads a header that picArrayHeaderStart began: its comment's layout, ink
// and size, then the bytes between the array's braces (hex, octal or
// decimal literals separated by commas, white space and comments). false
// with the reason, for text that is not such a header, a size of 0 or over
// kPicArrayMaxPixels, a byte over 255 or a count other than the shape's.
bool picArrayParseHeader(const char* text, size_t size, PicArrayShape* shape, std::vector<uint8_t>* bytes,
                         std::string* error);

// The shape's sides, checked before its array is read: false with the
// reason.
bool picArrayCheckSize(uint64_t width, uint64_t height, std::string* error);

#endif
