// JPEG as the registry sees it: its start markers, what its frame header
// promises, its name endings. The decoding is jpeg_libjpeg.cpp's.
#include "pic_internal.h"

namespace {

bool detect(const uint8_t* head, size_t n) { return n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff; }

// A start-of-frame marker: C0 to CF but DHT (C4), JPG (C8) and DAC (CC).
bool isFrame(unsigned marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// The first frame header among the markers the bytes hold.
int64_t promise(const uint8_t* bytes, size_t count) {
  for (size_t i = 2; i + 9 < count;) {
    if (bytes[i] != 0xFF) {
      return static_cast<int64_t>(count);
    }
    const uint8_t marker = bytes[i + 1];
    if (isFrame(marker)) {
      return picPlainRoom(picBig16(bytes + i + 7), picBig16(bytes + i + 5), bytes[i + 9]);
    }
    i += 2 + picBig16(bytes + i + 2);
  }
  return count >= (64u << 10) ? static_cast<int64_t>(count) : -1;
}

}  // namespace

const char* const kJpegEndings[] = {".jpg", ".jpeg", nullptr};

extern const PicCodec kPicJpegCodec = {PIC_FORMAT_JPEG, "JPEG",         kJpegEndings, detect,       promise,
                                       picJpegOpen,     picJpegReadRow, picJpegClose, picJpegRewind};
