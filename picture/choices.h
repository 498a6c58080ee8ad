// The names of the tone options' choices: one table an option, each row a
// name and the value it stands for, in the order a usage lists them. The
// command line, its usage and messages, the tests and the picture fuzz
// target's script all read these tables, so a new dither is its enumerator
// and its code (tone.h, tone.cpp) and one row here.
#ifndef PICTURE_CHOICES_H
#define PICTURE_CHOICES_H

#include <stddef.h>

#include "carray.h"
#include "palette.h"
#include "tone.h"
#include "turn.h"

typedef struct PicChoice {
  const char* name;  // as the command line spells it: "floyd"
  int value;         // what it stands for: PIC_DITHER_FLOYD
} PicChoice;

typedef struct PicChoices {
  const PicChoice* rows;
  size_t count;
} PicChoices;

inline constexpr PicChoice kPicDitherRows[] = {
    {"floyd", PIC_DITHER_FLOYD}, {"atkinson", PIC_DITHER_ATKINSON}, {"bayer", PIC_DITHER_BAYER},
    {"none", PIC_DITHER_NONE},   {"auto", PIC_DITHER_AUTO},
};
inline constexpr PicChoice kPicFitRows[] = {
    {"contain", PIC_FIT_CONTAIN},
    {"cover", PIC_FIT_COVER},
    {"fill", PIC_FIT_FILL},
};
// The value is PicAdjustOptions.levelsAuto.
inline constexpr PicChoice kPicLevelsRows[] = {
    {"none", 0},
    {"auto", 1},
};
// The value is PicToneOptions.blackBackground.
inline constexpr PicChoice kPicBackgroundRows[] = {
    {"white", 0},
    {"black", 1},
};
// How the picture is shown (PicToneOptions.keepOrientation): as the file
// says, or as stored.
inline constexpr PicChoice kPicOrientationRows[] = {
    {"auto", 0},
    {"keep", 1},
};
// Degrees clockwise, after the orientation.
inline constexpr PicChoice kPicRotateRows[] = {
    {"90", 90},
    {"180", 180},
    {"270", 270},
};
// Mirrored left to right or top to bottom, last (a PicTurn).
inline constexpr PicChoice kPicFlipRows[] = {
    {"h", PIC_TURN_MIRROR},
    {"v", PIC_TURN_UPSIDE_DOWN},
};

// The inks of fromimage's output (palette.h): one plane, or two.
inline constexpr PicChoice kPicPaletteRows[] = {
    {"bw", PIC_PALETTE_BW},
    {"bwr", PIC_PALETTE_BWR},
    {"grey4", PIC_PALETTE_GREY4},
};

// The C arrays' byte layouts (carray.h).
inline constexpr PicChoice kPicLayoutRows[] = {
    {"rows-msb", PIC_LAYOUT_ROWS_MSB},
    {"rows-lsb", PIC_LAYOUT_ROWS_LSB},
    {"pages", PIC_LAYOUT_PAGES},
};
// What a set bit of a C array is: 1 black, 0 white.
inline constexpr PicChoice kPicInkRows[] = {
    {"1", 1},
    {"0", 0},
};
// How a C array is written: 0 as a C header, 1 as its bytes alone.
inline constexpr PicChoice kPicArrayFormRows[] = {
    {"c", 0},
    {"raw", 1},
};

inline constexpr PicChoices kPicDithers = {kPicDitherRows, sizeof(kPicDitherRows) / sizeof(kPicDitherRows[0])};
inline constexpr PicChoices kPicFits = {kPicFitRows, sizeof(kPicFitRows) / sizeof(kPicFitRows[0])};
inline constexpr PicChoices kPicLevels = {kPicLevelsRows, sizeof(kPicLevelsRows) / sizeof(kPicLevelsRows[0])};
inline constexpr PicChoices kPicBackgrounds = {kPicBackgroundRows,
                                               sizeof(kPicBackgroundRows) / sizeof(kPicBackgroundRows[0])};
inline constexpr PicChoices kPicPaletteChoices = {kPicPaletteRows,
                                                  sizeof(kPicPaletteRows) / sizeof(kPicPaletteRows[0])};
inline constexpr PicChoices kPicOrientations = {kPicOrientationRows,
                                                sizeof(kPicOrientationRows) / sizeof(kPicOrientationRows[0])};
inline constexpr PicChoices kPicRotations = {kPicRotateRows, sizeof(kPicRotateRows) / sizeof(kPicRotateRows[0])};
inline constexpr PicChoices kPicFlips = {kPicFlipRows, sizeof(kPicFlipRows) / sizeof(kPicFlipRows[0])};
inline constexpr PicChoices kPicLayouts = {kPicLayoutRows, sizeof(kPicLayoutRows) / sizeof(kPicLayoutRows[0])};
inline constexpr PicChoices kPicInks = {kPicInkRows, sizeof(kPicInkRows) / sizeof(kPicInkRows[0])};
inline constexpr PicChoices kPicArrayForms = {kPicArrayFormRows,
                                              sizeof(kPicArrayFormRows) / sizeof(kPicArrayFormRows[0])};

// The name of value in choices, or NULL when it has none.
inline constexpr const char* picChoiceName(PicChoices choices, int value) {
  for (size_t i = 0; i < choices.count; ++i) {
    if (choices.rows[i].value == value) return choices.rows[i].name;
  }
  return NULL;
}

#endif
