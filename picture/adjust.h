// Tone controls between the decode to levels and the 1-bit step: the
// picture's own range stretched (levels auto), gamma, brightness, contrast,
// a lift of the shadows, and an unsharp mask.
//
// The curves work on the sRGB-encoded value, where a step looks the same
// size at every level and where the peers' controls work, and each one keeps
// 0 and 1 where they are, so pure black and pure white stay pure. They are
// folded into one table from linear level to linear level. The unsharp mask
// works on the linear levels after the table, a row of look-ahead each way.
// All of it is integer arithmetic, so every platform gives the same levels.
#ifndef PICTURE_ADJUST_H
#define PICTURE_ADJUST_H

#include <stdint.h>

#include "resample.h"

struct PicAdjustOptions {
  // Stretch the encoded range from low to high over black to white (low and
  // high are linear levels). picRowsStart finds them in its first pass, by
  // picHistogramRange; without them (0 and 65535) the stretch is none.
  bool levelsAuto;
  uint16_t low, high;
  int gammaHundredths;    // 10..1000: the encoded value to the power 100 / this; 100 none, above it lighter
  int brightnessPercent;  // -100..100: the mid-tones moved up to a quarter of the way, the ends kept
  int contrastPercent;    // -100..100: the slope at the middle times 2^(this / 100), the ends kept
  int shadowsPercent;     // 0..100: the dark quarter lifted, up to about 0.4 at 100
  // 0..500: the unsharp mask's amount; at 100 the step across an edge is
  // 1.5 times as large.
  int sharpenPercent;
};

// No adjustment: every control at its neutral value.
void picAdjustDefaults(PicAdjustOptions* options);

// True when options change nothing, so the converter can leave the stage out.
bool picAdjustIsNone(const PicAdjustOptions* options);

// Null if options are valid, else the reason (a static text).
const char* picAdjustCheck(const PicAdjustOptions* options);

struct PicAdjust;

// The stage for rows of width levels, height of them, pulling its input
// through read with user, as many rows ahead as the sharpening needs (one).
// Null on bad options or when memory runs out, with a reason (a static text)
// in *error. The caller owns it and frees it with picAdjustDestroy.
PicAdjust* picAdjustCreate(int32_t width, int32_t height, const PicAdjustOptions* options, PicLevelReader read,
                           void* user, const char** error);

// The next adjusted row into out (width levels). False once all rows are out
// or when an input row could not be read.
bool picAdjustRow(PicAdjust* adjust, uint16_t* out);

// Frees the stage; null is fine.
void picAdjustDestroy(PicAdjust* adjust);

// The luminance of a picture's pixels, in 4096 bins of 16 linear levels.
enum { PIC_HISTOGRAM_BINS = 4096 };
struct PicHistogram {
  uint64_t counts[PIC_HISTOGRAM_BINS];
  uint64_t total;
};

void picHistogramClear(PicHistogram* histogram);
void picHistogramAdd(PicHistogram* histogram, const uint16_t* levels, int32_t count);

// The picture's range for levels auto: the levels below which and above
// which half a percent of the pixels lie, so that a few hot or dead pixels
// do not hold the stretch back. A range narrower than 1/32 of the encoded
// scale (a flat picture and its noise) gives 0 and 65535: no stretch.
void picHistogramRange(const PicHistogram* histogram, uint16_t* low, uint16_t* high);

#endif
