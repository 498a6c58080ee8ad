// PNG: decoding and the 1-bit writer through libspng (pic_spng.cpp: loaded
// on the first use natively, linked in on Windows).
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"
#include "pic_spng.h"

namespace {

// The chunks libspng is given, followed in the bytes it reads: it drops a
// faulty ancillary chunk without a word, where a palette's tRNS before its
// PLTE, or longer than it, is refused here.
struct ChunkWatch {
  uint64_t read;       // bytes handed to libspng so far
  uint64_t nextChunk;  // where the next chunk's length and type begin
  uint8_t head[8];
  unsigned headBytes;
  uint8_t lastType[4];  // of the chunk whose header came last
  // A compressed text chunk handed on renamed (see hideChunk): its CRC
  // as stored and as renamed, over the bytes passed so far.
  bool hiding;
  uint32_t storedCrc;
  uint32_t renamedCrc;
  bool sawPlte;
  unsigned plteEntries;
  bool sawTrns;
  bool trnsBeforePlte;
  uint32_t trnsLength;
};

// A colour profile that inflates past kPicMostProfileBytes is refused
// rather than dropped: libspng cannot go on past a chunk it gave up on,
// and one dropped unsaid would give other tones.

struct PngInput {
  PicInput from;
  ChunkWatch watch;
  bool cut;  // a read came short
};

void noteChunk(ChunkWatch* watch, const uint8_t* type, uint32_t length) {
  if (!memcmp(type, "PLTE", 4) && !watch->sawPlte) {
    watch->sawPlte = true;
    watch->plteEntries = length / 3;
  } else if (!memcmp(type, "tRNS", 4) && !watch->sawTrns) {
    watch->sawTrns = true;
    watch->trnsBeforePlte = !watch->sawPlte;
    watch->trnsLength = length;
  }
}

uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
  struct Table {
    uint32_t entries[256];
  };
  static const Table table = [] {
    Table made{};
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      made.entries[n] = c;
    }
    return made;
  }();
  crc = ~crc;
  for (size_t i = 0; i < count; i++) crc = table.entries[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// zTXt and iTXt are text the tool never shows, and libspng inflates every
// one it meets whole (a megabyte can hold a gigabyte), so they reach it
// under a name it does not know ("zTXT") and it skips them unread. Their
// CRC is rewritten to the new name's only when it was right, so a damaged
// one is still refused.
bool hideChunk(const uint8_t* type) { return !memcmp(type, "zTXt", 4) || !memcmp(type, "iTXt", 4); }

// Looks at the 8 bytes of each chunk's length and type, and renames the
// chunks that hideChunk names in the bytes as they pass.
void watchBytes(ChunkWatch* watch, uint8_t* bytes, size_t count) {
  const uint64_t start = watch->read;
  watch->read += count;
  size_t i = 0;
  while (i < count) {
    const uint64_t at = start + i;
    if (at < watch->nextChunk) {
      const size_t body = watch->nextChunk - at < count - i ? size_t(watch->nextChunk - at) : count - i;
      if (watch->hiding) {
        const uint64_t crcAt = watch->nextChunk - 4;
        const size_t data = at < crcAt ? size_t(crcAt - at < body ? crcAt - at : body) : 0;
        watch->storedCrc = crc32Update(watch->storedCrc, bytes + i, data);
        watch->renamedCrc = crc32Update(watch->renamedCrc, bytes + i, data);
        for (size_t k = data; k < body; k++) {
          const unsigned shift = 8 * unsigned(3 - (at + k - crcAt));
          bytes[i + k] ^= uint8_t((watch->storedCrc ^ watch->renamedCrc) >> shift);
        }
      }
      i += body;
      continue;
    }
    watch->head[watch->headBytes++] = bytes[i++];
    if (watch->headBytes == 8) {
      watch->headBytes = 0;
      const uint32_t length = picBig32(watch->head);
      const uint8_t* type = watch->head + 4;
      watch->nextChunk += 12 + uint64_t(length);
      memcpy(watch->lastType, type, 4);
      noteChunk(watch, type, length);
      watch->hiding = hideChunk(type);
      if (watch->hiding) {
        watch->storedCrc = crc32Update(0, type, 4);
        bytes[i - 1] = uint8_t(bytes[i - 1] & ~0x20);  // the last letter, the type's own byte here
        uint8_t renamed[4] = {type[0], type[1], type[2], uint8_t(type[3] & ~0x20)};
        watch->renamedCrc = crc32Update(0, renamed, 4);
      }
    }
  }
}

// A palette's tRNS as libspng would drop it: refused.
bool checkTrns(const ChunkWatch& watch, const spng_ihdr& ihdr, PicError* error) {
  if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED || !watch.sawTrns) {
    return true;
  }
  if (watch.trnsBeforePlte) {
    return picFail(error, PIC_ERR_BAD_HEADER, "PNG: tRNS before PLTE");
  }
  if (watch.trnsLength > watch.plteEntries) {
    return picFail(error, PIC_ERR_BAD_HEADER, "PNG: tRNS holds %u entries, more than the palette's %u",
                   watch.trnsLength, watch.plteEntries);
  }
  return true;
}

struct PngDecoder {
  PicInfo info;
  PngInput input;
  PicRowLayout layout;
  uint32_t nextRow;
  size_t rowBytes;
  uint8_t* row;    // one row as the library gives it
  uint8_t* image;  // the whole picture, interlaced only
  uint8_t* start;  // picStartInput's bytes, which input hands out first
  bool failed;
  PicError firstError;
  const PicSpngApi* spng;  // set before png
  spng_ctx* png;
};

int pngRead(spng_ctx*, void* user, void* dest, size_t length) {
  PngInput* png = static_cast<PngInput*>(user);
  if (picInputGet(&png->from, dest, length) == length) {
    watchBytes(&png->watch, static_cast<uint8_t*>(dest), length);
    return 0;
  }
  png->cut = true;
  return png->from.failed ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

bool decodeFail(PngDecoder* decoder, int rc, PicError* error) {
  const char* words = decoder->spng->strerror(rc);
  if (decoder->input.from.failed) {
    return picFail(error, PIC_ERR_READ, "PNG: read error");
  }
  if (rc == SPNG_IO_EOF || (decoder->input.from.ended && rc == SPNG_EIDAT_STREAM)) {
    return picFail(error, PIC_ERR_TRUNCATED, "PNG: truncated (the file ends early)");
  }
  if (rc == SPNG_ECHUNK_CRC) {
    return picFail(error, PIC_ERR_BAD_CRC, "PNG: bad CRC (%s)", words);
  }
  if (rc == SPNG_EIDAT_STREAM || rc == SPNG_EZLIB) {
    return picFail(error, PIC_ERR_DAMAGED, "PNG: damaged compressed image data (%s)", words);
  }
  if (rc == SPNG_ECHUNK_LIMITS && !memcmp(decoder->input.watch.lastType, "iCCP", 4)) {
    return picFail(error, PIC_ERR_TOO_LARGE, "PNG: colour profile (iCCP) larger than %u MiB once inflated (%s)",
                   unsigned(kPicMostProfileBytes >> 20), words);
  }
  if (rc == SPNG_EMEM) {
    return picFail(error, PIC_ERR_NO_MEMORY, "PNG: %s", words);
  }
  if (rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT || rc == SPNG_EBIT_DEPTH || rc == SPNG_ECOLOR_TYPE ||
      rc == SPNG_ECOMPRESSION_METHOD || rc == SPNG_EFILTER_METHOD || rc == SPNG_EINTERLACE_METHOD ||
      rc == SPNG_ESIGNATURE || rc == SPNG_EIHDR_SIZE || rc == SPNG_ENOIHDR || rc == SPNG_ECHUNK_POS ||
      rc == SPNG_ECHUNK_SIZE || rc == SPNG_ECHUNK_TYPE || rc == SPNG_EUSER_WIDTH || rc == SPNG_EUSER_HEIGHT) {
    return picFail(error, PIC_ERR_BAD_HEADER, "PNG: %s", words);
  }
  return picFail(error, PIC_ERR_DAMAGED, "PNG: %s", words);
}

// The chunks after the image data, to the end chunk's CRC. libspng takes
// an end of file inside that CRC for its own "discard" code and reports
// success: a short read is a cut file whatever it says.
int readEndChunks(PngDecoder* decoder) {
  int rc = decoder->spng->decode_chunks(decoder->png);
  return rc == 0 && decoder->input.cut ? SPNG_IO_EOF : rc;
}

// Each Adam7 pass's first column and row, and its steps.
const uint8_t kPassX[7] = {0, 4, 0, 2, 0, 1, 0};
const uint8_t kPassY[7] = {0, 0, 4, 0, 2, 0, 1};
const uint8_t kPassStepX[7] = {8, 8, 4, 4, 2, 2, 1};

// Puts a pass's scanline of count pixels into the picture's row at the
// pass's columns, at the stored depth: packed samples bit by bit, wider
// pixels bytes at a time, the last pass's whole rows at once.
void placeScanline(const uint8_t* scanline, uint32_t count, int pass, unsigned bitsPerPixel, uint8_t* row) {
  const uint32_t first = kPassX[pass];
  const uint32_t step = kPassStepX[pass];
  if (step == 1) {
    memcpy(row, scanline, (size_t(count) * bitsPerPixel + 7) / 8);
  } else if (bitsPerPixel == 1) {  // the largest pictures the limits let in
    uint32_t i = 0;
    if (step == 2) {  // half of the pixels placed: a byte's 8 become 2 bytes' every other bit
      static const uint8_t kSpread[16] = {0x00, 0x02, 0x08, 0x0a, 0x20, 0x22, 0x28, 0x2a,
                                          0x80, 0x82, 0x88, 0x8a, 0xa0, 0xa2, 0xa8, 0xaa};
      for (; i + 8 <= count; i += 8) {
        const uint8_t byte = scanline[i / 8];
        row[i / 4] = uint8_t(row[i / 4] | kSpread[byte >> 4] >> first);
        row[i / 4 + 1] = uint8_t(row[i / 4 + 1] | kSpread[byte & 15] >> first);
      }
    }
    for (; i < count; i++) {
      const uint32_t x = first + i * step;
      row[x / 8] = uint8_t(row[x / 8] | (scanline[i / 8] >> (7 - i % 8) & 1) << (7 - x % 8));
    }
  } else if (bitsPerPixel < 8) {
    const unsigned mask = (1u << bitsPerPixel) - 1;
    for (uint32_t i = 0; i < count; i++) {
      const size_t from = size_t(i) * bitsPerPixel;
      const size_t to = size_t(first + i * step) * bitsPerPixel;
      const unsigned sample = scanline[from / 8] >> (8 - bitsPerPixel - from % 8) & mask;
      row[to / 8] = uint8_t(row[to / 8] | sample << (8 - bitsPerPixel - to % 8));
    }
  } else {
    const size_t bytes = bitsPerPixel / 8;
    for (uint32_t i = 0; i < count; i++) {
      memcpy(row + size_t(first + i * step) * bytes, scanline + size_t(i) * bytes, bytes);
    }
  }
}

// libspng's interlaced rows come pass by pass: the whole picture is taken
// at open, at its stored depth (a 1-bit picture as bits), each pass's
// scanlines put in place here.
bool decodeWhole(PngDecoder* decoder, const spng_ihdr& ihdr, unsigned bitsPerPixel, const PicLimits& limits,
                 PicError* error) {
  const PicSpngApi* spng = decoder->spng;
  const uint64_t size = uint64_t(decoder->rowBytes) * ihdr.height;
  decoder->info.bufferBytes = size;
  if (!picCheckBuffer(limits, size, "PNG (interlaced)", error)) {
    return false;
  }
  // Zeroed, for the packed samples put in bit by bit.
  decoder->image = static_cast<uint8_t*>(calloc(size_t(size), 1));
  decoder->row = static_cast<uint8_t*>(malloc(decoder->rowBytes));
  if (!decoder->image || !decoder->row) {
    return picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory for %llu bytes",
                   static_cast<unsigned long long>(size));
  }
  int rc = spng->decode_image(decoder->png, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
  while (rc == 0) {
    spng_row_info next;
    rc = spng->get_row_info(decoder->png, &next);
    if (rc) {
      break;
    }
    rc = spng->decode_scanline(decoder->png, decoder->row, decoder->rowBytes);
    if (rc == 0 || rc == SPNG_EOI) {
      const uint32_t step = kPassStepX[next.pass];
      const uint32_t first = kPassX[next.pass];
      const uint32_t count = ihdr.width > first ? (ihdr.width - first + step - 1) / step : 0;
      placeScanline(decoder->row, count, next.pass, bitsPerPixel,
                    decoder->image + size_t(next.row_num) * decoder->rowBytes);
    }
  }
  if (rc == SPNG_EOI) {
    rc = readEndChunks(decoder);
  }
  if (rc) {
    return decodeFail(decoder, rc, error);
  }
  return true;
}

// The palette, tRNS and sample layout of the rows as stored.
bool describeRows(PngDecoder* decoder, const spng_ihdr& ihdr, PicError* error) {
  const PicSpngApi* spng = decoder->spng;
  PicRowLayout& layout = decoder->layout;
  PicInfo& info = decoder->info;
  layout.bits = ihdr.bit_depth;
  spng_trns trns;
  bool hasTrns = spng->get_trns(decoder->png, &trns) == 0;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED: layout.channels = 1; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: layout.channels = 3; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      layout.channels = 2;
      hasTrns = false;
      break;
    default:
      layout.channels = 4;
      hasTrns = false;
      break;
  }
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte;
    if (spng->get_plte(decoder->png, &plte)) {
      return picFail(error, PIC_ERR_BAD_HEADER, "PNG: palette picture without a palette");
    }
    uint8_t rgb[256][3];
    for (unsigned i = 0; i < plte.n_entries; i++) {
      rgb[i][0] = plte.entries[i].red;
      rgb[i][1] = plte.entries[i].green;
      rgb[i][2] = plte.entries[i].blue;
    }
    layout.indexed = true;
    picSetPalette(&layout, rgb, plte.n_entries, hasTrns ? trns.type3_alpha : nullptr,
                  hasTrns ? trns.n_type3_entries : 0);
    info.bilevel = plte.n_entries == 2;
  } else if (hasTrns) {
    layout.key = true;
    layout.keyValue[0] = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red;
    layout.keyValue[1] = trns.green;
    layout.keyValue[2] = trns.blue;
  }
  info.bilevel = info.bilevel || (ihdr.color_type == 0 && ihdr.bit_depth == 1);
  info.channels = picPngChannels(ihdr.color_type, hasTrns);
  info.maxval = ihdr.bit_depth == 16 ? 65535 : 255;
  return true;
}

// What the chunks before the image data say of the colours, in PNG's
// order of precedence (iCCP, sRGB, then gAMA with cHRM), and eXIf's
// orientation.
void describeFile(PngDecoder* decoder) {
  const PicSpngApi* spng = decoder->spng;
  PicInfo& info = decoder->info;
  spng_iccp iccp;
  uint8_t intent;
  uint32_t gamma;
  if (spng->get_iccp(decoder->png, &iccp) == 0) {
    picDescribeProfile(&info.colour, reinterpret_cast<const uint8_t*>(iccp.profile), iccp.profile_len);
  } else if (spng->get_srgb(decoder->png, &intent) == 0) {
    picDescribeSrgb(&info.colour);
  } else if (spng->get_gama_int(decoder->png, &gamma) == 0) {
    spng_chrm_int c{};
    const bool primaries = spng->get_chrm_int(decoder->png, &c) == 0;
    const uint32_t values[8] = {c.white_point_x, c.white_point_y, c.red_x,  c.red_y,
                                c.green_x,       c.green_y,       c.blue_x, c.blue_y};
    picDescribeGamma(&info.colour, gamma, primaries ? values : nullptr);
  }
  spng_exif exif;
  if (spng->get_exif(decoder->png, &exif) == 0) {
    info.orientation = picExifOrientation(reinterpret_cast<const uint8_t*>(exif.data), exif.length);
  }
}

bool openPng(PngDecoder* decoder, const PicLimits& limits, PicError* error) {
  decoder->spng = picSpng(error);
  if (!decoder->spng) {
    return false;
  }
  const PicSpngApi* spng = decoder->spng;
  decoder->png = spng->ctx_new(0);
  if (!decoder->png) {
    return picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory");
  }
  // Ancillary chunks are held in memory: keep them to a sane total, and
  // what one inflates to (a colour profile) to kPicMostProfileBytes.
  spng->set_chunk_limits(decoder->png, kPicMostProfileBytes, 64u << 20);
  // A bad checksum is a damaged file, whichever chunk holds it.
  spng->set_crc_action(decoder->png, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  decoder->input.watch.nextChunk = 8;  // past the signature
  spng->set_png_stream(decoder->png, pngRead, &decoder->input);
  spng_ihdr ihdr;
  int rc = spng->get_ihdr(decoder->png, &ihdr);
  if (rc) {
    return decodeFail(decoder, rc, error);
  }
  if (!picCheckPixels(limits, ihdr.width, ihdr.height, "PNG", error)) {
    return false;
  }
  rc = spng->decode_chunks(decoder->png);  // those before the image data
  if (rc) {
    return decodeFail(decoder, rc, error);
  }
  if (!checkTrns(decoder->input.watch, ihdr, error)) {
    return false;
  }
  describeFile(decoder);
  PicInfo& info = decoder->info;
  info.width = ihdr.width;
  info.height = ihdr.height;
  info.interlaced = ihdr.interlace_method != 0;
  // A row as stored; an interlaced picture is held whole so.
  unsigned storedSamples = picPngChannels(ihdr.color_type, false) - (ihdr.color_type == 3 ? 2 : 0);
  uint64_t bitsPerPixel = ihdr.bit_depth * uint64_t(storedSamples);
  decoder->rowBytes = size_t((uint64_t(ihdr.width) * bitsPerPixel + 7) / 8);
  if (info.interlaced) {
    if (!decodeWhole(decoder, ihdr, unsigned(bitsPerPixel), limits, error)) {
      return false;
    }
  } else {
    rc = spng->decode_image(decoder->png, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (rc) {
      return decodeFail(decoder, rc, error);
    }
  }
  if (!describeRows(decoder, ihdr, error)) {
    return false;
  }
  if (info.interlaced) {
    return true;
  }
  decoder->row = static_cast<uint8_t*>(malloc(decoder->rowBytes));
  if (!decoder->row) {
    return picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory");
  }
  return true;
}

}  // namespace

void* picPngOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                 PicInfo* info, PicError* error) {
  PngDecoder* decoder = static_cast<PngDecoder*>(calloc(1, sizeof(PngDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  decoder->start = start;
  decoder->info.format = PIC_FORMAT_PNG;
  decoder->input.from = PicInput{read, user, start, length, ended, false};
  if (!openPng(decoder, limits, error)) {
    picPngClose(decoder);
    return nullptr;
  }
  *info = decoder->info;
  return decoder;
}

bool picPngReadRow(void* state, uint16_t* out, PicError* error) {
  PngDecoder* decoder = static_cast<PngDecoder*>(state);
  if (decoder->failed) {
    return picFailAgain(error, decoder->firstError);
  }
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "PNG: all %u rows are read", decoder->info.height);
  }
  const uint8_t* row = decoder->row;
  if (decoder->image) {
    row = decoder->image + size_t(decoder->nextRow) * decoder->rowBytes;
  } else {
    int rc = decoder->spng->decode_row(decoder->png, decoder->row, decoder->rowBytes);
    // After the last row the rest of the file, to its end chunk, is checked
    // too: the image data's CRC comes after the data.
    if (rc == SPNG_EOI) {
      rc = readEndChunks(decoder);
    }
    if (rc != 0 && rc != SPNG_EOI) {
      decoder->failed = true;
      decodeFail(decoder, rc, &decoder->firstError);
      return picFailAgain(error, decoder->firstError);
    }
  }
  picConvertRow(decoder->layout, row, decoder->info.width, out, decoder->info.channels);
  decoder->nextRow++;
  return true;
}

bool picPngRewind(void* state) {
  PngDecoder* decoder = static_cast<PngDecoder*>(state);
  // Only a picture held whole (interlaced) comes again without a decode.
  if (!decoder->image || decoder->failed) {
    return false;
  }
  decoder->nextRow = 0;
  return true;
}

void picPngClose(void* state) {
  PngDecoder* decoder = static_cast<PngDecoder*>(state);
  if (!decoder) {
    return;
  }
  if (decoder->png) {
    decoder->spng->ctx_free(decoder->png);
  }
  free(decoder->row);
  free(decoder->image);
  free(decoder->start);
  free(decoder);
}

// ---- 1-bit PNG writer ----

struct PicPngWriter {
  const PicSpngApi* spng;  // set before png
  spng_ctx* png;
  PicWriteFn write;
  void* user;
  bool writeFailed;
  bool failed;
  uint32_t width;
  uint32_t height;
  uint32_t rows;
  size_t rowBytes;
  uint8_t* row;
  PicError firstError;
};

namespace {

int pngWrite(spng_ctx*, void* user, void* src, size_t length) {
  PicPngWriter* writer = static_cast<PicPngWriter*>(user);
  if (!writer->write(writer->user, src, length)) {
    writer->writeFailed = true;
    return SPNG_IO_ERROR;
  }
  return 0;
}

bool writerFail(PicPngWriter* writer, int rc, PicError* error) {
  writer->failed = true;
  if (writer->writeFailed) {
    picFail(&writer->firstError, PIC_ERR_WRITE, "PNG: write error");
  } else {
    PicStatus status = rc == SPNG_EMEM ? PIC_ERR_NO_MEMORY : PIC_ERR_UNSUPPORTED;
    picFail(&writer->firstError, status, "PNG: %s", writer->spng->strerror(rc));
  }
  return picFailAgain(error, writer->firstError);
}

}  // namespace

PicPngWriter* picPngWriterOpen(uint32_t width, uint32_t height, PicWriteFn write, void* user, PicError* error) {
  picClear(error);
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) {
    picFail(error, PIC_ERR_BAD_SIZE, "PNG: cannot write a %u x %u picture", width, height);
    return nullptr;
  }
  PicPngWriter* writer = static_cast<PicPngWriter*>(calloc(1, sizeof(PicPngWriter)));
  if (!writer) {
    picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory");
    return nullptr;
  }
  writer->spng = picSpng(error);
  if (!writer->spng) {
    free(writer);
    return nullptr;
  }
  const PicSpngApi* spng = writer->spng;
  writer->write = write;
  writer->user = user;
  writer->width = width;
  writer->height = height;
  writer->rowBytes = (size_t(width) + 7) / 8;
  writer->row = static_cast<uint8_t*>(malloc(writer->rowBytes));
  writer->png = spng->ctx_new(SPNG_CTX_ENCODER);
  if (!writer->row || !writer->png) {
    picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory");
    picPngWriterClose(writer, nullptr);
    return nullptr;
  }
  spng->set_png_stream(writer->png, pngWrite, writer);
  // Filters do not pay for 1-bit rows.
  spng->set_option(writer->png, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
  spng_ihdr ihdr = {width, height, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
  int rc = spng->set_ihdr(writer->png, &ihdr);
  if (!rc) {
    rc = spng->encode_image(writer->png, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  if (rc) {
    writerFail(writer, rc, error);
    picPngWriterClose(writer, nullptr);
    return nullptr;
  }
  return writer;
}

bool picPngWriterRow(PicPngWriter* writer, const uint8_t* bits, PicError* error) {
  if (writer->failed) {
    return picFailAgain(error, writer->firstError);
  }
  if (writer->rows >= writer->height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "PNG: all %u rows are written", writer->height);
  }
  memcpy(writer->row, bits, writer->rowBytes);
  if (writer->width % 8) {
    writer->row[writer->rowBytes - 1] &= uint8_t(0xff00u >> (writer->width % 8));
  }
  int rc = writer->spng->encode_row(writer->png, writer->row, writer->rowBytes);
  if (rc != 0 && rc != SPNG_EOI) {
    return writerFail(writer, rc, error);
  }
  writer->rows++;
  return true;
}

bool picPngWriterClose(PicPngWriter* writer, PicError* error) {
  if (!writer) {
    return true;
  }
  bool ok = true;
  if (writer->failed) {
    ok = picFailAgain(error, writer->firstError);
  } else if (writer->rows < writer->height) {
    ok = picFail(error, PIC_ERR_ROWS_MISSING, "PNG: only %u of %u rows were written", writer->rows, writer->height);
  }
  if (writer->png) {
    writer->spng->ctx_free(writer->png);
  }
  free(writer->row);
  free(writer);
  return ok;
}
