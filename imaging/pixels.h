// Inverted copies of packed 1-bit rows, where the palette of a row source
// and that of its sink are the other way round.
#ifndef IMAGING_PIXELS_H
#define IMAGING_PIXELS_H

#include <cstddef>
#include <cstdint>

// Copies count bytes with every bit flipped; to may be from. A row of a few
// bytes is flipped in line, where a call and the processor check would cost
// more than the bytes.
void imgCopyInvertedBlock(uint8_t* to, const uint8_t* from, size_t count);
inline void imgCopyInverted(uint8_t* to, const uint8_t* from, size_t count) {
  if (count > 8) {
    imgCopyInvertedBlock(to, from, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) to[i] = static_cast<uint8_t>(~from[i]);
}

#endif
