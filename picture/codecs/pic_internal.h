// What the codecs share: the codec record the registry lists, messages,
// limits, the caller's input, and turning the rows the libraries give into
// the caller's samples.
#ifndef PICTURE_CODECS_PIC_INTERNAL_H
#define PICTURE_CODECS_PIC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "pic_codecs.h"

// One format of the registry (registry.cpp), stb_image's loaders the model.
// A decoder is the codec's own record, handed back to its calls as void*.
struct PicCodec {
  PicFormat format;
  const char* name;            // for messages: "PNG"
  const char* const* endings;  // of file names, null-terminated; a batch replaces them
  // Whether a file's first n bytes (at most PIC_DETECT_BYTES) are this format's.
  bool (*detect)(const uint8_t* head, size_t n);
  // picStreamPromise for bytes that detect took.
  int64_t (*promise)(const uint8_t* bytes, size_t count);
  // Takes start (from picStartInput, length bytes, ended when the input
  // gave out) and frees it whatever happens; the input goes on through
  // read. Reads the header and fills *info, or returns null with the cause
  // in *error and nothing left to free.
  void* (*open)(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                PicInfo* info, PicError* error);
  // As picDecoderReadRow and picDecoderClose.
  bool (*readRow)(void* decoder, uint16_t* row, PicError* error);
  void (*close)(void* decoder);
  // As picDecoderRewind; null where the codec never holds the picture.
  bool (*rewind)(void* decoder) = nullptr;
  // As picDecoderRest; null where a file holds one picture only.
  PicPbmRest (*rest)(void* decoder, int64_t inputLength, int64_t* count) = nullptr;
  // As open, for picDecoderOpenFrame's frame of a file of several (1 the
  // first); null where a file holds one picture only.
  void* (*openFrame)(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                     uint32_t frame, PicInfo* info, PicError* error) = nullptr;
};

extern const PicCodec kPicPngCodec;     // png.cpp
extern const PicCodec kPicJpegCodec;    // jpeg.cpp
extern const PicCodec kPicNetpbmCodec;  // netpbm.cpp
extern const PicCodec kPicWebpCodec;    // webp.cpp
extern const PicCodec kPicTiffCodec;    // tiff.cpp
extern const PicCodec kPicGifCodec;     // gif.cpp
extern const PicCodec kPicBmpCodec;     // bmp.cpp

// The decoding half of the PNG and JPEG codecs, on libspng (png_spng.cpp)
// and libjpeg (jpeg_libjpeg.cpp). Each behaves as PicCodec's open, readRow
// and close.
void* picPngOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                 PicInfo* info, PicError* error);
bool picPngReadRow(void* decoder, uint16_t* row, PicError* error);
void picPngClose(void* decoder);
bool picPngRewind(void* decoder);
void* picJpegOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                  PicInfo* info, PicError* error);
bool picJpegReadRow(void* decoder, uint16_t* row, PicError* error);
void picJpegClose(void* decoder);
bool picJpegRewind(void* decoder);

// Integers as the formats store them.
inline uint32_t picLittle16(const uint8_t* bytes) { return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8; }
inline uint32_t picLittle32(const uint8_t* bytes) { return picLittle16(bytes) | picLittle16(bytes + 2) << 16; }
inline uint32_t picBig16(const uint8_t* bytes) { return uint32_t(bytes[0]) << 8 | bytes[1]; }
inline uint32_t picBig32(const uint8_t* bytes) { return picBig16(bytes) << 16 | picBig16(bytes + 2); }

// Fills *error (null allowed) with the status and a message made like
// printf; returns false for "return picFail(...)".
bool picFail(PicError* error, PicStatus status, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// Copies a kept failure into *error (null allowed); returns false.
bool picFailAgain(PicError* error, const PicError& kept);
void picClear(PicError* error);

// Refuses pictures past the pixel limit; fills the error.
bool picCheckPixels(const PicLimits& limits, uint32_t width, uint32_t height, const char* what, PicError* error);
bool picCheckBuffer(const PicLimits& limits, uint64_t bytes, const char* what, PicError* error);

// A compressed picture's size cannot be told from its header: a stream of
// one is copied no further than this.
const int64_t kPicMostCompressedStream = int64_t(512) << 20;

// A stream's promise for a compressed picture of width x height,
// bytesPerPixel at most: the rows stored plainly, twice over, and room for
// the chunks and markers beside them, no more than kPicMostCompressedStream;
// only the room for chunks past the pixel limit.
int64_t picPlainRoom(uint64_t width, uint64_t height, uint64_t bytesPerPixel);

// The caller's input, the already-read prefix first.
struct PicInput {
  PicReadFn read;
  void* user;
  const uint8_t* prefix;
  size_t prefixLength;
  bool ended;
  bool failed;
};

// Fills up to n bytes of buf; fewer only at the end or on a read error.
size_t picInputGet(PicInput* input, void* buf, size_t n);

// The caller's input through a window, for the codecs of our own that take
// it a few bytes at a time (GIF, BMP): picStartInput's bytes first, then
// read. The reader owns start from picReaderStart to picReaderFree.
struct PicReader {
  PicReadFn read;
  void* user;
  uint8_t* start;
  size_t startLength;
  bool startServed;
  bool ended;
  bool failed;  // read failed; the reader then gives nothing more
  const uint8_t* next;
  const uint8_t* end;
  uint8_t window[16384];
};
void picReaderStart(PicReader* reader, PicReadFn read, void* user, uint8_t* start, size_t length, bool ended);
// Fills up to n bytes of buf; fewer only at the end or on a read error.
size_t picReaderTake(PicReader* reader, void* buf, size_t n);
// Passes over n bytes; false when the input gives out first.
bool picReaderSkip(PicReader* reader, uint64_t n);
// The next byte, or -1 at the end or on a read error.
inline int picReaderByte(PicReader* reader) {
  uint8_t byte;
  if (reader->next != reader->end) return *reader->next++;
  return picReaderTake(reader, &byte, 1) == 1 ? byte : -1;
}
// Why the input gave out (a read error, or the file ending where says);
// returns false.
bool picReaderFail(const PicReader& reader, const char* name, const char* where, PicError* error);
void picReaderFree(PicReader* reader);

// A row as a library delivers it: channels interleaved in the given order,
// 1/2/4-bit samples packed from the most significant bit, 16-bit ones in
// host order (as libspng's PNG format gives them).
struct PicRowLayout {
  unsigned channels;  // of the row as delivered: 1, 2, 3 or 4 (CMYK: 4)
  unsigned bits;      // per sample: 1, 2, 4, 8 or 16
  bool indexed;       // palette indices; palette[] holds RGBA
  bool cmyk;          // ink amounts, 0 none, to become RGB
  bool inverted;      // CMYK stored as 255 - ink (Adobe's files)
  bool key;           // a PNG tRNS colour to become alpha
  uint16_t keyValue[3];
  uint8_t palette[256][4];
};

// Sets layout->palette from PNG-style entries (alpha 255 past alphaCount);
// indices past count read as opaque black.
void picSetPalette(PicRowLayout* layout, const uint8_t (*rgb)[3], unsigned count, const uint8_t* alpha,
                   unsigned alphaCount);

// Converts one row of width pixels to outChannels samples each, scaled to
// 255 (bits <= 8) or 65535.
void picConvertRow(const PicRowLayout& layout, const uint8_t* in, uint32_t width, uint16_t* out, unsigned outChannels);

// Gathers the prefix and up to PIC_DETECT_BYTES in one malloc'd buffer the
// caller frees, and picks the codec the bytes are for; refuses input that
// is none of the registry's.
bool picStartInput(PicReadFn read, void* user, const void* prefix, size_t prefixLength, uint8_t** start, size_t* length,
                   bool* ended, const PicCodec** codec, PicError* error);

// ---- the file's own description: colour (colour.cpp), orientation (exif.cpp) ----
// A codec gives what its file says with one call a part; a codec that says
// nothing leaves PicInfo's zeros (unsaid, and orientation 0 read as 1).

// A colour profile is kilobytes: one larger than this is ignored, or
// refused where its library would hold it anyway.
const size_t kPicMostProfileBytes = size_t(1) << 20;

// The file's ICC profile, its bytes the codec's until it closes; ahead of
// anything else the file says.
void picDescribeProfile(PicColour* colour, const uint8_t* bytes, size_t count);
// Said to be sRGB: the rows stay as they are.
void picDescribeSrgb(PicColour* colour);
// PNG gAMA (times 100000), with cHRM's eight values (times 100000) or null.
void picDescribeGamma(PicColour* colour, uint32_t gamma, const uint32_t* chromaticities);
// A description the codec found but cannot give (why: "the ICC profile's
// markers are incomplete"): the rows are taken as sRGB.
void picDescribeIgnored(PicColour* colour, const char* why);

// The orientation that EXIF's TIFF structure gives (count bytes from its
// byte order mark, "II" or "MM"): its first directory's tag 274, 1 to 8.
// 1 for anything else: a cut, looped or out-of-range structure, a wrong
// type or count, a value past 8.
int picExifOrientation(const uint8_t* tiff, size_t count);

// The rows of a picture turned from its file's colours to its luminance,
// Little CMS's transform to a grey of sRGB's curve, so that colours
// outside sRGB's gamut keep their own luminance.
struct PicColourTurn;

// A turn for the picture of *info, by info->colour. Null when the rows
// stay as they are: nothing said, sRGB, a gamma within 1% of 1 / 2.2
// with sRGB's primaries (what encoders write beside sRGB), or a
// description that cannot be used (info->colour.ignored then says why).
// Null with *noMemory set when memory runs out. Otherwise the caller
// frees it with picColourClose, and info's channels and maxval are the
// turned rows' (grey, alpha kept, 65535).
PicColourTurn* picColourOpen(PicInfo* info, bool* noMemory);
// The row the codec decodes into, its own channels and maxval.
uint16_t* picColourInput(PicColourTurn* turn);
// Turns picColourInput's row into out.
void picColourRow(PicColourTurn* turn, uint16_t* out);
void picColourClose(PicColourTurn* turn);

// PNG: what the caller gets for a colour type and tRNS.
unsigned picPngChannels(unsigned colourType, bool trns);

#endif
