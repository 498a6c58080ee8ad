// GIF and BMP files written by hand for the tests, so that both platforms
// decode the same bytes: a GIF's data as literal LZW codes (a clear code
// before the code size would grow), a BMP's rows as the caller stores them.
#ifndef TESTS_PICTURE_CODECS_GIFBMP_MAKER_H
#define TESTS_PICTURE_CODECS_GIFBMP_MAKER_H

#include <cstdint>
#include <vector>

struct GifFrame {
  uint16_t left, top, width, height;
  bool interlaced;
  int transparent;               // -1: no graphic control's transparency
  unsigned disposal;             // of its graphic control (written when either is set)
  std::vector<uint8_t> palette;  // a local table's RGB triples; empty for the global one
  std::vector<uint8_t> indices;  // width x height, in the order stored (interlaced: by pass)
};

struct GifContent {
  uint16_t width, height;
  std::vector<uint8_t> palette;  // the global table's RGB triples (a power of two of them), or none
  std::vector<GifFrame> frames;
};

std::vector<uint8_t> makeGif(const GifContent& content);
// One frame's LZW data (its code size byte, sub-blocks, end block).
std::vector<uint8_t> gifImageData(const std::vector<uint8_t>& indices, unsigned minSize);

// A BMP: the 14-byte file header, an info header of infoSize bytes (12 for
// OS/2's core one) with the fields given, masks, the palette's BGR(X)
// entries, and the pixel data as stored.
struct BmpContent {
  uint32_t infoSize;
  int32_t width, height;  // height < 0: top-down
  unsigned bits;
  uint32_t compression;
  std::vector<uint32_t> masks;   // after a 40-byte header, or in a larger one
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> data;
};

std::vector<uint8_t> makeBmp(const BmpContent& content);

#endif
