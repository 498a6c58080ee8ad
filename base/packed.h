// Packed 1-bit rows and the WBMP multi-byte integer, as the host side of the
// boundary computes them: the kernel's bitmaps, the imaging host's checks,
// and the tests' and fuzz targets' expectations. The filter has its own,
// which these stay independent of.
#ifndef BASE_PACKED_H
#define BASE_PACKED_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of a row of width pixels at eight to a byte, the last one padded;
// no width overflows.
inline uint32_t packedRowBytes(uint32_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

// Bytes of value as a multi-byte integer (seven bits a byte, most
// significant first, bit 7 set on every byte but the last), at least
// minBytes of them.
inline size_t multiByteIntBytes(uint32_t value, size_t minBytes) {
  size_t bytes = 1;
  while ((value >>= 7) != 0) ++bytes;
  return bytes < minBytes ? minBytes : bytes;
}

// Appends value as a multi-byte integer of multiByteIntBytes(value, minBytes)
// bytes; the bytes beyond the value's five groups are padding groups of 0.
inline void appendMultiByteInt(std::vector<uint8_t>* out, uint32_t value, size_t minBytes) {
  for (size_t group = multiByteIntBytes(value, minBytes); group-- > 0;) {
    const uint32_t bits = group < 5 ? (value >> (7 * group)) & 0x7F : 0;
    out->push_back(static_cast<uint8_t>(bits | (group > 0 ? 0x80 : 0)));
  }
}

#endif
