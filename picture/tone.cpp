#include "tone.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Linear light is 16-bit (0..65535): finer than any eye needs after a
// 1-bit step, and a level times a 16-bit weight still fits 32 bits.
const uint32_t WHITE = 65535;
const uint32_t ONE = 65536;
const uint32_t HALF = 32768;
const int32_t MIDDLE = 32768; // the dithers' decision point

// Rec. 709 luminance weights in 1/65536, rounded so that they sum to
// exactly ONE: an equal R, G and B is then its own luminance, exactly.
const uint32_t WEIGHT_RED = 13933, WEIGHT_GREEN = 46872, WEIGHT_BLUE = 4731;

// Fixed point with 30 fraction bits: a product of two values up to 1 fits
// 64 bits.
const int SHIFT = 30;
const uint64_t UNIT = (uint64_t)1 << SHIFT;

uint64_t multiply(uint64_t a, uint64_t b) { return (a * b) >> SHIFT; }

uint64_t fifthPower(uint64_t y) {
  uint64_t square = multiply(y, y);
  return multiply(multiply(square, square), y);
}

// value / maxval through the sRGB curve. Integer only, because the x87 and
// SSE units (and Windows' and Linux's precision settings) round doubles
// differently, and a table built with pow() could differ between the
// native and the Windows build. *root carries the last fifth root found: the
// curve rises, so a table built in order searches from it.
uint16_t linearFromSrgb(uint64_t value, uint64_t maxval, uint64_t *root) {
  // The straight part: value / maxval <= 0.04045, linear = that / 12.92.
  if (100000 * value <= 4045 * maxval)
    return (uint16_t)((2 * 6553500 * value + 1292 * maxval) / (2 * 1292 * maxval));
  // Otherwise ((s + 0.055) / 1.055) ^ 2.4, as t^2 * (t^2)^(1/5).
  uint64_t denominator = 1055 * maxval;
  uint64_t t = (((1000 * value + 55 * maxval) << SHIFT) + denominator / 2) / denominator;
  uint64_t square = (t * t + (UNIT >> 1)) >> SHIFT;
  // The root is the largest y with fifthPower(y) <= square: one answer
  // however it is found. A neighbour's root is a close start for Newton's
  // method; the steps after it settle the last units.
  uint64_t low = *root;
  if (low == 0) {
    uint64_t high = UNIT + 1; // fifthPower(low) <= square < fifthPower(high)
    while (high - low > 1) {
      uint64_t middle = (low + high) / 2;
      if (fifthPower(middle) <= square)
        low = middle;
      else
        high = middle;
    }
  } else {
    for (int step = 0; step < 8; step++) {
      uint64_t fourth = multiply(multiply(low, low), multiply(low, low));
      if (fourth == 0)
        break;
      uint64_t next = (4 * low + (square << SHIFT) / fourth) / 5;
      bool settled = next - low + 1 <= 2; // moved by at most one unit
      low = next;
      if (settled)
        break;
    }
    if (low > UNIT)
      low = UNIT;
    while (low > 0 && fifthPower(low) > square)
      low--;
    while (fifthPower(low + 1) <= square)
      low++;
  }
  *root = low;
  uint64_t linear = multiply(square, low);
  return (uint16_t)((linear * WHITE + (UNIT >> 1)) >> SHIFT);
}

// linear[v] for every v in 0..maxval. NULL when memory runs out.
uint16_t *linearTable(uint32_t maxval) {
  uint16_t *table = (uint16_t *)malloc(((size_t)maxval + 1) * sizeof(uint16_t));
  if (!table)
    return NULL;
  uint64_t root = 0;
  for (uint32_t value = 0; value <= maxval; value++)
    table[value] = linearFromSrgb(value, maxval, &root);
  return table;
}

// Alpha as a share of ONE. NULL when memory runs out.
uint32_t *coverageTable(uint32_t maxval) {
  uint32_t *table = (uint32_t *)malloc(((size_t)maxval + 1) * sizeof(uint32_t));
  if (!table)
    return NULL;
  for (uint32_t alpha = 0; alpha <= maxval; alpha++)
    table[alpha] = (uint32_t)(((uint64_t)alpha * ONE + maxval / 2) / maxval);
  return table;
}

inline uint32_t clampSample(uint32_t sample, uint32_t maxval) { return sample < maxval ? sample : maxval; }

// Straight alpha over the background, in linear light.
inline uint32_t composite(uint32_t level, uint32_t coverage, uint32_t background) {
  return (level * coverage + background * (ONE - coverage) + HALF) >> 16;
}

inline uint32_t luminance(uint32_t red, uint32_t green, uint32_t blue) {
  return (WEIGHT_RED * red + WEIGHT_GREEN * green + WEIGHT_BLUE * blue + HALF) >> 16;
}

// The tables and background a pixel's colour is computed with; the scanner
// and the converter share them, so a colour the scanner told apart is the
// one the converter recognises.
struct Colours {
  int channels;
  uint32_t maxval;
  uint32_t background;
  uint16_t *linear;
  uint32_t *coverage; // NULL without alpha
};

bool makeColours(Colours *colours, const PicSourceFormat *format, bool blackBackground) {
  colours->channels = format->channels;
  colours->maxval = format->maxval;
  colours->background = blackBackground ? 0 : WHITE;
  colours->linear = linearTable(format->maxval);
  colours->coverage = NULL;
  if (format->channels == 2 || format->channels == 4)
    colours->coverage = coverageTable(format->maxval);
  return colours->linear && (colours->coverage || format->channels == 1 || format->channels == 3);
}

void freeColours(Colours *colours) {
  free(colours->linear);
  free(colours->coverage);
}

// The composited linear colour of one pixel; grey in key[0], the rest 0.
inline void colourOf(const Colours *colours, const uint16_t *pixel, uint16_t key[3]) {
  uint32_t maxval = colours->maxval;
  const uint16_t *linear = colours->linear;
  int components = colours->channels >= 3 ? 3 : 1;
  key[1] = key[2] = 0;
  for (int c = 0; c < components; c++)
    key[c] = linear[clampSample(pixel[c], maxval)];
  if (colours->coverage) {
    uint32_t coverage = colours->coverage[clampSample(pixel[components], maxval)];
    for (int c = 0; c < components; c++)
      key[c] = (uint16_t)composite(key[c], coverage, colours->background);
  }
}

inline uint32_t keyLuminance(const uint16_t key[3], int channels) {
  return channels >= 3 ? luminance(key[0], key[1], key[2]) : key[0];
}

bool sameKey(const uint16_t a[3], const uint16_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

const char *checkFormat(const PicSourceFormat *format) {
  if (!format)
    return "no source format";
  if (format->width < 1 || format->width > PIC_MAX_SIDE || format->height < 1 || format->height > PIC_MAX_SIDE)
    return "picture sides must be 1 to 1048576 pixels";
  if (format->channels < 1 || format->channels > 4)
    return "a pixel must have 1 to 4 samples";
  if (format->maxval < 1 || format->maxval > 65535)
    return "the largest sample value must be 1 to 65535";
  return NULL;
}

} // namespace

struct PicTone;
typedef void (*Decode)(const PicTone *tone, const uint16_t *samples, uint16_t *levels);
typedef void (*Quantise)(PicTone *tone, const uint16_t *levels, uint8_t *out);

struct PicTone {
  int32_t sourceWidth, width, height;
  bool invert;
  PicReadRow read;
  void *user;
  Colours colours;
  PicTwoLevel twoLevel;
  uint16_t darkLevel, lightLevel; // two-level mode: what its colours become
  uint16_t cut;                   // the plain cut: white at or above
  uint16_t *samples;
  uint16_t *levels;
  PicResampler *resampler;
  // Error rows of the diffusions: this row, the next and (Atkinson) the one
  // after, each with two spare entries at either end to take the error
  // pushed off the picture.
  int32_t *errors[3];
  Decode decode;
  Quantise quantise;
  int32_t row;
  bool failed;
};

namespace {

// Source samples to linear luminance levels, one function per layout so
// that the pixel loops carry no tests of the format.
void decodeGrey(const PicTone *tone, const uint16_t *samples, uint16_t *levels) {
  const uint16_t *linear = tone->colours.linear;
  uint32_t maxval = tone->colours.maxval;
  for (int32_t x = 0, width = tone->sourceWidth; x < width; x++)
    levels[x] = linear[clampSample(samples[x], maxval)];
}

// 8-bit grey, the common case: the bound is a constant.
void decodeGrey8(const PicTone *tone, const uint16_t *samples, uint16_t *levels) {
  const uint16_t *linear = tone->colours.linear;
  for (int32_t x = 0, width = tone->sourceWidth; x < width; x++)
    levels[x] = linear[clampSample(samples[x], 255)];
}

void decodeGreyAlpha(const PicTone *tone, const uint16_t *samples, uint16_t *levels) {
  const uint16_t *linear = tone->colours.linear;
  const uint32_t *coverage = tone->colours.coverage;
  uint32_t maxval = tone->colours.maxval, background = tone->colours.background;
  for (int32_t x = 0, width = tone->sourceWidth; x < width; x++, samples += 2)
    levels[x] = (uint16_t)composite(linear[clampSample(samples[0], maxval)],
                                    coverage[clampSample(samples[1], maxval)], background);
}

void decodeRgb(const PicTone *tone, const uint16_t *samples, uint16_t *levels) {
  const uint16_t *linear = tone->colours.linear;
  uint32_t maxval = tone->colours.maxval;
  for (int32_t x = 0, width = tone->sourceWidth; x < width; x++, samples += 3)
    levels[x] = (uint16_t)luminance(linear[clampSample(samples[0], maxval)], linear[clampSample(samples[1], maxval)],
                                    linear[clampSample(samples[2], maxval)]);
}

void decodeRgba(const PicTone *tone, const uint16_t *samples, uint16_t *levels) {
  const uint16_t *linear = tone->colours.linear;
  const uint32_t *coverage = tone->colours.coverage;
  uint32_t maxval = tone->colours.maxval, background = tone->colours.background;
  for (int32_t x = 0, width = tone->sourceWidth; x < width; x++, samples += 4) {
    uint32_t level = luminance(linear[clampSample(samples[0], maxval)], linear[clampSample(samples[1], maxval)],
                               linear[clampSample(samples[2], maxval)]);
    levels[x] = (uint16_t)composite(level, coverage[clampSample(samples[3], maxval)], background);
  }
}

// Two-level mode: the darker colour, exactly, is dark; anything else light.
void decodeTwoLevel(const PicTone *tone, const uint16_t *samples, uint16_t *levels) {
  int channels = tone->colours.channels;
  for (int32_t x = 0, width = tone->sourceWidth; x < width; x++, samples += channels) {
    uint16_t key[3];
    colourOf(&tone->colours, samples, key);
    levels[x] = sameKey(key, tone->twoLevel.darker) ? tone->darkLevel : tone->lightLevel;
  }
}

// Packs bits left to right; bit(x) gives pixel x.
template <typename Bit> inline void packForward(int32_t width, uint8_t *out, Bit bit) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint32_t byte = 0;
    for (int k = 0; k < 8; k++)
      byte = (byte << 1) | bit(x + k);
    out[x >> 3] = (uint8_t)byte;
  }
  if (x < width) {
    uint32_t byte = 0;
    for (int k = 0; x + k < width; k++)
      byte |= bit(x + k) << (7 - k);
    out[x >> 3] = (uint8_t)byte;
  }
}

// The same right to left, for the diffusion's backward rows.
template <typename Bit> inline void packBackward(int32_t width, uint8_t *out, Bit bit) {
  int32_t whole = width & ~7;
  if (whole < width) {
    uint32_t byte = 0;
    for (int32_t x = width - 1; x >= whole; x--)
      byte |= bit(x) << (7 - (x & 7));
    out[whole >> 3] = (uint8_t)byte;
  }
  for (int32_t x = whole - 8; x >= 0; x -= 8) {
    uint32_t byte = 0;
    for (int k = 7; k >= 0; k--)
      byte |= bit(x + k) << (7 - k);
    out[x >> 3] = (uint8_t)byte;
  }
}

void quantiseCut(PicTone *tone, const uint16_t *levels, uint8_t *out) {
  uint32_t cut = tone->cut;
  packForward(tone->width, out, [&](int32_t x) -> uint32_t { return levels[x] >= cut; });
}

const uint8_t BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

void quantiseBayer(PicTone *tone, const uint16_t *levels, uint8_t *out) {
  // Thresholds at the centres of 64 equal steps of linear light: a level
  // lights its nearest multiple of 1/64 of the cell.
  uint32_t thresholds[8];
  for (int k = 0; k < 8; k++)
    thresholds[k] = (2 * BAYER[tone->row & 7][k] + 1) * 512;
  packForward(tone->width, out, [&](int32_t x) -> uint32_t { return levels[x] >= thresholds[x & 7]; });
}

void clearRow(int32_t *errors, int32_t width) { memset(errors, 0, ((size_t)width + 4) * sizeof(int32_t)); }

// One Floyd-Steinberg pixel. The shares are rounded and the last one takes
// the remainder, so no error is lost or made up; step is +1 or -1.
inline uint32_t floydPixel(int32_t level, int32_t *carry, const int32_t *here, int32_t *below, int32_t x,
                           int32_t step) {
  int32_t value = level + here[x] + *carry;
  uint32_t white = value >= MIDDLE;
  int32_t error = value - (int32_t)(white * WHITE);
  int32_t ahead = (error * 7 + 8) >> 4;
  int32_t behindBelow = (error * 3 + 8) >> 4;
  int32_t straightBelow = (error * 5 + 8) >> 4;
  *carry = ahead;
  below[x - step] += behindBelow;
  below[x] += straightBelow;
  below[x + step] += error - ahead - behindBelow - straightBelow;
  return white;
}

// Rows alternate direction, so the error does not drift one way and leave
// diagonal worms.
void quantiseFloyd(PicTone *tone, const uint16_t *levels, uint8_t *out) {
  int32_t width = tone->width;
  const int32_t *here = tone->errors[0] + 2;
  int32_t *below = tone->errors[1] + 2;
  clearRow(tone->errors[1], width);
  int32_t carry = 0;
  if (tone->row & 1)
    packBackward(width, out, [&](int32_t x) { return floydPixel(levels[x], &carry, here, below, x, -1); });
  else
    packForward(width, out, [&](int32_t x) { return floydPixel(levels[x], &carry, here, below, x, 1); });
  int32_t *done = tone->errors[0];
  tone->errors[0] = tone->errors[1];
  tone->errors[1] = done;
}

// Atkinson spreads 1/8 of the error to each of six neighbours and drops
// the other quarter: highlights and shadows clip, on purpose, for a
// crisper look. Rows run left to right, as the method has it.
void quantiseAtkinson(PicTone *tone, const uint16_t *levels, uint8_t *out) {
  int32_t width = tone->width;
  int32_t *here = tone->errors[0] + 2;
  int32_t *below = tone->errors[1] + 2;
  int32_t *twoBelow = tone->errors[2] + 2;
  packForward(width, out, [&](int32_t x) -> uint32_t {
    int32_t value = levels[x] + here[x];
    uint32_t white = value >= MIDDLE;
    int32_t share = (value - (int32_t)(white * WHITE) + 4) >> 3;
    here[x + 1] += share;
    here[x + 2] += share;
    below[x - 1] += share;
    below[x] += share;
    below[x + 1] += share;
    twoBelow[x] += share;
    return white;
  });
  int32_t *done = tone->errors[0];
  clearRow(done, width);
  tone->errors[0] = tone->errors[1];
  tone->errors[1] = tone->errors[2];
  tone->errors[2] = done;
}

bool readLevels(void *user, uint16_t *levels) {
  PicTone *tone = (PicTone *)user;
  if (!tone->read(tone->user, tone->samples))
    return false;
  tone->decode(tone, tone->samples, levels);
  return true;
}

int32_t followingSide(int32_t given, int32_t givenSource, int32_t otherSource) {
  return (int32_t)((2 * (int64_t)given * otherSource + givenSource) / (2 * (int64_t)givenSource));
}

} // namespace

void picToneDefaults(PicToneOptions *options) {
  options->dither = PIC_DITHER_FLOYD;
  options->thresholdPercent = 50;
  options->invert = false;
  options->blackBackground = false;
  options->outWidth = 0;
  options->outHeight = 0;
  options->fit = PIC_FIT_CONTAIN;
  options->twoLevel = NULL;
}

bool picToneOutputSize(const PicSourceFormat *format, const PicToneOptions *options, int32_t *width,
                       int32_t *height, const char **error) {
  const char *problem = checkFormat(format);
  if (!problem && !options)
    problem = "no options";
  if (problem) {
    *error = problem;
    return false;
  }
  if (options->dither < PIC_DITHER_FLOYD || options->dither > PIC_DITHER_NONE) {
    *error = "unknown dither";
    return false;
  }
  if (options->fit < PIC_FIT_CONTAIN || options->fit > PIC_FIT_FILL) {
    *error = "unknown fit";
    return false;
  }
  if (options->thresholdPercent < 0 || options->thresholdPercent > 100) {
    *error = "the threshold must be 0 to 100 percent";
    return false;
  }
  if (options->outWidth < 0 || options->outWidth > PIC_MAX_SIDE || options->outHeight < 0 ||
      options->outHeight > PIC_MAX_SIDE) {
    *error = "output sides must be 1 to 1048576 pixels (0 for the picture's own)";
    return false;
  }
  const PicTwoLevel *twoLevel = options->twoLevel;
  if (twoLevel && twoLevel->colours != 1 && twoLevel->colours != 2) {
    *error = "a two-level picture has one or two colours";
    return false;
  }
  if (twoLevel && twoLevel->blackBackground != options->blackBackground) {
    *error = "the two colours were found over the other background";
    return false;
  }
  int64_t w = options->outWidth, h = options->outHeight;
  if (w == 0 && h == 0) {
    w = format->width;
    h = format->height;
  } else if (h == 0) {
    h = followingSide(options->outWidth, format->width, format->height);
  } else if (w == 0) {
    w = followingSide(options->outHeight, format->height, format->width);
  }
  if (w < 1)
    w = 1;
  if (h < 1)
    h = 1;
  if (w > PIC_MAX_SIDE || h > PIC_MAX_SIDE) {
    *error = "the output at the picture's aspect would be wider or taller than 1048576 pixels";
    return false;
  }
  *width = (int32_t)w;
  *height = (int32_t)h;
  return true;
}

PicTone *picToneCreate(const PicSourceFormat *format, const PicToneOptions *options, PicReadRow read, void *user,
                       const char **error) {
  int32_t width, height;
  if (!picToneOutputSize(format, options, &width, &height, error))
    return NULL;
  if (!read) {
    *error = "no source row reader";
    return NULL;
  }
  PicTone *tone = (PicTone *)calloc(1, sizeof(PicTone));
  if (!tone) {
    *error = "out of memory";
    return NULL;
  }
  tone->sourceWidth = format->width;
  tone->width = width;
  tone->height = height;
  tone->invert = options->invert;
  tone->read = read;
  tone->user = user;
  bool memory = makeColours(&tone->colours, format, options->blackBackground);
  tone->cut = picLinearFromSrgb((uint32_t)options->thresholdPercent, 100);
  uint16_t background = (uint16_t)tone->colours.background;
  if (options->twoLevel) {
    tone->twoLevel = *options->twoLevel;
    tone->decode = decodeTwoLevel;
    tone->darkLevel = 0;
    tone->lightLevel = (uint16_t)WHITE;
    if (tone->twoLevel.colours == 1) {
      // One colour has no darker side: it goes by the threshold, as a plain
      // cut would take it.
      uint32_t level = keyLuminance(tone->twoLevel.darker, format->channels);
      tone->darkLevel = tone->lightLevel = level >= tone->cut ? (uint16_t)WHITE : 0;
    }
    // The levels are 0 and WHITE but for resampled edges: cut at half.
    tone->cut = (uint16_t)MIDDLE;
    tone->quantise = quantiseCut;
  } else {
    static const Decode decoders[4] = {decodeGrey, decodeGreyAlpha, decodeRgb, decodeRgba};
    tone->decode = decoders[format->channels - 1];
    if (format->channels == 1 && format->maxval == 255)
      tone->decode = decodeGrey8;
    static const Quantise quantisers[4] = {quantiseFloyd, quantiseAtkinson, quantiseBayer, quantiseCut};
    tone->quantise = quantisers[options->dither];
  }
  tone->samples = (uint16_t *)malloc((size_t)format->width * (size_t)format->channels * sizeof(uint16_t));
  tone->levels = (uint16_t *)malloc((size_t)width * sizeof(uint16_t));
  for (int k = 0; k < 3; k++)
    tone->errors[k] = (int32_t *)calloc((size_t)width + 4, sizeof(int32_t));
  memory = memory && tone->samples && tone->levels && tone->errors[0] && tone->errors[1] && tone->errors[2];
  if (memory && (width != format->width || height != format->height)) {
    tone->resampler = picResamplerCreate(format->width, format->height, width, height, options->fit, background,
                                         readLevels, tone, error);
    if (!tone->resampler) {
      picToneDestroy(tone);
      return NULL;
    }
  }
  if (!memory) {
    picToneDestroy(tone);
    *error = "out of memory";
    return NULL;
  }
  return tone;
}

bool picToneRow(PicTone *tone, uint8_t *out) {
  if (tone->failed || tone->row >= tone->height)
    return false;
  bool read = tone->resampler ? picResamplerRow(tone->resampler, tone->levels) : readLevels(tone, tone->levels);
  if (!read) {
    tone->failed = true;
    return false;
  }
  tone->quantise(tone, tone->levels, out);
  int32_t bytes = (tone->width + 7) / 8;
  if (tone->invert)
    for (int32_t k = 0; k < bytes; k++)
      out[k] = (uint8_t)~out[k];
  if (tone->width & 7)
    out[bytes - 1] &= (uint8_t)(0xFF << (8 - (tone->width & 7)));
  tone->row++;
  return true;
}

bool picToneFailed(const PicTone *tone) { return tone->failed; }

void picToneDestroy(PicTone *tone) {
  if (!tone)
    return;
  freeColours(&tone->colours);
  free(tone->samples);
  free(tone->levels);
  for (int k = 0; k < 3; k++)
    free(tone->errors[k]);
  picResamplerDestroy(tone->resampler);
  free(tone);
}

struct PicScan {
  Colours colours;
  int32_t width, height, rowsSeen;
  int found;
  bool tooMany;
  uint16_t seen[2][3];
};

PicScan *picScanCreate(const PicSourceFormat *format, bool blackBackground, const char **error) {
  const char *problem = checkFormat(format);
  if (problem) {
    *error = problem;
    return NULL;
  }
  PicScan *scan = (PicScan *)calloc(1, sizeof(PicScan));
  if (!scan || !makeColours(&scan->colours, format, blackBackground)) {
    picScanDestroy(scan);
    *error = "out of memory";
    return NULL;
  }
  scan->width = format->width;
  scan->height = format->height;
  return scan;
}

bool picScanRow(PicScan *scan, const uint16_t *samples) {
  if (scan->tooMany)
    return false;
  int channels = scan->colours.channels;
  for (int32_t x = 0; x < scan->width; x++, samples += channels) {
    uint16_t key[3];
    colourOf(&scan->colours, samples, key);
    if (scan->found > 0 && sameKey(key, scan->seen[0]))
      continue;
    if (scan->found > 1 && sameKey(key, scan->seen[1]))
      continue;
    if (scan->found == 2) {
      scan->tooMany = true;
      return false;
    }
    memcpy(scan->seen[scan->found++], key, sizeof key);
  }
  scan->rowsSeen++;
  return true;
}

bool picScanResult(const PicScan *scan, PicTwoLevel *twoLevel) {
  if (scan->tooMany || scan->rowsSeen < scan->height || scan->found < 1)
    return false;
  twoLevel->colours = scan->found;
  twoLevel->blackBackground = scan->colours.background == 0;
  int darker = 0;
  if (scan->found == 2) {
    uint32_t first = keyLuminance(scan->seen[0], scan->colours.channels);
    uint32_t second = keyLuminance(scan->seen[1], scan->colours.channels);
    // Equal luminance (two hues) still needs a fixed answer: the smaller
    // colour, component by component.
    if (second < first || (second == first && memcmp(scan->seen[1], scan->seen[0], sizeof scan->seen[0]) < 0))
      darker = 1;
  }
  memcpy(twoLevel->darker, scan->seen[darker], sizeof twoLevel->darker);
  memcpy(twoLevel->lighter, scan->seen[scan->found == 2 ? 1 - darker : 0], sizeof twoLevel->lighter);
  return true;
}

void picScanDestroy(PicScan *scan) {
  if (!scan)
    return;
  freeColours(&scan->colours);
  free(scan);
}

uint16_t picLinearFromSrgb(uint32_t value, uint32_t maxval) {
  uint64_t root = 0;
  if (maxval < 1)
    return 0;
  return linearFromSrgb(value < maxval ? value : maxval, maxval, &root);
}

uint8_t picBrightness(uint32_t rgb) {
  uint32_t level = luminance(picLinearFromSrgb((rgb >> 16) & 0xFF, 255), picLinearFromSrgb((rgb >> 8) & 0xFF, 255),
                             picLinearFromSrgb(rgb & 0xFF, 255));
  // Encoded again: the largest sRGB value whose linear level is not above
  // the luminance, so that a grey comes back as itself.
  uint32_t low = 0, high = 256;
  while (high - low > 1) {
    uint32_t middle = (low + high) / 2;
    if (picLinearFromSrgb(middle, 255) <= level)
      low = middle;
    else
      high = middle;
  }
  return (uint8_t)low;
}
