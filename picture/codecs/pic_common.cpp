// What every codec shares: the status words, failures and limits, the
// caller's input, and the row conversion.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"

namespace {

// The words stand in PicStatus's order, since picStatusText uses the status's value as the index;
// a status put in the middle of the enum needs its words at the same place here.
const char* const kStatusTexts[PIC_STATUS_COUNT] = {
    "no error",
    "empty input",
    "not a picture",
    "read error",
    "write error",
    "out of memory",
    "truncated",
    "bad CRC",
    "damaged image data",
    "bad header",
    "sample above the maxval",
    "unsupported",
    "empty picture",
    "picture too large",
    "library missing",
    "no more rows",
    "rows missing",
    "bad size",
    "no such frame",
};

}  // namespace

const char* picStatusText(PicStatus status) {
  if (status < 0 || status >= PIC_STATUS_COUNT) {
    return "unknown status";
  }
  return kStatusTexts[status];
}

PicLimits picDefaultLimits() { return PicLimits{PIC_DEFAULT_MAX_PIXELS, PIC_DEFAULT_MAX_BUFFER_BYTES}; }

// The result is false whatever happens, so a caller can record the cause and leave in one
// statement. A null error is allowed, and a message too long for the record is cut, still
// zero-terminated.
bool picFail(PicError* error, PicStatus status, const char* format, ...) {
  if (error) {
    error->status = status;
    va_list args;
    va_start(args, format);
    vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
  }
  return false;
}

bool picFailAgain(PicError* error, const PicError& kept) {
  if (error) {
    *error = kept;
  }
  return false;
}

void picClear(PicError* error) {
  if (error) {
    error->status = PIC_OK;
    error->message[0] = 0;
  }
}

bool picCheckPixels(const PicLimits& limits, uint32_t width, uint32_t height, const char* what, PicError* error) {
  if (width == 0 || height == 0) {
    return picFail(error, PIC_ERR_EMPTY_PICTURE, "%s: empty picture (%u x %u)", what, width, height);
  }
  // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass the limit. A
  // picture of exactly maxPixels is accepted.
  uint64_t pixels = uint64_t(width) * height;
  if (pixels > limits.maxPixels) {
    return picFail(error, PIC_ERR_TOO_LARGE, "%s: picture too large: %u x %u is more than %llu pixels", what, width,
                   height, static_cast<unsigned long long>(limits.maxPixels));
  }
  return true;
}

bool picCheckBuffer(const PicLimits& limits, uint64_t bytes, const char* what, PicError* error) {
  // The second test matters where size_t has 32 bits: a size of 2^32 bytes would become 0 there,
  // and too little would be allocated.
  if (bytes > limits.maxBufferBytes || bytes != size_t(bytes)) {
    return picFail(error, PIC_ERR_TOO_LARGE,
                   "%s: picture too large to decode: it needs %llu MiB held at once, the limit is %llu MiB", what,
                   static_cast<unsigned long long>((bytes + (1u << 20) - 1) >> 20),
                   static_cast<unsigned long long>(limits.maxBufferBytes >> 20));
  }
  return true;
}

int64_t picPlainRoom(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
  const int64_t chunkRoom = int64_t(16) << 20;
  // A header past the pixel limit is refused at once: its chunks are all
  // the decoder reads.
  if (width * height > PIC_DEFAULT_MAX_PIXELS) {
    return chunkRoom;
  }
  // Twice the plain raster plus 16 MiB: 1000 x 1000 at 3 bytes a pixel gives 6,000,000 +
  // 16,777,216 = 22,777,216, unless the cap below is lower.
  const int64_t room = static_cast<int64_t>(2 * width * height * bytesPerPixel) + chunkRoom;
  return room < kPicMostCompressedStream ? room : kPicMostCompressedStream;
}

// Serves what is left of the prefix, then the caller's read. A short count means the end or a
// failure alike; input->ended and input->failed tell which.
size_t picInputGet(PicInput* input, void* buf, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  if (input->prefixLength) {
    size_t taken = n < input->prefixLength ? n : input->prefixLength;
    memcpy(out, input->prefix, taken);
    input->prefix += taken;
    input->prefixLength -= taken;
    done = taken;
  }
  // One read may give fewer bytes than asked, so it is repeated until n are there. Both flags stay
  // set, so read is not called again after an end or a failure.
  while (done < n && !input->ended && !input->failed) {
    size_t got = input->read(input->user, out + done, n - done);
    if (got == PIC_READ_FAILED) {
      input->failed = true;
    } else if (got == 0) {
      input->ended = true;
    } else {
      done += got;
    }
  }
  return done;
}

// start holds input bytes already read, and ended says that nothing follows them. picReaderFree
// passes start to free, so it must come from malloc or be null.
void picReaderStart(PicReader* reader, PicReadFn read, void* user, uint8_t* start, size_t length, bool ended) {
  reader->read = read;
  reader->user = user;
  reader->start = start;
  reader->startLength = length;
  reader->startServed = false;
  reader->ended = ended;
  reader->failed = false;
  // An empty window makes the first take or skip go through refillReader, which hands out the
  // start bytes.
  reader->next = reader->end = reader->window;
}

namespace {

// Makes the next bytes of the input the window's; false at its end or on
// a read error.
bool refillReader(PicReader* reader) {
  // Tested before ended, because an input held whole in start has ended set from the beginning and
  // must still be served once.
  if (!reader->startServed) {
    reader->startServed = true;
    if (reader->startLength) {
      reader->next = reader->start;
      reader->end = reader->start + reader->startLength;
      return true;
    }
  }
  if (reader->ended || reader->failed) return false;
  const size_t got = reader->read(reader->user, reader->window, sizeof reader->window);
  if (got == PIC_READ_FAILED || got == 0 || got > sizeof reader->window) {
    // Only a count of 0 is a plain end; PIC_READ_FAILED, or a count larger than the window, is a
    // failure. ended is set for both, which stops further reads.
    reader->failed = got != 0;
    reader->ended = true;
    return false;
  }
  reader->next = reader->window;
  reader->end = reader->window + got;
  return true;
}

}  // namespace

size_t picReaderTake(PicReader* reader, void* buf, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    if (reader->next == reader->end && !refillReader(reader)) break;
    size_t taken = size_t(reader->end - reader->next);
    taken = taken < n - done ? taken : n - done;
    memcpy(out + done, reader->next, taken);
    reader->next += taken;
    done += taken;
  }
  return done;
}

// Passes over the bytes by reading them, window by window, as the input offers no seek. False
// means that it ended or failed before n bytes were passed.
bool picReaderSkip(PicReader* reader, uint64_t n) {
  while (n > 0) {
    if (reader->next == reader->end && !refillReader(reader)) return false;
    const uint64_t have = uint64_t(reader->end - reader->next);
    const uint64_t taken = have < n ? have : n;
    reader->next += taken;
    n -= taken;
  }
  return true;
}

// failed is looked at first, since refillReader sets ended after a read error too. where completes
// the sentence, as "early" does.
bool picReaderFail(const PicReader& reader, const char* name, const char* where, PicError* error) {
  if (reader.failed) return picFail(error, PIC_ERR_READ, "%s: read error", name);
  return picFail(error, PIC_ERR_TRUNCATED, "%s: truncated (the file ends %s)", name, where);
}

void picReaderFree(PicReader* reader) {
  free(reader->start);
  reader->start = nullptr;
  reader->startLength = 0;
}

// All 256 entries are filled, so any index a byte can hold finds a colour: black past count,
// opaque past alphaCount. alpha is not touched when alphaCount is 0.
void picSetPalette(PicRowLayout* layout, const uint8_t (*rgb)[3], unsigned count, const uint8_t* alpha,
                   unsigned alphaCount) {
  for (unsigned i = 0; i < 256; i++) {
    uint8_t* entry = layout->palette[i];
    for (unsigned c = 0; c < 3; c++) {
      entry[c] = i < count ? rgb[i][c] : 0;
    }
    entry[3] = i < alphaCount ? alpha[i] : 255;
  }
}

// The numbers are PNG's colour types, 6 (RGBA) falling to the default. Palette rows count as the
// colours they stand for, and transparency adds an alpha channel to types 0, 2 and 3.
unsigned picPngChannels(unsigned colourType, bool trns) {
  switch (colourType) {
    case 0: return trns ? 2 : 1;
    case 2: return trns ? 4 : 3;
    case 3: return trns ? 4 : 3;
    case 4: return 2;
    default: return 4;
  }
}

namespace {

// memcpy because the bytes may not be aligned for a uint16_t. The value is taken in the machine's
// own byte order, so 16-bit rows must arrive in that order.
inline uint16_t load16(const uint8_t* bytes) {
  uint16_t value;
  memcpy(&value, bytes, 2);
  return value;
}

// Widening and scaling in one pass for the layouts that need no more: the
// most common row of all (8-bit grey or RGB), four samples a step, loads
// ahead of stores (the rows never overlap), at a third of the time of a
// sample a step.
void convertSame8(const uint8_t* __restrict in, size_t count, uint16_t* __restrict out) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint16_t first = in[i], second = in[i + 1], third = in[i + 2], fourth = in[i + 3];
    out[i] = first;
    out[i + 1] = second;
    out[i + 2] = third;
    out[i + 3] = fourth;
  }
  for (; i < count; i++) {
    out[i] = in[i];
  }
}

// 1, 2 and 4-bit grey, a byte's samples at once, scaled to 255: such rows
// are the largest pictures the limits let in (a 16384 x 16384 1-bit one
// is 32 MB), and a sample at a time costs most of their conversion.
struct SmallSamples {
  uint16_t one[256][8];
  uint16_t two[256][4];
  uint16_t four[256][2];
};

const SmallSamples& smallSamples() {
  static const SmallSamples made = [] {
    SmallSamples tables{};
    for (unsigned byte = 0; byte < 256; byte++) {
      for (unsigned i = 0; i < 8; i++) tables.one[byte][i] = uint16_t((byte >> (7 - i) & 1) * 255);
      // The leftmost sample sits in the highest bits: byte 0x1B holds 0, 1, 2, 3 and gives 0, 85,
      // 170, 255.
      for (unsigned i = 0; i < 4; i++) tables.two[byte][i] = uint16_t((byte >> (6 - 2 * i) & 3) * 85);
      for (unsigned i = 0; i < 2; i++) tables.four[byte][i] = uint16_t((byte >> (4 - 4 * i) & 15) * 17);
    }
    return tables;
  }();
  return made;
}

void convertSmallGrey(const uint8_t* in, uint32_t width, unsigned bits, uint16_t* out) {
  const SmallSamples& tables = smallSamples();
  const unsigned perByte = 8 / bits;
  // Each table has perByte samples to an entry, so one flat pointer serves all three, with a
  // byte's entry at byte * perByte.
  const uint16_t* row = bits == 1 ? tables.one[0] : bits == 2 ? tables.two[0] : tables.four[0];
  const uint32_t whole = width / perByte;
  for (uint32_t i = 0; i < whole; i++) {
    memcpy(out + size_t(i) * perByte, row + size_t(in[i]) * perByte, perByte * sizeof(uint16_t));
  }
  // The last byte may be partly used: 10 pixels of 1 bit are one whole byte and two samples of the
  // next. Copying just those keeps the padding bits out and the write within the row.
  if (whole * perByte < width) {
    memcpy(out + size_t(whole) * perByte, row + size_t(in[whole]) * perByte,
           (width - whole * perByte) * sizeof(uint16_t));
  }
}

}  // namespace

// Plain layouts take a short way out; the others go pixel by pixel: unpack, resolve palette, CMYK
// or key, scale, then spread over outChannels. Below 8 bits a pixel is one sample.
void picConvertRow(const PicRowLayout& layout, const uint8_t* in, uint32_t width, uint16_t* out, unsigned outChannels) {
  if (!layout.indexed && !layout.cmyk && !layout.key && layout.channels == outChannels) {
    size_t count = size_t(width) * outChannels;
    if (layout.bits == 8) {
      convertSame8(in, count, out);
      return;
    }
    if (layout.bits == 16) {
      memcpy(out, in, count * 2);
      return;
    }
    if (outChannels == 1) {
      convertSmallGrey(in, width, layout.bits, out);
      return;
    }
  }
  const unsigned bits = layout.bits;
  const unsigned maxIn = bits == 16 ? 65535 : (1u << bits) - 1;
  const unsigned maxOut = bits == 16 ? 65535 : 255;
  // Palette indices must not be scaled before the lookup. For grey the division is exact: 255, 85
  // and 17 for 1, 2 and 4 bits.
  const unsigned scale = layout.indexed || bits >= 8 ? 1 : 255 / maxIn;
  unsigned shift = 8;  // of a packed sample in its byte, the next taken
  const uint8_t* packed = in;
  for (uint32_t x = 0; x < width; x++) {
    unsigned sample[4] = {0, 0, 0, 0};
    unsigned count = layout.channels;
    if (bits < 8) {
      // With 2 bits shift runs 6, 4, 2, 0. Moving on only when another sample is wanted keeps the
      // loop from reading a byte past the row.
      if (shift == 0) {
        shift = 8;
        packed++;
      }
      shift -= bits;
      sample[0] = (*packed >> shift) & maxIn;
    } else {
      for (unsigned c = 0; c < layout.channels; c++) {
        size_t index = size_t(x) * layout.channels + c;
        sample[c] = bits == 16 ? load16(in + index * 2) : in[index];
      }
    }
    if (layout.indexed) {
      const uint8_t* entry = layout.palette[sample[0]];
      for (unsigned c = 0; c < 4; c++) {
        sample[c] = entry[c];
      }
      count = 4;
    } else if (layout.cmyk) {
      // No profile: each ink takes its share of the light, black of all.
      if (layout.inverted) {
        for (unsigned c = 0; c < 4; c++) {
          sample[c] = 255 - sample[c];
        }
      }
      unsigned light = 255 - sample[3];
      for (unsigned c = 0; c < 3; c++) {
        // Adding 127 rounds to nearest: ink 100 with black 55 leaves light 200, and (155 * 200 +
        // 127) / 255 is 122.
        sample[c] = ((255 - sample[c]) * light + 127) / 255;
      }
      count = 3;
    } else {
      if (layout.key) {
        // Compared before scaling, so keyValue is at the stored depth: a 2-bit key of 2 would not
        // match the scaled 170.
        bool match = count == 1 ? sample[0] == layout.keyValue[0]
                                : sample[0] == layout.keyValue[0] && sample[1] == layout.keyValue[1] &&
                                      sample[2] == layout.keyValue[2];
        // The alpha is already at the output's range, so the scaling below touches sample[0]
        // alone.
        sample[count] = match ? 0 : maxOut;
        count++;
      }
      if (scale != 1) {
        sample[0] *= scale;
      }
    }
    bool hasAlpha = count == 2 || count == 4;
    unsigned alpha = hasAlpha ? sample[count - 1] : maxOut;
    uint16_t* pixel = out + size_t(x) * outChannels;
    if (outChannels <= 2) {
      pixel[0] = static_cast<uint16_t>(sample[0]);  // grey delivered as RGB(A) has R = G = B
      if (outChannels == 2) {
        pixel[1] = static_cast<uint16_t>(alpha);
      }
    } else {
      bool grey = count <= 2;
      pixel[0] = static_cast<uint16_t>(sample[0]);
      pixel[1] = static_cast<uint16_t>(grey ? sample[0] : sample[1]);
      pixel[2] = static_cast<uint16_t>(grey ? sample[0] : sample[2]);
      if (outChannels == 4) {
        pixel[3] = static_cast<uint16_t>(alpha);
      }
    }
  }
}
