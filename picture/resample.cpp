#include "resample.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Weights are 16-bit fractions: those of one output pixel always sum to
// exactly ONE, so a flat area stays exactly flat and the sums of levels
// (at most 65535 * 65536 plus a half) fit 32 bits.
const uint32_t ONE = 65536;
const uint32_t HALF = 32768;

// One axis: for output pixel i the source pixels first[i] ..
// first[i] + (offset[i + 1] - offset[i]) - 1 with weights[offset[i] ..].
struct Axis {
  int32_t *first;
  int32_t *offset;
  uint32_t *weights;
  bool identity;
};

// The part of the source one axis shows, in source pixels: the window
// [start / unit, (start + length) / unit). Integers keep a centred crop exact
// at any ratio.
struct Window {
  int64_t start, length, unit;
};

int64_t floorDivide(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0)
    quotient--;
  return quotient;
}

void freeAxis(Axis *axis) {
  free(axis->first);
  free(axis->offset);
  free(axis->weights);
}

// Fills the taps of n output pixels over sourceLength source pixels seen
// through window. False when memory runs out (the caller frees the axis).
bool buildAxis(Axis *axis, int32_t sourceLength, int32_t n, Window window) {
  // A box when each output pixel covers at least a whole source pixel,
  // otherwise two-tap interpolation: a box narrower than a pixel would
  // copy pixels into blocks.
  bool shrinking = window.length >= window.unit * n;
  size_t capacity = shrinking ? (size_t)sourceLength + (size_t)n : 2 * (size_t)n;
  axis->first = (int32_t *)malloc((size_t)n * sizeof(int32_t));
  axis->offset = (int32_t *)malloc(((size_t)n + 1) * sizeof(int32_t));
  axis->weights = (uint32_t *)malloc(capacity * sizeof(uint32_t));
  if (!axis->first || !axis->offset || !axis->weights)
    return false;
  axis->identity = window.start == 0 && window.length == sourceLength && window.unit == 1 && n == sourceLength;
  int32_t used = 0;
  if (shrinking) {
    // In units of 1 / (unit * n) source pixel both the source pixels and
    // the output footprints have integer edges: source pixel j spans
    // [j * span, (j + 1) * span), output pixel i [origin + i * length, ... + length).
    int64_t span = window.unit * n;
    int64_t origin = window.start * n;
    for (int32_t i = 0; i < n; i++) {
      int64_t low = origin + (int64_t)i * window.length;
      int64_t high = low + window.length;
      int32_t j = (int32_t)(low / span);
      int32_t last = (int32_t)((high - 1) / span);
      if (last > sourceLength - 1)
        last = sourceLength - 1;
      axis->first[i] = j;
      axis->offset[i] = used;
      // Each weight is the rounded running total less the previous one:
      // any run of taps then sums to within half a step of its true share,
      // and all of them to exactly ONE.
      int64_t covered = 0;
      uint32_t given = 0;
      for (; j <= last; j++) {
        int64_t from = (int64_t)j * span > low ? (int64_t)j * span : low;
        int64_t to = (int64_t)(j + 1) * span < high ? (int64_t)(j + 1) * span : high;
        covered += to - from;
        uint32_t total = (uint32_t)((covered * ONE + window.length / 2) / window.length);
        axis->weights[used++] = total - given;
        given = total;
      }
    }
  } else {
    // Output pixel centre i + 1/2 lands at window.start / unit + (i + 1/2) *
    // length / (unit * n) source pixels; less 1/2 for the source centres.
    int64_t denominator = 2 * window.unit * n;
    for (int32_t i = 0; i < n; i++) {
      int64_t numerator = 2 * window.start * n + 2 * (int64_t)i * window.length + window.length - window.unit * n;
      int64_t left = floorDivide(numerator, denominator);
      int64_t fraction = numerator - left * denominator;
      axis->offset[i] = used;
      if (left < 0) {
        axis->first[i] = 0;
        axis->weights[used++] = ONE;
      } else if (left >= sourceLength - 1) {
        axis->first[i] = sourceLength - 1;
        axis->weights[used++] = ONE;
      } else {
        uint32_t right = (uint32_t)((fraction * ONE + denominator / 2) / denominator);
        axis->first[i] = (int32_t)left;
        axis->weights[used++] = ONE - right;
        axis->weights[used++] = right;
      }
    }
  }
  axis->offset[n] = used;
  return true;
}

// The windows of both axes for the placement of fit: only cover cuts.
void windows(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight, PicFit fit,
             Window *horizontal, Window *vertical) {
  *horizontal = Window{0, sourceWidth, 1};
  *vertical = Window{0, sourceHeight, 1};
  if (fit != PIC_FIT_COVER)
    return;
  int64_t wide = (int64_t)sourceWidth * boxHeight;
  int64_t tall = (int64_t)boxWidth * sourceHeight;
  // Shown length boxWidth * sourceHeight / boxHeight, centred.
  if (wide > tall)
    *horizontal = Window{wide - tall, 2 * tall, 2 * (int64_t)boxHeight};
  else if (tall > wide)
    *vertical = Window{tall - wide, 2 * wide, 2 * (int64_t)boxWidth};
}

bool validSide(int32_t side) { return side >= 1 && side <= PIC_MAX_SIDE; }

} // namespace

struct PicResampler {
  int32_t sourceWidth, sourceHeight, boxWidth, boxHeight;
  PicPlacement place;
  uint16_t background;
  PicLevelReader read;
  void *user;
  Axis horizontal, vertical;
  uint16_t *source;
  // The two source rows read last, resampled across: consecutive output
  // rows share at most those.
  uint16_t *across[2];
  int32_t acrossRow[2];
  uint32_t *sums;
  int32_t rowsRead;
  int32_t nextRow;
  bool failed;
};

bool picPlace(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight, PicFit fit,
              PicPlacement *placement) {
  if (!validSide(sourceWidth) || !validSide(sourceHeight) || !validSide(boxWidth) || !validSide(boxHeight))
    return false;
  if (fit != PIC_FIT_CONTAIN && fit != PIC_FIT_COVER && fit != PIC_FIT_FILL)
    return false;
  *placement = PicPlacement{0, 0, boxWidth, boxHeight};
  if (fit != PIC_FIT_CONTAIN)
    return true;
  int64_t wide = (int64_t)sourceWidth * boxHeight;
  int64_t tall = (int64_t)boxWidth * sourceHeight;
  // The side that does not fill the box is rounded to the nearest pixel,
  // at least one, and the picture centred (an odd spare pixel goes to the
  // right or bottom bar).
  if (wide < tall) {
    int64_t width = (2 * wide + sourceHeight) / (2 * (int64_t)sourceHeight);
    placement->width = width < 1 ? 1 : (int32_t)width;
    placement->left = (boxWidth - placement->width) / 2;
  } else if (tall < wide) {
    int64_t height = (2 * tall + sourceWidth) / (2 * (int64_t)sourceWidth);
    placement->height = height < 1 ? 1 : (int32_t)height;
    placement->top = (boxHeight - placement->height) / 2;
  }
  return true;
}

PicResampler *picResamplerCreate(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight,
                                 PicFit fit, uint16_t background, PicLevelReader read, void *user,
                                 const char **error) {
  PicPlacement place;
  if (!picPlace(sourceWidth, sourceHeight, boxWidth, boxHeight, fit, &place)) {
    *error = "picture and box sides must be 1 to 1048576 pixels, with a known fit";
    return NULL;
  }
  if (!read) {
    *error = "no source row reader";
    return NULL;
  }
  PicResampler *resampler = (PicResampler *)calloc(1, sizeof(PicResampler));
  if (!resampler) {
    *error = "out of memory";
    return NULL;
  }
  resampler->sourceWidth = sourceWidth;
  resampler->sourceHeight = sourceHeight;
  resampler->boxWidth = boxWidth;
  resampler->boxHeight = boxHeight;
  resampler->place = place;
  resampler->background = background;
  resampler->read = read;
  resampler->user = user;
  resampler->acrossRow[0] = resampler->acrossRow[1] = -1;
  Window horizontal, vertical;
  windows(sourceWidth, sourceHeight, boxWidth, boxHeight, fit, &horizontal, &vertical);
  size_t width = (size_t)place.width;
  resampler->source = (uint16_t *)malloc((size_t)sourceWidth * sizeof(uint16_t));
  resampler->across[0] = (uint16_t *)malloc(width * sizeof(uint16_t));
  resampler->across[1] = (uint16_t *)malloc(width * sizeof(uint16_t));
  resampler->sums = (uint32_t *)malloc(width * sizeof(uint32_t));
  if (!resampler->source || !resampler->across[0] || !resampler->across[1] || !resampler->sums ||
      !buildAxis(&resampler->horizontal, sourceWidth, place.width, horizontal) ||
      !buildAxis(&resampler->vertical, sourceHeight, place.height, vertical)) {
    picResamplerDestroy(resampler);
    *error = "out of memory";
    return NULL;
  }
  return resampler;
}

namespace {

void resampleAcross(const Axis *axis, int32_t n, const uint16_t *source, uint16_t *out) {
  if (axis->identity) {
    memcpy(out, source, (size_t)n * sizeof(uint16_t));
    return;
  }
  const uint32_t *weights = axis->weights;
  for (int32_t i = 0; i < n; i++) {
    const uint16_t *from = source + axis->first[i];
    uint32_t sum = HALF;
    for (int32_t tap = axis->offset[i], end = axis->offset[i + 1]; tap < end; tap++, from++)
      sum += *from * weights[tap];
    out[i] = (uint16_t)(sum >> 16);
  }
}

// Source row `row` resampled across, read (and the rows before it skipped)
// if it is not one of the last two; NULL when a read fails.
const uint16_t *sourceRow(PicResampler *resampler, int32_t row) {
  for (int slot = 0; slot < 2; slot++)
    if (resampler->acrossRow[slot] == row)
      return resampler->across[slot];
  while (resampler->rowsRead <= row) {
    if (!resampler->read(resampler->user, resampler->source))
      return NULL;
    resampler->rowsRead++;
  }
  int slot = resampler->acrossRow[0] < resampler->acrossRow[1] ? 0 : 1;
  resampleAcross(&resampler->horizontal, resampler->place.width, resampler->source, resampler->across[slot]);
  resampler->acrossRow[slot] = row;
  return resampler->across[slot];
}

} // namespace

bool picResamplerRow(PicResampler *resampler, uint16_t *out) {
  if (resampler->failed || resampler->nextRow >= resampler->boxHeight)
    return false;
  const PicPlacement &place = resampler->place;
  int32_t row = resampler->nextRow - place.top;
  if (row < 0 || row >= place.height) {
    for (int32_t x = 0; x < resampler->boxWidth; x++)
      out[x] = resampler->background;
    resampler->nextRow++;
    return true;
  }
  for (int32_t x = 0; x < place.left; x++)
    out[x] = resampler->background;
  for (int32_t x = place.left + place.width; x < resampler->boxWidth; x++)
    out[x] = resampler->background;
  uint16_t *content = out + place.left;
  const Axis &vertical = resampler->vertical;
  int32_t first = vertical.first[row];
  int32_t taps = vertical.offset[row + 1] - vertical.offset[row];
  const uint32_t *weights = vertical.weights + vertical.offset[row];
  int32_t width = place.width;
  if (taps == 1) {
    const uint16_t *from = sourceRow(resampler, first);
    if (!from) {
      resampler->failed = true;
      return false;
    }
    memcpy(content, from, (size_t)width * sizeof(uint16_t));
  } else {
    uint32_t *sums = resampler->sums;
    for (int32_t x = 0; x < width; x++)
      sums[x] = HALF;
    for (int32_t tap = 0; tap < taps; tap++) {
      const uint16_t *from = sourceRow(resampler, first + tap);
      if (!from) {
        resampler->failed = true;
        return false;
      }
      uint32_t weight = weights[tap];
      for (int32_t x = 0; x < width; x++)
        sums[x] += from[x] * weight;
    }
    for (int32_t x = 0; x < width; x++)
      content[x] = (uint16_t)(sums[x] >> 16);
  }
  resampler->nextRow++;
  return true;
}

void picResamplerDestroy(PicResampler *resampler) {
  if (!resampler)
    return;
  freeAxis(&resampler->horizontal);
  freeAxis(&resampler->vertical);
  free(resampler->source);
  free(resampler->across[0]);
  free(resampler->across[1]);
  free(resampler->sums);
  free(resampler);
}
