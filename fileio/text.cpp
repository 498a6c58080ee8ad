/*
 * Converts names between UTF-8 and UTF-16 and tests their endings. The system-name functions go
 * through the two converters on Windows and pass bytes through unchecked elsewhere. A failed
 * conversion discards what was already converted, so its result looks the same as that of empty
 * input.
 */
#include "text.h"

#include <cstdint>

#include "utf.h"

std::u16string fioUtf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      extra = 3;
    } else {
      return std::u16string();
    }
    for (size_t k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the text fails here, before the read past it.
      if (i + k >= text.size()) return std::u16string();
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::u16string();
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by extra, so overlong forms are refused: C0 80 decodes to 0, below 0x80.
    const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::u16string();
    if (code >= 0x10000) {
      // For example, 0x1F600 leaves 0xF600, giving the pair D83D DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return out;
}

std::string fioUtf16ToUtf8(const std::u16string& text) {
  // A unit needs at most three bytes, and a surrogate pair takes four for its two units.
  std::string out(3 * text.size() + 1, '\0');
  size_t used = 0;
  if (!utf16ToUtf8(text.data(), text.size(), &out[0], out.size(), &used)) return std::string();
  out.resize(used);
  return out;
}

FioSystemName fioSystemName(const std::string& path) {
#if defined(_WIN32)
  const std::u16string name = fioUtf8ToUtf16(path);
  return FioSystemName(name.begin(), name.end());
#else
  return path;
#endif
}

std::string fioFromSystemName(const FioSystemChar* name, size_t count) {
#if defined(_WIN32)
  return fioUtf16ToUtf8(std::u16string(name, name + count));
#else
  return std::string(name, count);
#endif
}

bool fioEndsWithIgnoringCase(const std::string& text, const std::string& end) {
  // Equal lengths fail too, and the subtraction below cannot wrap.
  if (text.size() <= end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    if (fioAsciiLower(text[text.size() - end.size() + i]) != fioAsciiLower(end[i])) return false;
  }
  return true;
}
