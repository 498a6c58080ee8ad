// The tone converter and the two-level scanner, through their public API.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "choices.h"
#include "picture_fixture.h"

namespace {

const char* ditherName(PicDither dither) { return picChoiceName(kPicDithers, dither); }

// The dithers of the table, in its order.
std::vector<PicDither> everyDither() {
  std::vector<PicDither> dithers;
  for (size_t i = 0; i < kPicDithers.count; ++i) dithers.push_back((PicDither)kPicDithers.rows[i].value);
  return dithers;
}

// A name table is what the command line reads: each name once, each value
// one that the converter takes, and a row for every dither the converter
// knows (the one past the table refused).
TEST(Choices, EachNameOnceAndEachValueTakenByTheConverter) {
  struct Table {
    const char* what;
    PicChoices choices;
    void (*store)(PicToneOptions*, int);
  } tables[] = {
      {"dither", kPicDithers, [](PicToneOptions* o, int v) { o->dither = (PicDither)v; }},
      {"fit", kPicFits, [](PicToneOptions* o, int v) { o->fit = (PicFit)v; }},
      {"background", kPicBackgrounds, [](PicToneOptions* o, int v) { o->blackBackground = v != 0; }},
      {"levels", kPicLevels, [](PicToneOptions* o, int v) { o->adjust.levelsAuto = v != 0; }},
  };
  for (const Table& table : tables) {
    ASSERT_GE(table.choices.count, 2u) << table.what;
    for (size_t i = 0; i < table.choices.count; ++i) {
      const PicChoice& row = table.choices.rows[i];
      SCOPED_TRACE(testing::Message() << table.what << " " << row.name);
      ASSERT_TRUE(row.name != nullptr && *row.name != 0);
      EXPECT_STREQ(picChoiceName(table.choices, row.value), row.name) << "a value named twice";
      for (size_t j = 0; j < i; ++j) EXPECT_STRNE(table.choices.rows[j].name, row.name);
      PicSourceFormat format{16, 8, 1, 255};
      PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
      options.outWidth = 12;
      options.outHeight = 12;
      table.store(&options, row.value);
      Picture picture = makePicture(16, 8, 1, 255, {90});
      const char* error = NULL;
      PicTone* tone = picToneCreate(&format, &options, readPicture, &picture, &error);
      EXPECT_NE(tone, nullptr) << (error ? error : "");
      picToneDestroy(tone);
    }
  }
  EXPECT_EQ(picChoiceName(kPicDithers, (int)kPicDithers.count), nullptr);
  EXPECT_EQ(picChoiceName(kPicFits, -1), nullptr);
}

TEST(LinearFromSrgb, FollowsTheCurveWithinRounding) {
  for (uint32_t maxval : {1u, 2u, 3u, 100u, 255u, 1000u, 4095u, 65535u}) {
    uint32_t step = maxval > 4096 ? 7 : 1;
    uint16_t previous = 0;
    for (uint32_t value = 0; value <= maxval; value += step) {
      double expected = srgbToLinear((double)value / maxval) * 65535;
      uint16_t level = picLinearFromSrgb(value, maxval);
      ASSERT_NEAR(level, expected, 0.5001) << value << "/" << maxval;
      ASSERT_GE(level, previous) << value << "/" << maxval;
      previous = level;
    }
    EXPECT_EQ(picLinearFromSrgb(0, maxval), 0);
    EXPECT_EQ(picLinearFromSrgb(maxval, maxval), 65535);
  }
}

// A flat grey must come out with the white share of its linear luminance.
// Atkinson keeps only 3/4 of each error, so below 1/8 linear the dots never
// start and above 7/8 they never stop, and near those ends the share bends
// towards them: it is held to its tone only in the middle.
TEST(Tone, FlatGreyWhiteShareMatchesLinearLuminance) {
  struct Case {
    PicDither dither;
    double tolerance;
    double trueFrom, trueTo;      // where the share must follow the tone
    double clipBelow, clipAbove;  // all black below, all white above
  } cases[] = {
      {PIC_DITHER_FLOYD, 0.01, 0, 1, 0, 1},
      {PIC_DITHER_BAYER, 1.0 / 64, 0, 1, 0, 1},
      {PIC_DITHER_ATKINSON, 0.06, 0.3, 0.7, 0.125, 0.875},
  };
  for (const Case& c : cases) {
    for (uint16_t grey : {3, 10, 40, 80, 95, 128, 150, 188, 215, 235, 245, 250, 254}) {
      double linear = srgbToLinear(grey / 255.0);
      Bits bits = convert(makePicture(128, 128, 1, 255, {grey}), toneOptions(c.dither));
      double share = bits.whiteShare();
      SCOPED_TRACE(std::string(ditherName(c.dither)) + " grey " + std::to_string(grey));
      if (linear < c.clipBelow - 0.01) {
        EXPECT_EQ(share, 0);
      } else if (linear > c.clipAbove + 0.01) {
        EXPECT_EQ(share, 1);
      } else if (linear >= c.trueFrom && linear <= c.trueTo) {
        EXPECT_NEAR(share, linear, c.tolerance);
      }
    }
  }
}

// Row 0 runs left to right. With a black row above (no error coming down),
// a grey row in an odd position must be the mirror image of the same grey
// as a first row if the diffusion turns back there, and the same if not.
TEST(Tone, FloydTurnsEveryOtherRowAtkinsonDoesNot) {
  const int32_t width = 45;
  struct Case {
    PicDither dither;
    uint16_t grey;  // one that shows dots in a single row
    bool mirrored;
  } cases[] = {{PIC_DITHER_FLOYD, 150, true}, {PIC_DITHER_ATKINSON, 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ditherName(c.dither));
    const uint16_t grey = c.grey;
    Bits alone = convert(makePicture(width, 1, 1, 255, {grey}), toneOptions(c.dither));
    std::vector<int> forward, reversed;
    for (int32_t x = 0; x < width; x++) forward.push_back(alone.at(x, 0));
    reversed.assign(forward.rbegin(), forward.rend());
    ASSERT_NE(forward, reversed) << "the grey's row is its own mirror image: it shows no direction";
    for (int blackRows = 1; blackRows <= 3; blackRows++) {
      Picture picture = makePicture(width, blackRows + 1, 1, 255, {0});
      std::fill(picture.pixel(0, blackRows), picture.pixel(0, blackRows) + width, grey);
      Bits bits = convert(picture, toneOptions(c.dither));
      std::vector<int> row;
      for (int32_t x = 0; x < width; x++) row.push_back(bits.at(x, blackRows));
      bool backwards = c.mirrored && blackRows % 2 == 1;
      EXPECT_EQ(row, backwards ? reversed : forward) << "after " << blackRows << " black rows";
    }
  }
}

// Straight alpha over white or black, mixed in linear light: half-covered
// black over white is 50% linear (73% as sRGB), not 50% sRGB.
TEST(Tone, AlphaCompositesInLinearLight) {
  struct Case {
    int channels;
    std::vector<uint16_t> pixel;
    bool blackBackground;
    double linear;  // after compositing
  } cases[] = {
      {2, {0, 0}, false, 1.0},
      {2, {0, 0}, true, 0.0},
      {2, {255, 0}, true, 0.0},
      {2, {0, 255}, false, 0.0},
      {2, {0, 128}, false, 127 / 255.0},
      {2, {255, 128}, true, 128 / 255.0},
      {4, {0, 0, 0, 64}, false, 191 / 255.0},
      {4, {255, 255, 255, 192}, true, 192 / 255.0},
      {4, {128, 128, 128, 0}, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, alpha " << c.pixel.back()
                                    << (c.blackBackground ? " over black" : " over white"));
    PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
    options.blackBackground = c.blackBackground;
    EXPECT_NEAR(convert(makePicture(64, 64, c.channels, 255, c.pixel), options).whiteShare(), c.linear, 0.03);
    // The plain cut just either side of the composited colour's sRGB value.
    double encoded = c.linear <= 0.0031308 ? c.linear * 12.92 : 1.055 * std::pow(c.linear, 1 / 2.4) - 0.055;
    for (int offset : {-2, 2}) {
      int threshold = (int)std::lround(encoded * 100) + offset;
      if (threshold < 0 || threshold > 100) continue;
      options.dither = PIC_DITHER_NONE;
      options.thresholdPercent = threshold;
      EXPECT_EQ(convert(makePicture(8, 2, c.channels, 255, c.pixel), options).whiteShare(), offset < 0 ? 1 : 0)
          << "threshold " << threshold;
    }
  }
}

// The plain cut is on the sRGB value of the luminance: at or above the
// threshold is white.
TEST(Tone, PlainCutIsOnTheSrgbValue) {
  struct Case {
    uint32_t maxval;
    std::vector<uint16_t> pixel;
    int threshold;
    int white;
  } cases[] = {
      {100, {50}, 50, 1},
      {100, {49}, 50, 0},
      {100, {50}, 40, 1},
      {100, {50}, 60, 0},
      {2, {1}, 50, 1},
      {255, {127}, 50, 0},
      {255, {128}, 50, 1},
      {255, {0}, 0, 1},
      {255, {254}, 100, 0},
      {255, {255}, 100, 1},
      {65535, {32768}, 50, 1},
      {65535, {32000}, 50, 0},
      // Rec. 709 luminance of pure red is 0.2126 linear, 0.4985 as sRGB;
      // green 0.7152, 0.8601; blue 0.0722, 0.2980.
      {255, {255, 0, 0}, 49, 1},
      {255, {255, 0, 0}, 50, 0},
      {255, {0, 255, 0}, 85, 1},
      {255, {0, 255, 0}, 87, 0},
      {255, {0, 0, 255}, 29, 1},
      {255, {0, 0, 255}, 30, 0},
  };
  for (const Case& c : cases) {
    Picture picture = makePicture(11, 3, (int)c.pixel.size(), c.maxval, c.pixel);
    double share = convert(picture, toneOptions(PIC_DITHER_NONE, c.threshold)).whiteShare();
    EXPECT_EQ(share, c.white) << c.pixel[0] << "/" << c.maxval << " of " << c.pixel.size() << " channels at threshold "
                              << c.threshold;
  }
}

TEST(Tone, GreenOutweighsRedOutweighsBlue) {
  struct Case {
    std::vector<uint16_t> pixel;
    double luminance;
  } cases[] = {{{255, 0, 0}, 0.2126}, {{0, 255, 0}, 0.7152}, {{0, 0, 255}, 0.0722}, {{255, 255, 0}, 0.9278}};
  for (PicDither dither : {PIC_DITHER_FLOYD, PIC_DITHER_BAYER})
    for (const Case& c : cases)
      EXPECT_NEAR(convert(makePicture(64, 64, 3, 255, c.pixel), toneOptions(dither)).whiteShare(), c.luminance, 0.02)
          << ditherName(dither) << " " << c.pixel[0] << "," << c.pixel[1] << "," << c.pixel[2];
}

// The same sRGB fraction is the same picture at any sample depth.
TEST(Tone, SampleDepthDoesNotChangeTheResult) {
  const int32_t width = 37, height = 23;
  Picture eight = makePicture(width, height, 1, 255, {0});
  Picture sixteen = makePicture(width, height, 1, 65535, {0});
  Picture odd = makePicture(width, height, 1, 510, {0});
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      uint16_t value = (uint16_t)((x * 7 + y * 11) % 256);
      *eight.pixel(x, y) = value;
      *sixteen.pixel(x, y) = (uint16_t)(value * 257);
      *odd.pixel(x, y) = (uint16_t)(value * 2);
    }
  for (PicDither dither : everyDither()) {
    Bits expected = convert(eight, toneOptions(dither));
    EXPECT_GT(expected.whiteShare(), 0.05) << ditherName(dither);
    EXPECT_EQ(convert(sixteen, toneOptions(dither)).rows, expected.rows) << ditherName(dither);
    EXPECT_EQ(convert(odd, toneOptions(dither)).rows, expected.rows) << ditherName(dither);
  }
  // Samples above maxval count as maxval.
  Bits over = convert(makePicture(9, 2, 1, 1000, {4000}), toneOptions(PIC_DITHER_FLOYD));
  EXPECT_EQ(over.whiteShare(), 1);
}

TEST(Tone, InvertSwapsEveryPixelAndKeepsPaddingClear) {
  Picture picture = makePicture(21, 9, 1, 255, {0});
  for (int32_t y = 0; y < 9; y++)
    for (int32_t x = 0; x < 21; x++) *picture.pixel(x, y) = (uint16_t)(x * 12);
  for (PicDither dither : everyDither()) {
    PicToneOptions options = toneOptions(dither);
    Bits plain = convert(picture, options);
    options.invert = true;
    Bits inverted = convert(picture, options);
    EXPECT_TRUE(plain.paddingClear() && inverted.paddingClear()) << ditherName(dither);
    for (int32_t y = 0; y < 9; y++)
      for (int32_t x = 0; x < 21; x++)
        ASSERT_EQ(inverted.at(x, y), 1 - plain.at(x, y)) << ditherName(dither) << " " << x << "," << y;
  }
}

// The threshold is the plain cut's alone: a dither keeps the tone whatever
// it says.
TEST(Tone, DithersIgnoreTheThreshold) {
  Picture picture = makePicture(33, 17, 1, 255, {0});
  for (int32_t y = 0; y < 17; y++)
    for (int32_t x = 0; x < 33; x++) *picture.pixel(x, y) = (uint16_t)((x * 8 + y * 3) % 256);
  for (PicDither dither : {PIC_DITHER_FLOYD, PIC_DITHER_ATKINSON, PIC_DITHER_BAYER}) {
    Bits middle = convert(picture, toneOptions(dither, 50));
    for (int threshold : {0, 20, 80, 100})
      EXPECT_EQ(convert(picture, toneOptions(dither, threshold)).rows, middle.rows)
          << ditherName(dither) << " at threshold " << threshold;
  }
  // The plain cut, on the same picture, does move.
  EXPECT_GT(convert(picture, toneOptions(PIC_DITHER_NONE, 20)).whiteShare(),
            convert(picture, toneOptions(PIC_DITHER_NONE, 80)).whiteShare() + 0.3);
}

// Two colours in a pattern, the darker a given colour, at odd widths.
struct TwoColours {
  int channels;
  std::vector<uint16_t> darker, lighter;
};

Picture twoColourPicture(int32_t width, int32_t height, const TwoColours& colours, uint32_t maxval) {
  Picture picture = makePicture(width, height, colours.channels, maxval, colours.lighter);
  srand(7);
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++)
      if (rand() % 3 == 0) std::copy(colours.darker.begin(), colours.darker.end(), picture.pixel(x, y));
  return picture;
}

bool scanPicture(Picture& picture, bool blackBackground, PicTwoLevel* twoLevel, int* rowsScanned) {
  const char* error = "";
  PicScan* scan = picScanCreate(&picture.format, blackBackground, &error);
  EXPECT_TRUE(scan) << error;
  if (!scan) return false;
  *rowsScanned = 0;
  for (int32_t y = 0; y < picture.format.height; y++) {
    ++*rowsScanned;
    if (!picScanRow(scan, picture.pixel(0, y))) break;
  }
  bool two = picScanResult(scan, twoLevel);
  picScanDestroy(scan);
  return two;
}

TEST(TwoLevel, TwoColoursConvertExactlyWhateverTheDither) {
  TwoColours cases[] = {
      {1, {90}, {200}},
      {1, {250}, {251}},                  // nearly equal: still told apart
      {3, {40, 40, 255}, {200, 30, 30}},  // blue is the darker by luminance
      {4, {0, 0, 0, 255}, {0, 0, 0, 0}},  // black ink on a transparent sheet
      {2, {255, 0}, {255, 255}},          // over black: the transparent one is darker
      {3, {0, 0, 0}, {0, 200, 0}},
  };
  for (const TwoColours& colours : cases) {
    bool blackBackground = colours.channels == 2;
    for (uint32_t maxval : {255u, 65535u}) {
      TwoColours scaled = colours;
      if (maxval == 65535)
        for (auto* pixel : {&scaled.darker, &scaled.lighter})
          for (uint16_t& sample : *pixel) sample = (uint16_t)(sample * 257);
      for (int32_t width : {1, 13, 16, 29}) {
        Picture picture = twoColourPicture(width, 7, scaled, maxval);
        SCOPED_TRACE(testing::Message() << colours.channels << " channels, darker " << colours.darker[0] << ", maxval "
                                        << maxval << ", width " << width);
        PicTwoLevel twoLevel;
        int rows;
        ASSERT_TRUE(scanPicture(picture, blackBackground, &twoLevel, &rows));
        ASSERT_EQ(twoLevel.colours, width == 1 ? twoLevel.colours : 2);
        for (PicDither dither : everyDither())
          for (int threshold : {0, 50, 100})
            for (bool invert : {false, true}) {
              PicToneOptions options = toneOptions(dither, threshold);
              options.blackBackground = blackBackground;
              options.twoLevel = &twoLevel;
              options.invert = invert;
              Bits bits = convert(picture, options);
              ASSERT_TRUE(bits.paddingClear());
              if (twoLevel.colours == 1) continue;  // a one-colour run goes by the threshold (tested below)
              for (int32_t y = 0; y < 7; y++)
                for (int32_t x = 0; x < width; x++) {
                  bool dark = std::equal(scaled.darker.begin(), scaled.darker.end(), picture.pixel(x, y));
                  ASSERT_EQ(bits.at(x, y), dark == invert ? 1 : 0)
                      << ditherName(dither) << " threshold " << threshold << (invert ? " inverted" : "") << " at " << x
                      << "," << y;
                }
            }
      }
    }
  }
}

TEST(TwoLevel, OneColourGoesByTheThreshold) {
  struct Case {
    uint16_t grey;
    int threshold;
    int white;
  } cases[] = {{128, 50, 1}, {127, 50, 0}, {200, 80, 0}, {200, 75, 1}, {0, 0, 1}, {255, 100, 1}};
  for (const Case& c : cases) {
    Picture picture = makePicture(10, 4, 1, 255, {c.grey});
    PicTwoLevel twoLevel;
    int rows;
    ASSERT_TRUE(scanPicture(picture, false, &twoLevel, &rows));
    ASSERT_EQ(twoLevel.colours, 1);
    PicToneOptions options = toneOptions(PIC_DITHER_FLOYD, c.threshold);
    options.twoLevel = &twoLevel;
    EXPECT_EQ(convert(picture, options).whiteShare(), c.white) << c.grey << " at threshold " << c.threshold;
  }
}

TEST(TwoLevel, ScanStopsAtTheThirdColour) {
  struct Case {
    int channels;
    std::vector<uint16_t> a, b, c;
    bool blackBackground;
    int third;  // the row the third colour is in; -1 for none
  } cases[] = {
      {1, {10}, {20}, {30}, false, 5},
      {3, {10, 10, 10}, {10, 10, 11}, {11, 10, 10}, false, 2},
      // Transparent pixels are the background: transparent red and
      // transparent blue over white are one colour with white.
      {4, {255, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 255}, false, -1},
      {4, {255, 0, 0, 255}, {0, 0, 255, 0}, {255, 0, 0, 128}, false, 3},
      {2, {0, 255}, {255, 128}, {100, 255}, false, 0},
  };
  for (const Case& c : cases) {
    Picture picture = makePicture(6, 8, c.channels, 255, c.a);
    std::copy(c.b.begin(), c.b.end(), picture.pixel(4, 0));
    std::copy(c.c.begin(), c.c.end(), picture.pixel(2, c.third >= 0 ? c.third : 3));
    PicTwoLevel twoLevel;
    int rows;
    bool two = scanPicture(picture, c.blackBackground, &twoLevel, &rows);
    EXPECT_EQ(two, c.third < 0) << c.channels << " channels";
    EXPECT_EQ(rows, c.third < 0 ? 8 : c.third + 1) << c.channels << " channels";
  }
}

TEST(TwoLevel, ScanResultNeedsEveryRow) {
  Picture picture = makePicture(5, 4, 1, 255, {0});
  const char* error = "";
  PicScan* scan = picScanCreate(&picture.format, false, &error);
  ASSERT_TRUE(scan) << error;
  PicTwoLevel twoLevel;
  for (int32_t y = 0; y < 3; y++) ASSERT_TRUE(picScanRow(scan, picture.pixel(0, y)));
  EXPECT_FALSE(picScanResult(scan, &twoLevel));
  ASSERT_TRUE(picScanRow(scan, picture.pixel(0, 3)));
  EXPECT_TRUE(picScanResult(scan, &twoLevel));
  picScanDestroy(scan);
}

// Fit geometry through the whole converter with a plain cut: black content
// on the white (or black) background.
TEST(Tone, FitPlacesThePicture) {
  struct Case {
    int32_t sourceWidth, sourceHeight, outWidth, outHeight;
    PicFit fit;
    bool blackBackground;
    std::vector<std::string> expected;  // '#' black, '.' white
  } cases[] = {
      {8,
       4,
       8,
       8,
       PIC_FIT_CONTAIN,
       false,
       {"........", "........", "##....##", "##....##", "##....##", "##....##", "........", "........"}},
      {4,
       8,
       8,
       8,
       PIC_FIT_CONTAIN,
       false,
       {"..#..#..", "..#..#..", "..#..#..", "..#..#..", "..#..#..", "..#..#..", "..#..#..", "..#..#.."}},
      {8, 4, 8, 6, PIC_FIT_CONTAIN, true, {"########", "##....##", "##....##", "##....##", "##....##", "########"}},
      {8, 4, 4, 4, PIC_FIT_COVER, false, {"....", "....", "....", "...."}},
      {8, 4, 4, 4, PIC_FIT_FILL, false, {"#..#", "#..#", "#..#", "#..#"}},
      // Enlarged: the blends next to the black are a quarter white in linear
      // light, above the cut's 21%.
      {8,
       4,
       16,
       4,
       PIC_FIT_FILL,
       false,
       {"###..........###", "###..........###", "###..........###", "###..........###"}},
      {8, 4, 4, 0, PIC_FIT_CONTAIN, false, {"#..#", "#..#"}},
      {8, 4, 0, 8, PIC_FIT_COVER, false, std::vector<std::string>(8, "###..........###")},
  };
  for (const Case& c : cases) {
    // Black columns at the left and right quarters, white between: the
    // crop of a cover shows only the white middle.
    Picture picture = makePicture(c.sourceWidth, c.sourceHeight, 1, 255, {255});
    for (int32_t y = 0; y < c.sourceHeight; y++)
      for (int32_t x = 0; x < c.sourceWidth; x++)
        if (x < c.sourceWidth / 4 || x >= c.sourceWidth - c.sourceWidth / 4) *picture.pixel(x, y) = 0;
    PicToneOptions options = toneOptions(PIC_DITHER_NONE);
    options.outWidth = c.outWidth;
    options.outHeight = c.outHeight;
    options.fit = c.fit;
    options.blackBackground = c.blackBackground;
    Bits bits = convert(picture, options);
    std::vector<std::string> drawn;
    for (int32_t y = 0; y < bits.height; y++) {
      drawn.emplace_back();
      for (int32_t x = 0; x < bits.width; x++) drawn.back() += bits.at(x, y) ? '.' : '#';
    }
    EXPECT_EQ(drawn, c.expected) << c.sourceWidth << "x" << c.sourceHeight << " to " << c.outWidth << "x" << c.outHeight
                                 << " fit " << c.fit;
  }
}

// Shrinking averages in linear light before the 1-bit step: a fine
// black and white checkerboard halved is 50% linear grey, not 50% sRGB.
TEST(Tone, ShrinkingAveragesInLinearLight) {
  Picture picture = makePicture(256, 256, 1, 255, {0});
  for (int32_t y = 0; y < 256; y++)
    for (int32_t x = 0; x < 256; x++) *picture.pixel(x, y) = (x + y) % 2 ? 255 : 0;
  PicToneOptions options = toneOptions(PIC_DITHER_NONE, 72);
  options.outWidth = 64;
  options.outHeight = 64;
  EXPECT_EQ(convert(picture, options).whiteShare(), 1);
  options.thresholdPercent = 75;
  EXPECT_EQ(convert(picture, options).whiteShare(), 0);
  options.dither = PIC_DITHER_FLOYD;
  EXPECT_NEAR(convert(picture, options).whiteShare(), 0.5, 0.03);
}

// Resized, a two-level picture is mapped exactly first and the resampled
// coverage cut at half: blocks of one colour shrunk to a pixel each stay
// exactly that colour.
TEST(TwoLevel, SizeAndInvertStillApply) {
  const int32_t width = 9, height = 5, block = 3;
  Picture pattern = twoColourPicture(width, height, TwoColours{1, {70}, {120}}, 255);
  Picture picture = makePicture(width * block, height * block, 1, 255, {0});
  for (int32_t y = 0; y < height * block; y++)
    for (int32_t x = 0; x < width * block; x++) *picture.pixel(x, y) = *pattern.pixel(x / block, y / block);
  PicTwoLevel twoLevel;
  int rows;
  ASSERT_TRUE(scanPicture(picture, false, &twoLevel, &rows));
  PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
  options.twoLevel = &twoLevel;
  options.outWidth = width;
  options.outHeight = height;
  for (bool invert : {false, true}) {
    options.invert = invert;
    Bits bits = convert(picture, options);
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = 0; x < width; x++) {
        bool dark = *pattern.pixel(x, y) == 70;
        ASSERT_EQ(bits.at(x, y), dark == invert ? 1 : 0) << x << "," << y << (invert ? " inverted" : "");
      }
  }
}

TEST(Tone, RefusesBadFormatsAndOptions) {
  PicTwoLevel three{3, false, {0, 0, 0}, {1, 0, 0}};
  PicTwoLevel overBlack{2, true, {0, 0, 0}, {1, 0, 0}};
  struct Case {
    const char* what;
    void (*spoil)(PicSourceFormat*, PicToneOptions*);
  } cases[] = {
      {"zero width", [](PicSourceFormat* f, PicToneOptions*) { f->width = 0; }},
      {"negative height", [](PicSourceFormat* f, PicToneOptions*) { f->height = -3; }},
      {"huge width", [](PicSourceFormat* f, PicToneOptions*) { f->width = PIC_MAX_SIDE + 1; }},
      {"largest int width", [](PicSourceFormat* f, PicToneOptions*) { f->width = 0x7FFFFFFF; }},
      {"no channels", [](PicSourceFormat* f, PicToneOptions*) { f->channels = 0; }},
      {"five channels", [](PicSourceFormat* f, PicToneOptions*) { f->channels = 5; }},
      {"maxval 0", [](PicSourceFormat* f, PicToneOptions*) { f->maxval = 0; }},
      {"maxval 65536", [](PicSourceFormat* f, PicToneOptions*) { f->maxval = 65536; }},
      {"threshold -1", [](PicSourceFormat*, PicToneOptions* o) { o->thresholdPercent = -1; }},
      {"threshold 101", [](PicSourceFormat*, PicToneOptions* o) { o->thresholdPercent = 101; }},
      {"negative out width", [](PicSourceFormat*, PicToneOptions* o) { o->outWidth = -1; }},
      {"huge out height", [](PicSourceFormat*, PicToneOptions* o) { o->outHeight = PIC_MAX_SIDE + 1; }},
      {"a dither past the table",
       [](PicSourceFormat*, PicToneOptions* o) { o->dither = (PicDither)kPicDithers.count; }},
      {"unknown fit", [](PicSourceFormat*, PicToneOptions* o) { o->fit = (PicFit)-1; }},
      {"a fit past the table", [](PicSourceFormat*, PicToneOptions* o) { o->fit = (PicFit)kPicFits.count; }},
      // 1 x 2^20 to 2 wide at its aspect would be 2^21 tall.
      {"derived side too tall",
       [](PicSourceFormat* f, PicToneOptions* o) {
         f->width = 1;
         f->height = PIC_MAX_SIDE;
         o->outWidth = 2;
       }},
  };
  for (const Case& c : cases) {
    PicSourceFormat format{16, 8, 1, 255};
    PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
    c.spoil(&format, &options);
    const char* error = NULL;
    Picture picture = makePicture(1, 1, 1, 255, {0});
    EXPECT_EQ(picToneCreate(&format, &options, readPicture, &picture, &error), nullptr) << c.what;
    EXPECT_TRUE(error && *error) << c.what;
    int32_t width, height;
    error = NULL;
    EXPECT_FALSE(picToneOutputSize(&format, &options, &width, &height, &error)) << c.what;
    EXPECT_TRUE(error && *error) << c.what;
  }
  PicSourceFormat format{16, 8, 1, 255};
  PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
  const char* error = NULL;
  EXPECT_EQ(picToneCreate(&format, &options, NULL, NULL, &error), nullptr);
  EXPECT_TRUE(error && *error);
  for (const PicTwoLevel* bad : {&three, &overBlack}) {
    options.twoLevel = bad;
    error = NULL;
    Picture picture = makePicture(16, 8, 1, 255, {0});
    EXPECT_EQ(picToneCreate(&format, &options, readPicture, &picture, &error), nullptr);
    EXPECT_TRUE(error && *error);
  }
  format.channels = 9;
  error = NULL;
  EXPECT_EQ(picScanCreate(&format, false, &error), nullptr);
  EXPECT_TRUE(error && *error);
}

// The converter pulls a source row only when an output row needs it, and a
// failed read fails that row and every one after.
TEST(Tone, PullsRowsOnDemandAndStopsOnAFailedRead) {
  Picture picture = makePicture(10, 6, 1, 255, {100});
  picture.failAtRow = 4;
  PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
  const char* error = "";
  PicTone* tone = picToneCreate(&picture.format, &options, readPicture, &picture, &error);
  ASSERT_TRUE(tone) << error;
  EXPECT_EQ(picture.rowsRead, 0);
  uint8_t row[2];
  for (int y = 0; y < 4; y++) {
    ASSERT_TRUE(picToneRow(tone, row));
    EXPECT_EQ(picture.rowsRead, y + 1);
  }
  EXPECT_FALSE(picToneRow(tone, row));
  EXPECT_EQ(picture.refusals, 1);
  picture.failAtRow = -1;
  EXPECT_FALSE(picToneRow(tone, row)) << "a failed conversion went on";
  EXPECT_EQ(picture.rowsRead, 4) << "a failed conversion read on";
  picToneDestroy(tone);
  // Halved, each output row takes two source rows; a failure midway fails it.
  picture = makePicture(10, 6, 1, 255, {100});
  picture.failAtRow = 3;
  options.outWidth = 5;
  options.outHeight = 3;
  tone = picToneCreate(&picture.format, &options, readPicture, &picture, &error);
  ASSERT_TRUE(tone) << error;
  EXPECT_TRUE(picToneRow(tone, row));
  EXPECT_EQ(picture.rowsRead, 2);
  EXPECT_FALSE(picToneRow(tone, row));
  EXPECT_EQ(picture.refusals, 1);
  picture.failAtRow = -1;
  EXPECT_FALSE(picToneRow(tone, row)) << "a failed conversion went on";
  EXPECT_EQ(picture.rowsRead, 3) << "a failed conversion read on";
  picToneDestroy(tone);
}

}  // namespace
