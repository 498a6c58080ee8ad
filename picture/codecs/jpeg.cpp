// JPEG as the registry sees it: its start markers, what its frame header
// promises, its name endings, and a walk of its markers without a library.
// The decoding is the platform's: jpeg_libjpeg.cpp natively, jpeg_wic.cpp
// on Windows.
#include <cstring>

#include "pic_internal.h"

namespace {

unsigned bigEndian16(const uint8_t* bytes) { return unsigned(bytes[0]) << 8 | bytes[1]; }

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
      return picPlainRoom(bigEndian16(bytes + i + 7), bigEndian16(bytes + i + 5), bytes[i + 9]);
    }
    i += 2 + bigEndian16(bytes + i + 2);
  }
  return count >= (64u << 10) ? static_cast<int64_t>(count) : -1;
}

// Entropy-coded data holds no FF D9: one after the first scan means the
// data ran to its end.
bool endsAfter(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 1 < size; i++) {
    if (data[i] == 0xff && data[i + 1] == 0xd9) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool picParseJpegHeader(const uint8_t* data, size_t size, PicHeader* header, PicError* error) {
  memset(header, 0, sizeof *header);
  header->format = PIC_FORMAT_JPEG;
  size_t pos = 2;
  bool sawFrame = false;
  for (;;) {
    // Stray bytes between markers pass, as libjpeg lets them.
    while (pos < size && data[pos] != 0xff) {
      pos++;
    }
    while (pos < size && data[pos] == 0xff) {
      pos++;
    }
    if (pos + 3 > size) {
      return picFail(error, PIC_ERR_TRUNCATED, "JPEG: truncated (in the header)");
    }
    unsigned marker = data[pos];
    size_t length = bigEndian16(data + pos + 1);
    if (length < 2 || pos + 1 + length > size) {
      return picFail(error, PIC_ERR_TRUNCATED, "JPEG: truncated (in marker 0x%02X)", marker);
    }
    const uint8_t* body = data + pos + 3;
    if (isFrame(marker)) {
      if (length - 2 < 6) {
        return picFail(error, PIC_ERR_BAD_HEADER, "JPEG: invalid frame header");
      }
      header->height = bigEndian16(body + 1);
      header->width = bigEndian16(body + 3);
      header->components = body[5];
      header->progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
      if (marker != 0xc0 && marker != 0xc1 && marker != 0xc2) {
        return picFail(error, PIC_ERR_UNSUPPORTED, "JPEG: unsupported coding (marker 0x%02X: lossless or arithmetic)",
                       marker);
      }
      sawFrame = true;
    } else if (marker == 0xda) {
      if (!sawFrame) {
        return picFail(error, PIC_ERR_BAD_HEADER, "JPEG: scan before the frame header");
      }
      if (endsAfter(data, size, pos + 1 + length)) {
        return true;
      }
      return picFail(error, PIC_ERR_TRUNCATED, "JPEG: truncated (the file ends inside the image data)");
    } else if (marker == 0xd9) {
      return picFail(error, PIC_ERR_DAMAGED, "JPEG: no image data");
    }
    pos += 1 + length;
  }
}

const char* const kJpegEndings[] = {".jpg", ".jpeg", nullptr};

extern const PicCodec kPicJpegCodec = {PIC_FORMAT_JPEG, "JPEG",      kJpegEndings,   detect,
                                       promise,         picJpegOpen, picJpegReadRow, picJpegClose};
