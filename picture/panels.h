// The panels that `fromimage --panel` fits a picture to, one row each,
// named by kind and size: the picture is fitted to the panel as it is seen,
// dithered, then turned and padded to the rows its driver stores. The
// parser, the usage, `wbmptool panels` and the tests all read this table, so
// a new panel is one row here.
#ifndef PICTURE_PANELS_H
#define PICTURE_PANELS_H

#include <stddef.h>
#include <stdint.h>

#include "carray.h"

typedef struct PicPanel {
  const char* name;  // as the command line spells it: "epaper-250x122"
  const char* kind;  // "oled", "epaper", "thermal"
  // As it is seen, the box the picture is fitted into; a height of 0
  // follows the picture at its aspect (a printer's paper).
  int32_t width, height;
  // As its driver stores it, after the turn: at least the seen size turned;
  // what the picture leaves of it is white at the end of each stored row
  // and below the last.
  int32_t storedWidth, storedHeight;
  // Degrees clockwise from the seen picture to the stored one: 0, 90 or 270
  // (a panel whose driver scans it portrait while it is seen landscape).
  int rotation;
  PicLayout layout;  // the bytes its driver takes, for toc --layout
} PicPanel;

// The 250x122 panel's driver takes 16-byte rows: the seen picture, turned
// a quarter anticlockwise, is 122 pixels wide, and its stored rows end in 6
// white ones (in the seen orientation, 6 white rows below the picture).
inline constexpr PicPanel kPicPanels[] = {
    {"oled-128x64", "oled", 128, 64, 128, 64, 0, PIC_LAYOUT_PAGES},
    {"epaper-200x200", "epaper", 200, 200, 200, 200, 0, PIC_LAYOUT_ROWS_MSB},
    {"epaper-250x122", "epaper", 250, 122, 128, 250, 270, PIC_LAYOUT_ROWS_MSB},
    {"epaper-296x128", "epaper", 296, 128, 128, 296, 270, PIC_LAYOUT_ROWS_MSB},
    {"epaper-400x300", "epaper", 400, 300, 400, 300, 0, PIC_LAYOUT_ROWS_MSB},
    {"epaper-640x384", "epaper", 640, 384, 640, 384, 0, PIC_LAYOUT_ROWS_MSB},
    {"epaper-800x480", "epaper", 800, 480, 800, 480, 0, PIC_LAYOUT_ROWS_MSB},
    {"thermal-384", "thermal", 384, 0, 384, 0, 0, PIC_LAYOUT_ROWS_MSB},
};
inline constexpr size_t kPicPanelCount = sizeof(kPicPanels) / sizeof(kPicPanels[0]);

// The row named name, or NULL.
inline const PicPanel* picFindPanel(const char* name) {
  for (size_t i = 0; i < kPicPanelCount; ++i) {
    const char* a = kPicPanels[i].name;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) return &kPicPanels[i];
  }
  return NULL;
}

// Whether the stored picture differs from the seen one: a turn or padding.
inline bool picPanelReshapes(const PicPanel& panel) {
  return panel.rotation != 0 || panel.storedWidth != panel.width || panel.storedHeight != panel.height;
}

// The stored size of a seen picture of width x height: turned, then raised
// to the panel's stored size.
inline void picPanelStoredSize(const PicPanel& panel, int32_t width, int32_t height, int32_t* storedWidth,
                               int32_t* storedHeight) {
  const bool quarter = panel.rotation == 90 || panel.rotation == 270;
  const int32_t turnedWidth = quarter ? height : width;
  const int32_t turnedHeight = quarter ? width : height;
  *storedWidth = turnedWidth > panel.storedWidth ? turnedWidth : panel.storedWidth;
  *storedHeight = turnedHeight > panel.storedHeight ? turnedHeight : panel.storedHeight;
}

// Stored row y (storedWidth pixels) from the seen picture held packed, rows
// of (width + 7) / 8 bytes, leftmost pixel in the most significant bit, as
// the rows of a WBMP save are: a pixel the seen picture does not reach is
// white (a 1 bit, the save's palette).
inline void picPanelStoredRow(const PicPanel& panel, const uint8_t* seen, int32_t width, int32_t height,
                              int32_t storedWidth, int32_t y, uint8_t* row) {
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  for (int32_t x = 0; x < (storedWidth + 7) / 8; ++x) row[x] = 0;
  for (int32_t x = 0; x < storedWidth; ++x) {
    // The seen pixel that lands at (x, y).
    int32_t seenX = x;
    int32_t seenY = y;
    if (panel.rotation == 90) seenX = y, seenY = height - 1 - x;
    if (panel.rotation == 270) seenX = width - 1 - y, seenY = x;
    const bool inside = seenX >= 0 && seenX < width && seenY >= 0 && seenY < height;
    const int white = inside ? (seen[static_cast<size_t>(seenY) * stride + seenX / 8] >> (7 - seenX % 8)) & 1 : 1;
    row[x / 8] |= static_cast<uint8_t>(white << (7 - x % 8));
  }
}

#endif
