// Text for file names: UTF-8 inside the program, the platform's own form
// (UTF-16 on Windows, bytes elsewhere) at its calls, UTF-16 for the
// kernel's names, and the ASCII case fold that Windows names compare by.
#ifndef FILEIO_TEXT_H
#define FILEIO_TEXT_H

#include <cstddef>
#include <string>

// Malformed input yields an empty string.
std::u16string fioUtf8ToUtf16(const std::string& text);
std::string fioUtf16ToUtf8(const std::u16string& text);

// A name as the platform's file calls take it. Empty when path is not valid
// UTF-8 (on Windows, where it must be converted); elsewhere path itself.
#if defined(_WIN32)
typedef wchar_t FioSystemChar;
#else
typedef char FioSystemChar;
#endif
typedef std::basic_string<FioSystemChar> FioSystemName;
FioSystemName fioSystemName(const std::string& path);
// count units of a name the platform gave, as UTF-8.
std::string fioFromSystemName(const FioSystemChar* name, size_t count);

inline char fioAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Whether text is longer than end and ends with it, ASCII letters compared
// without case.
bool fioEndsWithIgnoringCase(const std::string& text, const std::string& end);

#endif
