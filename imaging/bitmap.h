// The host's 1-bit bitmaps: the BitmapRecord the plugin sees, with the
// host's areas filled as the kernel's bitmap services (krnSetColors,
// krnChangeOrientation) read and write them. The host makes them itself:
// whole ones with pixels, and row-less ones for rows that pass through.
#ifndef IMAGING_BITMAP_H
#define IMAGING_BITMAP_H

#include <cstddef>
#include <cstdint>

#include "../api/filters/wmp/hostapi/fltapi.h"

// Rows are packed 1 bit per pixel, leftmost pixel in the most significant
// bit, top row first (orientation IMG_TOP_DOWN).
struct ImgBitmap {
  uint32_t structSize;  // sizeof(ImgBitmap), by which the kernel knows its layout
  uint32_t bitsPerPixel;
  uint32_t stride;  // bytes a row: the width divided by 8, rounded up
  int32_t width;
  int32_t height;
  uint32_t palette[2];  // 0xRRGGBB of index 0 and 1; the load's krnSetColors sets it
  uint32_t paletteCount;
  uint8_t* rows;  // null in a row-less bitmap
  uint8_t kernelArea[12];
  int32_t orientation;
};
static_assert(sizeof(ImgBitmap) == sizeof(BitmapRecord), "a BitmapRecord's size");
static_assert(offsetof(ImgBitmap, structSize) == offsetof(BitmapRecord, structSize), "structSize");
static_assert(offsetof(ImgBitmap, width) == offsetof(BitmapRecord, width), "width");
static_assert(offsetof(ImgBitmap, height) == offsetof(BitmapRecord, height), "height");
static_assert(offsetof(ImgBitmap, orientation) == offsetof(BitmapRecord, orientation), "orientation");

enum : int32_t { IMG_TOP_DOWN = 1 };

// A width x height bitmap, its pixels 0, palette black and white. Null for
// a negative side, more than 2^31 - 1 bytes of rows, or no memory; free it
// with imgBitmapDestroy (null is fine).
ImgBitmap* imgBitmapCreate(int32_t width, int32_t height);
void imgBitmapDestroy(ImgBitmap* bitmap);

// The record of a width x height bitmap with no pixel storage, palette
// black and white: for a load or save whose rows pass through a sink or
// come from a source.
ImgBitmap imgRowlessBitmap(int32_t width, int32_t height);

// Row y (0 to height - 1) of a bitmap with pixels.
inline uint8_t* imgBitmapRow(ImgBitmap* bitmap, int32_t y) {
  return bitmap->rows + static_cast<size_t>(y) * bitmap->stride;
}
inline const uint8_t* imgBitmapRow(const ImgBitmap* bitmap, int32_t y) {
  return bitmap->rows + static_cast<size_t>(y) * bitmap->stride;
}

// The pixel's palette index, 0 or 1.
inline int imgPixel(const ImgBitmap* bitmap, int32_t x, int32_t y) {
  return (imgBitmapRow(bitmap, y)[x / 8] >> (7 - x % 8)) & 1;
}
inline void imgSetPixel(ImgBitmap* bitmap, int32_t x, int32_t y, int index) {
  uint8_t& byte = imgBitmapRow(bitmap, y)[x / 8];
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  byte = index != 0 ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

#endif
