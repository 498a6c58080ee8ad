// BMP without a library, the same on every platform: the Windows headers
// (40 to 124 bytes) and the OS/2 ones (12, 16 and 64), 1, 2, 4 and 8-bit
// palettes, 16, 24 and 32-bit colour, bit fields with alpha, RLE8 and
// RLE4. Rows stored top-down stream a row at a time; rows stored
// bottom-up, and RLE's pixels (which skip about the picture), are held
// whole within PicLimits.maxBufferBytes: the input is read in order. The
// registry's BMP codec.
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"

namespace {

enum Compression : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// One channel's bits in a pixel of 16 or 32 bits.
struct Field {
  uint32_t mask;
  unsigned shift;
  uint32_t most;  // the field's largest value; 0 for no field
};

}  // namespace

struct BmpDecoder {
  PicReader input;
  PicInfo info;
  unsigned bits;  // per pixel
  uint32_t compression;
  bool rle;  // RLE8 or RLE4: held as indices, a byte a pixel
  bool topDown;
  size_t rowBytes;     // a stored row's, padding left out
  size_t strideBytes;  // with its padding to 4 bytes
  uint8_t* row;        // the row being given: as stored, or RLE's indices
  uint8_t* held;       // bottom-up rows as stored, or RLE's indices a byte a pixel
  uint32_t nextRow;
  bool failed;
  PicError firstError;
  Field fields[4];  // red, green, blue, alpha
  PicRowLayout layout;
};

namespace {

// "BM" and the first reserved field zero; open looks at the rest.
bool detect(const uint8_t* head, size_t n) {
  return n >= 8 && head[0] == 'B' && head[1] == 'M' && head[6] == 0 && head[7] == 0;
}

bool knownInfoSize(uint32_t size) {
  return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// Uncompressed rows to the pixel data's offset and the rows' end; RLE at
// most two bytes a pixel, and an end of line a row.
int64_t promise(const uint8_t* bytes, size_t count) {
  if (count < 32) return -1;
  const uint32_t infoSize = picLittle32(bytes + 14);
  if (!knownInfoSize(infoSize)) return static_cast<int64_t>(count);
  const bool core = infoSize == 12;
  const uint64_t width = core ? picLittle16(bytes + 18) : picLittle32(bytes + 18);
  const uint32_t storedHeight = core ? picLittle16(bytes + 20) : picLittle32(bytes + 22);
  const uint64_t height = core || int32_t(storedHeight) >= 0 ? storedHeight : 0 - uint64_t(int32_t(storedHeight));
  const uint64_t bits = core ? picLittle16(bytes + 24) : picLittle16(bytes + 28);
  const uint32_t compression = core ? BI_RGB : picLittle32(bytes + 30);
  if (width == 0 || height == 0 || width > (1u << 30) || height > (1u << 30) || bits > 64 ||
      width * height > PIC_DEFAULT_MAX_PIXELS) {
    return static_cast<int64_t>(count);
  }
  const uint64_t offset = picLittle32(bytes + 10);
  if (compression == BI_RLE8 || compression == BI_RLE4)
    return static_cast<int64_t>(offset + 2 * width * height + 2 * height + 2);
  return static_cast<int64_t>(offset + (width * bits + 31) / 32 * 4 * height);
}

bool truncated(const BmpDecoder* decoder, PicError* error) {
  return picReaderFail(decoder->input, "BMP", "early", error);
}

bool badHeader(PicError* error, const char* why, uint32_t value) {
  return picFail(error, PIC_ERR_BAD_HEADER, "BMP: bad header (%s %u)", why, value);
}

// A field from its mask: one run of bits.
bool makeField(uint32_t mask, Field* field, PicError* error) {
  field->mask = mask;
  field->shift = 0;
  field->most = 0;
  if (mask == 0) return true;
  while (!(mask >> field->shift & 1)) field->shift++;
  const uint32_t value = mask >> field->shift;
  if (value & (value + 1)) {
    return picFail(error, PIC_ERR_BAD_HEADER, "BMP: bad header (a bit field's mask 0x%x is not one run of bits)", mask);
  }
  field->most = value;
  return true;
}

// A pixel's field scaled to 255; absent, fill.
inline uint16_t fieldValue(const Field& field, uint32_t pixel, uint16_t fill) {
  if (field.most == 0) return fill;
  const uint32_t value = (pixel & field.mask) >> field.shift;
  return uint16_t((uint64_t(value) * 255 + field.most / 2) / field.most);
}

// The header from its info size on: depth, compression, fields and
// palette, up to the pixel data.
bool readHeader(BmpDecoder* decoder, const PicLimits& limits, PicError* error) {
  uint8_t file[18];
  if (picReaderTake(&decoder->input, file, 18) != 18) return truncated(decoder, error);
  const uint32_t offset = picLittle32(file + 10);
  const uint32_t infoSize = picLittle32(file + 14);
  if (file[8] != 0 || file[9] != 0) return badHeader(error, "a reserved field of", picLittle16(file + 8));
  if (!knownInfoSize(infoSize)) return badHeader(error, "an info header of none of the format's sizes:", infoSize);
  uint8_t info[124] = {};
  if (picReaderTake(&decoder->input, info + 4, infoSize - 4) != infoSize - 4) return truncated(decoder, error);
  const bool core = infoSize == 12;
  const bool os2 = infoSize == 16 || infoSize == 64;
  uint32_t width, height, colours = 0;
  if (core) {
    width = picLittle16(info + 4);
    height = picLittle16(info + 6);
    decoder->bits = picLittle16(info + 10);
    decoder->compression = BI_RGB;
  } else {
    const int32_t storedWidth = int32_t(picLittle32(info + 4));
    const int32_t storedHeight = int32_t(picLittle32(info + 8));
    if (storedWidth < 0 || storedHeight == INT32_MIN) {
      return picFail(error, PIC_ERR_BAD_HEADER, "BMP: bad header (a width of %d and a height of %d)", storedWidth,
                     storedHeight);
    }
    width = uint32_t(storedWidth);
    decoder->topDown = storedHeight < 0;
    height = decoder->topDown ? uint32_t(-storedHeight) : uint32_t(storedHeight);
    decoder->bits = picLittle16(info + 14);
    decoder->compression = picLittle32(info + 16);
    colours = picLittle32(info + 32);
  }
  const unsigned bits = decoder->bits;
  const uint32_t compression = decoder->compression;
  decoder->rle = compression == BI_RLE8 || compression == BI_RLE4;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "BMP: unsupported (a depth of %u bits a pixel)", bits);
  }
  if (os2 && (compression == 3 || compression == 4)) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "BMP: unsupported (OS/2 compression %u, %s)", compression,
                   compression == 3 ? "Huffman 1D" : "RLE24");
  }
  if (compression == 4 || compression == 5) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "BMP: unsupported (compression %u: a %s inside)", compression,
                   compression == 4 ? "JPEG" : "PNG");
  }
  const bool fields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  if ((compression == BI_RLE8 && bits != 8) || (compression == BI_RLE4 && bits != 4) ||
      (fields && bits != 16 && bits != 32) || compression > BI_ALPHABITFIELDS) {
    return picFail(error, PIC_ERR_BAD_HEADER, "BMP: bad header (compression %u with %u bits a pixel)", compression,
                   bits);
  }
  if (decoder->topDown && decoder->rle) {
    return badHeader(error, "RLE rows stored top-down, which the format does not allow: compression", compression);
  }
  if (!picCheckPixels(limits, width, height, "BMP", error)) return false;
  decoder->info.width = width;
  decoder->info.height = height;

  // Bit fields: in the header from 52 bytes on, after a 40-byte one.
  uint64_t headerEnd = 14 + uint64_t(infoSize);
  uint32_t masks[4] = {0, 0, 0, 0};
  if (fields && infoSize == 40) {
    const size_t maskBytes = compression == BI_ALPHABITFIELDS ? 16 : 12;
    if (picReaderTake(&decoder->input, info + 40, maskBytes) != maskBytes) return truncated(decoder, error);
    headerEnd += maskBytes;
  }
  if (fields) {
    const bool alpha = infoSize >= 56 || compression == BI_ALPHABITFIELDS;
    for (unsigned c = 0; c < 4; c++) masks[c] = c < 3 || alpha ? picLittle32(info + 40 + 4 * c) : 0;
  } else if (bits == 16) {
    masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  } else if (bits == 32) {
    masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
  }
  for (unsigned c = 0; c < 4; c++) {
    if (!makeField(masks[c], &decoder->fields[c], error)) return false;
  }
  decoder->info.channels = decoder->fields[3].most != 0 ? 4 : 3;

  // The palette, as much of it as lies before the pixel data.
  if (offset < headerEnd) return badHeader(error, "pixel data inside the header, at byte", offset);
  const unsigned entryBytes = core ? 3 : 4;
  uint64_t entries = 0;
  if (bits <= 8) {
    entries = colours == 0 || colours > (1u << bits) ? 1u << bits : colours;
    const uint64_t room = (offset - headerEnd) / entryBytes;
    entries = entries < room ? entries : room;
  }
  uint8_t stored[256 * 4];
  if (picReaderTake(&decoder->input, stored, size_t(entries) * entryBytes) != entries * entryBytes) {
    return truncated(decoder, error);
  }
  uint8_t rgb[256][3];
  for (unsigned i = 0; i < entries; i++) {
    const uint8_t* entry = stored + size_t(i) * entryBytes;
    rgb[i][0] = entry[2], rgb[i][1] = entry[1], rgb[i][2] = entry[0];
  }
  decoder->layout.channels = 1;
  decoder->layout.bits = decoder->rle ? 8 : bits;  // RLE's indices are held a byte each
  decoder->layout.indexed = true;
  picSetPalette(&decoder->layout, rgb, unsigned(entries), nullptr, 0);
  decoder->info.bilevel = bits == 1;
  if (!picReaderSkip(&decoder->input, offset - headerEnd - entries * entryBytes)) return truncated(decoder, error);
  decoder->rowBytes = size_t((uint64_t(width) * bits + 7) / 8);
  decoder->strideBytes = (decoder->rowBytes + 3) & ~size_t(3);
  return true;
}

// RLE8 or RLE4 into held indices, a byte a pixel, rows as stored; pixels
// the codes skip keep index 0, and those past a row's end or the last row
// are dropped.
bool decodeRle(BmpDecoder* decoder, PicError* error) {
  const uint32_t width = decoder->info.width;
  const uint32_t height = decoder->info.height;
  const bool four = decoder->compression == BI_RLE4;
  uint32_t x = 0, y = 0;
  uint8_t literal[256];
  for (;;) {
    uint8_t code[2];
    if (picReaderTake(&decoder->input, code, 2) != 2) return truncated(decoder, error);
    uint8_t* row = decoder->held + size_t(y < height ? y : 0) * width;
    const bool inside = y < height;
    if (code[0] > 0) {
      for (unsigned i = 0; i < code[0] && x < width; i++, x++) {
        if (inside) row[x] = four ? (i & 1 ? code[1] & 15 : code[1] >> 4) : code[1];
      }
    } else if (code[1] == 0) {
      x = 0;
      y += y < height;
    } else if (code[1] == 1) {
      return true;
    } else if (code[1] == 2) {
      uint8_t delta[2];
      if (picReaderTake(&decoder->input, delta, 2) != 2) return truncated(decoder, error);
      x = width - x < delta[0] ? width : x + delta[0];
      y = height - y < delta[1] ? height : y + delta[1];
    } else {
      const unsigned count = code[1];
      const size_t bytes = four ? (count + 1) / 2 : count;
      if (picReaderTake(&decoder->input, literal, (bytes + 1) & ~size_t(1)) != ((bytes + 1) & ~size_t(1))) {
        return truncated(decoder, error);
      }
      for (unsigned i = 0; i < count && x < width; i++, x++) {
        if (inside) row[x] = four ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i];
      }
    }
  }
}

// Reads what is held: the stored rows of a bottom-up picture, or RLE's.
bool holdPixels(BmpDecoder* decoder, const PicLimits& limits, PicError* error) {
  const bool rle = decoder->rle;
  const uint64_t height = decoder->info.height;
  const uint64_t bytes = rle ? uint64_t(decoder->info.width) * height : decoder->strideBytes * height;
  if (!picCheckBuffer(limits, bytes, "BMP", error)) return false;
  decoder->held = static_cast<uint8_t*>(calloc(size_t(bytes), 1));
  if (!decoder->held) return picFail(error, PIC_ERR_NO_MEMORY, "BMP: out of memory");
  decoder->info.bufferBytes = bytes;
  if (rle) return decodeRle(decoder, error);
  // The last row's padding may be left out.
  const size_t wanted = size_t(bytes) - (decoder->strideBytes - decoder->rowBytes);
  return picReaderTake(&decoder->input, decoder->held, wanted) == wanted || truncated(decoder, error);
}

void closeDecoder(void* state) {
  BmpDecoder* decoder = static_cast<BmpDecoder*>(state);
  if (!decoder) return;
  picReaderFree(&decoder->input);
  free(decoder->row);
  free(decoder->held);
  free(decoder);
}

void* openBmp(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
              PicInfo* info, PicError* error) {
  BmpDecoder* decoder = static_cast<BmpDecoder*>(calloc(1, sizeof(BmpDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "BMP: out of memory");
    return nullptr;
  }
  picReaderStart(&decoder->input, read, user, start, length, ended);
  decoder->info.format = PIC_FORMAT_BMP;
  decoder->info.maxval = 255;
  bool opened = readHeader(decoder, limits, error);
  const bool rle = decoder->rle;
  if (opened && (rle || !decoder->topDown)) opened = holdPixels(decoder, limits, error);
  if (opened && !rle && decoder->topDown) {
    decoder->row = static_cast<uint8_t*>(malloc(decoder->strideBytes));
    opened = decoder->row != nullptr || picFail(error, PIC_ERR_NO_MEMORY, "BMP: out of memory");
  }
  if (!opened) {
    closeDecoder(decoder);
    return nullptr;
  }
  *info = decoder->info;
  return decoder;
}

// One stored row of 16, 24 or 32 bits a pixel as RGB(A).
void convertColour(const BmpDecoder* decoder, const uint8_t* stored, uint16_t* out) {
  const uint32_t width = decoder->info.width;
  const unsigned channels = decoder->info.channels;
  if (decoder->bits == 24) {
    for (uint32_t x = 0; x < width; x++, stored += 3, out += 3) {
      out[0] = stored[2], out[1] = stored[1], out[2] = stored[0];
    }
    return;
  }
  const Field* fields = decoder->fields;
  for (uint32_t x = 0; x < width; x++, out += channels) {
    uint32_t pixel;
    if (decoder->bits == 16) {
      pixel = picLittle16(stored);
      stored += 2;
    } else {
      pixel = picLittle32(stored);
      stored += 4;
    }
    for (unsigned c = 0; c < channels; c++) out[c] = fieldValue(fields[c], pixel, 255);
  }
}

bool readRow(void* state, uint16_t* out, PicError* error) {
  BmpDecoder* decoder = static_cast<BmpDecoder*>(state);
  if (decoder->failed) return picFailAgain(error, decoder->firstError);
  const uint32_t height = decoder->info.height;
  if (decoder->nextRow >= height) return picFail(error, PIC_ERR_NO_MORE_ROWS, "BMP: all %u rows are read", height);
  const uint32_t y = decoder->nextRow++;
  const uint32_t storedRow = decoder->topDown ? y : height - 1 - y;
  const bool rle = decoder->rle;
  const uint8_t* stored;
  if (rle) {
    stored = decoder->held + size_t(storedRow) * decoder->info.width;
  } else if (decoder->held) {
    stored = decoder->held + size_t(storedRow) * decoder->strideBytes;
  } else {
    // The last row's padding may be left out.
    const size_t wanted = y + 1 == height ? decoder->rowBytes : decoder->strideBytes;
    if (picReaderTake(&decoder->input, decoder->row, wanted) != wanted) {
      decoder->failed = true;
      truncated(decoder, &decoder->firstError);
      return picFailAgain(error, decoder->firstError);
    }
    stored = decoder->row;
  }
  if (rle || decoder->bits <= 8) {
    picConvertRow(decoder->layout, stored, decoder->info.width, out, 3);
  } else {
    convertColour(decoder, stored, out);
  }
  return true;
}

// Held rows are given again; streamed ones are read again.
bool startAgain(void* state) {
  BmpDecoder* decoder = static_cast<BmpDecoder*>(state);
  if (!decoder->held || decoder->failed) return false;
  decoder->nextRow = 0;
  return true;
}

}  // namespace

const char* const kBmpEndings[] = {".bmp", ".dib", nullptr};

extern const PicCodec kPicBmpCodec = {PIC_FORMAT_BMP, "BMP",   kBmpEndings,  detect,    promise,
                                      openBmp,        readRow, closeDecoder, startAgain};
