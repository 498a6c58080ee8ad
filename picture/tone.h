// Any picture to 1-bit, one row at a time.
//
// The converter is pulled: each call asks for the next output row, and the
// converter pulls as many source rows as it needs through a callback. It
// holds a few rows of state, never the picture. Source samples are sRGB
// encoded, 0..maxval, with straight (not premultiplied) alpha. Everything
// from the samples on is integer arithmetic in linear light (levels
// 0..65535), so every platform and compiler gives the same bytes.
//
// Output rows are packed: ceil(width / 8) bytes, the leftmost pixel in the
// most significant bit, 1 = white, 0 = black, the bits past the width 0.
//
// A picture of only two colours (line art, a scanned page, a 1-bit picture
// saved as something else) should stay exactly as it is rather than be
// dithered: picScan* finds out in a first pass whether it is one, and the
// converter then maps its darker colour to black and its lighter to white.
#ifndef PICTURE_TONE_H
#define PICTURE_TONE_H

#include <stdint.h>

#include "adjust.h"
#include "regions.h"
#include "resample.h"

// A fixed underlying type: any int a caller stores is a value, which the
// converter can then refuse.
enum PicDither : int {
  PIC_DITHER_FLOYD,     // Floyd-Steinberg, rows in alternating directions
  PIC_DITHER_ATKINSON,  // Atkinson: crisper, but spreads only 3/4 of each error
  PIC_DITHER_BAYER,     // 8 x 8 ordered
  PIC_DITHER_NONE,      // a plain cut at the threshold
  PIC_DITHER_AUTO       // text and flat areas cut clean, photographs Floyd-Steinberg (regions.h)
};

struct PicSourceFormat {
  int32_t width, height;  // 1..PIC_MAX_SIDE
  int channels;           // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  uint32_t maxval;        // 1..65535; a sample above it counts as maxval
};

// The colours of a picture of at most two, as the scanner found them: each
// one composited over the background and in 16-bit linear light (grey
// pictures use [0] only). Colours are told apart as the converter sees
// them, so two sRGB values that share a linear level count as one. Filled
// by picScanResult; read, not made, by the caller.
struct PicTwoLevel {
  int colours;           // 1 or 2
  bool blackBackground;  // the background the colours were composited over
  uint16_t darker[3];    // the darker of the two (by luminance); the only one if colours is 1
  uint16_t lighter[3];
};

struct PicToneOptions {
  PicDither dither;
  // 0..100, for PIC_DITHER_NONE and for a one-colour picture in two-level
  // mode: a pixel whose luminance, sRGB encoded, is at least this share of
  // white becomes white. The dithers ignore it: they keep the picture's tone.
  int thresholdPercent;
  bool invert;           // swap black and white in the output
  bool blackBackground;  // composite transparency over black instead of white
  // The display box, 0..PIC_MAX_SIDE; 0 x 0 keeps the picture's size, and
  // one side 0 follows the other at the picture's aspect (rounded, so fit
  // then decides no more than a part of a pixel).
  int32_t outWidth, outHeight;
  PicFit fit;
  // Not null: the picture has these colours only (from picScanResult);
  // they are mapped darker to black, lighter to white, with no dithering.
  // The converter copies the record.
  const PicTwoLevel* twoLevel;
  // The tone controls (adjust.h), after the fitting and before the 1-bit
  // step; a two-level picture takes none of them.
  PicAdjustOptions adjust;
  // How the picture is shown, for picture/rows (the converter ignores
  // them): the file's own orientation unless keepOrientation, then rotate
  // (0, 90, 180 or 270 degrees clockwise), then flip (a PicTurn: none,
  // mirror or upside down). The display box is the shown picture's.
  bool keepOrientation;
  int rotate;
  int flip;
};

// Defaults: auto, threshold 50, white background, the picture's
// own size, contain, no two-level mode, no tone controls.
void picToneDefaults(PicToneOptions* options);

// The next source row, top to bottom: width * channels samples into
// samples, pixel by pixel. False if it could not be had (the conversion then
// fails).
using PicReadRow = bool (*)(void* user, uint16_t* samples);

struct PicTone;

// The output size for format and options. False with a reason (a static
// text) in *error when they are not valid.
bool picToneOutputSize(const PicSourceFormat* format, const PicToneOptions* options, int32_t* width, int32_t* height,
                       const char** error);

// A converter that pulls the source through read, called with user. Returns
// null on bad format or options, or when memory runs out, with a reason (a
// static text) in *error. The caller owns the converter and frees it with
// picToneDestroy.
PicTone* picToneCreate(const PicSourceFormat* format, const PicToneOptions* options, PicReadRow read, void* user,
                       const char** error);

// The next output row, top to bottom, into out (ceil(width / 8) bytes of
// the output width). False once all rows are out, or when a source row could
// not be read (then every later call fails too; the reader knows which).
// Source rows below the last one the output needs are never read.
bool picToneRow(PicTone* tone, uint8_t* out);

// For --dither auto: what the rows out so far were made into, in
// *summary, and true; false for any other way of converting.
bool picToneRegions(const PicTone* tone, PicRegionSummary* summary);

// Frees the converter; null is fine.
void picToneDestroy(PicTone* tone);

struct PicScan;

// A scanner for the colours of a picture of format, composited over black
// or white: a first pass over the rows, before the converter's. Null on a
// bad format or when memory runs out, with a reason (a static text) in
// *error. The caller owns it and frees it with picScanDestroy.
PicScan* picScanCreate(const PicSourceFormat* format, bool blackBackground, const char** error);

// Takes the next source row (width * channels samples). False as soon as
// the picture has shown a third colour: the rest need not be read.
bool picScanRow(PicScan* scan, const uint16_t* samples);

// After all rows: true, with the colours in *twoLevel, if the picture has
// at most two; false if it has more or not every row was scanned.
bool picScanResult(const PicScan* scan, PicTwoLevel* twoLevel);

// The luminance of each pixel of one source row as the converter sees it,
// composited and in linear light, into levels (width of them): what a
// histogram of the picture counts.
void picScanLevels(const PicScan* scan, const uint16_t* samples, uint16_t* levels);

// Frees the scanner; null is fine.
void picScanDestroy(PicScan* scan);

struct PicColours;

// The colours of source rows for a converter that keeps them apart
// (palette.h): each pixel composited over the background in linear light,
// by the tables the tone converter reads. Null on a bad format or when
// memory runs out, with a reason (a static text) in *error. The caller owns
// it and frees it with picColoursDestroy.
PicColours* picColoursCreate(const PicSourceFormat* format, bool blackBackground, const char** error);

// One source row (width * channels samples) as three rows of levels, one a
// component; a grey's level goes to all three.
void picColoursRow(const PicColours* colours, const uint16_t* samples, uint16_t* red, uint16_t* green, uint16_t* blue);

// Frees the colours; null is fine.
void picColoursDestroy(PicColours* colours);
// Whether two colours draw in black and white: the darker below the middle
// of the sRGB scale, the lighter at or above it, at least a third of the
// scale apart. Two light ones (a light grey panel on white), two dark ones
// or two close ones (127 and 128) are a tone, not a drawing. channels is
// the picture's.
bool picTwoLevelIsInk(const PicTwoLevel* twoLevel, int channels);

// The linear light level (0..65535, rounded) of the sRGB value
// value / maxval, by the exact piecewise sRGB curve in integer arithmetic.
// value is at most maxval, maxval 1..65535.
uint16_t picLinearFromSrgb(uint32_t value, uint32_t maxval);

// How light the 8-bit sRGB colour 0xRRGGBB is, 0 (black) to 255 (white), as
// the converter sees a pixel: its Rec. 709 luminance in linear light, sRGB
// encoded again (rounded down), so that a grey is its own value. Which of
// two palette colours is the light one is decided by it.
uint8_t picBrightness(uint32_t rgb);

// The largest 8-bit sRGB value whose linear level (picLinearFromSrgb) is
// not above level: a linear level encoded again, rounded down.
uint8_t picSrgbAtOrBelow(uint32_t level);

#endif
