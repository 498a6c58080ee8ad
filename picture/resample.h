// Row-streaming resampling of one plane of linear-light levels (0..65535).
//
// The resampler pulls source rows top to bottom through a callback and
// hands out output rows in order, holding only a few rows: a picture of any
// height passes through in memory proportional to its width. Shrinking
// averages the exact source footprint of each output pixel (a box over the
// true area, partial pixels weighted by the share they cover); enlarging
// interpolates linearly between the two nearest source pixel centres, which
// stays smooth and never rings. All arithmetic is integer, so every
// platform gives the same levels.
#ifndef PICTURE_RESAMPLE_H
#define PICTURE_RESAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>

// How a picture meets a display box of another shape. A fixed underlying
// type: any int a caller stores is a value, which is then refused.
enum PicFit : int {
  PIC_FIT_CONTAIN,  // keep the aspect, the whole picture inside, the rest background
  PIC_FIT_COVER,    // keep the aspect, fill the box, the centre kept and the rest cut off
  PIC_FIT_FILL      // stretch to the box
};

// The largest side, source or output, that the resampler (and the tone
// converter) accept: the footprint arithmetic in 64-bit integers stays exact
// up to it, and it keeps every row buffer far inside a 32-bit size.
enum { PIC_MAX_SIDE = 1 << 20 };

// The next source row of levels, top to bottom, into levels[0..width-1];
// false if it could not be had (the resampling then fails).
using PicLevelReader = bool (*)(void* user, uint16_t* levels);

struct PicResampler;

// Where the picture lands in the box: the content rectangle in output pixels
// (the rest of the box is background). Cover and fill always fill the box.
struct PicPlacement {
  int32_t left, top, width, height;
};

// The content rectangle of a source of sourceWidth x sourceHeight in a box of
// boxWidth x boxHeight. Sides must be 1..PIC_MAX_SIDE; false otherwise.
bool picPlace(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight, PicFit fit,
              PicPlacement* placement);

// A resampler from sourceWidth x sourceHeight levels to boxWidth x boxHeight,
// placed by fit, the uncovered part filled with background. read is called
// with user for each source row it needs, in order; rows below the last one
// an output needs (the cut-off bottom of a cover) are never asked for.
// Returns null on bad sizes or when memory runs out, with a reason (a static
// text) in *error. The caller owns the resampler and frees it with
// picResamplerDestroy.
PicResampler* picResamplerCreate(int32_t sourceWidth, int32_t sourceHeight, int32_t boxWidth, int32_t boxHeight,
                                 PicFit fit, uint16_t background, PicLevelReader read, void* user, const char** error);

// The next output row, top to bottom, into out[0..boxWidth-1]. False once
// all rows are out or when a source row could not be read (then every later
// call fails too).
bool picResamplerRow(PicResampler* resampler, uint16_t* out);

// Frees the resampler; null is fine.
void picResamplerDestroy(PicResampler* resampler);

// count zeroed elements, or null when memory runs out: the picture library
// is built without exceptions, and its creators report the shortage.
template <typename T>
std::unique_ptr<T[]> picBuffer(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

#endif
