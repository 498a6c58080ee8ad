// UTF-16 file names to the UTF-8 that the platform's calls take.
#ifndef BASE_UTF_H
#define BASE_UTF_H

#include <cstddef>

// Strict: a lone surrogate makes the text unusable. Writes the UTF-8 bytes
// and a terminating zero to out; false when the text is malformed or the
// result with its zero does not fit in capacity bytes. *written gets the
// bytes without the zero. Three bytes of output for each unit of input, and
// one for the zero, are always enough.
bool utf16ToUtf8(const char16_t* text, size_t length, char* out, size_t capacity, size_t* written);

#endif
