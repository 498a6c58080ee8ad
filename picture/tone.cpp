#include "tone.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Linear light is 16-bit (0..65535): finer than any eye needs after a
// 1-bit step, and a level times a 16-bit weight still fits 32 bits.
constexpr uint32_t kWhite = 65535;
constexpr uint32_t kOne = 65536;
constexpr uint32_t kHalf = 32768;
constexpr int32_t kMiddle = 32768;  // the dithers' decision point

// Rec. 709 luminance weights in 1/65536, rounded so that they sum to
// exactly kOne: an equal R, G and B is then its own luminance, exactly.
constexpr uint32_t kWeightRed = 13933, kWeightGreen = 46872, kWeightBlue = 4731;

// Fixed point with 30 fraction bits: a product of two values up to 1 fits
// 64 bits.
constexpr int kShift = 30;
constexpr uint64_t kUnit = uint64_t{1} << kShift;

uint64_t multiply(uint64_t left, uint64_t right) { return (left * right) >> kShift; }

uint64_t fifthPower(uint64_t value) {
  const uint64_t square = multiply(value, value);
  return multiply(multiply(square, square), value);
}

// value / maxval through the sRGB curve. Integer only, because the x87 and
// SSE units (and Windows' and Linux's precision settings) round doubles
// differently, and a table built with pow() could differ between the
// native and the Windows build. *root carries the last fifth root found: the
// curve rises, so a table built in order searches from it.
uint16_t linearFromSrgb(uint64_t value, uint64_t maxval, uint64_t* root) {
  // The straight part: value / maxval <= 0.04045, linear = that / 12.92.
  if (100000 * value <= 4045 * maxval) {
    return static_cast<uint16_t>((2 * 6553500 * value + 1292 * maxval) / (2 * 1292 * maxval));
  }
  // Otherwise ((s + 0.055) / 1.055) ^ 2.4, as base^2 * (base^2)^(1/5).
  const uint64_t denominator = 1055 * maxval;
  const uint64_t base = (((1000 * value + 55 * maxval) << kShift) + denominator / 2) / denominator;
  const uint64_t square = (base * base + (kUnit >> 1)) >> kShift;
  // The root is the largest one with fifthPower(root) <= square: one answer
  // however it is found. A neighbour's root is a close start for Newton's
  // method; the steps after it settle the last units.
  uint64_t low = *root;
  if (low == 0) {
    uint64_t high = kUnit + 1;  // fifthPower(low) <= square < fifthPower(high)
    while (high - low > 1) {
      const uint64_t middle = (low + high) / 2;
      if (fifthPower(middle) <= square) {
        low = middle;
      } else {
        high = middle;
      }
    }
  } else {
    for (int step = 0; step < 8; step++) {
      const uint64_t fourth = multiply(multiply(low, low), multiply(low, low));
      if (fourth == 0) break;
      const uint64_t next = (4 * low + (square << kShift) / fourth) / 5;
      const bool settled = next - low + 1 <= 2;  // moved by at most one unit
      low = next;
      if (settled) break;
    }
    if (low > kUnit) low = kUnit;
    while (low > 0 && fifthPower(low) > square) low--;
    while (fifthPower(low + 1) <= square) low++;
  }
  *root = low;
  const uint64_t linear = multiply(square, low);
  return static_cast<uint16_t>((linear * kWhite + (kUnit >> 1)) >> kShift);
}

// linear[v] for every v in 0..maxval. Null when memory runs out.
std::unique_ptr<uint16_t[]> linearTable(uint32_t maxval) {
  std::unique_ptr<uint16_t[]> table = picBuffer<uint16_t>(size_t{maxval} + 1);
  if (!table) return nullptr;
  uint64_t root = 0;
  for (uint32_t value = 0; value <= maxval; value++) table[value] = linearFromSrgb(value, maxval, &root);
  return table;
}

// Alpha as a share of kOne. Null when memory runs out.
std::unique_ptr<uint32_t[]> coverageTable(uint32_t maxval) {
  std::unique_ptr<uint32_t[]> table = picBuffer<uint32_t>(size_t{maxval} + 1);
  if (!table) return nullptr;
  for (uint32_t alpha = 0; alpha <= maxval; alpha++) {
    table[alpha] = static_cast<uint32_t>((uint64_t{alpha} * kOne + maxval / 2) / maxval);
  }
  return table;
}

inline uint32_t clampSample(uint32_t sample, uint32_t maxval) { return sample < maxval ? sample : maxval; }

// Straight alpha over the background, in linear light.
inline uint32_t composite(uint32_t level, uint32_t coverage, uint32_t background) {
  return (level * coverage + background * (kOne - coverage) + kHalf) >> 16;
}

inline uint32_t luminance(uint32_t red, uint32_t green, uint32_t blue) {
  return (kWeightRed * red + kWeightGreen * green + kWeightBlue * blue + kHalf) >> 16;
}

// The tables and background a pixel's colour is computed with; the scanner
// and the converter share them, so a colour the scanner told apart is the
// one the converter recognises.
struct Colours {
  int channels = 0;
  uint32_t maxval = 0;
  uint32_t background = 0;
  std::unique_ptr<uint16_t[]> linear;
  std::unique_ptr<uint32_t[]> coverage;  // null without alpha
};

// False when memory runs out.
bool makeColours(Colours* colours, const PicSourceFormat& format, bool blackBackground) {
  colours->channels = format.channels;
  colours->maxval = format.maxval;
  colours->background = blackBackground ? 0 : kWhite;
  colours->linear = linearTable(format.maxval);
  const bool alpha = format.channels == 2 || format.channels == 4;
  if (alpha) colours->coverage = coverageTable(format.maxval);
  return colours->linear && (colours->coverage || !alpha);
}

// The composited linear colour of one pixel; grey in key[0], the rest 0.
inline void colourOf(const Colours& colours, const uint16_t* pixel, uint16_t key[3]) {
  const uint32_t maxval = colours.maxval;
  const uint16_t* linear = colours.linear.get();
  const int components = colours.channels >= 3 ? 3 : 1;
  key[1] = key[2] = 0;
  for (int c = 0; c < components; c++) key[c] = linear[clampSample(pixel[c], maxval)];
  if (colours.coverage) {
    const uint32_t coverage = colours.coverage[clampSample(pixel[components], maxval)];
    for (int c = 0; c < components; c++) {
      key[c] = static_cast<uint16_t>(composite(key[c], coverage, colours.background));
    }
  }
}

inline uint32_t keyLuminance(const uint16_t key[3], int channels) {
  return channels >= 3 ? luminance(key[0], key[1], key[2]) : key[0];
}

bool sameKey(const uint16_t first[3], const uint16_t second[3]) {
  return first[0] == second[0] && first[1] == second[1] && first[2] == second[2];
}

// Null if the format is valid, else the reason.
const char* checkFormat(const PicSourceFormat* format) {
  if (!format) return "no source format";
  if (format->width < 1 || format->width > PIC_MAX_SIDE || format->height < 1 || format->height > PIC_MAX_SIDE) {
    return "picture sides must be 1 to 1048576 pixels";
  }
  if (format->channels < 1 || format->channels > 4) return "a pixel must have 1 to 4 samples";
  if (format->maxval < 1 || format->maxval > 65535) return "the largest sample value must be 1 to 65535";
  return nullptr;
}

struct DestroyResampler {
  void operator()(PicResampler* resampler) const { picResamplerDestroy(resampler); }
};
struct DestroyAdjust {
  void operator()(PicAdjust* adjust) const { picAdjustDestroy(adjust); }
};

struct DestroyRegions {
  void operator()(PicRegions* regions) const { picRegionsDestroy(regions); }
};

}  // namespace

struct PicTone {
  using Decode = void (*)(const PicTone& tone, const uint16_t* samples, uint16_t* levels);
  using Quantise = void (*)(PicTone* tone, const uint16_t* levels, uint8_t* out);

  int32_t sourceWidth = 0, width = 0, height = 0;
  bool invert = false;
  PicReadRow read = nullptr;
  void* user = nullptr;
  Colours colours;
  PicTwoLevel twoLevel{};
  uint16_t darkLevel = 0, lightLevel = 0;  // two-level mode: what its colours become
  uint16_t cut = 0;                        // the plain cut: white at or above
  std::unique_ptr<uint16_t[]> samples;     // one source row
  std::unique_ptr<uint16_t[]> levels;      // one output row, before the 1-bit step
  // Null when the output keeps the picture's size.
  std::unique_ptr<PicResampler, DestroyResampler> resampler;
  // Null without tone controls.
  std::unique_ptr<PicAdjust, DestroyAdjust> adjust;
  // --dither auto: the regions that say each pixel's way, into ways.
  std::unique_ptr<PicRegions, DestroyRegions> regions;
  std::unique_ptr<uint32_t[]> ways;
  PicSpan drawn{0, 0};  // where the ways are not all diffuse
  // Error rows of the diffusions: this row, the next and (Atkinson) the one
  // after, each width + 4 entries with two spare at either end to take the
  // error pushed off the picture. They live in errorStore and trade places
  // from row to row.
  std::unique_ptr<int32_t[]> errorStore;
  int32_t* errors[3] = {};
  Decode decode = nullptr;
  Quantise quantise = nullptr;
  int32_t row = 0;
  bool failed = false;
};

namespace {

// Source samples to linear luminance levels, one function per layout so
// that the pixel loops carry no tests of the format.
void decodeGrey(const PicTone& tone, const uint16_t* samples, uint16_t* levels) {
  const uint16_t* linear = tone.colours.linear.get();
  const uint32_t maxval = tone.colours.maxval;
  for (int32_t x = 0, width = tone.sourceWidth; x < width; x++) levels[x] = linear[clampSample(samples[x], maxval)];
}

// 8-bit grey, the common case: the bound is a constant.
void decodeGrey8(const PicTone& tone, const uint16_t* samples, uint16_t* levels) {
  const uint16_t* linear = tone.colours.linear.get();
  for (int32_t x = 0, width = tone.sourceWidth; x < width; x++) levels[x] = linear[clampSample(samples[x], 255)];
}

void decodeGreyAlpha(const PicTone& tone, const uint16_t* samples, uint16_t* levels) {
  const uint16_t* linear = tone.colours.linear.get();
  const uint32_t* coverage = tone.colours.coverage.get();
  const uint32_t maxval = tone.colours.maxval, background = tone.colours.background;
  for (int32_t x = 0, width = tone.sourceWidth; x < width; x++, samples += 2) {
    levels[x] = static_cast<uint16_t>(
        composite(linear[clampSample(samples[0], maxval)], coverage[clampSample(samples[1], maxval)], background));
  }
}

void decodeRgb(const PicTone& tone, const uint16_t* samples, uint16_t* levels) {
  const uint16_t* linear = tone.colours.linear.get();
  const uint32_t maxval = tone.colours.maxval;
  for (int32_t x = 0, width = tone.sourceWidth; x < width; x++, samples += 3) {
    levels[x] = static_cast<uint16_t>(luminance(linear[clampSample(samples[0], maxval)],
                                                linear[clampSample(samples[1], maxval)],
                                                linear[clampSample(samples[2], maxval)]));
  }
}

void decodeRgba(const PicTone& tone, const uint16_t* samples, uint16_t* levels) {
  const uint16_t* linear = tone.colours.linear.get();
  const uint32_t* coverage = tone.colours.coverage.get();
  const uint32_t maxval = tone.colours.maxval, background = tone.colours.background;
  for (int32_t x = 0, width = tone.sourceWidth; x < width; x++, samples += 4) {
    const uint32_t level = luminance(linear[clampSample(samples[0], maxval)], linear[clampSample(samples[1], maxval)],
                                     linear[clampSample(samples[2], maxval)]);
    levels[x] = static_cast<uint16_t>(composite(level, coverage[clampSample(samples[3], maxval)], background));
  }
}

// Whether every one of count grey samples is a or b, in a loop without
// branches: a two-colour grey picture's rows are mostly only that.
bool onlyTwoGreys(const uint16_t* samples, int32_t count, uint16_t a, uint16_t b) {
  unsigned other = 0;
  for (int32_t x = 0; x < count; x++) other |= unsigned(samples[x] != a) & unsigned(samples[x] != b);
  return other == 0;
}

// Two-level mode: the darker colour, exactly, is dark; anything else light.
void decodeTwoLevel(const PicTone& tone, const uint16_t* samples, uint16_t* levels) {
  const int channels = tone.colours.channels;
  const int32_t width = tone.sourceWidth;
  int32_t other = 1;  // of one channel: the first sample unlike the first
  while (channels == 1 && other < width && samples[other] == samples[0]) other++;
  if (channels == 1 && (other == width || onlyTwoGreys(samples + other, width - other, samples[0], samples[other]))) {
    // A grey's colour is its sample's alone: two of them decide the row.
    uint16_t level[2];
    for (int i = 0; i < 2; i++) {
      uint16_t key[3];
      colourOf(tone.colours, samples + (i == 0 || other == width ? 0 : other), key);
      level[i] = sameKey(key, tone.twoLevel.darker) ? tone.darkLevel : tone.lightLevel;
    }
    const uint16_t first = samples[0];
    for (int32_t x = 0; x < width; x++) levels[x] = samples[x] == first ? level[0] : level[1];
    return;
  }
  for (int32_t x = 0; x < width; x++, samples += channels) {
    uint16_t key[3];
    colourOf(tone.colours, samples, key);
    levels[x] = sameKey(key, tone.twoLevel.darker) ? tone.darkLevel : tone.lightLevel;
  }
}

// Packs bits left to right; bit(x) gives pixel x.
template <typename Bit>
inline void packForward(int32_t width, uint8_t* out, Bit bit) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    uint32_t byte = 0;
    for (int k = 0; k < 8; k++) byte = (byte << 1) | bit(x + k);
    out[x >> 3] = static_cast<uint8_t>(byte);
  }
  if (x < width) {
    uint32_t byte = 0;
    for (int k = 0; x + k < width; k++) byte |= bit(x + k) << (7 - k);
    out[x >> 3] = static_cast<uint8_t>(byte);
  }
}

// The same right to left, for the diffusion's backward rows.
template <typename Bit>
inline void packBackward(int32_t width, uint8_t* out, Bit bit) {
  const int32_t whole = width & ~7;
  if (whole < width) {
    uint32_t byte = 0;
    for (int32_t x = width - 1; x >= whole; x--) byte |= bit(x) << (7 - (x & 7));
    out[whole >> 3] = static_cast<uint8_t>(byte);
  }
  for (int32_t x = whole - 8; x >= 0; x -= 8) {
    uint32_t byte = 0;
    for (int k = 7; k >= 0; k--) byte |= bit(x + k) << (7 - k);
    out[x >> 3] = static_cast<uint8_t>(byte);
  }
}

void quantiseCut(PicTone* tone, const uint16_t* levels, uint8_t* out) {
  const uint32_t cut = tone->cut;
  packForward(tone->width, out, [&](int32_t x) -> uint32_t { return levels[x] >= cut; });
}

constexpr uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Thresholds at the centres of 64 equal steps of linear light: a level
// lights its nearest multiple of 1/64 of the cell.
void bayerThresholds(int32_t row, uint32_t thresholds[8]) {
  for (int k = 0; k < 8; k++) thresholds[k] = (2 * kBayer[row & 7][k] + 1) * 512;
}

void quantiseBayer(PicTone* tone, const uint16_t* levels, uint8_t* out) {
  uint32_t thresholds[8];
  bayerThresholds(tone->row, thresholds);
  packForward(tone->width, out, [&](int32_t x) -> uint32_t { return levels[x] >= thresholds[x & 7]; });
}

// An error row's entries, the spare ones included.
void clearErrors(int32_t* errors, int32_t width) {
  std::memset(errors, 0, (static_cast<size_t>(width) + 4) * sizeof(int32_t));
}

// One Floyd-Steinberg row in the direction step (+1 or -1). The shares
// are rounded and the last one takes the remainder, so no error is lost or
// made up. An entry of the row below gets its three shares from three
// neighbours in turn: they are summed in registers (behind, straight) and
// the entry stored once, complete, so the row needs no clearing first.
template <int step, typename Pack>
inline void floydRow(const uint16_t* levels, const int32_t* here, int32_t* below, int32_t width, uint8_t* out,
                     Pack pack) {
  int32_t carry = 0;     // to the next pixel of this row
  int32_t behind = 0;    // below the pixel before, so far
  int32_t straight = 0;  // below this pixel, so far
  pack(width, out, [&](int32_t x) -> uint32_t {
    const int32_t value = levels[x] + here[x] + carry;
    const uint32_t white = value >= kMiddle;
    const int32_t error = value - (white ? static_cast<int32_t>(kWhite) : 0);
    const int32_t ahead = (error * 7 + 8) >> 4;
    const int32_t behindBelow = (error * 3 + 8) >> 4;
    const int32_t straightBelow = (error * 5 + 8) >> 4;
    carry = ahead;
    below[x - step] = behind + behindBelow;
    behind = straight + straightBelow;
    straight = error - ahead - behindBelow - straightBelow;
    return white;
  });
  const int32_t last = step > 0 ? width - 1 : 0;
  below[last] = behind;
  below[last + step] = straight;  // a spare entry, off the picture
}

// Rows alternate direction, so the error does not drift one way and leave
// diagonal worms.
void quantiseFloyd(PicTone* tone, const uint16_t* levels, uint8_t* out) {
  const int32_t width = tone->width;
  const int32_t* here = tone->errors[0] + 2;
  int32_t* below = tone->errors[1] + 2;
  if (tone->row & 1) {
    floydRow<-1>(levels, here, below, width, out, [](int32_t w, uint8_t* o, auto bit) { packBackward(w, o, bit); });
  } else {
    floydRow<1>(levels, here, below, width, out, [](int32_t w, uint8_t* o, auto bit) { packForward(w, o, bit); });
  }
  std::swap(tone->errors[0], tone->errors[1]);
}

// Auto: the row as Floyd-Steinberg, then each pixel the regions cut or
// pattern set their way. Those pixels show no dither of their own (their
// error reaches at most the photograph beside them), and a row of
// photograph alone is Floyd-Steinberg exactly, at its speed.
void quantiseAuto(PicTone* tone, const uint16_t* levels, uint8_t* out) {
  quantiseFloyd(tone, levels, out);
  if (tone->drawn.end <= tone->drawn.first) return;
  const uint32_t* ways = tone->ways.get();
  uint32_t thresholds[8];
  bayerThresholds(tone->row, thresholds);
  for (int32_t x = tone->drawn.first; x < tone->drawn.end; x++) {
    const uint32_t way = ways[x];
    if (way == PIC_WAY_DIFFUSE) continue;
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    if (levels[x] >= (way == PIC_WAY_PATTERN ? thresholds[x & 7] : way)) {
      out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | bit);
    } else {
      out[x >> 3] = static_cast<uint8_t>(out[x >> 3] & ~bit);
    }
  }
}

// Atkinson spreads 1/8 of the error to each of six neighbours and drops
// the other quarter: highlights and shadows clip, on purpose, for a
// crisper look. Rows run left to right, as the method has it.
void quantiseAtkinson(PicTone* tone, const uint16_t* levels, uint8_t* out) {
  const int32_t width = tone->width;
  int32_t* here = tone->errors[0] + 2;
  int32_t* below = tone->errors[1] + 2;
  int32_t* twoBelow = tone->errors[2] + 2;
  packForward(width, out, [&](int32_t x) -> uint32_t {
    const int32_t value = levels[x] + here[x];
    const uint32_t white = value >= kMiddle;
    const int32_t share = (value - static_cast<int32_t>(white * kWhite) + 4) >> 3;
    here[x + 1] += share;
    here[x + 2] += share;
    below[x - 1] += share;
    below[x] += share;
    below[x + 1] += share;
    twoBelow[x] += share;
    return white;
  });
  int32_t* done = tone->errors[0];
  clearErrors(done, width);
  tone->errors[0] = tone->errors[1];
  tone->errors[1] = tone->errors[2];
  tone->errors[2] = done;
}

// The resampler's reader: a source row decoded to levels.
bool readLevels(void* user, uint16_t* levels) {
  PicTone* tone = static_cast<PicTone*>(user);
  if (!tone->read(tone->user, tone->samples.get())) return false;
  tone->decode(*tone, tone->samples.get(), levels);
  return true;
}

// The levels of the next output row, fitted where the size changes.
bool fittedLevels(void* user, uint16_t* levels) {
  PicTone* tone = static_cast<PicTone*>(user);
  return tone->resampler ? picResamplerRow(tone->resampler.get(), levels) : readLevels(tone, levels);
}

// The fitted row through the tone controls, where there are any.
bool adjustedLevels(void* user, uint16_t* levels) {
  PicTone* tone = static_cast<PicTone*>(user);
  return tone->adjust ? picAdjustRow(tone->adjust.get(), levels) : fittedLevels(tone, levels);
}

int32_t followingSide(int32_t given, int32_t givenSource, int32_t otherSource) {
  return static_cast<int32_t>((2 * int64_t{given} * otherSource + givenSource) / (2 * int64_t{givenSource}));
}

}  // namespace

void picToneDefaults(PicToneOptions* options) {
  options->dither = PIC_DITHER_AUTO;
  options->thresholdPercent = 50;
  options->invert = false;
  options->blackBackground = false;
  options->outWidth = 0;
  options->outHeight = 0;
  options->fit = PIC_FIT_CONTAIN;
  options->twoLevel = nullptr;
  picAdjustDefaults(&options->adjust);
  options->keepOrientation = false;
  options->rotate = 0;
  options->flip = 0;
}

bool picToneOutputSize(const PicSourceFormat* format, const PicToneOptions* options, int32_t* width, int32_t* height,
                       const char** error) {
  const char* problem = checkFormat(format);
  if (!problem && !options) problem = "no options";
  if (problem) {
    *error = problem;
    return false;
  }
  if (options->dither < PIC_DITHER_FLOYD || options->dither > PIC_DITHER_AUTO) {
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
  if ((problem = picAdjustCheck(&options->adjust)) != nullptr) {
    *error = problem;
    return false;
  }
  const PicTwoLevel* twoLevel = options->twoLevel;
  if (twoLevel && twoLevel->colours != 1 && twoLevel->colours != 2) {
    *error = "a two-level picture has one or two colours";
    return false;
  }
  if (twoLevel && twoLevel->blackBackground != options->blackBackground) {
    *error = "the two colours were found over the other background";
    return false;
  }
  int64_t outWidth = options->outWidth, outHeight = options->outHeight;
  if (outWidth == 0 && outHeight == 0) {
    outWidth = format->width;
    outHeight = format->height;
  } else if (outHeight == 0) {
    outHeight = followingSide(options->outWidth, format->width, format->height);
  } else if (outWidth == 0) {
    outWidth = followingSide(options->outHeight, format->height, format->width);
  }
  if (outWidth < 1) outWidth = 1;
  if (outHeight < 1) outHeight = 1;
  if (outWidth > PIC_MAX_SIDE || outHeight > PIC_MAX_SIDE) {
    *error = "the output at the picture's aspect would be wider or taller than 1048576 pixels";
    return false;
  }
  *width = static_cast<int32_t>(outWidth);
  *height = static_cast<int32_t>(outHeight);
  return true;
}

PicTone* picToneCreate(const PicSourceFormat* format, const PicToneOptions* options, PicReadRow read, void* user,
                       const char** error) {
  int32_t width, height;
  if (!picToneOutputSize(format, options, &width, &height, error)) return nullptr;
  if (!read) {
    *error = "no source row reader";
    return nullptr;
  }
  std::unique_ptr<PicTone> tone(new (std::nothrow) PicTone);
  if (!tone) {
    *error = "out of memory";
    return nullptr;
  }
  tone->sourceWidth = format->width;
  tone->width = width;
  tone->height = height;
  tone->invert = options->invert;
  tone->read = read;
  tone->user = user;
  bool memory = makeColours(&tone->colours, *format, options->blackBackground);
  tone->cut = picLinearFromSrgb(static_cast<uint32_t>(options->thresholdPercent), 100);
  const uint16_t background = static_cast<uint16_t>(tone->colours.background);
  if (options->twoLevel) {
    tone->twoLevel = *options->twoLevel;
    tone->decode = decodeTwoLevel;
    tone->darkLevel = 0;
    tone->lightLevel = static_cast<uint16_t>(kWhite);
    if (tone->twoLevel.colours == 1) {
      // One colour has no darker side: it goes by the threshold, as a plain
      // cut would take it.
      const uint32_t level = keyLuminance(tone->twoLevel.darker, format->channels);
      tone->darkLevel = tone->lightLevel = level >= tone->cut ? static_cast<uint16_t>(kWhite) : 0;
    }
    // The levels are 0 and kWhite but for resampled edges: cut at half.
    tone->cut = static_cast<uint16_t>(kMiddle);
    tone->quantise = quantiseCut;
  } else {
    static constexpr PicTone::Decode kDecoders[4] = {decodeGrey, decodeGreyAlpha, decodeRgb, decodeRgba};
    tone->decode = kDecoders[format->channels - 1];
    if (format->channels == 1 && format->maxval == 255) tone->decode = decodeGrey8;
    static constexpr PicTone::Quantise kQuantisers[5] = {quantiseFloyd, quantiseAtkinson, quantiseBayer, quantiseCut,
                                                         quantiseAuto};
    tone->quantise = kQuantisers[options->dither];
  }
  const size_t errorRow = static_cast<size_t>(width) + 4;
  tone->samples = picBuffer<uint16_t>(static_cast<size_t>(format->width) * static_cast<size_t>(format->channels));
  tone->levels = picBuffer<uint16_t>(static_cast<size_t>(width));
  tone->errorStore = picBuffer<int32_t>(3 * errorRow);
  memory = memory && tone->samples && tone->levels && tone->errorStore;
  if (!memory) {
    *error = "out of memory";
    return nullptr;
  }
  for (int k = 0; k < 3; k++) tone->errors[k] = tone->errorStore.get() + k * errorRow;
  if (width != format->width || height != format->height) {
    tone->resampler.reset(picResamplerCreate(format->width, format->height, width, height, options->fit, background,
                                             readLevels, tone.get(), error));
    if (!tone->resampler) return nullptr;
  }
  if (!options->twoLevel && !picAdjustIsNone(&options->adjust)) {
    tone->adjust.reset(picAdjustCreate(width, height, &options->adjust, fittedLevels, tone.get(), error));
    if (!tone->adjust) return nullptr;
  }
  if (tone->quantise == quantiseAuto) {
    tone->ways = picBuffer<uint32_t>(static_cast<size_t>(width));
    tone->regions.reset(picRegionsCreate(width, height, adjustedLevels, tone.get(), error));
    if (!tone->regions) return nullptr;
    if (!tone->ways) {
      *error = "out of memory";
      return nullptr;
    }
  }
  return tone.release();
}

bool picToneRow(PicTone* tone, uint8_t* out) {
  if (tone->failed || tone->row >= tone->height) return false;
  const uint16_t* levels = tone->levels.get();
  if (tone->regions) {
    levels = picRegionsRow(tone->regions.get(), tone->ways.get(), &tone->drawn);
  } else if (!adjustedLevels(tone, tone->levels.get())) {
    levels = nullptr;
  }
  if (!levels) {
    tone->failed = true;
    return false;
  }
  tone->quantise(tone, levels, out);
  const int32_t bytes = (tone->width + 7) / 8;
  if (tone->invert) {
    for (int32_t k = 0; k < bytes; k++) out[k] = static_cast<uint8_t>(~out[k]);
  }
  if (tone->width & 7) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (tone->width & 7)));
  tone->row++;
  return true;
}

bool picToneRegions(const PicTone* tone, PicRegionSummary* summary) {
  if (!tone->regions) return false;
  picRegionsSummary(tone->regions.get(), summary);
  return true;
}

void picToneDestroy(PicTone* tone) { delete tone; }

struct PicScan {
  Colours colours;
  int32_t width = 0, height = 0, rowsSeen = 0;
  int found = 0;
  bool tooMany = false;
  uint16_t seen[2][3] = {};
  uint16_t grey[2] = {};  // of one channel: the samples that gave seen
};

PicScan* picScanCreate(const PicSourceFormat* format, bool blackBackground, const char** error) {
  const char* problem = checkFormat(format);
  if (problem) {
    *error = problem;
    return nullptr;
  }
  std::unique_ptr<PicScan> scan(new (std::nothrow) PicScan);
  if (!scan || !makeColours(&scan->colours, *format, blackBackground)) {
    *error = "out of memory";
    return nullptr;
  }
  scan->width = format->width;
  scan->height = format->height;
  return scan.release();
}

bool picScanRow(PicScan* scan, const uint16_t* samples) {
  if (scan->tooMany) return false;
  const int channels = scan->colours.channels;
  if (channels == 1 && scan->found == 2 && onlyTwoGreys(samples, scan->width, scan->grey[0], scan->grey[1])) {
    scan->rowsSeen++;  // the two samples already seen, which give the two colours
    return true;
  }
  for (int32_t x = 0; x < scan->width; x++, samples += channels) {
    uint16_t key[3];
    colourOf(scan->colours, samples, key);
    if (scan->found > 0 && sameKey(key, scan->seen[0])) continue;
    if (scan->found > 1 && sameKey(key, scan->seen[1])) continue;
    if (scan->found == 2) {
      scan->tooMany = true;
      return false;
    }
    scan->grey[scan->found] = samples[0];
    std::memcpy(scan->seen[scan->found++], key, sizeof key);
  }
  scan->rowsSeen++;
  return true;
}

bool picScanResult(const PicScan* scan, PicTwoLevel* twoLevel) {
  if (scan->tooMany || scan->rowsSeen < scan->height || scan->found < 1) return false;
  twoLevel->colours = scan->found;
  twoLevel->blackBackground = scan->colours.background == 0;
  int darker = 0;
  if (scan->found == 2) {
    const uint32_t first = keyLuminance(scan->seen[0], scan->colours.channels);
    const uint32_t second = keyLuminance(scan->seen[1], scan->colours.channels);
    // Equal luminance (two hues) still needs a fixed answer: the smaller
    // colour, component by component.
    if (second < first || (second == first && std::memcmp(scan->seen[1], scan->seen[0], sizeof scan->seen[0]) < 0)) {
      darker = 1;
    }
  }
  std::memcpy(twoLevel->darker, scan->seen[darker], sizeof twoLevel->darker);
  std::memcpy(twoLevel->lighter, scan->seen[scan->found == 2 ? 1 - darker : 0], sizeof twoLevel->lighter);
  return true;
}

void picScanLevels(const PicScan* scan, const uint16_t* samples, uint16_t* levels) {
  const int channels = scan->colours.channels;
  for (int32_t x = 0; x < scan->width; x++, samples += channels) {
    uint16_t key[3];
    colourOf(scan->colours, samples, key);
    levels[x] = static_cast<uint16_t>(keyLuminance(key, channels));
  }
}

void picScanDestroy(PicScan* scan) { delete scan; }

struct PicColours {
  Colours colours;
  int32_t width = 0;
};

PicColours* picColoursCreate(const PicSourceFormat* format, bool blackBackground, const char** error) {
  const char* problem = checkFormat(format);
  if (problem) {
    *error = problem;
    return nullptr;
  }
  std::unique_ptr<PicColours> colours(new (std::nothrow) PicColours);
  if (!colours || !makeColours(&colours->colours, *format, blackBackground)) {
    *error = "out of memory";
    return nullptr;
  }
  colours->width = format->width;
  return colours.release();
}

void picColoursRow(const PicColours* colours, const uint16_t* samples, uint16_t* red, uint16_t* green, uint16_t* blue) {
  const int channels = colours->colours.channels;
  for (int32_t x = 0; x < colours->width; x++, samples += channels) {
    uint16_t key[3];
    colourOf(colours->colours, samples, key);
    red[x] = key[0];
    green[x] = channels >= 3 ? key[1] : key[0];
    blue[x] = channels >= 3 ? key[2] : key[0];
  }
}

void picColoursDestroy(PicColours* colours) { delete colours; }

bool picTwoLevelIsInk(const PicTwoLevel* twoLevel, int channels) {
  if (twoLevel->colours != 2) return false;
  // The middle of the encoded scale, and a third of it apart.
  const uint32_t darker = keyLuminance(twoLevel->darker, channels);
  const uint32_t lighter = keyLuminance(twoLevel->lighter, channels);
  const uint32_t middle = picLinearFromSrgb(128, 255);
  if (darker >= middle || lighter < middle) return false;
  return picSrgbAtOrBelow(lighter) - picSrgbAtOrBelow(darker) >= 85;
}

uint16_t picLinearFromSrgb(uint32_t value, uint32_t maxval) {
  if (maxval < 1) return 0;
  uint64_t root = 0;
  return linearFromSrgb(value < maxval ? value : maxval, maxval, &root);
}

uint8_t picBrightness(uint32_t rgb) {
  const uint32_t red = (rgb >> 16) & 0xFF;
  const uint32_t green = (rgb >> 8) & 0xFF;
  const uint32_t blue = rgb & 0xFF;
  // A grey is its own brightness, so black and white, the palettes of
  // nearly every save, cost no conversion.
  if (red == green && green == blue) {
    return static_cast<uint8_t>(red);
  }
  const uint32_t level =
      luminance(picLinearFromSrgb(red, 255), picLinearFromSrgb(green, 255), picLinearFromSrgb(blue, 255));
  return picSrgbAtOrBelow(level);
}

uint8_t picSrgbAtOrBelow(uint32_t level) {
  uint32_t low = 0;
  uint32_t high = 256;
  while (high - low > 1) {
    const uint32_t middle = (low + high) / 2;
    if (picLinearFromSrgb(middle, 255) <= level) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return static_cast<uint8_t>(low);
}
