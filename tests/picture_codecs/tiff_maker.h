// TIFF files written with libtiff for the tests (the same library build on
// both platforms), so that each layout the codec reads is made on demand:
// strips or tiles, any photometric, depth, alpha and compression libtiff
// writes.
#ifndef TESTS_PICTURE_CODECS_TIFF_MAKER_H
#define TESTS_PICTURE_CODECS_TIFF_MAKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct TiffContent {
  uint32_t width, height;
  unsigned photometric;             // PHOTOMETRIC_*
  unsigned bits;                    // per sample
  unsigned samples;                 // per pixel, alpha included
  unsigned extraSample;             // EXTRASAMPLE_* of the sample past the colours, when there is one
  unsigned compression;             // COMPRESSION_*
  uint32_t tileSize;                // tiles of tileSize x tileSize (a multiple of 16); 0 for strips
  uint32_t rowsPerStrip;            // for strips
  std::vector<uint16_t> values;     // as stored: width x height x samples, palette indices for a palette
  std::vector<uint16_t> colourMap;  // 3 x 2^bits entries (red, then green, then blue) for a palette
};

// The file, little-endian, one page; empty when libtiff refuses to write it.
std::vector<uint8_t> makeTiff(const TiffContent& content);

// The byte offset of the first directory's entry for tag, or 0 when the
// directory has none (for damaging a file's header).
size_t tiffEntryAt(const std::vector<uint8_t>& file, unsigned tag);

#endif
