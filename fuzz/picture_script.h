// The input of the picture fuzz target: a fixed block of tone options and
// reader behaviour, then the picture file. Short inputs read as zeros, and
// an all-zero block is a plain conversion at the picture's own size.
//
// A choice among names (the dither, the fit) has a byte of its own that
// holds its row in the option's table (choices.h); a byte beyond the table
// is a choice that must be refused. A new row gives a meaning to a byte
// that had none and changes no other: every input keeps what it meant.
#ifndef FUZZ_PICTURE_SCRIPT_H
#define FUZZ_PICTURE_SCRIPT_H

#include <cstddef>
#include <cstdint>

#include "choices.h"
#include "pic_codecs.h"
#include "tone.h"

enum : size_t {
  PICTURE_SCRIPT_FIXED_BYTES = 10,
  PICTURE_FLAGS_AT = 0,
  PICTURE_THRESHOLD_AT = 1,
  PICTURE_WIDTH_AT = 2,  // two bytes, little-endian, as the height
  PICTURE_HEIGHT_AT = 4,
  PICTURE_READ_CHUNK_AT = 6,
  PICTURE_FAIL_READ_AT = 7,
  PICTURE_DITHER_AT = 8,
  PICTURE_FIT_AT = 9,
};

enum : uint8_t {
  PICTURE_INVERT = 0x01,
  PICTURE_BLACK_BACKGROUND = 0x02,  // row 1 of the backgrounds' table, else row 0
  PICTURE_DEFAULT_LIMITS = 0x04,    // else limits small enough to be met
  PICTURE_LEVELS_AUTO = 0x08,
  PICTURE_SHARPEN = 0x10,  // the strongest unsharp mask
  PICTURE_CURVES = 0x20,   // every curve at once, far from neutral
};
// A threshold byte above this gives a threshold above 100, which must be
// refused.
enum : uint8_t { PICTURE_THRESHOLD_VALID = 200 };
// The decoder's limits when the script does not ask for the defaults: a
// picture the fuzzer can make announces more than this easily.
enum : uint64_t { PICTURE_SMALL_MAX_PIXELS = uint64_t(1) << 22, PICTURE_SMALL_MAX_BUFFER = uint64_t(16) << 20 };
enum : int32_t { PICTURE_MAX_BOX = 300 };

// A choice's byte is its row and its value at once.
constexpr bool pictureChoicesIndexed(PicChoices choices) {
  for (size_t i = 0; i < choices.count; ++i) {
    if (choices.rows[i].value != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(pictureChoicesIndexed(kPicDithers) && pictureChoicesIndexed(kPicFits), "a choice's byte is its value");
static_assert(kPicDithers.count < 256 && kPicFits.count < 256, "a byte beyond each table is left to refuse");
static_assert(kPicBackgrounds.count == 2 && pictureChoicesIndexed(kPicBackgrounds), "the background is one flag");

struct PictureScript {
  PicToneOptions options;
  PicLimits limits;
  size_t readChunk;   // the most bytes one read gives; 0 for as many as asked
  uint32_t failRead;  // the read call (counted over both passes, from 1) that fails; 0 for none
};

// Whether the options are ones the converter must take: every choice in
// its table, the threshold a percentage.
inline bool pictureOptionsValid(const PicToneOptions& options) {
  return picChoiceName(kPicDithers, options.dither) != nullptr && picChoiceName(kPicFits, options.fit) != nullptr &&
         options.thresholdPercent <= 100;
}

inline PictureScript parsePictureScript(const uint8_t* data, size_t size) {
  uint8_t b[PICTURE_SCRIPT_FIXED_BYTES] = {0};
  for (size_t i = 0; i < sizeof(b) && i < size; ++i) b[i] = data[i];
  const uint8_t flags = b[PICTURE_FLAGS_AT];
  const uint8_t threshold = b[PICTURE_THRESHOLD_AT];
  PictureScript s;
  picToneDefaults(&s.options);
  s.options.dither = static_cast<PicDither>(b[PICTURE_DITHER_AT]);
  s.options.fit = static_cast<PicFit>(b[PICTURE_FIT_AT]);
  s.options.invert = (flags & PICTURE_INVERT) != 0;
  s.options.blackBackground = (flags & PICTURE_BLACK_BACKGROUND) != 0;
  s.options.thresholdPercent = threshold <= PICTURE_THRESHOLD_VALID ? threshold / 2 : threshold - 100;
  s.options.outWidth = static_cast<int32_t>(b[PICTURE_WIDTH_AT] | b[PICTURE_WIDTH_AT + 1] << 8) % (PICTURE_MAX_BOX + 1);
  s.options.outHeight =
      static_cast<int32_t>(b[PICTURE_HEIGHT_AT] | b[PICTURE_HEIGHT_AT + 1] << 8) % (PICTURE_MAX_BOX + 1);
  s.options.twoLevel = nullptr;
  s.options.adjust.levelsAuto = (flags & PICTURE_LEVELS_AUTO) != 0;
  if (flags & PICTURE_SHARPEN) s.options.adjust.sharpenPercent = 500;
  if (flags & PICTURE_CURVES) {
    s.options.adjust.gammaHundredths = 35;
    s.options.adjust.brightnessPercent = 70;
    s.options.adjust.contrastPercent = -60;
    s.options.adjust.shadowsPercent = 100;
  }
  if (flags & PICTURE_DEFAULT_LIMITS) {
    s.limits = picDefaultLimits();
  } else {
    s.limits.maxPixels = PICTURE_SMALL_MAX_PIXELS;
    s.limits.maxBufferBytes = PICTURE_SMALL_MAX_BUFFER;
  }
  s.readChunk = b[PICTURE_READ_CHUNK_AT];
  s.failRead = b[PICTURE_FAIL_READ_AT];
  return s;
}

// The fixed block for these settings (the inverse of the parse for the
// values it can give).
inline void encodePictureScript(uint8_t dither, bool invert, bool blackBackground, uint8_t fit, uint8_t threshold,
                                uint16_t outWidth, uint16_t outHeight, bool defaultLimits, uint8_t readChunk,
                                uint8_t failRead, uint8_t out[PICTURE_SCRIPT_FIXED_BYTES]) {
  out[PICTURE_FLAGS_AT] =
      static_cast<uint8_t>((invert ? PICTURE_INVERT : 0) | (blackBackground ? PICTURE_BLACK_BACKGROUND : 0) |
                           (defaultLimits ? PICTURE_DEFAULT_LIMITS : 0));
  out[PICTURE_THRESHOLD_AT] = threshold;
  out[PICTURE_WIDTH_AT] = static_cast<uint8_t>(outWidth);
  out[PICTURE_WIDTH_AT + 1] = static_cast<uint8_t>(outWidth >> 8);
  out[PICTURE_HEIGHT_AT] = static_cast<uint8_t>(outHeight);
  out[PICTURE_HEIGHT_AT + 1] = static_cast<uint8_t>(outHeight >> 8);
  out[PICTURE_READ_CHUNK_AT] = readChunk;
  out[PICTURE_FAIL_READ_AT] = failRead;
  out[PICTURE_DITHER_AT] = dither;
  out[PICTURE_FIT_AT] = fit;
}

#endif
