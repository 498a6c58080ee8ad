// The names of the tone options' choices: one table an option, each row a
// name and the value it stands for, in the order a usage lists them. The
// command line, its usage and messages, the tests and the picture fuzz
// target's script all read these tables, so a new dither is its enumerator
// and its code (tone.h, tone.cpp) and one row here.
#ifndef PICTURE_CHOICES_H
#define PICTURE_CHOICES_H

#include <stddef.h>

#include "tone.h"

typedef struct PicChoice {
  const char* name;  // as the command line spells it: "floyd"
  int value;         // what it stands for: PIC_DITHER_FLOYD
} PicChoice;

typedef struct PicChoices {
  const PicChoice* rows;
  size_t count;
} PicChoices;

inline constexpr PicChoice kPicDitherRows[] = {
    {"floyd", PIC_DITHER_FLOYD},
    {"atkinson", PIC_DITHER_ATKINSON},
    {"bayer", PIC_DITHER_BAYER},
    {"none", PIC_DITHER_NONE},
};
inline constexpr PicChoice kPicFitRows[] = {
    {"contain", PIC_FIT_CONTAIN},
    {"cover", PIC_FIT_COVER},
    {"fill", PIC_FIT_FILL},
};
// The value is PicToneOptions.blackBackground.
inline constexpr PicChoice kPicBackgroundRows[] = {
    {"white", 0},
    {"black", 1},
};

inline constexpr PicChoices kPicDithers = {kPicDitherRows, sizeof(kPicDitherRows) / sizeof(kPicDitherRows[0])};
inline constexpr PicChoices kPicFits = {kPicFitRows, sizeof(kPicFitRows) / sizeof(kPicFitRows[0])};
inline constexpr PicChoices kPicBackgrounds = {kPicBackgroundRows,
                                               sizeof(kPicBackgroundRows) / sizeof(kPicBackgroundRows[0])};

// The name of value in choices, or NULL when it has none.
inline constexpr const char* picChoiceName(PicChoices choices, int value) {
  for (size_t i = 0; i < choices.count; ++i) {
    if (choices.rows[i].value == value) return choices.rows[i].name;
  }
  return NULL;
}

#endif
