// PNG as the registry sees it: its signature, what its header promises, its
// name ending, and a walk of its chunks without a library. The decoding is
// the platform's: png_spng.cpp natively, png_wic.cpp on Windows.
#include <cstring>

#include "pic_internal.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The CRC-32 of every byte value, made by the compiler: nothing is filled
// at run time, so threads share it freely.
struct CrcTable {
  uint32_t entries[256];
};

constexpr CrcTable makeCrcTable() {
  CrcTable table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; bit++) {
      crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    table.entries[i] = crc;
  }
  return table;
}

constexpr CrcTable kCrcTable = makeCrcTable();
static_assert(kCrcTable.entries[1] == 0x77073096u, "the CRC-32 table of PNG");

uint32_t crc32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < count; i++) {
    crc = kCrcTable.entries[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  }
  return crc ^ 0xffffffffu;
}

uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

unsigned bigEndian16(const uint8_t* bytes) { return unsigned(bytes[0]) << 8 | bytes[1]; }

bool detect(const uint8_t* head, size_t n) { return n >= 8 && memcmp(head, kSignature, 8) == 0; }

// IHDR's size, when it is the first chunk and sensible.
int64_t promise(const uint8_t* bytes, size_t count) {
  if (count < 29) {
    return -1;
  }
  if (bigEndian32(bytes + 12) != 0x49484452u) {  // IHDR first
    return static_cast<int64_t>(count);
  }
  const uint64_t width = bigEndian32(bytes + 16);
  const uint64_t height = bigEndian32(bytes + 20);
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20)) {
    return static_cast<int64_t>(count);
  }
  return picPlainRoom(width, height, 8);
}

bool validDepth(unsigned colourType, unsigned bitDepth) {
  switch (colourType) {
    case 0: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6: return bitDepth == 8 || bitDepth == 16;
    default: return false;
  }
}

bool readIhdr(const uint8_t* body, uint32_t length, PicHeader* header, PicError* error) {
  if (length != 13) {
    return picFail(error, PIC_ERR_BAD_HEADER, "PNG: invalid IHDR");
  }
  header->width = bigEndian32(body);
  header->height = bigEndian32(body + 4);
  header->bitDepth = body[8];
  header->colourType = body[9];
  header->interlaced = body[12] == 1;
  bool valid = validDepth(header->colourType, header->bitDepth) && body[10] == 0 && body[11] == 0 && body[12] <= 1;
  if (!valid || header->width > 0x7fffffffu || header->height > 0x7fffffffu) {
    return picFail(error, PIC_ERR_BAD_HEADER, "PNG: invalid IHDR (colour type %u, bit depth %u)", header->colourType,
                   header->bitDepth);
  }
  return true;
}

void readTrns(const uint8_t* body, uint32_t length, PicHeader* header) {
  header->trns = true;
  if (header->colourType == 3) {
    header->alphaCount = length > 256 ? 256 : length;
    memcpy(header->alpha, body, header->alphaCount);
  } else if (header->colourType == 0 && length >= 2) {
    header->trnsKey[0] = uint16_t(bigEndian16(body));
  } else if (header->colourType == 2 && length >= 6) {
    for (unsigned c = 0; c < 3; c++) {
      header->trnsKey[c] = uint16_t(bigEndian16(body + 2 * c));
    }
  } else {
    header->trns = false;
  }
}

}  // namespace

bool picParsePngHeader(const uint8_t* data, size_t size, PicHeader* header, PicError* error) {
  memset(header, 0, sizeof *header);
  header->format = PIC_FORMAT_PNG;
  size_t pos = 8;
  bool sawIhdr = false;
  bool sawIdat = false;
  for (;;) {
    if (size - pos < 12) {
      return picFail(error, PIC_ERR_TRUNCATED, "PNG: truncated (the file ends before its end chunk)");
    }
    uint32_t length = bigEndian32(data + pos);
    char type[5] = {char(data[pos + 4]), char(data[pos + 5]), char(data[pos + 6]), char(data[pos + 7]), 0};
    if (length > 0x7fffffffu) {
      return picFail(error, PIC_ERR_BAD_HEADER, "PNG: invalid chunk length in %s", type);
    }
    if (size - pos - 12 < length) {
      return picFail(error, PIC_ERR_TRUNCATED, "PNG: truncated (in chunk %s)", type);
    }
    const uint8_t* body = data + pos + 8;
    if (crc32(data + pos + 4, length + 4) != bigEndian32(body + length)) {
      return picFail(error, PIC_ERR_BAD_CRC, "PNG: bad CRC in chunk %s", type);
    }
    if (!sawIhdr && strcmp(type, "IHDR") != 0) {
      return picFail(error, PIC_ERR_BAD_HEADER, "PNG: the first chunk is not IHDR");
    }
    if (!strcmp(type, "IHDR")) {
      if (!readIhdr(body, length, header, error)) {
        return false;
      }
      sawIhdr = true;
    } else if (!strcmp(type, "PLTE") && !sawIdat) {
      if (length % 3 || length == 0 || length / 3 > 256) {
        return picFail(error, PIC_ERR_BAD_HEADER, "PNG: invalid palette");
      }
      header->paletteCount = length / 3;
      memcpy(header->palette, body, length);
    } else if (!strcmp(type, "tRNS") && !sawIdat) {
      readTrns(body, length, header);
    } else if (!strcmp(type, "IDAT")) {
      if (header->colourType == 3 && !header->paletteCount) {
        return picFail(error, PIC_ERR_BAD_HEADER, "PNG: palette picture without a palette");
      }
      sawIdat = true;
    } else if (!strcmp(type, "IEND")) {
      if (!sawIdat) {
        return picFail(error, PIC_ERR_DAMAGED, "PNG: no image data");
      }
      return true;
    }
    pos += 12 + size_t(length);
  }
}

const char* const kPngEndings[] = {".png", nullptr};

extern const PicCodec kPicPngCodec = {PIC_FORMAT_PNG, "PNG",      kPngEndings,   detect,
                                      promise,        picPngOpen, picPngReadRow, picPngClose};
