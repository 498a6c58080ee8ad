#include "resample.h"

#include <cstring>

namespace {

// Weights are 16-bit fractions: those of one output pixel always sum to
// exactly kOne, so a flat area stays exactly flat and the sums of levels
// (at most 65535 * 65536 plus a half) fit 32 bits.
constexpr uint32_t kOne = 65536;
constexpr uint32_t kHalf = 32768;

// One axis: for output pixel i the source pixels first[i] ..
// first[i] + (offset[i + 1] - offset[i]) - 1 with weights[offset[i] ..].
struct Axis {
  std::unique_ptr<int32_t[]> first;
  std::unique_ptr<int32_t[]> offset;
  std::unique_ptr<uint32_t[]> weights;
  bool identity = false;
};

// The part of the source one axis shows, in source pixels: the window
// [start / unit, (start + length) / unit). Integers keep a centred crop exact
// at any ratio.
struct Window {
  int64_t start, length, unit;
};

int64_t floorDivide(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) quotient--;
  return quotient;
}

// Fills the taps of outLength output pixels over sourceLength source pixels
// seen through window. False when memory runs out.
bool buildAxis(Axis* axis, int32_t sourceLength, int32_t outLength, Window window) {
  // A box when each output pixel covers at least a whole source pixel,
  // otherwise two-tap interpolation: a box narrower than a pixel would
  // copy pixels into blocks.
  const bool shrinking = window.length >= window.unit * outLength;
  const size_t capacity = shrinking ? static_cast<size_t>(sourceLength) + static_cast<size_t>(outLength)
                                    : 2 * static_cast<size_t>(outLength);
  axis->first = picBuffer<int32_t>(static_cast<size_t>(outLength));
  axis->offset = picBuffer<int32_t>(static_cast<size_t>(outLength) + 1);
  axis->weights = picBuffer<uint32_t>(capacity);
  if (!axis->first || !axis->offset || !axis->weights) return false;
  axis->identity = window.start == 0 && window.length == sourceLength && window.unit == 1 && outLength == sourceLength;
  int32_t* first = axis->first.get();
  int32_t* offset = axis->offset.get();
  uint32_t* weights = axis->weights.get();
  int32_t used = 0;
  if (shrinking) {
    // In units of 1 / (unit * outLength) source pixel both the source pixels
    // and the output footprints have integer edges: source pixel j spans
    // [j * span, (j + 1) * span), output pixel i [origin + i * length, ... + length).
    const int64_t span = window.unit * outLength;
    const int64_t origin = window.start * outLength;
    for (int32_t i = 0; i < outLength; i++) {
      const int64_t low = origin + int64_t{i} * window.length;
      const int64_t high = low + window.length;
      int32_t j = static_cast<int32_t>(low / span);
      int32_t last = static_cast<int32_t>((high - 1) / span);
      if (last > sourceLength - 1) last = sourceLength - 1;
      first[i] = j;
      offset[i] = used;
      // Each weight is the rounded running total less the previous one:
      // any run of taps then sums to within half a step of its true share,
      // and all of them to exactly kOne.
      int64_t covered = 0;
      uint32_t given = 0;
      for (; j <= last; j++) {
        const int64_t from = int64_t{j} * span > low ? int64_t{j} * span : low;
        const int64_t to = int64_t{j + 1} * span < high ? int64_t{j + 1} * span : high;
        covered += to - from;
        const uint32_t total = static_cast<uint32_t>((covered * kOne + window.length / 2) / window.length);
        weights[used++] = total - given;
        given = total;
      }
    }
  } else {
    // Output pixel centre i + 1/2 lands at window.start / unit + (i + 1/2) *
    // length / (unit * outLength) source pixels; less 1/2 for the source
    // centres.
    const int64_t denominator = 2 * window.unit * outLength;
    for (int32_t i = 0; i < outLength; i++) {
      const int64_t numerator =
          2 * window.start * outLength + 2 * int64_t{i} * window.length + window.length - window.unit * outLength;
      const int64_t left = floorDivide(numerator, denominator);
      const int64_t fraction = numerator - left * denominator;
      offset[i] = used;
      if (left < 0) {
        first[i] = 0;
        weights[used++] = kOne;
      } else if (left >= sourceLength - 1) {
        first[i] = sourceLength - 1;
        weights[used++] = kOne;
      } else {
        const uint32_t right = static_cast<uint32_t>((fraction * kOne + denominator / 2) / denominator);
        first[i] = static_cast<int32_t>(left);
        weights[used++] = kOne - right;
        weights[used++] = right;
      }
    }
  }
  offset[outLength] = used;
  return true;
}

// The windows of both axes for the placement of fit: only cover cuts.
void windows(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight, PicFit fit,
             Window* horizontal, Window* vertical) {
  *horizontal = Window{0, sourceWidth, 1};
  *vertical = Window{0, sourceHeight, 1};
  if (fit != PIC_FIT_COVER) return;
  const int64_t wide = int64_t{sourceWidth} * boxHeight;
  const int64_t tall = int64_t{boxWidth} * sourceHeight;
  // Shown length boxWidth * sourceHeight / boxHeight, centred.
  if (wide > tall) {
    *horizontal = Window{wide - tall, 2 * tall, 2 * int64_t{boxHeight}};
  } else if (tall > wide) {
    *vertical = Window{tall - wide, 2 * wide, 2 * int64_t{boxWidth}};
  }
}

bool validSide(int32_t side) { return side >= 1 && side <= PIC_MAX_SIDE; }

}  // namespace

struct PicResampler {
  int32_t sourceWidth = 0, sourceHeight = 0, boxWidth = 0, boxHeight = 0;
  PicPlacement place{};
  uint16_t background = 0;
  PicLevelReader read = nullptr;
  void* user = nullptr;
  Axis horizontal, vertical;
  std::unique_ptr<uint16_t[]> source;  // the source row last read
  // The two source rows read last, resampled across: consecutive output
  // rows share at most those.
  std::unique_ptr<uint16_t[]> across[2];
  int32_t acrossRow[2] = {-1, -1};
  std::unique_ptr<uint32_t[]> sums;
  int32_t rowsRead = 0;
  int32_t nextRow = 0;
  bool failed = false;
};

bool picPlace(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight, PicFit fit,
              PicPlacement* placement) {
  if (!validSide(sourceWidth) || !validSide(sourceHeight) || !validSide(boxWidth) || !validSide(boxHeight)) {
    return false;
  }
  if (fit != PIC_FIT_CONTAIN && fit != PIC_FIT_COVER && fit != PIC_FIT_FILL) return false;
  *placement = PicPlacement{0, 0, boxWidth, boxHeight};
  if (fit != PIC_FIT_CONTAIN) return true;
  const int64_t wide = int64_t{sourceWidth} * boxHeight;
  const int64_t tall = int64_t{boxWidth} * sourceHeight;
  // The side that does not fill the box is rounded to the nearest pixel,
  // at least one, and the picture centred (an odd spare pixel goes to the
  // right or bottom bar).
  if (wide < tall) {
    const int64_t width = (2 * wide + sourceHeight) / (2 * int64_t{sourceHeight});
    placement->width = width < 1 ? 1 : static_cast<int32_t>(width);
    placement->left = (boxWidth - placement->width) / 2;
  } else if (tall < wide) {
    const int64_t height = (2 * tall + sourceWidth) / (2 * int64_t{sourceWidth});
    placement->height = height < 1 ? 1 : static_cast<int32_t>(height);
    placement->top = (boxHeight - placement->height) / 2;
  }
  return true;
}

PicResampler* picResamplerCreate(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight,
                                 PicFit fit, uint16_t background, PicLevelReader read, void* user, const char** error) {
  PicPlacement place;
  if (!picPlace(sourceWidth, sourceHeight, boxWidth, boxHeight, fit, &place)) {
    *error = "picture and box sides must be 1 to 1048576 pixels, with a known fit";
    return nullptr;
  }
  if (!read) {
    *error = "no source row reader";
    return nullptr;
  }
  std::unique_ptr<PicResampler> resampler(new (std::nothrow) PicResampler);
  if (!resampler) {
    *error = "out of memory";
    return nullptr;
  }
  resampler->sourceWidth = sourceWidth;
  resampler->sourceHeight = sourceHeight;
  resampler->boxWidth = boxWidth;
  resampler->boxHeight = boxHeight;
  resampler->place = place;
  resampler->background = background;
  resampler->read = read;
  resampler->user = user;
  Window horizontal, vertical;
  windows(sourceWidth, sourceHeight, boxWidth, boxHeight, fit, &horizontal, &vertical);
  const size_t width = static_cast<size_t>(place.width);
  resampler->source = picBuffer<uint16_t>(static_cast<size_t>(sourceWidth));
  resampler->across[0] = picBuffer<uint16_t>(width);
  resampler->across[1] = picBuffer<uint16_t>(width);
  resampler->sums = picBuffer<uint32_t>(width);
  if (!resampler->source || !resampler->across[0] || !resampler->across[1] || !resampler->sums ||
      !buildAxis(&resampler->horizontal, sourceWidth, place.width, horizontal) ||
      !buildAxis(&resampler->vertical, sourceHeight, place.height, vertical)) {
    *error = "out of memory";
    return nullptr;
  }
  return resampler.release();
}

namespace {

void resampleAcross(const Axis& axis, int32_t outLength, const uint16_t* source, uint16_t* out) {
  if (axis.identity) {
    std::memcpy(out, source, static_cast<size_t>(outLength) * sizeof(uint16_t));
    return;
  }
  const int32_t* first = axis.first.get();
  const int32_t* offset = axis.offset.get();
  const uint32_t* weights = axis.weights.get();
  for (int32_t i = 0; i < outLength; i++) {
    const uint16_t* from = source + first[i];
    uint32_t sum = kHalf;
    for (int32_t tap = offset[i], end = offset[i + 1]; tap < end; tap++, from++) sum += *from * weights[tap];
    out[i] = static_cast<uint16_t>(sum >> 16);
  }
}

// Source row `row` resampled across, read (and the rows before it skipped)
// if it is not one of the last two; null when a read fails.
const uint16_t* sourceRow(PicResampler* resampler, int32_t row) {
  for (int slot = 0; slot < 2; slot++) {
    if (resampler->acrossRow[slot] == row) return resampler->across[slot].get();
  }
  while (resampler->rowsRead <= row) {
    if (!resampler->read(resampler->user, resampler->source.get())) return nullptr;
    resampler->rowsRead++;
  }
  const int slot = resampler->acrossRow[0] < resampler->acrossRow[1] ? 0 : 1;
  resampleAcross(resampler->horizontal, resampler->place.width, resampler->source.get(), resampler->across[slot].get());
  resampler->acrossRow[slot] = row;
  return resampler->across[slot].get();
}

}  // namespace

bool picResamplerRow(PicResampler* resampler, uint16_t* out) {
  if (resampler->failed || resampler->nextRow >= resampler->boxHeight) return false;
  const PicPlacement& place = resampler->place;
  const int32_t row = resampler->nextRow - place.top;
  if (row < 0 || row >= place.height) {
    for (int32_t x = 0; x < resampler->boxWidth; x++) out[x] = resampler->background;
    resampler->nextRow++;
    return true;
  }
  for (int32_t x = 0; x < place.left; x++) out[x] = resampler->background;
  for (int32_t x = place.left + place.width; x < resampler->boxWidth; x++) out[x] = resampler->background;
  uint16_t* content = out + place.left;
  const Axis& vertical = resampler->vertical;
  const int32_t first = vertical.first[row];
  const int32_t taps = vertical.offset[row + 1] - vertical.offset[row];
  const uint32_t* weights = vertical.weights.get() + vertical.offset[row];
  const int32_t width = place.width;
  if (taps == 1) {
    const uint16_t* from = sourceRow(resampler, first);
    if (!from) {
      resampler->failed = true;
      return false;
    }
    std::memcpy(content, from, static_cast<size_t>(width) * sizeof(uint16_t));
  } else {
    uint32_t* sums = resampler->sums.get();
    for (int32_t x = 0; x < width; x++) sums[x] = kHalf;
    for (int32_t tap = 0; tap < taps; tap++) {
      const uint16_t* from = sourceRow(resampler, first + tap);
      if (!from) {
        resampler->failed = true;
        return false;
      }
      const uint32_t weight = weights[tap];
      for (int32_t x = 0; x < width; x++) sums[x] += from[x] * weight;
    }
    for (int32_t x = 0; x < width; x++) content[x] = static_cast<uint16_t>(sums[x] >> 16);
  }
  resampler->nextRow++;
  return true;
}

void picResamplerDestroy(PicResampler* resampler) { delete resampler; }
