#include "adjust.h"

#include <cstring>

#include "tone.h"

namespace {

// The curves are drawn through 4097 knots of the encoded scale, the sRGB
// value k / 4096 at knot k; between knots they are straight. Encoded values
// in a curve are 16.16 fixed point, kUnit being white.
constexpr int kKnots = 4096;
constexpr int64_t kUnit = int64_t{1} << 16;
constexpr uint32_t kWhite = 65535;

// Fixed point with 30 fraction bits for the logarithms: a square of a value
// below 2 fits 64 bits.
constexpr int kShift = 30;
constexpr int kLogBits = 24;  // fraction bits of a base-2 logarithm

constexpr uint64_t squareRoot(uint64_t value) {
  uint64_t root = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return root;
}

// log2(value / kUnit) with kLogBits fraction bits, for value 1..kUnit: one
// bit of the fraction a squaring.
int64_t log2Unit(int64_t value) {
  uint64_t mantissa = static_cast<uint64_t>(value) << (kShift - 16);
  int64_t result = 0;
  while (mantissa < (uint64_t{1} << kShift)) {
    mantissa <<= 1;
    result -= int64_t{1} << kLogBits;
  }
  for (int bit = kLogBits - 1; bit >= 0; bit--) {
    mantissa = (mantissa * mantissa) >> kShift;
    if (mantissa >= (uint64_t{2} << kShift)) {
      mantissa >>= 1;
      result += int64_t{1} << bit;
    }
  }
  return result;
}

// 2^(2^(bit - kLogBits)) for each fraction bit of a logarithm, found by
// integer square roots at compile time, so that every platform has the
// same ones.
struct Roots {
  uint64_t of[kLogBits];
};

constexpr Roots makeRoots() {
  Roots roots{};
  uint64_t root = uint64_t{2} << kShift;
  for (int bit = kLogBits - 1; bit >= 0; bit--) {
    root = squareRoot(root << kShift);
    roots.of[bit] = root;
  }
  return roots;
}

constexpr Roots kRoots = makeRoots();

// 2^power as a share of kUnit, for power <= 0 with kLogBits fraction bits.
int64_t exp2Unit(int64_t power) {
  const int64_t whole = -(power >> kLogBits);  // power = fraction - whole, fraction in [0, 1)
  const int64_t fraction = power + (whole << kLogBits);
  if (whole > 40) return 0;
  uint64_t value = uint64_t{1} << kShift;
  for (int bit = kLogBits - 1; bit >= 0; bit--) {
    if ((fraction >> bit) & 1) value = (value * kRoots.of[bit]) >> kShift;
  }
  value >>= whole;
  return static_cast<int64_t>((value + (uint64_t{1} << (kShift - 17))) >> (kShift - 16));
}

// value^exponent on the unit scale, exponent a 16.16 fraction: 0 and kUnit
// stay where they are.
int64_t powerUnit(int64_t value, int64_t exponent) {
  if (value <= 0) return 0;
  if (value >= kUnit) return kUnit;
  return exp2Unit((log2Unit(value) * exponent) >> 16);
}

int64_t clampUnit(int64_t value) { return value < 0 ? 0 : value > kUnit ? kUnit : value; }

// The linear level at each knot, and (while a stage is made) the curve's
// encoded value there.
struct Knots {
  uint16_t linear[kKnots + 1];
  int64_t curved[kKnots + 1];
};

void makeKnots(Knots* knots) {
  for (int k = 0; k <= kKnots; k++) knots->linear[k] = picLinearFromSrgb(static_cast<uint32_t>(k), kKnots);
}

// The encoded value (16.16) of a linear level, between the knots around it.
int64_t encodedOf(const Knots& knots, uint32_t level) {
  int low = 0, high = kKnots;  // linear[low] <= level <= linear[high]
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    if (knots.linear[middle] <= level) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const int64_t span = knots.linear[high] - knots.linear[low];
  const int64_t into = static_cast<int64_t>(level) - knots.linear[low];
  const int64_t step = kUnit / kKnots;
  return low * step + (span > 0 ? (into * step + span / 2) / span : 0);
}

// The curve of all the controls but the mask, at one encoded value.
struct Curve {
  int64_t low = 0, high = kUnit;  // levels auto, encoded
  int64_t gammaExponent = kUnit;
  int64_t brightness = 0;  // of kUnit, -1..1
  int64_t contrastExponent = kUnit;
  int64_t shadows = 0;  // of kUnit, 0..1
};

int64_t applyCurve(const Curve& curve, int64_t value) {
  value = clampUnit((value - curve.low) * kUnit / (curve.high - curve.low));
  value = powerUnit(value, curve.gammaExponent);
  // A bow, value + b * value * (1 - value): the middle moves by b / 4, the
  // ends not at all, and it rises for any b within -1..1.
  value += (((curve.brightness * value) >> 16) * (kUnit - value)) >> 16;
  // A symmetric S: each half a power of its distance from the end, so the
  // slope at the middle is the exponent.
  const int64_t half = kUnit / 2;
  if (value < half) {
    value = powerUnit(2 * value, curve.contrastExponent) / 2;
  } else {
    value = kUnit - powerUnit(2 * (kUnit - value), curve.contrastExponent) / 2;
  }
  // value + 4 s * value * (1 - value)^3: most at a quarter, nothing at the
  // ends, and still rising at s = 1.
  const int64_t rest = kUnit - value;
  const int64_t cube = (((rest * rest) >> 16) * rest) >> 16;
  value += (((4 * curve.shadows * value) >> 16) * cube) >> 16;
  return clampUnit(value);
}

Curve curveOf(const PicAdjustOptions& options, const Knots& knots) {
  Curve curve;
  if (options.levelsAuto && options.low < options.high) {
    curve.low = encodedOf(knots, options.low);
    curve.high = encodedOf(knots, options.high);
    if (curve.high <= curve.low) {
      curve.low = 0;
      curve.high = kUnit;
    }
  }
  curve.gammaExponent = (int64_t{100} << 16) / options.gammaHundredths;
  curve.brightness = options.brightnessPercent * kUnit / 100;
  // 2^(c / 100) for c in -100..100: twice 2^(c / 100 - 1), whose power is not above 0.
  const int64_t power = (int64_t{options.contrastPercent} - 100) * (int64_t{1} << kLogBits) / 100;
  curve.contrastExponent = 2 * exp2Unit(power);
  curve.shadows = options.shadowsPercent * kUnit / 100;
  return curve;
}

uint16_t encodedLevel(int64_t unit) { return static_cast<uint16_t>((clampUnit(unit) * kWhite + kUnit / 2) >> 16); }

}  // namespace

struct PicAdjust {
  int32_t width = 0, height = 0, row = 0;
  PicLevelReader read = nullptr;
  void* user = nullptr;
  int sharpen = 0;  // percent
  // Linear level to adjusted encoded value, and encoded value to linear;
  // without the mask toEncoded holds the two in one, level to level.
  std::unique_ptr<uint16_t[]> toEncoded, toLinear;
  // The mask's rows, encoded: above, this one and below, in rowStore.
  std::unique_ptr<uint16_t[]> rowStore;
  uint16_t* rows[3] = {};
  bool failed = false;
};

namespace {

// The next input row through the curve table, into row.
bool readEncoded(PicAdjust* adjust, uint16_t* row) {
  if (!adjust->read(adjust->user, row)) return false;
  const uint16_t* table = adjust->toEncoded.get();
  for (int32_t x = 0; x < adjust->width; x++) row[x] = table[row[x]];
  return true;
}

// The unsharp mask of the middle row against a 3 x 3 binomial blur, edges
// repeated, into out (still encoded). Each column's weighted sum is made
// once and moves along; the amount is a 16.16 share of 16 times the blur's
// difference, so a pixel costs no division.
void sharpenRow(const PicAdjust& adjust, uint16_t* out) {
  const uint16_t* above = adjust.rows[0];
  const uint16_t* here = adjust.rows[1];
  const uint16_t* below = adjust.rows[2];
  const int32_t last = adjust.width - 1;
  const int64_t share = (int64_t{adjust.sharpen} << 16) / 1600;
  const auto column = [&](int32_t at) -> int32_t { return above[at] + 2 * here[at] + below[at]; };
  int32_t left = column(0), middle = left;
  for (int32_t x = 0; x <= last; x++) {
    const int32_t right = x < last ? column(x + 1) : middle;
    const int32_t difference = 16 * here[x] - (left + 2 * middle + right);
    const int64_t value = here[x] + ((difference * share + 32768) >> 16);
    out[x] = static_cast<uint16_t>(value < 0 ? 0 : value > kWhite ? kWhite : value);
    left = middle;
    middle = right;
  }
}

// The mask's rows moved on by one for the row to make: they trade places,
// and the first and the last stand in for the ones beyond the edge.
bool nextMaskRows(PicAdjust* adjust) {
  const size_t bytes = static_cast<size_t>(adjust->width) * sizeof(uint16_t);
  if (adjust->row == 0) {
    if (!readEncoded(adjust, adjust->rows[1])) return false;
    if (adjust->height > 1 && !readEncoded(adjust, adjust->rows[2])) return false;
    if (adjust->height == 1) std::memcpy(adjust->rows[2], adjust->rows[1], bytes);
    std::memcpy(adjust->rows[0], adjust->rows[1], bytes);
    return true;
  }
  uint16_t* oldest = adjust->rows[0];
  adjust->rows[0] = adjust->rows[1];
  adjust->rows[1] = adjust->rows[2];
  adjust->rows[2] = oldest;
  if (adjust->row + 1 < adjust->height) return readEncoded(adjust, adjust->rows[2]);
  std::memcpy(adjust->rows[2], adjust->rows[1], bytes);
  return true;
}

}  // namespace

void picAdjustDefaults(PicAdjustOptions* options) {
  options->levelsAuto = false;
  options->low = 0;
  options->high = static_cast<uint16_t>(kWhite);
  options->gammaHundredths = 100;
  options->brightnessPercent = 0;
  options->contrastPercent = 0;
  options->shadowsPercent = 0;
  options->sharpenPercent = 0;
}

bool picAdjustIsNone(const PicAdjustOptions* options) {
  return !options->levelsAuto && options->gammaHundredths == 100 && options->brightnessPercent == 0 &&
         options->contrastPercent == 0 && options->shadowsPercent == 0 && options->sharpenPercent == 0;
}

const char* picAdjustCheck(const PicAdjustOptions* options) {
  if (options->gammaHundredths < 10 || options->gammaHundredths > 1000) return "the gamma must be 0.1 to 10";
  if (options->brightnessPercent < -100 || options->brightnessPercent > 100) {
    return "the brightness must be -100 to 100 percent";
  }
  if (options->contrastPercent < -100 || options->contrastPercent > 100) {
    return "the contrast must be -100 to 100 percent";
  }
  if (options->shadowsPercent < 0 || options->shadowsPercent > 100) return "the shadows' lift must be 0 to 100 percent";
  if (options->sharpenPercent < 0 || options->sharpenPercent > 500) return "the sharpening must be 0 to 500 percent";
  return nullptr;
}

PicAdjust* picAdjustCreate(int32_t width, int32_t height, const PicAdjustOptions* options, PicLevelReader read,
                           void* user, const char** error) {
  const char* problem = !options ? "no adjustment" : picAdjustCheck(options);
  if (!problem && (width < 1 || width > PIC_MAX_SIDE || height < 1 || height > PIC_MAX_SIDE)) {
    problem = "picture sides must be 1 to 1048576 pixels";
  }
  if (!problem && !read) problem = "no level reader";
  if (problem) {
    *error = problem;
    return nullptr;
  }
  std::unique_ptr<PicAdjust> adjust(new (std::nothrow) PicAdjust);
  std::unique_ptr<Knots> knots(new (std::nothrow) Knots);
  if (adjust) {
    adjust->toEncoded = picBuffer<uint16_t>(size_t{kWhite} + 1);
    adjust->toLinear = picBuffer<uint16_t>(size_t{kWhite} + 1);
    adjust->rowStore = picBuffer<uint16_t>(3 * static_cast<size_t>(width));
  }
  if (!adjust || !knots || !adjust->toEncoded || !adjust->toLinear || !adjust->rowStore) {
    *error = "out of memory";
    return nullptr;
  }
  adjust->width = width;
  adjust->height = height;
  adjust->read = read;
  adjust->user = user;
  adjust->sharpen = options->sharpenPercent;
  for (int k = 0; k < 3; k++) adjust->rows[k] = adjust->rowStore.get() + k * static_cast<size_t>(width);
  makeKnots(knots.get());
  const Curve curve = curveOf(*options, *knots);
  int64_t* curved = knots->curved;
  for (int k = 0; k <= kKnots; k++) curved[k] = applyCurve(curve, k * (kUnit / kKnots));
  // Each linear level between its knots, and the curve straight between
  // theirs; the levels rise, so the knot only moves on.
  int k = 0;
  for (uint32_t level = 0; level <= kWhite; level++) {
    while (k < kKnots - 1 && knots->linear[k + 1] <= level) k++;
    const int64_t span = knots->linear[k + 1] - knots->linear[k];
    const int64_t into = static_cast<int64_t>(level) - knots->linear[k];
    const int64_t rise = curved[k + 1] - curved[k];
    const int64_t value = curved[k] + (span > 0 ? (rise * into + (rise >= 0 ? span / 2 : -span / 2)) / span : 0);
    adjust->toEncoded[level] = encodedLevel(value);
  }
  for (uint32_t encoded = 0; encoded <= kWhite; encoded++) {
    const uint32_t scaled = encoded * kKnots;
    const uint32_t knot = scaled / kWhite, rest = scaled % kWhite;
    const uint32_t start = knots->linear[knot];
    const uint32_t rise = knot < kKnots ? knots->linear[knot + 1] - start : 0;
    adjust->toLinear[encoded] = static_cast<uint16_t>(start + (rise * rest + kWhite / 2) / kWhite);
  }
  // Without the mask nothing happens between the two tables: one does.
  if (adjust->sharpen == 0) {
    for (uint32_t level = 0; level <= kWhite; level++) {
      adjust->toEncoded[level] = adjust->toLinear[adjust->toEncoded[level]];
    }
    adjust->toLinear.reset();
  }
  return adjust.release();
}

bool picAdjustRow(PicAdjust* adjust, uint16_t* out) {
  if (adjust->failed || adjust->row >= adjust->height) return false;
  bool read = true;
  if (adjust->sharpen == 0) {
    read = readEncoded(adjust, out);  // the table goes straight to linear levels here
  } else {
    read = nextMaskRows(adjust);
    if (read) {
      sharpenRow(*adjust, out);
      const uint16_t* table = adjust->toLinear.get();
      for (int32_t x = 0; x < adjust->width; x++) out[x] = table[out[x]];
    }
  }
  if (!read) {
    adjust->failed = true;
    return false;
  }
  adjust->row++;
  return true;
}

void picAdjustDestroy(PicAdjust* adjust) { delete adjust; }

void picHistogramClear(PicHistogram* histogram) { std::memset(histogram, 0, sizeof *histogram); }

void picHistogramAdd(PicHistogram* histogram, const uint16_t* levels, int32_t count) {
  for (int32_t x = 0; x < count; x++) histogram->counts[levels[x] >> 4]++;
  histogram->total += static_cast<uint64_t>(count);
}

void picHistogramRange(const PicHistogram* histogram, uint16_t* low, uint16_t* high) {
  *low = 0;
  *high = static_cast<uint16_t>(kWhite);
  const uint64_t cut = histogram->total / 200;  // half a percent
  int first = 0, last = PIC_HISTOGRAM_BINS - 1;
  for (uint64_t below = 0; first < last && below + histogram->counts[first] <= cut; first++) {
    below += histogram->counts[first];
  }
  for (uint64_t above = 0; last > first && above + histogram->counts[last] <= cut; last--) {
    above += histogram->counts[last];
  }
  const uint32_t lowLevel = static_cast<uint32_t>(first) << 4, highLevel = (static_cast<uint32_t>(last) << 4) | 15;
  // The knot at or below a level is close enough to judge the width by.
  const auto knotOf = [](uint32_t level) {
    uint32_t below = 0, above = kKnots;
    while (above - below > 1) {
      const uint32_t middle = (below + above) / 2;
      if (picLinearFromSrgb(middle, kKnots) <= level) {
        below = middle;
      } else {
        above = middle;
      }
    }
    return static_cast<int>(below);
  };
  if (knotOf(highLevel) - knotOf(lowLevel) < kKnots / 32) return;
  *low = static_cast<uint16_t>(lowLevel);
  *high = static_cast<uint16_t>(highLevel);
}
