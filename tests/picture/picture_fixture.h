// Small pictures made in memory and fed to the tone library row by row.
#ifndef TESTS_PICTURE_FIXTURE_H
#define TESTS_PICTURE_FIXTURE_H

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rows.h"
#include "tone.h"

struct Picture {
  PicSourceFormat format;
  std::vector<uint16_t> samples;
  int rowsRead = 0;
  int failAtRow = -1;
  int refusals = 0;  // reads answered false: at failAtRow or past the last row

  size_t rowSamples() const { return (size_t)format.width * format.channels; }
  uint16_t* pixel(int x, int y) { return &samples[(size_t)y * rowSamples() + (size_t)x * format.channels]; }
};

inline Picture makePicture(int32_t width, int32_t height, int channels, uint32_t maxval, std::vector<uint16_t> fill) {
  Picture picture;
  picture.format = PicSourceFormat{width, height, channels, maxval};
  for (int64_t k = 0; k < (int64_t)width * height; k++)
    picture.samples.insert(picture.samples.end(), fill.begin(), fill.end());
  return picture;
}

inline bool readPicture(void* user, uint16_t* samples) {
  Picture* picture = (Picture*)user;
  if (picture->rowsRead == picture->failAtRow || picture->rowsRead >= picture->format.height) {
    picture->refusals++;
    return false;
  }
  size_t count = picture->rowSamples();
  memcpy(samples, &picture->samples[(size_t)picture->rowsRead * count], count * sizeof(uint16_t));
  picture->rowsRead++;
  return true;
}

struct Bits {
  int32_t width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;

  int at(int32_t x, int32_t y) const { return (rows[y][x >> 3] >> (7 - (x & 7))) & 1; }
  double whiteShare() const {
    double white = 0;
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = 0; x < width; x++) white += at(x, y);
    return white / ((double)width * height);
  }
  // The bits past the width in each row's last byte.
  bool paddingClear() const {
    if (width % 8 == 0) return true;
    for (const auto& row : rows)
      if (row.back() & (0xFF >> (width % 8))) return false;
    return true;
  }
};

inline PicToneOptions toneOptions(PicDither dither, int thresholdPercent = 50) {
  PicToneOptions options;
  picToneDefaults(&options);
  options.dither = dither;
  options.thresholdPercent = thresholdPercent;
  return options;
}

// Converts the whole picture, failing the test if the converter refuses.
inline Bits convert(Picture picture, const PicToneOptions& options) {
  Bits bits;
  const char* error = "";
  PicTone* tone = picToneCreate(&picture.format, &options, readPicture, &picture, &error);
  EXPECT_TRUE(tone) << error;
  if (!tone) return bits;
  EXPECT_TRUE(picToneOutputSize(&picture.format, &options, &bits.width, &bits.height, &error)) << error;
  std::vector<uint8_t> row((bits.width + 7) / 8 + 1, 0xA5);
  for (int32_t y = 0; y < bits.height; y++) {
    EXPECT_TRUE(picToneRow(tone, row.data())) << "row " << y;
    EXPECT_EQ(row.back(), 0xA5) << "wrote past the row";
    bits.rows.emplace_back(row.begin(), row.end() - 1);
  }
  uint8_t spare[1];
  EXPECT_FALSE(picToneRow(tone, spare)) << "a row past the last";
  EXPECT_EQ(picture.refusals, 0) << "asked for a row past the last";
  picToneDestroy(tone);
  return bits;
}

// Rows of a Picture as the two-pass source of picRowsStart.
struct PassPicture {
  Picture* picture;
  static bool open(void* user, PicSourceFormat* format, std::string*) {
    Picture* picture = static_cast<PassPicture*>(user)->picture;
    picture->rowsRead = 0;
    *format = picture->format;
    return true;
  }
  static bool read(void* user, uint16_t* samples) {
    return readPicture(static_cast<PassPicture*>(user)->picture, samples);
  }
  static void close(void*) {}
  static std::string failure(void*) { return "no row"; }
};

// Converts the whole picture as the tool does, in two passes (picture/rows);
// *exact (null allowed) tells whether it was converted as two colours.
inline Bits convertRows(Picture picture, const PicToneOptions& options, bool* exact = nullptr) {
  PassPicture pass{&picture};
  const PicPassSource source = {&pass, PassPicture::open, PassPicture::read, PassPicture::close, PassPicture::failure};
  PicRows rows;
  std::string error;
  Bits bits;
  EXPECT_TRUE(picRowsStart(source, options, &rows, &error)) << error;
  if (exact) *exact = rows.twoColours;
  bits.width = rows.width;
  bits.height = rows.height;
  std::vector<uint8_t> row((rows.width + 7) / 8);
  for (int32_t y = 0; y < rows.height; y++) {
    EXPECT_TRUE(picRowsNext(&rows, y, row.data()));
    bits.rows.push_back(row);
  }
  picRowsEnd(&rows);
  return bits;
}

// The exact sRGB curve, as the reference for the integer one.
inline double srgbToLinear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

#endif
