// TIFF through libtiff, built with the same codecs on both platforms
// (scripts/cross-libs.sh: none, PackBits, LZW, Deflate and CCITT fax):
// strips and tiles; grey, min-is-white, palette and RGB, 1 to 16 bits, with
// alpha, straight or premultiplied. Of several pages, the first. libtiff
// seeks about the file: it is held whole, within PicLimits.maxBufferBytes,
// and handed to libtiff as a mapped file. Strips are decoded a row at a
// time, tiles a band of one row of tiles at a time. libtiff's messages go
// to the decoder, never to the standard streams.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tiffio.h>

#include "pic_internal.h"

namespace {

bool detect(const uint8_t* head, size_t n) {
  return n >= 4 && (!memcmp(head, "II*\0", 4) || !memcmp(head, "MM\0*", 4));
}

// The directory may lie anywhere in the file, even after the rows: the
// header tells nothing of the length, and a stream is copied as far as the
// decoder would hold it.
int64_t promise(const uint8_t* bytes, size_t count) {
  (void)bytes;
  (void)count;
  return int64_t(PIC_DEFAULT_MAX_BUFFER_BYTES);
}

struct TiffDecoder {
  PicInfo info;
  PicRowLayout layout;
  uint8_t* file;  // the whole input
  size_t size;
  uint64_t offset;  // of libtiff's reads
  TIFF* tiff;
  char libraryMessage[200];  // libtiff's first error
  bool minIsWhite;
  bool premultiplied;
  unsigned samples;  // a pixel's, as stored; the first layout.channels are given
  unsigned bits;
  size_t storedRowBytes;
  uint8_t* stored;  // a strip's row, or a band of tile rows
  uint8_t* given;   // a row as layout says, when it differs from the stored one
  uint8_t* tile;
  uint32_t tileWidth, tileLength;  // 0 for strips
  uint32_t bandFirst;              // first row of the band held
  bool bandHeld;
  uint32_t nextRow;
  bool failed;
  PicError firstError;
};

// ---- the file as libtiff reads it ----

tmsize_t fileRead(thandle_t handle, void* buffer, tmsize_t n) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(handle);
  if (n <= 0 || decoder->offset >= decoder->size) {
    return 0;
  }
  const uint64_t left = decoder->size - decoder->offset;
  const size_t taken = uint64_t(n) < left ? size_t(n) : size_t(left);
  memcpy(buffer, decoder->file + decoder->offset, taken);
  decoder->offset += taken;
  return tmsize_t(taken);
}

tmsize_t fileWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t fileSeek(thandle_t handle, toff_t offset, int whence) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(handle);
  const uint64_t base = whence == SEEK_CUR ? decoder->offset : whence == SEEK_END ? decoder->size : 0;
  decoder->offset = base + offset;
  return decoder->offset;
}

int fileClose(thandle_t) { return 0; }

toff_t fileSize(thandle_t handle) { return static_cast<TiffDecoder*>(handle)->size; }

int fileMap(thandle_t handle, void** base, toff_t* size) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(handle);
  *base = decoder->file;
  *size = decoder->size;
  return 1;
}

void fileUnmap(thandle_t, void*, toff_t) {}

// The first error of a file is its cause; what follows, its consequences.
int keepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(user);
  if (decoder->libraryMessage[0] == 0) {
    char* message = decoder->libraryMessage;
    const size_t room = sizeof decoder->libraryMessage;
    const int named = module ? snprintf(message, room, "%s: ", module) : 0;
    const size_t used = named > 0 && size_t(named) < room ? size_t(named) : 0;
    vsnprintf(message + used, room - used, format, args);
  }
  return 1;  // handled: libtiff's own handlers are not called
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's process-wide handlers print to the standard error stream; a
// message about no file in particular (a failed allocation before the
// file's record) would go there. Once, whichever thread opens first.
void silenceLibtiff() {
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

bool libraryFail(TiffDecoder* decoder, PicStatus status, const char* words, PicError* error) {
  const char* said = decoder->libraryMessage[0] ? decoder->libraryMessage : "no reason given";
  return picFail(error, status, "TIFF: %s (libtiff: %s)", words, said);
}

// ---- open ----

// Takes the input to its end into decoder->file, within the limits.
bool readFile(TiffDecoder* decoder, PicInput* input, const PicLimits& limits, PicError* error) {
  size_t room = 64 << 10;
  for (;;) {
    if (decoder->size == room) {
      if (!picCheckBuffer(limits, uint64_t(room) + 1, "TIFF", error)) {
        return false;
      }
      room = room * 2 <= limits.maxBufferBytes ? room * 2 : size_t(limits.maxBufferBytes) + 1;
    }
    uint8_t* grown = static_cast<uint8_t*>(realloc(decoder->file, room));
    if (grown == nullptr) {
      return picFail(error, PIC_ERR_NO_MEMORY, "TIFF: out of memory");
    }
    decoder->file = grown;
    const size_t got = picInputGet(input, decoder->file + decoder->size, room - decoder->size);
    decoder->size += got;
    if (input->failed) {
      return picFail(error, PIC_ERR_READ, "read error");
    }
    if (decoder->size < room) {
      return true;
    }
  }
}

const char* photometricName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED: return "separated (CMYK)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "L*a*b*";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    case PHOTOMETRIC_CFA: return "colour filter array";
    default: return "unknown";
  }
}

// What the directory says of the samples, and whether this decoder reads them.
bool readLayout(TiffDecoder* decoder, PicError* error) {
  TIFF* tiff = decoder->tiff;
  uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE, extraCount = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
    return picFail(error, PIC_ERR_BAD_HEADER, "TIFF: bad header (no photometric interpretation)");
  }
  if (!TIFFIsCODECConfigured(compression)) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return picFail(error, PIC_ERR_UNSUPPORTED,
                   "TIFF: unsupported: %s compression (%u); none, PackBits, LZW, Deflate and CCITT fax are read",
                   codec ? codec->name : "unknown", unsigned(compression));
  }
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: signed or floating-point samples");
  }
  unsigned colours;
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: colours = 1; break;
    case PHOTOMETRIC_RGB: colours = 3; break;
    default:
      return picFail(error, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: %s colours (photometric %u)",
                     photometricName(photometric), unsigned(photometric));
  }
  const bool bitsRead = bits == 8 || bits == 16 || (bits < 8 && (bits & (bits - 1)) == 0 && samples == 1);
  if (!bitsRead || (palette && bits == 16) || samples < colours || (palette && samples > 1)) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: %u samples of %u bits for %s", unsigned(samples),
                   unsigned(bits),
                   palette        ? "a palette"
                   : colours == 1 ? "grey"
                                  : "RGB");
  }
  if (planar != PLANARCONFIG_CONTIG && samples > 1) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: each sample in a plane of its own");
  }
  const bool alpha = samples > colours && extraCount > 0 &&
                     (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  decoder->premultiplied = alpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  decoder->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  decoder->samples = samples;
  decoder->bits = bits;
  PicRowLayout& layout = decoder->layout;
  layout.channels = colours + (alpha ? 1 : 0);
  layout.bits = bits;
  layout.indexed = palette;
  PicInfo& info = decoder->info;
  info.channels = (palette ? 3 : colours) + (alpha ? 1 : 0);
  info.maxval = bits == 16 ? 65535 : 255;
  info.bilevel = bits == 1;
  if (palette) {
    uint16_t *red, *green, *blue;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      return picFail(error, PIC_ERR_BAD_HEADER, "TIFF: bad header (a palette picture without its colour map)");
    }
    // 16-bit entries; some old writers stored 8-bit ones.
    const unsigned count = 1u << bits;
    unsigned shift = 0;
    for (unsigned i = 0; i < count; i++) {
      shift = red[i] > 255 || green[i] > 255 || blue[i] > 255 ? 8 : shift;
    }
    uint8_t rgb[256][3];
    for (unsigned i = 0; i < count; i++) {
      rgb[i][0] = uint8_t(red[i] >> shift);
      rgb[i][1] = uint8_t(green[i] >> shift);
      rgb[i][2] = uint8_t(blue[i] >> shift);
    }
    picSetPalette(&layout, rgb, count, nullptr, 0);
  }
  return true;
}

// Every strip or tile lies within the file: a file cut short is told as such.
bool checkWhole(TiffDecoder* decoder, PicError* error) {
  const uint32_t count = decoder->tileLength ? TIFFNumberOfTiles(decoder->tiff) : TIFFNumberOfStrips(decoder->tiff);
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t offset = TIFFGetStrileOffset(decoder->tiff, i);
    const uint64_t bytes = TIFFGetStrileByteCount(decoder->tiff, i);
    if (offset > decoder->size || bytes > decoder->size - offset) {
      return picFail(error, PIC_ERR_TRUNCATED, "TIFF: truncated (the file ends early)");
    }
  }
  return true;
}

bool openTiff(TiffDecoder* decoder, const PicLimits& limits, PicError* error) {
  if (!picCheckBuffer(limits, decoder->size, "TIFF", error)) {
    return false;
  }
  silenceLibtiff();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    return picFail(error, PIC_ERR_NO_MEMORY, "TIFF: out of memory");
  }
  const uint64_t most = limits.maxBufferBytes < 0x7fffffff ? limits.maxBufferBytes : 0x7fffffff;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(most));
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, decoder);
  TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, decoder);
  decoder->tiff = TIFFClientOpenExt("TIFF", "r", decoder, fileRead, fileWrite, fileSeek, fileClose, fileSize, fileMap,
                                    fileUnmap, options);
  TIFFOpenOptionsFree(options);
  if (decoder->tiff == nullptr) {
    if (decoder->size < 8) {
      return picFail(error, PIC_ERR_TRUNCATED, "TIFF: truncated (the file ends early)");
    }
    // libtiff says nothing of a header that names no directory.
    return decoder->libraryMessage[0] ? libraryFail(decoder, PIC_ERR_BAD_HEADER, "bad header", error)
                                      : picFail(error, PIC_ERR_BAD_HEADER, "TIFF: bad header (no directory)");
  }
  uint32_t width = 0, height = 0;
  TIFFGetField(decoder->tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(decoder->tiff, TIFFTAG_IMAGELENGTH, &height);
  if (!picCheckPixels(limits, width, height, "TIFF", error) || !readLayout(decoder, error)) {
    return false;
  }
  PicInfo& info = decoder->info;
  info.width = width;
  info.height = height;
  decoder->storedRowBytes = size_t(TIFFScanlineSize64(decoder->tiff));
  uint64_t held = decoder->storedRowBytes;
  uint64_t tileBytes = 0;
  if (TIFFIsTiled(decoder->tiff)) {
    TIFFGetField(decoder->tiff, TIFFTAG_TILEWIDTH, &decoder->tileWidth);
    TIFFGetField(decoder->tiff, TIFFTAG_TILELENGTH, &decoder->tileLength);
    tileBytes = TIFFTileSize64(decoder->tiff);
    if (decoder->tileWidth == 0 || decoder->tileLength == 0 || tileBytes == 0) {
      return libraryFail(decoder, PIC_ERR_BAD_HEADER, "bad header", error);
    }
    held = uint64_t(decoder->storedRowBytes) * decoder->tileLength;
  }
  if (decoder->storedRowBytes == 0) {
    return libraryFail(decoder, PIC_ERR_BAD_HEADER, "bad header", error);
  }
  const bool rearranged = decoder->minIsWhite || decoder->samples > decoder->layout.channels;
  const uint64_t givenBytes = rearranged ? decoder->storedRowBytes : 0;
  info.bufferBytes = decoder->size + held + tileBytes + givenBytes;
  if (!picCheckBuffer(limits, info.bufferBytes, "TIFF", error) || !checkWhole(decoder, error)) {
    return false;
  }
  decoder->stored = static_cast<uint8_t*>(malloc(size_t(held)));
  decoder->tile = tileBytes ? static_cast<uint8_t*>(malloc(size_t(tileBytes))) : nullptr;
  decoder->given = givenBytes ? static_cast<uint8_t*>(malloc(size_t(givenBytes))) : nullptr;
  if (!decoder->stored || (tileBytes && !decoder->tile) || (givenBytes && !decoder->given)) {
    return picFail(error, PIC_ERR_NO_MEMORY, "TIFF: out of memory");
  }
  return true;
}

// ---- rows ----

// The band of tile rows that holds row, tile by tile across.
bool readBand(TiffDecoder* decoder, uint32_t row, PicError* error) {
  const uint32_t first = row - row % decoder->tileLength;
  const size_t tileRowBytes = size_t(TIFFTileRowSize64(decoder->tiff));
  const uint32_t rows =
      decoder->info.height - first < decoder->tileLength ? decoder->info.height - first : decoder->tileLength;
  const size_t pixelBits = size_t(decoder->bits) * decoder->samples;
  for (uint32_t x = 0; x < decoder->info.width; x += decoder->tileWidth) {
    if (TIFFReadTile(decoder->tiff, decoder->tile, x, first, 0, 0) < 0) {
      return libraryFail(decoder, PIC_ERR_DAMAGED, "damaged image data", error);
    }
    const size_t at = x * pixelBits / 8;  // whole: a tile's width is a multiple of 16
    const size_t bytes = decoder->storedRowBytes - at < tileRowBytes ? decoder->storedRowBytes - at : tileRowBytes;
    for (uint32_t r = 0; r < rows; r++) {
      memcpy(decoder->stored + size_t(r) * decoder->storedRowBytes + at, decoder->tile + size_t(r) * tileRowBytes,
             bytes);
    }
  }
  decoder->bandFirst = first;
  decoder->bandHeld = true;
  return true;
}

// The stored row as the layout wants it: min-is-white turned round, the
// samples past colour and alpha left out.
const uint8_t* arrange(TiffDecoder* decoder, const uint8_t* stored) {
  if (decoder->given == nullptr) {
    return stored;
  }
  const unsigned kept = decoder->layout.channels;
  const unsigned colours = kept - (decoder->info.channels % 2 == 0 ? 1 : 0);
  if (decoder->bits < 8) {
    for (size_t i = 0; i < decoder->storedRowBytes; i++) {
      decoder->given[i] = uint8_t(~stored[i]);
    }
    return decoder->given;
  }
  const unsigned sampleBytes = decoder->bits / 8;
  const unsigned turn = decoder->minIsWhite ? 0xffff : 0;
  for (uint32_t x = 0; x < decoder->info.width; x++) {
    const uint8_t* from = stored + size_t(x) * decoder->samples * sampleBytes;
    uint8_t* to = decoder->given + size_t(x) * kept * sampleBytes;
    for (unsigned c = 0; c < kept; c++) {
      if (sampleBytes == 1) {
        to[c] = uint8_t(c < colours ? from[c] ^ turn : from[c]);
      } else {
        uint16_t sample;
        memcpy(&sample, from + 2 * c, 2);
        sample = uint16_t(c < colours ? sample ^ turn : sample);
        memcpy(to + 2 * c, &sample, 2);
      }
    }
  }
  return decoder->given;
}

// Colours stored multiplied by their alpha, divided out again.
void unpremultiply(const TiffDecoder* decoder, uint16_t* row) {
  const unsigned channels = decoder->info.channels;
  const uint32_t most = decoder->info.maxval;
  for (uint32_t x = 0; x < decoder->info.width; x++) {
    uint16_t* pixel = row + size_t(x) * channels;
    const uint32_t alpha = pixel[channels - 1];
    for (unsigned c = 0; c + 1 < channels; c++) {
      const uint32_t colour = alpha == 0 ? 0 : (pixel[c] * most + alpha / 2) / alpha;
      pixel[c] = uint16_t(colour < most ? colour : most);
    }
  }
}

bool readRow(TiffDecoder* decoder, uint16_t* out, PicError* error) {
  const uint32_t row = decoder->nextRow;
  const uint8_t* stored = decoder->stored;
  if (decoder->tileLength == 0) {
    if (TIFFReadScanline(decoder->tiff, decoder->stored, row, 0) < 0) {
      return libraryFail(decoder, PIC_ERR_DAMAGED, "damaged image data", error);
    }
  } else {
    if (!decoder->bandHeld || row < decoder->bandFirst || row - decoder->bandFirst >= decoder->tileLength) {
      if (!readBand(decoder, row, error)) {
        return false;
      }
    }
    stored += size_t(row - decoder->bandFirst) * decoder->storedRowBytes;
  }
  picConvertRow(decoder->layout, arrange(decoder, stored), decoder->info.width, out, decoder->info.channels);
  if (decoder->premultiplied) {
    unpremultiply(decoder, out);
  }
  return true;
}

void picTiffClose(void* state) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(state);
  if (!decoder) {
    return;
  }
  if (decoder->tiff) {
    TIFFClose(decoder->tiff);
  }
  free(decoder->stored);
  free(decoder->given);
  free(decoder->tile);
  free(decoder->file);
  free(decoder);
}

// Takes start and frees it; returns the decoder, or null with the cause in
// *error and nothing left to free.
void* picTiffOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                  PicInfo* info, PicError* error) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(calloc(1, sizeof(TiffDecoder)));
  PicInput input{read, user, start, length, ended, false};
  bool opened = decoder != nullptr && readFile(decoder, &input, limits, error);
  free(start);
  opened = opened && openTiff(decoder, limits, error);
  if (decoder == nullptr) {
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
  }
  if (!opened) {
    picTiffClose(decoder);
    return nullptr;
  }
  decoder->info.format = PIC_FORMAT_TIFF;
  *info = decoder->info;
  return decoder;
}

bool picTiffReadRow(void* state, uint16_t* row, PicError* error) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(state);
  if (decoder->failed) {
    return picFailAgain(error, decoder->firstError);
  }
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "TIFF: all %u rows are read", decoder->info.height);
  }
  if (!readRow(decoder, row, &decoder->firstError)) {
    decoder->failed = true;
    return picFailAgain(error, decoder->firstError);
  }
  decoder->nextRow++;
  return true;
}

// The file is held: libtiff decodes its rows again from the first strip.
bool picTiffRewind(void* state) {
  TiffDecoder* decoder = static_cast<TiffDecoder*>(state);
  if (decoder->failed) {
    return false;
  }
  decoder->nextRow = 0;
  return true;
}

}  // namespace

const char* const kTiffEndings[] = {".tif", ".tiff", nullptr};

extern const PicCodec kPicTiffCodec = {PIC_FORMAT_TIFF, "TIFF",         kTiffEndings, detect,       promise,
                                       picTiffOpen,     picTiffReadRow, picTiffClose, picTiffRewind};
