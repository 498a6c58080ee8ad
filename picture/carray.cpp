/*
 * Converts packed 1-bit rows to and from a display's byte array, and carries such an array as C
 * source text. For writing, picArrayLayBand produces the bytes band by band, and the text is built
 * by calling picArrayHeaderStart, picArrayHeaderBytes as often as needed with one running count,
 * then picArrayHeaderEnd. For reading, picArrayParseHeader moves one HeaderScan through the text:
 * skipBlank takes the shape from the marker comment, and readArray then collects exactly the bytes
 * that shape needs. picArrayReadRow turns those bytes back into packed rows. The comment written
 * by picArrayComment is the contract between both directions, so its wording and readMarker must
 * change together.
 */
#include "carray.h"

#include <algorithm>
#include <cstring>

#include "choices.h"

namespace {

// Tied to the eight bits of a byte: the + 7 that rounds up in picArrayBytes and the one-byte
// column in picArrayLayBand both depend on this value.
const uint32_t kPageRows = 8;
// Affects the look of the written text alone; the reader skips line breaks wherever they fall.
const uint64_t kBytesALine = 12;

// Rounds up to whole bytes, so 13 pixels take 2 bytes and 16 take 2 as well.
uint32_t rowBytes(uint32_t width) { return (width + 7) / 8; }

// Pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
bool bitAt(const uint8_t* row, uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// Swaps the halves, then the pairs, then the neighbouring bits: 0x01 becomes 0x10, 0x40 and at
// last 0x80.
uint8_t reversed(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// The mask of a row's last byte: the bits within the width.
uint8_t lastByteMask(uint32_t width) { return width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - width % 8)); }

// C and C++ words share one list because the header may be included from either language, and a
// name has to be usable in both.
const char* const kKeywords[] = {
    "auto",         "break",        "case",        "char",       "const",
    "continue",     "default",      "do",          "double",     "else",
    "enum",         "extern",       "float",       "for",        "goto",
    "if",           "inline",       "int",         "long",       "register",
    "restrict",     "return",       "short",       "signed",     "sizeof",
    "static",       "struct",       "switch",      "typedef",    "union",
    "unsigned",     "void",         "volatile",    "while",      "_Bool",
    "_Complex",     "_Imaginary",   "bool",        "catch",      "class",
    "delete",       "false",        "friend",      "mutable",    "namespace",
    "new",          "operator",     "private",     "protected",  "public",
    "template",     "this",         "throw",       "true",       "try",
    "typename",     "using",        "virtual",     "asm",        "explicit",
    "export",       "wchar_t",      "and",         "or",         "not",
    "xor",          "bitand",       "bitor",       "compl",      "and_eq",
    "or_eq",        "xor_eq",       "not_eq",      "alignas",    "alignof",
    "char8_t",      "char16_t",     "char32_t",    "concept",    "consteval",
    "constexpr",    "constinit",    "co_await",    "co_return",  "co_yield",
    "decltype",     "noexcept",     "nullptr",     "requires",   "static_assert",
    "thread_local", "dynamic_cast", "static_cast", "const_cast", "reinterpret_cast",
    "typeid",
};

// Plain ASCII ranges keep the answer independent of the locale and make every byte of a multi-byte
// character a non-identifier.
bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isKeyword(const std::string& name) {
  for (const char* keyword : kKeywords) {
    if (name == keyword) return true;
  }
  return false;
}

// A whole number of up to 9 digits at text[*at], or -1.
int64_t readCount(const std::string& text, size_t* at) {
  // The position moves on success alone, so a failed count leaves *at where it was.
  size_t end = *at;
  while (end < text.size() && isDigit(text[end])) ++end;
  // Nine digits reach at most 999999999, which std::stoll converts without overflow and which is
  // still above the pixel limit, so oversized values get as far as the size check.
  if (end == *at || end - *at > 9) return -1;
  const int64_t value = std::stoll(text.substr(*at, end - *at));
  *at = end;
  return value;
}

// The marker's words within a comment: false when they are not there or
// do not parse.
bool readMarker(const std::string& comment, PicArrayShape* shape, std::string* error) {
  // The result says whether the marker was found, not whether it was good: a damaged marker
  // returns true with the reason in *error. The caller must look at both. On such an error the
  // shape may be partly filled.
  const std::string marker = "wbmptool: layout ";
  size_t at = comment.find(marker);
  if (at == std::string::npos) return false;
  at += marker.size();
  const size_t comma = comment.find(',', at);
  // With no comma the rest of the comment is taken as the layout; the npos then left in at is
  // caught by the ink check below.
  const std::string layout = comment.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
  bool known = false;
  for (size_t i = 0; i < kPicLayouts.count; ++i) {
    if (layout == kPicLayouts.rows[i].name) {
      shape->layout = static_cast<PicLayout>(kPicLayouts.rows[i].value);
      known = true;
    }
  }
  if (!known) {
    *error = "its comment names an unknown layout '" + layout + "'";
    return true;
  }
  at = comma;
  const std::string inkWord = ", ink ";
  // The npos test has to come first, since compare throws when its position is past the end. The
  // last test ensures there is a character after ", ink " for comment[at] to read.
  if (at == std::string::npos || comment.compare(at, inkWord.size(), inkWord) != 0 ||
      at + inkWord.size() >= comment.size()) {
    *error = "its comment gives no ink after the layout";
    return true;
  }
  at += inkWord.size();
  known = false;
  for (size_t i = 0; i < kPicInks.count; ++i) {
    // The ink is matched as a single character, so a name counts here just when it is one
    // character long.
    if (comment[at] == kPicInks.rows[i].name[0] && kPicInks.rows[i].name[1] == '\0') {
      shape->inkIsBlack = kPicInks.rows[i].value != 0;
      known = true;
    }
  }
  if (!known) {
    *error = "its comment gives no ink of 1 or 0";
    return true;
  }
  at += 1;
  // From here each part is tried only if the one before it matched. Any miss leaves height at -1,
  // so a missing comma, width, " x " or height all end in the same error.
  const bool sized = comment.compare(at, 2, ", ") == 0;
  if (sized) at += 2;
  const int64_t width = sized ? readCount(comment, &at) : -1;
  const bool by = width >= 0 && comment.compare(at, 3, " x ") == 0;
  if (by) at += 3;
  const int64_t height = by ? readCount(comment, &at) : -1;
  if (height < 0) {
    *error = "its comment gives no size WIDTH x HEIGHT";
    return true;
  }
  // The size check fills in the reason itself. Passing it also guarantees that both sides fit the
  // 32-bit fields below.
  if (!picArrayCheckSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) return true;
  shape->width = static_cast<uint32_t>(width);
  shape->height = static_cast<uint32_t>(height);
  // An empty error is what tells skipBlank that the marker was good, so text left from earlier
  // must not remain.
  error->clear();
  return true;
}

}  // namespace

// Widening to 64 bits before adding and multiplying avoids wrap-around. A 13 x 7 picture needs 2 *
// 7 = 14 bytes in rows but 13 * 1 = 13 in pages.
uint64_t picArrayBytes(const PicArrayShape& shape) {
  if (shape.layout == PIC_LAYOUT_PAGES) return uint64_t(shape.width) * ((uint64_t(shape.height) + 7) / kPageRows);
  return uint64_t(rowBytes(shape.width)) * shape.height;
}

// The row layouts use rows[0] alone and ignore rowCount; pages use rowCount rows, which must not
// exceed 8. The width must be at least 1, because the last byte is addressed as count - 1.
void picArrayLayBand(const PicArrayShape& shape, const uint8_t* const* rows, uint32_t rowCount, uint8_t* out) {
  const uint32_t count = rowBytes(shape.width);
  switch (shape.layout) {
    case PIC_LAYOUT_ROWS_MSB:
      std::memcpy(out, rows[0], count);
      // For a width of 13 the mask is 0xF8, keeping the five leftmost pixels of the second byte.
      out[count - 1] &= lastByteMask(shape.width);
      return;
    case PIC_LAYOUT_ROWS_LSB:
      for (uint32_t i = 0; i < count; ++i) out[i] = reversed(rows[0][i]);
      // The mask is mirrored along with the data: at a width of 13, 0xF8 becomes 0x1F.
      out[count - 1] &= reversed(lastByteMask(shape.width));
      return;
    case PIC_LAYOUT_PAGES:
      for (uint32_t x = 0; x < shape.width; ++x) {
        uint8_t column = 0;
        // Row r lands in bit r. A last page of 7 rows never sets bit 7, which gives the zero
        // padding below the picture.
        for (uint32_t r = 0; r < rowCount; ++r) column |= static_cast<uint8_t>(bitAt(rows[r], x) << r);
        out[x] = column;
      }
      return;
  }
}

void picArrayReadRow(const PicArrayShape& shape, const uint8_t* bytes, uint32_t y, uint8_t* row) {
  const uint32_t count = rowBytes(shape.width);
  const uint8_t* band = bytes + uint64_t(y) * count;
  switch (shape.layout) {
    case PIC_LAYOUT_ROWS_MSB: std::memcpy(row, band, count); break;
    case PIC_LAYOUT_ROWS_LSB:
      for (uint32_t i = 0; i < count; ++i) row[i] = reversed(band[i]);
      break;
    case PIC_LAYOUT_PAGES: {
      // With a width of 13, row 10 is in page 1, which starts at byte 13, and its pixels are bit 2
      // of each column byte.
      const uint8_t* page = bytes + uint64_t(y / kPageRows) * shape.width;
      // The loop below only sets bits, so the row has to start out as zeros.
      std::memset(row, 0, count);
      for (uint32_t x = 0; x < shape.width; ++x) {
        row[x / 8] |= static_cast<uint8_t>(((page[x] >> (y % kPageRows)) & 1) << (7 - x % 8));
      }
      break;
    }
  }
  // Done for every layout, because an array read from text may have padding bits set.
  row[count - 1] &= lastByteMask(shape.width);
}

// The separators must stay exactly as readMarker compares them: ", ink ", then ", " and " x ".
std::string picArrayComment(const PicArrayShape& shape) {
  return std::string("/* wbmptool: layout ") + picChoiceName(kPicLayouts, shape.layout) + ", ink " +
         picChoiceName(kPicInks, shape.inkIsBlack ? 1 : 0) + ", " + std::to_string(shape.width) + " x " +
         std::to_string(shape.height) + " */\n";
}

std::string picArrayIdentifier(const std::string& base) {
  std::string name;
  // Replacement is byte by byte, so "my-pic.1" becomes "my_pic_1" and a two-byte UTF-8 letter
  // becomes two underscores.
  for (char c : base) name += isIdentifierChar(c) ? c : '_';
  if (name.empty()) return "image";
  // "2x" becomes "image_2x".
  if (isDigit(name[0])) name = "image_" + name;
  if (isKeyword(name)) name += '_';
  return name;
}

// A valid name is one the conversion leaves unchanged, so both functions follow the same rules by
// construction.
bool picArrayIsIdentifier(const std::string& name) { return !name.empty() && picArrayIdentifier(name) == name; }

// The name goes into the text unchecked, so it should already be an identifier. The guard must be
// spelled as in picArrayHeaderEnd.
std::string picArrayHeaderStart(const PicArrayShape& shape, const std::string& name) {
  const std::string guard = "WBMPTOOL_" + name + "_H";
  const std::string layout = picChoiceName(kPicLayouts, shape.layout);
  // The marker comment leads because the reader needs the shape before it reaches the declaration.
  // The declaration itself uses just the characters readArray accepts ahead of the brace.
  return picArrayComment(shape) + "#ifndef " + guard + "\n#define " + guard + "\n#define " + name + "_width " +
         std::to_string(shape.width) + "\n#define " + name + "_height " + std::to_string(shape.height) +
         "\n/* static: each file that includes this has its own copy, so two of a\n"
         "   program link without a clash in C as in C++. */\n"
         "static const unsigned char " +
         name + "_bits[] = {\n";
}

// Because *written persists between calls, the array can be passed in pieces of any size without
// disturbing commas or line breaks. With a total of 14, lines end after bytes 12 and 14, and byte
// 14 has no comma.
void picArrayHeaderBytes(const uint8_t* bytes, size_t count, uint64_t* written, uint64_t total, std::string* text) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i, ++*written) {
    const char literal[] = {'0', 'x', kHex[bytes[i] >> 4], kHex[bytes[i] & 15], '\0'};
    *text += *written % kBytesALine == 0 ? "  " : " ";
    *text += literal;
    if (*written + 1 < total) *text += ',';
    if ((*written + 1) % kBytesALine == 0 || *written + 1 == total) *text += '\n';
  }
}

std::string picArrayHeaderEnd(const std::string& name) { return "};\n#endif /* WBMPTOOL_" + name + "_H */\n"; }

bool picArrayCheckSize(uint64_t width, uint64_t height, std::string* error) {
  if (width == 0 || height == 0) {
    *error = "a size of " + std::to_string(width) + " x " + std::to_string(height) + " holds no pixel";
    return false;
  }
  // Testing each side first keeps the product at or below 2^56, so the multiplication cannot wrap.
  if (width > kPicArrayMaxPixels || height > kPicArrayMaxPixels || width * height > kPicArrayMaxPixels) {
    *error = "a size of " + std::to_string(width) + " x " + std::to_string(height) + " is more than the " +
             std::to_string(kPicArrayMaxPixels) + " (2^28) pixels an array may hold";
    return false;
  }
  return true;
}

namespace {

// The reader's place in the text, with the comments it has passed.
struct HeaderScan {
  // Borrowed from the caller and not assumed to end in a zero byte; reads are bounded by size.
  const char* text;
  size_t size;
  // Index of the next unread character; equal to size at the end of the text.
  size_t at;
  std::string error;
  bool marked;  // the marker's comment has been read
  // Meaningful once marked is true.
  PicArrayShape shape;
};

// Skips white space, comments and preprocessor lines (outside the braces);
// the first comment that holds the marker gives the shape. false with the
// error on an unclosed comment or a bad marker.
const char kCommentEnd[] = "*/";

// True means the scan stopped at something else or at the end of the text, so callers compare at
// with size before reading on. With directives false, a '#' stops the scan and is then rejected as
// a byte or separator.
bool skipBlank(HeaderScan* scan, bool directives) {
  // Worked out afresh because a call can resume in the middle of a line.
  bool lineStart = scan->at == 0 || scan->text[scan->at - 1] == '\n';
  while (scan->at < scan->size) {
    const char c = scan->text[scan->at];
    const char next = scan->at + 1 < scan->size ? scan->text[scan->at + 1] : '\0';
    if (c == '\n') {
      lineStart = true;
      ++scan->at;
    } else if (isSpace(c)) {
      // lineStart is left alone, so an indented '#' still begins a directive.
      ++scan->at;
    } else if (c == '/' && (next == '*' || next == '/')) {
      const char* const start = scan->text + scan->at + 2;
      const char* const stop = scan->text + scan->size;
      const char* close =
          next == '*' ? std::search(start, stop, kCommentEnd, kCommentEnd + 2) : std::find(start, stop, '\n');
      // A line comment may end with the text; a block comment may not.
      if (close == stop && next == '*') {
        scan->error = "a comment is never closed";
        return false;
      }
      // Once a marker has been accepted, later comments are not examined, so a second marker
      // cannot change the shape.
      if (!scan->marked && readMarker(std::string(start, close), &scan->shape, &scan->error)) {
        if (!scan->error.empty()) return false;
        scan->marked = true;
      }
      // A line comment leaves its line's end to be read.
      scan->at = static_cast<size_t>(close - scan->text) + (next == '*' ? 2 : 0);
      lineStart = false;
    } else if (c == '#' && lineStart && directives) {
      while (scan->at < scan->size && scan->text[scan->at] != '\n') ++scan->at;
    } else {
      return true;
    }
  }
  return true;
}

// Supplies the text quoted in error messages, cut at 20 characters. At a comma or space it still
// returns that one character, so the message is not blank; the position must be before the end.
std::string tokenAt(const HeaderScan& scan) {
  size_t end = scan.at;
  while (end < scan.size && end - scan.at < 20 && !isSpace(scan.text[end]) && scan.text[end] != ',') ++end;
  return std::string(scan.text + scan.at, end == scan.at ? 1 : end - scan.at);
}

// One byte's literal: hex (0x), octal (a leading 0) or decimal, as C reads
// it; false with the error for anything else or a value over 255.
bool readByte(HeaderScan* scan, uint8_t* byte) {
  const std::string token = tokenAt(*scan);
  size_t at = scan->at;
  unsigned base = 10;
  if (scan->text[at] == '0' && at + 1 < scan->size && (scan->text[at + 1] == 'x' || scan->text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  } else if (scan->text[at] == '0') {
    // The zero is not skipped, so a plain "0" has a digit to read and gives 0.
    base = 8;
  }
  const size_t first = at;
  uint32_t value = 0;
  // Runs over all identifier characters, not just digits, so that a suffix as in "10u" or a digit
  // outside the base as in "08" is refused rather than left behind.
  for (; at < scan->size && isIdentifierChar(scan->text[at]); ++at) {
    const char c = scan->text[at];
    const unsigned digit = isDigit(c)               ? unsigned(c - '0')
                           : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                           : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                    : 99;
    if (digit >= base) {
      scan->error = "'" + token + "' is not a byte's number";
      return false;
    }
    value = value * base + digit;
    // Checked after every digit, so value is at most 255 * 16 + 15 before it is refused and a long
    // literal cannot overflow.
    if (value > 255) {
      scan->error = "the byte " + token + " is above 255";
      return false;
    }
  }
  // Reached with no digits when "0x" stands alone or the character is no identifier character,
  // such as a minus sign.
  if (at == first) {
    scan->error = "'" + token + "' is not a byte's number";
    return false;
  }
  *byte = static_cast<uint8_t>(value);
  scan->at = at;
  return true;
}

// Requires the position to be past the marker, as expected comes from its shape. The bytes are
// appended, so the vector should arrive empty.
bool readArray(HeaderScan* scan, uint64_t expected, std::vector<uint8_t>* bytes) {
  // The declaration before the brace: words, brackets and '='.
  while (true) {
    if (!skipBlank(scan, true)) return false;
    if (scan->at == scan->size) {
      scan->error = "it holds no array in braces";
      return false;
    }
    const char c = scan->text[scan->at];
    if (c == '{') break;
    // The declaration is passed over character by character without being interpreted: its type,
    // its name and any number in the brackets are not compared with the shape.
    if (!isIdentifierChar(c) && c != '[' && c != ']' && c != '=') {
      scan->error = "'" + tokenAt(*scan) + "' before the array";
      return false;
    }
    ++scan->at;
  }
  ++scan->at;
  while (true) {
    if (!skipBlank(scan, false)) return false;
    if (scan->at == scan->size) {
      scan->error = "the array is never closed";
      return false;
    }
    // Tested at the top of the loop, which permits a comma after the last byte. Empty braces also
    // leave here and fail the count below.
    if (scan->text[scan->at] == '}') break;
    uint8_t byte = 0;
    if (!readByte(scan, &byte)) return false;
    // Tested before appending, so the vector cannot outgrow the expected length however long the
    // text is.
    if (bytes->size() == expected) {
      scan->error = "the array holds more than the " + std::to_string(expected) + " bytes its comment's size needs";
      return false;
    }
    bytes->push_back(byte);
    if (!skipBlank(scan, false)) return false;
    // If the text ends here, neither branch applies and the next round reports the unclosed array.
    if (scan->at < scan->size && scan->text[scan->at] == ',') {
      ++scan->at;
    } else if (scan->at < scan->size && scan->text[scan->at] != '}') {
      scan->error = "'" + tokenAt(*scan) + "' where a comma should part the bytes";
      return false;
    }
  }
  ++scan->at;
  if (bytes->size() != expected) {
    scan->error = "the array holds " + std::to_string(bytes->size()) + " bytes, not the " + std::to_string(expected) +
                  " its comment's size needs";
    return false;
  }
  // After the array: its semicolon, then directives and comments only.
  if (!skipBlank(scan, true)) return false;
  // The semicolon is optional.
  if (scan->at < scan->size && scan->text[scan->at] == ';') ++scan->at;
  if (!skipBlank(scan, true)) return false;
  if (scan->at < scan->size) {
    scan->error = "'" + tokenAt(*scan) + "' after the array";
    return false;
  }
  return true;
}

}  // namespace

// *shape is written on success alone, while *bytes is emptied at the start and again if the array
// fails.
bool picArrayParseHeader(const char* text, size_t size, PicArrayShape* shape, std::vector<uint8_t>* bytes,
                         std::string* error) {
  HeaderScan scan{text, size, 0, std::string(), false, PicArrayShape{}};
  bytes->clear();
  // The marker comes first: the comment is read before the array's size
  // is known.
  if (!skipBlank(&scan, true) || !scan.marked) {
    *error = !scan.error.empty() ? scan.error : "it has no wbmptool comment giving its layout";
    return false;
  }
  // The marker's size has already passed picArrayCheckSize, which bounds the expected length.
  if (!readArray(&scan, picArrayBytes(scan.shape), bytes)) {
    *error = scan.error;
    bytes->clear();
    return false;
  }
  *shape = scan.shape;
  return true;
}
