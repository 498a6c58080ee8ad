/*
 * Turns packed 1-bit pictures by quarter turns and mirrorings, working backwards from each shown
 * pixel to the stored pixel it comes from. picTurnSource holds that mapping; picTurnRow copies
 * bits through it and picTurnThen uses it to find the single turn equal to two in a row. A shown
 * row may draw on every stored row, so picTurnHold first gathers the whole picture in the layout
 * picTurnRow reads.
 */
#include "turn.h"

#include <string.h>

namespace {

// EXIF's orientations 1 to 8 as turns.
const PicTurn kFromExif[8] = {PIC_TURN_NONE,      PIC_TURN_MIRROR,    PIC_TURN_HALF,       PIC_TURN_UPSIDE_DOWN,
                              PIC_TURN_TRANSPOSE, PIC_TURN_CLOCKWISE, PIC_TURN_TRANSVERSE, PIC_TURN_ANTICLOCKWISE};

}  // namespace

// Any value outside 1..8 leaves the picture as stored.
PicTurn picTurnFromExif(int orientation) {
  return orientation >= 1 && orientation <= 8 ? kFromExif[orientation - 1] : PIC_TURN_NONE;
}

void picTurnSource(PicTurn turn, int32_t x, int32_t y, int32_t shownWidth, int32_t shownHeight, int32_t* storedX,
                   int32_t* storedY) {
  // The flips act on shown coordinates, so they must come before the swap. With a shown size of 3
  // x 2 and a turn that swaps and has only the mirror bit, (0, 0) gives u = 2, v = 0, hence stored
  // (0, 2).
  const int32_t u = turn & PIC_TURN_MIRROR ? shownWidth - 1 - x : x;
  const int32_t v = turn & PIC_TURN_UPSIDE_DOWN ? shownHeight - 1 - y : y;
  *storedX = picTurnSwaps(turn) ? v : u;
  *storedY = picTurnSwaps(turn) ? u : v;
}

// The one of the eight that lands every pixel of a small picture, of
// sides that tell the turns apart, where first and then together do.
PicTurn picTurnThen(PicTurn first, PicTurn then) {
  const int32_t width = 2, height = 3;
  const int32_t middleWidth = picTurnSwaps(first) ? height : width;
  const int32_t middleHeight = picTurnSwaps(first) ? width : height;
  const int32_t shownWidth = picTurnSwaps(then) ? middleHeight : middleWidth;
  const int32_t shownHeight = picTurnSwaps(then) ? middleWidth : middleHeight;
  for (int candidate = 0; candidate < 8; ++candidate) {
    const PicTurn turn = static_cast<PicTurn>(candidate);
    // Unequal sides make a changed width mean swapped axes; a candidate of the other shape is
    // dropped before any pixel is compared.
    bool same = picTurnSwaps(turn) == (shownWidth != width);
    for (int32_t y = 0; y < shownHeight && same; ++y) {
      for (int32_t x = 0; x < shownWidth && same; ++x) {
        int32_t mx, my, sx, sy, cx, cy;
        // The later turn is undone first, since the mapping runs from shown to stored.
        picTurnSource(then, x, y, shownWidth, shownHeight, &mx, &my);
        picTurnSource(first, mx, my, middleWidth, middleHeight, &sx, &sy);
        picTurnSource(turn, x, y, shownWidth, shownHeight, &cx, &cy);
        same = sx == cx && sy == cy;
      }
    }
    if (same) return turn;
  }
  return PIC_TURN_NONE;  // not reached: the eight are a group
}

void picTurnRow(PicTurn turn, const uint8_t* stored, int32_t width, int32_t height, int32_t y, uint8_t* row) {
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  const int32_t shownWidth = picTurnSwaps(turn) ? height : width;
  const int32_t shownHeight = picTurnSwaps(turn) ? width : height;
  // The loop only ORs bits in, so the row must start at zero; this also keeps the padding bits 0.
  memset(row, 0, (static_cast<size_t>(shownWidth) + 7) / 8);
  for (int32_t x = 0; x < shownWidth; ++x) {
    int32_t sx, sy;
    picTurnSource(turn, x, y, shownWidth, shownHeight, &sx, &sy);
    // Leftmost pixel is the top bit: sx = 10 reads byte 1, shifted by 5.
    const int bit = (stored[static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) / 8] >> (7 - sx % 8)) & 1;
    row[x / 8] = static_cast<uint8_t>(row[x / 8] | bit << (7 - x % 8));
  }
}

bool picTurnHold(int32_t width, int32_t height, bool (*pull)(void* user, int32_t y, uint8_t* row), void* user,
                 std::vector<uint8_t>* held) {
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  held->resize(stride * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    if (!pull(user, y, &(*held)[stride * static_cast<size_t>(y)])) {
      // A failed pull leaves nothing held, never a partial picture.
      held->clear();
      return false;
    }
  }
  return true;
}
