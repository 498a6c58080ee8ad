// PNG as the registry sees it: its signature, what its header promises, its
// name ending. The decoding and the 1-bit writer are png_spng.cpp's.
#include <cstring>

#include "pic_internal.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool detect(const uint8_t* head, size_t n) { return n >= 8 && memcmp(head, kSignature, 8) == 0; }

// IHDR's size, when it is the first chunk and sensible.
int64_t promise(const uint8_t* bytes, size_t count) {
  if (count < 29) {
    return -1;
  }
  if (picBig32(bytes + 12) != 0x49484452u) {  // IHDR first
    return static_cast<int64_t>(count);
  }
  const uint64_t width = picBig32(bytes + 16);
  const uint64_t height = picBig32(bytes + 20);
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20)) {
    return static_cast<int64_t>(count);
  }
  return picPlainRoom(width, height, 8);
}

}  // namespace

const char* const kPngEndings[] = {".png", nullptr};

extern const PicCodec kPicPngCodec = {PIC_FORMAT_PNG, "PNG",         kPngEndings, detect,      promise,
                                      picPngOpen,     picPngReadRow, picPngClose, picPngRewind};
