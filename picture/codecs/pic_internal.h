// What the native and the Windows decoders share: messages, limits, and
// turning the rows the libraries give into the caller's samples.
#ifndef PICTURE_CODECS_PIC_INTERNAL_H
#define PICTURE_CODECS_PIC_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "pic_codecs.h"

// Fills *error (null allowed) like printf; returns false for "return picFail(...)".
bool picFail(PicError* error, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void picClear(PicError* error);

// Refuses pictures past the pixel limit; fills the error.
bool picCheckPixels(const PicLimits& limits, uint32_t width, uint32_t height, const char* what, PicError* error);
bool picCheckBuffer(const PicLimits& limits, uint64_t bytes, const char* what, PicError* error);

// A row as a library delivers it: channels interleaved in the given order,
// 1/2/4-bit samples packed from the most significant bit, 16-bit ones in
// host order (as both libspng's PNG format and WIC give them).
struct PicRowLayout {
  unsigned channels;  // of the row as delivered: 1, 2, 3 or 4 (CMYK: 4)
  unsigned bits;      // per sample: 1, 2, 4, 8 or 16
  bool bgr;           // blue first (WIC's 8-bit colour formats)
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
void picConvertRow(const PicRowLayout& layout, const uint8_t* in, uint32_t width, uint16_t* out,
                   unsigned outChannels);

// Gathers the prefix and up to PIC_DETECT_BYTES in one malloc'd buffer the
// caller frees, and refuses input that is neither PNG, JPEG nor netpbm.
bool picStartInput(PicReadFn read, void* user, const void* prefix, size_t prefixLength, uint8_t** start,
                   size_t* length, bool* ended, PicError* error);

// The decoders picDecoderOpen picks from by the first bytes. Each open
// takes start (from picStartInput, length bytes, ended when the input gave
// out) and frees it whatever happens; the input goes on through read. On
// failure it returns null with the cause in *error, and nothing is left to
// free. ReadRow and Close behave as picDecoderReadRow and picDecoderClose.
struct PicPlatformDecoder;  // PNG and JPEG: the libraries natively, WIC on Windows
PicPlatformDecoder* picPlatformOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                                    const PicLimits& limits, PicInfo* info, PicError* error);
bool picPlatformReadRow(PicPlatformDecoder* decoder, uint16_t* row, PicError* error);
void picPlatformClose(PicPlatformDecoder* decoder);

struct PicNetpbmDecoder;  // P1 to P7, portable code
PicNetpbmDecoder* picNetpbmOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                                const PicLimits& limits, PicInfo* info, PicError* error);
bool picNetpbmReadRow(PicNetpbmDecoder* decoder, uint16_t* row, PicError* error);
void picNetpbmClose(PicNetpbmDecoder* decoder);

// sRGB by default: only a different gamma or a profile says otherwise.
// gamma is PNG's gAMA times 100000 (0 when absent).
bool picPngIsSrgb(bool srgbChunk, bool iccProfile, uint32_t gamma);

// What a PNG or JPEG header says, read from the file's bytes without a
// library (the Windows decoder checks limits and metadata with it).
struct PicHeader {
  PicFormat format;
  uint32_t width, height;
  // PNG
  unsigned bitDepth, colourType;
  bool interlaced;
  bool trns, srgbChunk, iccp;
  uint32_t gamma;
  uint16_t trnsKey[3];
  unsigned paletteCount, alphaCount;
  uint8_t palette[256][3];
  uint8_t alpha[256];
  // JPEG
  unsigned components;
  bool progressive, adobe, jpegIcc;
};
// Walks a whole file in memory: every PNG chunk (lengths, CRCs, order up to
// IEND) or JPEG marker up to the first scan and the end-of-image marker.
// False with the cause (truncated, bad CRC, ...) when the file is damaged.
bool picParseHeader(const uint8_t* data, size_t size, PicHeader* header, PicError* error);

// PNG: what the caller gets for a colour type and tRNS.
unsigned picPngChannels(unsigned colourType, bool trns);

#endif
