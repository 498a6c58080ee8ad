// JPEG fixtures, written with libjpeg on both platforms (the fuzz seeds
// take some of them from jpeg_fixtures.inc, which jpeg_fixtures_dump
// writes: make_jpeg_fixtures.sh).
#ifndef TESTS_PICTURE_CODECS_JPEG_MAKER_H
#define TESTS_PICTURE_CODECS_JPEG_MAKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum JpegKind {
  JPEG_GREY,
  JPEG_YCBCR,
  JPEG_CMYK,        // plain CMYK, no Adobe marker: 0 is no ink
  JPEG_CMYK_ADOBE,  // Adobe marker, stored inverted
  JPEG_YCCK_ADOBE,  // Adobe marker, transform 2, stored inverted
};

// The patches every fixture is made of (the embedded ones were made of them too).
extern const uint8_t kJpegPatches[4][4];

// width x height in 16 x 16 patches of four colours, left to right then
// down; a patch is R G B for grey and YCbCr (grey is R), C M Y K for CMYK.
// Huffman-coded unless arithmetic; a restart marker every restartRows rows
// of blocks when not 0; with scans > 0, progressive in that many scans: the
// DC of all components, then each component's coefficients one a scan,
// each in five successive approximations (a valid progression, cut where
// the count ends). cells, when given, names each 16 x 16 cell's patch
// instead, left to right then down.
std::vector<uint8_t> makeJpeg(JpegKind kind, bool progressive, unsigned width, unsigned height,
                              const uint8_t patches[4][4], bool arithmetic = false, unsigned restartRows = 0,
                              unsigned scans = 0, const std::vector<uint8_t>* cells = nullptr);
// What the decoder should give for channel k of a patch.
int jpegExpected(JpegKind kind, const uint8_t patch[4], unsigned k);
// Where the first scan's data starts (0 when none).
size_t jpegScanStart(const std::vector<uint8_t>& file);

#endif
