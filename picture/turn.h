// The eight ways a picture can lie: turned by quarters, mirrored, or
// both, as EXIF's orientation names them and --rotate and --flip ask.
// Each is the stored pixel that lands at each shown one: the stored
// picture transposed first (bit 4), then mirrored left to right (bit 1),
// then top to bottom (bit 2).
#ifndef PICTURE_TURN_H
#define PICTURE_TURN_H

#include <stdint.h>

#include <vector>

enum PicTurn : int {
  PIC_TURN_NONE = 0,
  PIC_TURN_MIRROR = 1,         // left and right swapped (EXIF 2)
  PIC_TURN_UPSIDE_DOWN = 2,    // top and bottom swapped (EXIF 4)
  PIC_TURN_HALF = 3,           // 180 degrees (EXIF 3)
  PIC_TURN_TRANSPOSE = 4,      // over the main diagonal (EXIF 5)
  PIC_TURN_CLOCKWISE = 5,      // a quarter clockwise (EXIF 6)
  PIC_TURN_ANTICLOCKWISE = 6,  // a quarter anticlockwise (EXIF 8)
  PIC_TURN_TRANSVERSE = 7,     // over the other diagonal (EXIF 7)
};

// The turn that shows a picture of EXIF orientation 1 to 8 as a viewer
// does; none for any other value.
PicTurn picTurnFromExif(int orientation);
// first, then then.
PicTurn picTurnThen(PicTurn first, PicTurn then);
// Whether the shown picture's width is the stored one's height.
inline bool picTurnSwaps(PicTurn turn) { return (turn & PIC_TURN_TRANSPOSE) != 0; }

// The stored pixel (*storedX, *storedY) shown at (x, y) of a shown
// picture shownWidth x shownHeight.
void picTurnSource(PicTurn turn, int32_t x, int32_t y, int32_t shownWidth, int32_t shownHeight, int32_t* storedX,
                   int32_t* storedY);

// Shown row y from the stored picture held packed: width x height, rows
// of (width + 7) / 8 bytes, leftmost pixel in the most significant bit;
// row gets the shown width's bytes, the bits past it 0.
void picTurnRow(PicTurn turn, const uint8_t* stored, int32_t width, int32_t height, int32_t y, uint8_t* row);

// The stored picture, width x height, held packed as picTurnRow reads it:
// each row y from the top pulled into its place by pull(user, y, row).
// false, and nothing held, when a row cannot be had.
bool picTurnHold(int32_t width, int32_t height, bool (*pull)(void* user, int32_t y, uint8_t* row), void* user,
                 std::vector<uint8_t>* held);

#endif
