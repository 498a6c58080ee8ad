// The streaming resampler on planes of linear levels.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "resample.h"

namespace {

struct Plane {
  int32_t width, height;
  std::vector<uint16_t> levels;  // empty: every level is flat
  int rowsRead = 0;
  uint16_t flat = 0;
};

bool readPlane(void* user, uint16_t* levels) {
  Plane* plane = (Plane*)user;
  if (plane->rowsRead >= plane->height) return false;
  if (plane->levels.empty()) std::fill_n(levels, plane->width, plane->flat);
  else std::copy_n(&plane->levels[(size_t)plane->rowsRead * plane->width], plane->width, levels);
  plane->rowsRead++;
  return true;
}

std::vector<uint16_t> resample(Plane& plane, int32_t width, int32_t height, PicFit fit, uint16_t background = 0) {
  const char* error = "";
  PicResampler* resampler =
      picResamplerCreate(plane.width, plane.height, width, height, fit, background, readPlane, &plane, &error);
  EXPECT_TRUE(resampler) << error;
  std::vector<uint16_t> out((size_t)width * height);
  if (!resampler) return out;
  for (int32_t y = 0; y < height; y++) EXPECT_TRUE(picResamplerRow(resampler, &out[(size_t)y * width])) << "row " << y;
  uint16_t spare[1];
  EXPECT_FALSE(picResamplerRow(resampler, spare));
  picResamplerDestroy(resampler);
  return out;
}

// Every output pixel's weights sum to one: a flat picture stays exactly
// flat at any ratio, and the background fills exactly what is left.
TEST(Resample, FlatStaysExactlyFlat) {
  struct Case {
    int32_t sourceWidth, sourceHeight, width, height;
    PicFit fit;
  } cases[] = {
      {1000, 700, 3, 7, PIC_FIT_FILL},
      {7, 3, 1000, 700, PIC_FIT_FILL},
      {97, 89, 13, 101, PIC_FIT_COVER},
      {13, 101, 97, 89, PIC_FIT_COVER},
      {97, 89, 13, 101, PIC_FIT_CONTAIN},
      {1, 1, 5, 9, PIC_FIT_CONTAIN},
      {640, 480, 101, 67, PIC_FIT_CONTAIN},
      {3, 5, 5, 3, PIC_FIT_FILL},
      // The largest sides, where the footprint arithmetic is widest.
      {PIC_MAX_SIDE, 2, 3, 5, PIC_FIT_COVER},
      {2, PIC_MAX_SIDE, PIC_MAX_SIDE, 3, PIC_FIT_COVER},
      {PIC_MAX_SIDE, 3, 7, PIC_MAX_SIDE, PIC_FIT_CONTAIN},
      {PIC_MAX_SIDE, 1, PIC_MAX_SIDE - 1, 1, PIC_FIT_FILL},
  };
  for (const Case& c : cases)
    for (uint16_t level : {12345, 65535}) {
      Plane plane{c.sourceWidth, c.sourceHeight, {}};
      plane.flat = level;
      std::vector<uint16_t> out = resample(plane, c.width, c.height, c.fit, 7);
      PicPlacement place;
      ASSERT_TRUE(picPlace(c.sourceWidth, c.sourceHeight, c.width, c.height, c.fit, &place));
      for (int32_t y = 0; y < c.height; y++)
        for (int32_t x = 0; x < c.width; x++) {
          bool inside =
              x >= place.left && x < place.left + place.width && y >= place.top && y < place.top + place.height;
          ASSERT_EQ(out[(size_t)y * c.width + x], inside ? level : 7)
              << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x" << c.height << " fit " << c.fit
              << " at " << x << "," << y;
        }
    }
}

// Shrinking averages the true footprint, partial pixels by the share they
// cover; enlarging blends the two nearest centres.
TEST(Resample, WeightsFollowTheFootprint) {
  struct Case {
    const char* what;
    int32_t sourceWidth, sourceHeight;
    std::vector<double> source;
    int32_t width, height;
    PicFit fit;
    std::vector<double> expected;
  } cases[] = {
      {"2x2 to 1", 2, 2, {1000, 2000, 30000, 65535}, 1, 1, PIC_FIT_FILL, {(1000 + 2000 + 30000 + 65535) / 4.0}},
      {"3 to 2", 3, 1, {300, 6000, 60000}, 2, 1, PIC_FIT_FILL, {(2 * 300 + 6000) / 3.0, (6000 + 2 * 60000) / 3.0}},
      {"7 to 3, a step", 7, 1, {0, 0, 0, 65535, 65535, 65535, 65535}, 3, 1, PIC_FIT_FILL, {0, 65535 * 5 / 7.0, 65535}},
      {"3 tall to 2", 1, 3, {300, 6000, 60000}, 1, 2, PIC_FIT_FILL, {(2 * 300 + 6000) / 3.0, (6000 + 2 * 60000) / 3.0}},
      // Cover of 9 x 2 in 3 x 1: half the height, so 6 columns from 1.5.
      {"cover cuts at a half pixel",
       9,
       2,
       {100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600, 100, 200, 400, 800, 1600, 3200, 6400, 12800, 25600},
       3,
       1,
       PIC_FIT_COVER,
       {(100 + 400 + 400) / 2.0, (400 + 1600 + 1600) / 2.0, (1600 + 6400 + 6400) / 2.0}},
      {"2 to 4", 2, 1, {1000, 5000}, 4, 1, PIC_FIT_FILL, {1000, 2000, 4000, 5000}},
      {"2 tall to 4", 1, 2, {1000, 5000}, 1, 4, PIC_FIT_FILL, {1000, 2000, 4000, 5000}},
      {"3 to 5", 3, 1, {0, 50000, 10000}, 5, 1, PIC_FIT_FILL, {0, 20000, 50000, 26000, 10000}},
  };
  for (const Case& c : cases) {
    Plane plane{c.sourceWidth, c.sourceHeight, {}};
    for (double level : c.source) plane.levels.push_back((uint16_t)level);
    std::vector<uint16_t> out = resample(plane, c.width, c.height, c.fit);
    ASSERT_EQ(out.size(), c.expected.size()) << c.what;
    for (size_t k = 0; k < out.size(); k++) EXPECT_NEAR(out[k], c.expected[k], 1.0) << c.what << ", pixel " << k;
  }
}

// A long shrink keeps partial sums true: the share of a step is exact to
// a level, wherever the step falls.
TEST(Resample, LongShrinkKeepsAStepsShare) {
  for (int32_t edge : {1, 333, 500, 999}) {
    Plane plane{1000, 1, std::vector<uint16_t>(1000, 0)};
    for (int32_t x = edge; x < 1000; x++) plane.levels[x] = 65535;
    std::vector<uint16_t> out = resample(plane, 3, 1, PIC_FIT_FILL);
    for (int32_t k = 0; k < 3; k++) {
      double from = k * 1000 / 3.0, to = (k + 1) * 1000 / 3.0;
      double white = std::max(0.0, to - std::max(from, (double)edge));
      EXPECT_NEAR(out[k], 65535 * white / (to - from), 1.0) << "edge " << edge << ", pixel " << k;
    }
  }
}

TEST(Resample, PlacesAndRoundsTheContainedSide) {
  struct Case {
    int32_t sourceWidth, sourceHeight, width, height;
    PicPlacement expected;
  } cases[] = {
      {3, 2, 10, 10, {0, 1, 10, 7}},                                 // 6.67 rounds to 7, the spare row below
      {2, 3, 10, 10, {1, 0, 7, 10}},    {4, 2, 9, 9, {0, 2, 9, 5}},  // 4.5 rounds up
      {1000, 1, 10, 10, {0, 4, 10, 1}},                              // never thinner than a pixel
      {5, 5, 8, 8, {0, 0, 8, 8}},
  };
  for (const Case& c : cases) {
    PicPlacement place;
    ASSERT_TRUE(picPlace(c.sourceWidth, c.sourceHeight, c.width, c.height, PIC_FIT_CONTAIN, &place));
    EXPECT_EQ((std::vector<int32_t>{place.left, place.top, place.width, place.height}),
              (std::vector<int32_t>{c.expected.left, c.expected.top, c.expected.width, c.expected.height}))
        << c.sourceWidth << "x" << c.sourceHeight << " in " << c.width << "x" << c.height;
  }
  PicPlacement place;
  EXPECT_FALSE(picPlace(0, 5, 5, 5, PIC_FIT_FILL, &place));
  EXPECT_FALSE(picPlace(5, 5, 5, PIC_MAX_SIDE + 1, PIC_FIT_FILL, &place));
  EXPECT_FALSE(picPlace(5, 5, 5, 5, (PicFit)3, &place));
}

// Rows are read as the output needs them, and not the cut-off bottom.
TEST(Resample, ReadsRowsOnlyAsNeeded) {
  Plane plane{4, 12, std::vector<uint16_t>(48, 500)};
  const char* error = "";
  // Cover of 4 x 12 in 4 x 4: the middle 4 rows, 4 to 7.
  PicResampler* resampler = picResamplerCreate(4, 12, 4, 4, PIC_FIT_COVER, 0, readPlane, &plane, &error);
  ASSERT_TRUE(resampler) << error;
  EXPECT_EQ(plane.rowsRead, 0);
  uint16_t row[4];
  for (int y = 0; y < 4; y++) {
    ASSERT_TRUE(picResamplerRow(resampler, row));
    EXPECT_EQ(plane.rowsRead, 5 + y);
  }
  EXPECT_FALSE(picResamplerRow(resampler, row));
  EXPECT_EQ(plane.rowsRead, 8);
  picResamplerDestroy(resampler);
  // A failed read fails the row and the rest.
  Plane shorter{4, 12, std::vector<uint16_t>(48, 500)};
  shorter.height = 5;
  resampler = picResamplerCreate(4, 12, 4, 4, PIC_FIT_COVER, 0, readPlane, &shorter, &error);
  ASSERT_TRUE(resampler) << error;
  EXPECT_TRUE(picResamplerRow(resampler, row));
  EXPECT_FALSE(picResamplerRow(resampler, row));
  shorter.height = 12;
  EXPECT_FALSE(picResamplerRow(resampler, row));
  picResamplerDestroy(resampler);
}

}  // namespace
