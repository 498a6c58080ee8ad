// One job: a picture of any depth as the 1-bit rows that a WBMP save pulls
// one at a time. The picture is read twice where it may be two-coloured
// (once to find its colours, once to convert it), so its source must start
// again from its first row when asked; each pass pulls one row at a time,
// and the conversion holds a few rows, never the picture, unless it is
// shown turned (a quarter turn cannot stream): then its 1-bit result. A
// picture of two colours, one dark and one light (picTwoLevelIsInk), kept
// at its own size is converted as it is, its darker colour black; any
// other, resampled two-colour ones included, is dithered or cut as the
// options say.
// With levels auto the first pass reads every row, counting their luminance
// for the stretch (adjust.h), a row at a time as well.
#ifndef PICTURE_ROWS_H
#define PICTURE_ROWS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tone.h"
#include "turn.h"

// A picture that can be read from its first row again. user is the
// reader's state, handed to every call.
struct PicPassSource {
  void* user;
  // Starts a pass at the first row and gives the picture's format. false
  // with the cause.
  bool (*open)(void* user, PicSourceFormat* format, std::string* error);
  // The next row of the pass (PicReadRow); false when it cannot be read,
  // failure then saying why.
  PicReadRow read;
  // Ends the pass; always called after a successful open.
  void (*close)(void* user);
  std::string (*failure)(void* user);
  // How a viewer shows the stored picture, EXIF's 1 to 8, once a pass is
  // open; null for as stored.
  int (*orientation)(void* user) = nullptr;
};

// The conversion under way. Owned by the caller between picRowsStart and
// picRowsEnd.
struct PicRows {
  PicPassSource source;
  PicTone* tone;
  int32_t width;  // of the output, after any fitting
  int32_t height;
  int colours;      // the picture's, when 1 or 2; 0 for more
  bool twoColours;  // converted exactly, darker to black, with no dithering (colours is then 2)
  bool open;        // a pass of the source is open
  // Shown otherwise than stored: the 1-bit result is held whole (an
  // eighth of a byte a pixel), stored width x height, and read out turned.
  PicTurn turn;
  int32_t storedWidth;
  int32_t storedHeight;
  std::vector<uint8_t> held;
};

// How a picture is shown whose file gives EXIF orientation (1 to 8; any
// other value, as stored): the file's orientation unless options keep it,
// then their rotation, then their flip. The options' box (--size, a
// panel's) is the shown picture's, so a quarter turn transposes it in
// *options to the stored picture's, the size it is converted at.
PicTurn picShownTurn(int orientation, PicToneOptions* options);

// Looks at the picture's colours and starts the conversion with options
// (twoLevel, and with levels auto the range, are filled here: leave them). false with the cause in *error,
// and nothing left open.
bool picRowsStart(const PicPassSource& source, const PicToneOptions& options, PicRows* rows, std::string* error);
// The next 1-bit row in the load's palette (a 0 bit black, a 1 bit white),
// in the shape of the host's row source (ImgRowSource), rows its context;
// false when the picture's row could not be read (the source's failure
// says why).
bool picRowsNext(void* rows, int32_t y, uint8_t* row);
// Ends the conversion; safe on rows that were never started.
void picRowsEnd(PicRows* rows);

#endif
