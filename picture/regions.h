// Where a picture is drawn and where it is photographed, for --dither auto.
//
// The output's levels (linear light, 0..65535, after any resampling) are
// pulled a band of rows at a time and sorted into tiles. A tile whose pixels
// mostly sit flat against their neighbours, around one even level, is drawn
// (text, line art, icons, flat colour areas): its flat level becomes solid
// white or black, or its tone as an ordered pattern, and the ink on it is
// cut a little short of half its coverage (small text keeps its strokes);
// fainter ink is diffused, so that a thin line keeps its tone. Any other
// tile is a photograph, left to error diffusion. A pure flat level (a
// panel's, not a smooth sky's) that ink was seen on keeps the tone it took
// there (dark text on a mid grey makes that grey white further on), so a
// panel stays one tone. One band of look-ahead
// is all: the converter still holds a few rows, never the picture.
#ifndef PICTURE_REGIONS_H
#define PICTURE_REGIONS_H

#include <stdint.h>

#include "resample.h"

// How a pixel is made 1-bit, one value a pixel of a row: any value up to
// 65536 is a cut (white when the level is at least it: 0 is white, 65536
// black); the two above are the other ways.
enum : uint32_t {
  PIC_WAY_BLACK = 65536,
  PIC_WAY_PATTERN = 0xFFFFFFFEu,  // the ordered pattern at its own level
  PIC_WAY_DIFFUSE = 0xFFFFFFFFu,  // error diffusion: it is in a photograph
};

// A rectangle of output pixels, edges included; right < left when empty.
struct PicBox {
  int32_t left, top, right, bottom;
};

// What the regions made of the rows handed out so far, in pixels.
struct PicRegionSummary {
  int64_t pixels;
  int64_t diffused;   // in photographic tiles
  int64_t cut;        // ink (text, lines, icons) cut where its coverage crosses half
  int64_t white;      // flat areas made solid white
  int64_t black;      // flat areas made solid black
  int64_t patterned;  // flat areas in an ordered pattern of their tone
  int64_t faint;      // faint ink on a flat area (a thin line shrunk to a grey), diffused
  PicBox diffusedBox;
  PicBox cutBox;
};

struct PicRegions;

// Regions over width x height levels that read pulls, with user, one row
// at a time from the top. Null on a bad size or when memory runs out, with
// a reason (a static text) in *error. The caller owns the regions and frees
// them with picRegionsDestroy.
PicRegions* picRegionsCreate(int32_t width, int32_t height, PicLevelReader read, void* user, const char** error);

// The columns first..end - 1 of a row; empty when end <= first.
struct PicSpan {
  int32_t first, end;
};

// The next row: its levels (width of them, valid until the next call), with
// each pixel's way into ways (width), and in *drawn the span outside which
// every way of the row is PIC_WAY_DIFFUSE. ways is the same array on every
// call: the ways it holds are rewritten only where they change. Null once
// all rows are out or when a read fails (then every later call fails too).
const uint16_t* picRegionsRow(PicRegions* regions, uint32_t* ways, PicSpan* drawn);

// What the rows handed out so far were made into.
void picRegionsSummary(const PicRegions* regions, PicRegionSummary* summary);

// Frees the regions; null is fine.
void picRegionsDestroy(PicRegions* regions);

#endif
