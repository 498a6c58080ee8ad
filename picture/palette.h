// Any picture in a few inks, one row at a time, as two planes of 1-bit
// rows: a panel that shows black, white and red takes a black plane and a
// red plane, one that shows four greys takes the two bits of each level.
//
// Unlike the tone converter (tone.h), which makes each pixel a luminance at
// once, this one keeps the colour: the samples become linear red, green and
// blue (one resampler each when the size changes), and the choice among the
// inks is made jointly, each pixel the ink nearest to its colour plus the
// error its neighbours left, the error spread over the colour as
// Floyd-Steinberg spreads it, in rows of alternating direction. All of it
// is integer arithmetic, so every platform gives the same bytes.
//
// Each plane's rows are packed as the tone converter's are: ceil(width / 8)
// bytes, the leftmost pixel in the most significant bit, the bits past the
// width 0; a 0 bit (black in the plane's WBMP) is a pixel inked there, a 1
// bit one that is not.
#ifndef PICTURE_PALETTE_H
#define PICTURE_PALETTE_H

#include <stddef.h>
#include <stdint.h>

#include "tone.h"

// A fixed underlying type, as the tone options' enums have. PIC_PALETTE_BW
// is the tone converter's one plane; the others are converted here.
enum PicPaletteKind : int { PIC_PALETTE_BW, PIC_PALETTE_BWR, PIC_PALETTE_GREY4 };

enum { PIC_PALETTE_PLANES = 2, PIC_PALETTE_MOST_INKS = 4 };

typedef struct PicInk {
  uint8_t srgb[3];  // the colour the ink shows, as 8-bit sRGB
  uint8_t planes;   // bit p set: the pixel is inked (black) in plane p
} PicInk;

typedef struct PicPalette {
  PicPaletteKind kind;
  // What each plane holds, as an output's name says it: "black", "red".
  const char* planeNames[PIC_PALETTE_PLANES];
  int inkCount;
  PicInk inks[PIC_PALETTE_MOST_INKS];
} PicPalette;

// Black, white and red: no pixel inked in both planes, white in neither.
// Four greys, equal steps of sRGB: the planes are the two bits of a level
// counted from white, inked where the bit is set (black in both), as
// four-grey panels take them.
inline constexpr PicPalette kPicInkPalettes[] = {
    {PIC_PALETTE_BWR, {"black", "red"}, 3, {{{0, 0, 0}, 1}, {{255, 255, 255}, 0}, {{255, 0, 0}, 2}}},
    {PIC_PALETTE_GREY4,
     {"high", "low"},
     4,
     {{{0, 0, 0}, 3}, {{85, 85, 85}, 1}, {{170, 170, 170}, 2}, {{255, 255, 255}, 0}}},
};

// The palette of kind, or NULL for PIC_PALETTE_BW and values it does not
// know.
inline const PicPalette* picFindPalette(int kind) {
  for (const PicPalette& palette : kPicInkPalettes) {
    if (palette.kind == kind) return &palette;
  }
  return NULL;
}

struct PicPlanes;

// A converter to palette's planes that pulls the source through read,
// called with user, sized and fitted as options say (picToneOutputSize
// gives the size). Its dither is PIC_DITHER_FLOYD (or PIC_DITHER_AUTO, the
// default, which diffuses the inks alike) or PIC_DITHER_NONE (each
// pixel its nearest ink); invert and two-level mode are refused, since an
// inverted pair of planes would ink a pixel in both, and the threshold is
// not read. Null on bad format or options, or when memory runs out, with a
// reason (a static text) in *error. The caller owns the converter and frees
// it with picPlanesDestroy.
PicPlanes* picPlanesCreate(const PicSourceFormat* format, const PicToneOptions* options, const PicPalette* palette,
                           PicReadRow read, void* user, const char** error);

// The next output row of both planes, top to bottom, into planes[0] and
// planes[1] (ceil(width / 8) bytes each). False once all rows are out, or
// when a source row could not be had (then every later call fails too, and
// picPlanesFailure says whether memory was the cause).
bool picPlanesRow(PicPlanes* converter, uint8_t* const planes[PIC_PALETTE_PLANES]);

// Why the last row failed when the source's reader did not: a static text;
// null when the reader failed (it knows why) or nothing did.
const char* picPlanesFailure(const PicPlanes* converter);

// Frees the converter; null is fine.
void picPlanesDestroy(PicPlanes* converter);

#endif
