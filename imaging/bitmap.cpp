/*
 * Builds the host's 1-bit bitmap records. The row-less record is the template, and imgBitmapCreate
 * adds zeroed rows to it, which imgBitmapDestroy frees with the record.
 */
#include "bitmap.h"

#include <cstdlib>
#include <cstring>

#include "packed.h"

ImgBitmap imgRowlessBitmap(int32_t width, int32_t height) {
  ImgBitmap bitmap;
  std::memset(&bitmap, 0, sizeof(bitmap));
  bitmap.structSize = sizeof(ImgBitmap);
  bitmap.bitsPerPixel = 1;
  bitmap.stride = packedRowBytes(static_cast<uint32_t>(width));
  bitmap.width = width;
  bitmap.height = height;
  bitmap.palette[0] = FLT_LOAD_BLACK;
  bitmap.palette[1] = FLT_LOAD_WHITE;
  bitmap.paletteCount = 2;
  bitmap.orientation = IMG_TOP_DOWN;
  return bitmap;
}

ImgBitmap* imgBitmapCreate(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  // Multiplied in 64 bits, so a large width and height cannot wrap around before the limit is
  // checked.
  const uint64_t bytes = static_cast<uint64_t>(packedRowBytes(static_cast<uint32_t>(width))) * height;
  if (bytes > 0x7FFFFFFFu) return nullptr;
  ImgBitmap* bitmap = static_cast<ImgBitmap*>(std::malloc(sizeof(ImgBitmap)));
  // At least one byte, so that a bitmap with a zero side still has non-null rows, unlike a
  // row-less one.
  uint8_t* rows = static_cast<uint8_t*>(std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1));
  if (bitmap == nullptr || rows == nullptr) {
    std::free(rows);
    std::free(bitmap);
    return nullptr;
  }
  *bitmap = imgRowlessBitmap(width, height);
  bitmap->rows = rows;
  return bitmap;
}

void imgBitmapDestroy(ImgBitmap* bitmap) {
  if (bitmap == nullptr) return;
  std::free(bitmap->rows);
  std::free(bitmap);
}
