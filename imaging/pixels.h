// Pixel utilities for 1-bit bitmaps on the kernel's KrnBitmap: brightness
// of a palette colour, inverted copies and pixel access.
#ifndef IMAGING_PIXELS_H
#define IMAGING_PIXELS_H

#include <cstddef>
#include <cstdint>

#include "kctl.h"

// Brightness 0 (black) to 255 (white) of a 0xRRGGBB colour.
uint8_t imgBrightness(uint32_t color);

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

// The pixel's palette index, 0 or 1.
int imgPixel(const KrnBitmap* bitmap, int32_t x, int32_t y);
void imgSetPixel(KrnBitmap* bitmap, int32_t x, int32_t y, int index);

#endif
