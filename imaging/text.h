// UTF-8 and UTF-16 conversions for file names crossing the kernel boundary.
#ifndef IMAGING_TEXT_H
#define IMAGING_TEXT_H

#include <string>

// Malformed input yields an empty string.
std::u16string imgUtf8ToUtf16(const std::string& text);
std::string imgUtf16ToUtf8(const std::u16string& text);

#endif
