/*
 * Decodes one code point at a time, joining surrogate pairs, and copies out its UTF-8 bytes once
 * they fit; on failure out may hold an unterminated prefix and *written is untouched.
 */
#include "utf.h"

#include <cstdint>
#include <cstring>

bool utf16ToUtf8(const char16_t* text, size_t length, char* out, size_t capacity, size_t* written) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      // Skips the low half, which the next pass would reject as lone.
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    char bytes[4];
    size_t n = 0;
    if (code < 0x80) {
      bytes[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    if (used + n + 1 > capacity) return false;
    std::memcpy(out + used, bytes, n);
    used += n;
  }
  // Fails only for empty text with capacity 0; otherwise the loop's + 1 has already kept this byte
  // free.
  if (used + 1 > capacity) return false;
  out[used] = 0;
  *written = used;
  return true;
}
