// The tone controls: each curve against its formula on the encoded scale,
// the ends kept, the unsharp mask's edges, levels auto's range, and bad
// values refused; then through the converter and the two-pass rows.
#include <cmath>
#include <string>
#include <vector>

#include "adjust.h"
#include "picture_fixture.h"
#include "rows.h"

namespace {

double srgbFromLinear(double linear) {
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Rows of levels fed to the stage one at a time.
struct LevelRows {
  int32_t width = 0;
  std::vector<std::vector<uint16_t>> rows;
  size_t next = 0;
};

bool readLevelRow(void* user, uint16_t* levels) {
  LevelRows* input = static_cast<LevelRows*>(user);
  if (input->next >= input->rows.size()) return false;
  std::copy(input->rows[input->next].begin(), input->rows[input->next].end(), levels);
  input->next++;
  return true;
}

// The stage's output for every row of input.
std::vector<std::vector<uint16_t>> adjustAll(LevelRows input, const PicAdjustOptions& options) {
  const char* error = "";
  const int32_t height = static_cast<int32_t>(input.rows.size());
  PicAdjust* adjust = picAdjustCreate(input.width, height, &options, readLevelRow, &input, &error);
  EXPECT_TRUE(adjust) << error;
  std::vector<std::vector<uint16_t>> out;
  if (!adjust) return out;
  std::vector<uint16_t> row(input.width);
  for (int32_t y = 0; y < height; y++) {
    EXPECT_TRUE(picAdjustRow(adjust, row.data())) << "row " << y;
    out.push_back(row);
  }
  EXPECT_FALSE(picAdjustRow(adjust, row.data())) << "a row past the last";
  EXPECT_EQ(input.next, input.rows.size()) << "rows left unread";
  picAdjustDestroy(adjust);
  return out;
}

PicAdjustOptions noAdjustment() {
  PicAdjustOptions options;
  picAdjustDefaults(&options);
  return options;
}

// Each curve as its header states it, on the encoded value e in 0..1.
struct CurveCase {
  const char* name;
  void (*set)(PicAdjustOptions*);
  double (*expected)(double e);
};

const CurveCase kCurves[] = {
    {"gamma 2", [](PicAdjustOptions* o) { o->gammaHundredths = 200; }, [](double e) { return std::pow(e, 0.5); }},
    {"gamma 0.45", [](PicAdjustOptions* o) { o->gammaHundredths = 45; },
     [](double e) { return std::pow(e, 1 / 0.45); }},
    {"brightness +60", [](PicAdjustOptions* o) { o->brightnessPercent = 60; },
     [](double e) { return e + 0.6 * e * (1 - e); }},
    {"brightness -100", [](PicAdjustOptions* o) { o->brightnessPercent = -100; }, [](double e) { return e * e; }},
    {"contrast +100", [](PicAdjustOptions* o) { o->contrastPercent = 100; },
     [](double e) { return e < 0.5 ? 2 * e * e : 1 - 2 * (1 - e) * (1 - e); }},
    {"contrast -50", [](PicAdjustOptions* o) { o->contrastPercent = -50; },
     [](double e) {
       const double p = std::pow(2, -0.5);
       return e < 0.5 ? std::pow(2 * e, p) / 2 : 1 - std::pow(2 * (1 - e), p) / 2;
     }},
    {"shadows 40", [](PicAdjustOptions* o) { o->shadowsPercent = 40; },
     [](double e) { return e + 4 * 0.4 * e * std::pow(1 - e, 3); }},
};

TEST(Adjust, EachCurveFollowsItsFormulaAndKeepsBlackAndWhite) {
  LevelRows input;
  input.width = 256;
  std::vector<uint16_t> ramp(256);
  for (int v = 0; v < 256; v++) ramp[v] = picLinearFromSrgb(v, 255);
  input.rows = {ramp};
  for (const CurveCase& c : kCurves) {
    SCOPED_TRACE(c.name);
    PicAdjustOptions options = noAdjustment();
    c.set(&options);
    ASSERT_FALSE(picAdjustIsNone(&options));
    const std::vector<uint16_t> out = adjustAll(input, options)[0];
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[0], 0) << "black is no longer black";
    EXPECT_EQ(out[255], 65535) << "white is no longer white";
    for (int v = 1; v < 255; v++) {
      const double got = srgbFromLinear(out[v] / 65535.0);
      ASSERT_NEAR(got, c.expected(v / 255.0), 0.004) << "level " << v;
      ASSERT_GE(out[v], out[v - 1]) << "the curve falls at " << v;
    }
  }
}

// Levels auto maps the range it is given over black to white, clipping
// beyond it; the histogram finds that range past a few stray pixels.
TEST(Adjust, LevelsAutoStretchesTheRangeAndIgnoresStrayPixels) {
  PicHistogram histogram;
  picHistogramClear(&histogram);
  std::vector<uint16_t> row(1000);
  for (int x = 0; x < 1000; x++) row[x] = picLinearFromSrgb(64 + x * 128 / 999, 255);
  row[10] = 0;       // a dead pixel
  row[500] = 65535;  // a hot one
  for (int y = 0; y < 20; y++) picHistogramAdd(&histogram, row.data(), 1000);
  EXPECT_EQ(histogram.total, 20000u);
  uint16_t low = 0, high = 0;
  picHistogramRange(&histogram, &low, &high);
  const double lowEncoded = srgbFromLinear(low / 65535.0) * 255, highEncoded = srgbFromLinear(high / 65535.0) * 255;
  EXPECT_NEAR(lowEncoded, 64.6, 1.5);
  EXPECT_NEAR(highEncoded, 191.4, 1.5);

  PicAdjustOptions options = noAdjustment();
  options.levelsAuto = true;
  options.low = low;
  options.high = high;
  LevelRows input;
  input.width = 5;
  input.rows = {{0, picLinearFromSrgb(64, 255), picLinearFromSrgb(128, 255), picLinearFromSrgb(192, 255), 65535}};
  const std::vector<uint16_t> out = adjustAll(input, options)[0];
  EXPECT_EQ(out[0], 0);
  EXPECT_LT(out[1], 300) << "the range's dark end is not black";
  EXPECT_NEAR(srgbFromLinear(out[2] / 65535.0), (128 - lowEncoded) / (highEncoded - lowEncoded), 0.01);
  EXPECT_GT(out[3], 65235) << "the range's light end is not white";
  EXPECT_EQ(out[4], 65535);

  // A flat picture and its noise are not stretched into black and white.
  picHistogramClear(&histogram);
  for (int x = 0; x < 1000; x++) row[x] = picLinearFromSrgb(126 + x % 5, 255);
  picHistogramAdd(&histogram, row.data(), 1000);
  picHistogramRange(&histogram, &low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 65535);
}

// An edge between two greys gains contrast on both sides, flat areas and
// pure black and white stay as they are, and the first and last rows are
// sharpened against themselves.
TEST(Adjust, SharpenRaisesEdgeContrastAndLeavesFlatAreas) {
  const uint16_t dark = picLinearFromSrgb(96, 255), light = picLinearFromSrgb(160, 255);
  LevelRows input;
  input.width = 12;
  for (int y = 0; y < 5; y++) {
    std::vector<uint16_t> row(12);
    for (int x = 0; x < 12; x++) row[x] = x < 2 ? 0 : x >= 10 ? 65535 : x < 6 ? dark : light;
    input.rows.push_back(row);
  }
  PicAdjustOptions options = noAdjustment();
  options.sharpenPercent = 100;
  const std::vector<std::vector<uint16_t>> out = adjustAll(input, options);
  for (int y = 0; y < 5; y++) {
    SCOPED_TRACE(testing::Message() << "row " << y);
    EXPECT_EQ(out[y][0], 0) << "black";
    EXPECT_EQ(out[y][11], 65535) << "white";
    EXPECT_NEAR(out[y][4], dark, 2) << "a flat dark pixel moved";
    EXPECT_NEAR(out[y][7], light, 2) << "a flat light pixel moved";
    EXPECT_LT(out[y][5], dark - 1000) << "the edge's dark side did not darken";
    EXPECT_GT(out[y][6], light + 1000) << "the edge's light side did not lighten";
    EXPECT_EQ(out[y][5], out[0][5]) << "rows of one picture differ";
  }
  // More amount, a larger step.
  options.sharpenPercent = 300;
  const std::vector<std::vector<uint16_t>> more = adjustAll(input, options);
  EXPECT_LT(more[2][5], out[2][5]);
  EXPECT_GT(more[2][6], out[2][6]);
}

TEST(Adjust, BadValuesAreRefused) {
  const struct {
    const char* what;
    void (*spoil)(PicAdjustOptions*);
  } cases[] = {
      {"gamma 0.09", [](PicAdjustOptions* o) { o->gammaHundredths = 9; }},
      {"gamma 10.01", [](PicAdjustOptions* o) { o->gammaHundredths = 1001; }},
      {"brightness 101", [](PicAdjustOptions* o) { o->brightnessPercent = 101; }},
      {"brightness -101", [](PicAdjustOptions* o) { o->brightnessPercent = -101; }},
      {"contrast 101", [](PicAdjustOptions* o) { o->contrastPercent = 101; }},
      {"contrast -101", [](PicAdjustOptions* o) { o->contrastPercent = -101; }},
      {"shadows -1", [](PicAdjustOptions* o) { o->shadowsPercent = -1; }},
      {"shadows 101", [](PicAdjustOptions* o) { o->shadowsPercent = 101; }},
      {"sharpen -1", [](PicAdjustOptions* o) { o->sharpenPercent = -1; }},
      {"sharpen 501", [](PicAdjustOptions* o) { o->sharpenPercent = 501; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
    c.spoil(&options.adjust);
    EXPECT_NE(picAdjustCheck(&options.adjust), nullptr);
    Picture picture = makePicture(8, 8, 1, 255, {100});
    const char* error = nullptr;
    EXPECT_EQ(picToneCreate(&picture.format, &options, readPicture, &picture, &error), nullptr);
    EXPECT_TRUE(error != nullptr && *error != 0);
  }
}

// Through the converter: a flat grey's white share moves the way each
// control says, and black and white come out pure with every dither.
TEST(Adjust, TheConverterMovesTheToneAndKeepsBlackAndWhitePure) {
  const struct {
    const char* name;
    void (*set)(PicAdjustOptions*);
    int lighter;  // for a dark and a light grey: +1 lighter, -1 darker
    int lighterLight;
  } cases[] = {
      {"gamma 1.8", [](PicAdjustOptions* o) { o->gammaHundredths = 180; }, 1, 1},
      {"gamma 0.6", [](PicAdjustOptions* o) { o->gammaHundredths = 60; }, -1, -1},
      {"brightness 40", [](PicAdjustOptions* o) { o->brightnessPercent = 40; }, 1, 1},
      {"brightness -40", [](PicAdjustOptions* o) { o->brightnessPercent = -40; }, -1, -1},
      {"contrast 60", [](PicAdjustOptions* o) { o->contrastPercent = 60; }, -1, 1},
      {"contrast -60", [](PicAdjustOptions* o) { o->contrastPercent = -60; }, 1, -1},
      {"shadows 50", [](PicAdjustOptions* o) { o->shadowsPercent = 50; }, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (PicDither dither : {PIC_DITHER_FLOYD, PIC_DITHER_ATKINSON, PIC_DITHER_BAYER, PIC_DITHER_NONE}) {
      PicToneOptions options = toneOptions(dither);
      c.set(&options.adjust);
      EXPECT_EQ(convert(makePicture(24, 16, 1, 255, {0}), options).whiteShare(), 0) << "black, dither " << dither;
      EXPECT_EQ(convert(makePicture(24, 16, 3, 255, {255, 255, 255}), options).whiteShare(), 1)
          << "white, dither " << dither;
    }
    const uint16_t greys[2] = {70, 185};
    const int ways[2] = {c.lighter, c.lighterLight};
    for (int k = 0; k < 2; k++) {
      PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
      const double plain = convert(makePicture(64, 64, 1, 255, {greys[k]}), options).whiteShare();
      c.set(&options.adjust);
      const double adjusted = convert(makePicture(64, 64, 1, 255, {greys[k]}), options).whiteShare();
      EXPECT_GT((adjusted - plain) * ways[k], 0.02) << "grey " << greys[k] << ": " << plain << " to " << adjusted;
    }
  }
}

// The two-pass rows: levels auto counts the whole picture in the first pass
// though it has many colours, and a two-colour picture takes no controls.
TEST(Adjust, LevelsAutoInTheRowsStretchesADullPicture) {
  // sRGB 80 on the left; 170 on the upper right, 220 on the lower right;
  // a hot and a dead pixel in the first row, so that its scan for two
  // colours ends at once while the count goes on to the last row.
  Picture dull = makePicture(64, 64, 1, 255, {80});
  for (int32_t y = 0; y < 64; y++)
    for (int32_t x = 32; x < 64; x++) *dull.pixel(x, y) = y < 32 ? 170 : 220;
  *dull.pixel(3, 0) = 255;
  *dull.pixel(40, 0) = 0;
  const auto region = [](const Bits& bits, int32_t left, int32_t top) {
    double white = 0;
    for (int32_t y = top + 1; y < top + 32; y++)  // past the stray pixels' row
      for (int32_t x = left; x < left + 32; x++) white += bits.at(x, y);
    return white / (32.0 * 31);
  };
  PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
  const Bits plain = convertRows(dull, options);
  EXPECT_NEAR(region(plain, 0, 0), 0.08, 0.03);
  EXPECT_NEAR(region(plain, 32, 0), 0.40, 0.03);
  EXPECT_NEAR(region(plain, 32, 32), 0.72, 0.03);
  options.adjust.levelsAuto = true;
  const Bits stretched = convertRows(dull, options);
  EXPECT_LT(region(stretched, 0, 32), 0.01) << "the darkest part is not black";
  EXPECT_GT(region(stretched, 32, 32), 0.99) << "the lightest part is not white";
  // (170 - 80) / (220 - 80) encoded, 0.37 linear.
  EXPECT_NEAR(region(stretched, 32, 0), 0.37, 0.04) << "the middle is not where the range puts it";

  // Two colours stay exact whatever the controls.
  Picture two = makePicture(16, 8, 1, 255, {90});
  for (int32_t x = 0; x < 8; x++) *two.pixel(x, 3) = 200;
  PicToneOptions exact = toneOptions(PIC_DITHER_FLOYD);
  const Bits expected = convertRows(two, exact);
  exact.adjust.levelsAuto = true;
  exact.adjust.gammaHundredths = 300;
  exact.adjust.sharpenPercent = 200;
  EXPECT_EQ(convertRows(two, exact).rows, expected.rows);
}

}  // namespace
