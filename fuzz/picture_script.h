// The input of the picture fuzz target: a fixed block of tone options and
// reader behaviour, then the picture file. Short inputs read as zeros, and
// an all-zero block is a plain conversion at the picture's own size.
#ifndef FUZZ_PICTURE_SCRIPT_H
#define FUZZ_PICTURE_SCRIPT_H

#include <cstddef>
#include <cstdint>

#include "pic_codecs.h"
#include "tone.h"

enum : size_t { PICTURE_SCRIPT_FIXED_BYTES = 8 };

// Byte 0.
enum : uint8_t {
  PICTURE_DITHER_MASK = 0x03,
  PICTURE_INVERT = 0x04,
  PICTURE_BLACK_BACKGROUND = 0x08,
  PICTURE_FIT_SHIFT = 4,  // two bits; 3 is no fit, which must be refused
  PICTURE_DEFAULT_LIMITS = 0x40,  // else limits small enough to be met
};
// Byte 1 above this gives a threshold above 100, which must be refused.
enum : uint8_t { PICTURE_THRESHOLD_VALID = 200 };
// The decoder's limits when the script does not ask for the defaults: a
// picture the fuzzer can make announces more than this easily.
enum : uint64_t { PICTURE_SMALL_MAX_PIXELS = uint64_t(1) << 22, PICTURE_SMALL_MAX_BUFFER = uint64_t(16) << 20 };
enum : int32_t { PICTURE_MAX_BOX = 300 };

struct PictureScript {
  PicToneOptions options;
  PicLimits limits;
  size_t readChunk;    // the most bytes one read gives; 0 for as many as asked
  uint32_t failRead;   // the read call (counted over both passes, from 1) that fails; 0 for none
};

inline PictureScript parsePictureScript(const uint8_t* data, size_t size) {
  uint8_t b[PICTURE_SCRIPT_FIXED_BYTES] = {0};
  for (size_t i = 0; i < sizeof(b) && i < size; ++i) b[i] = data[i];
  PictureScript s;
  picToneDefaults(&s.options);
  s.options.dither = static_cast<PicDither>(b[0] & PICTURE_DITHER_MASK);
  s.options.invert = (b[0] & PICTURE_INVERT) != 0;
  s.options.blackBackground = (b[0] & PICTURE_BLACK_BACKGROUND) != 0;
  s.options.fit = static_cast<PicFit>((b[0] >> PICTURE_FIT_SHIFT) & 3);
  s.options.thresholdPercent = b[1] <= PICTURE_THRESHOLD_VALID ? b[1] / 2 : b[1] - 100;
  s.options.outWidth = static_cast<int32_t>(b[2] | b[3] << 8) % (PICTURE_MAX_BOX + 1);
  s.options.outHeight = static_cast<int32_t>(b[4] | b[5] << 8) % (PICTURE_MAX_BOX + 1);
  s.options.twoLevel = nullptr;
  if (b[0] & PICTURE_DEFAULT_LIMITS) {
    s.limits = picDefaultLimits();
  } else {
    s.limits.maxPixels = PICTURE_SMALL_MAX_PIXELS;
    s.limits.maxBufferBytes = PICTURE_SMALL_MAX_BUFFER;
  }
  s.readChunk = b[6];
  s.failRead = b[7];
  return s;
}

// The fixed block for these settings (the inverse of the parse for the
// values it can give).
inline void encodePictureScript(uint8_t dither, bool invert, bool blackBackground, uint8_t fit, uint8_t threshold,
                                uint16_t outWidth, uint16_t outHeight, bool defaultLimits, uint8_t readChunk,
                                uint8_t failRead, uint8_t out[PICTURE_SCRIPT_FIXED_BYTES]) {
  out[0] = static_cast<uint8_t>((dither & PICTURE_DITHER_MASK) | (invert ? PICTURE_INVERT : 0) |
                                (blackBackground ? PICTURE_BLACK_BACKGROUND : 0) | (fit & 3) << PICTURE_FIT_SHIFT |
                                (defaultLimits ? PICTURE_DEFAULT_LIMITS : 0));
  out[1] = threshold;
  out[2] = static_cast<uint8_t>(outWidth);
  out[3] = static_cast<uint8_t>(outWidth >> 8);
  out[4] = static_cast<uint8_t>(outHeight);
  out[5] = static_cast<uint8_t>(outHeight >> 8);
  out[6] = readChunk;
  out[7] = failRead;
}

#endif
