// --dither auto and the two-colour rule: drawn areas clean, photographs
// dithered, and a two-colour picture exact only where it is a drawing at
// its own size.
#include <cstdlib>
#include <string>

#include "picture_fixture.h"
#include "rows.h"

namespace {

// A grey picture: grain around a level, a stand-in for a photograph.
void fillGrain(Picture* picture, int x0, int y0, int x1, int y1, int level, unsigned seed) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      seed = seed * 1103515245u + 12345u;
      picture->pixel(x, y)[0] = (uint16_t)(level - 40 + (int)((seed >> 16) % 81));
    }
}

// Text-like ink: anti-aliased vertical strokes 2 px apart every 5 columns,
// rows y0..y1, between the colours back and ink.
void fillStrokes(Picture* picture, int x0, int y0, int x1, int y1, uint16_t back, uint16_t ink) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const int phase = (x - x0) % 5;
      picture->pixel(x, y)[0] = phase == 1 || phase == 2 ? ink : phase == 3 ? (uint16_t)((back + ink) / 2) : back;
    }
}

double whiteShare(const Bits& bits, int x0, int y0, int x1, int y1) {
  double white = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) white += bits.at(x, y);
  return white / ((double)(x1 - x0) * (y1 - y0));
}

TEST(Auto, APhotographIsFloydSteinbergExactly) {
  Picture picture = makePicture(200, 120, 1, 255, {0});
  fillGrain(&picture, 0, 0, 200, 120, 120, 7);
  for (const PicToneOptions& base : {toneOptions(PIC_DITHER_FLOYD), [] {
                                       PicToneOptions o = toneOptions(PIC_DITHER_FLOYD);
                                       o.outWidth = 150;
                                       return o;
                                     }()}) {
    PicToneOptions automatic = base;
    automatic.dither = PIC_DITHER_AUTO;
    EXPECT_EQ(convert(picture, automatic).rows, convert(picture, base).rows) << "box " << base.outWidth;
  }
}

// A panel of mid grey with dark strokes on it, a photograph beside it and a
// blue-like dark panel with light strokes: the panels come out flat and
// the ink clean, the photograph keeps its tone.
TEST(Auto, FlatAreasFlatInkCleanPhotographDithered) {
  Picture picture = makePicture(192, 96, 1, 255, {150});
  fillStrokes(&picture, 8, 20, 88, 34, 150, 10);
  for (int y = 48; y < 96; y++)
    for (int x = 0; x < 96; x++) picture.pixel(x, y)[0] = 70;
  fillStrokes(&picture, 8, 60, 88, 74, 70, 245);
  fillGrain(&picture, 112, 0, 192, 96, 128, 3);
  const Bits bits = convert(picture, toneOptions(PIC_DITHER_AUTO));
  // The grey panel, above and below its ink, all white: dark ink on it.
  EXPECT_EQ(whiteShare(bits, 0, 0, 96, 18), 1.0);
  EXPECT_EQ(whiteShare(bits, 0, 36, 96, 46), 1.0);
  // The dark panel all black around its light ink.
  EXPECT_EQ(whiteShare(bits, 0, 50, 96, 58), 0.0);
  EXPECT_EQ(whiteShare(bits, 0, 76, 96, 96), 0.0);
  // Each stroke cut solid, the gap between strokes solid too.
  for (int y = 22; y < 32; y++) {
    for (int x = 8; x + 4 < 88; x += 5) {
      EXPECT_EQ(bits.at(x, y), 1) << x << "," << y;
      EXPECT_EQ(bits.at(x + 1, y), 0) << x + 1 << "," << y;
      EXPECT_EQ(bits.at(x + 2, y), 0) << x + 2 << "," << y;
      EXPECT_EQ(bits.at(x + 4, y), 1) << x + 4 << "," << y;
      EXPECT_EQ(bits.at(x, y + 40), 0) << x << "," << y + 40;
      EXPECT_EQ(bits.at(x + 1, y + 40), 1) << x + 1 << "," << y + 40;
      EXPECT_EQ(bits.at(x + 2, y + 40), 1) << x + 2 << "," << y + 40;
    }
  }
  // The photograph: its mean's linear tone (128 is 0.216), not cut to one colour.
  EXPECT_NEAR(whiteShare(bits, 120, 8, 184, 88), 0.22, 0.04);
}

// A noise-free sky that drifts a step here and there, with sharp dark
// detail against it in one band: the detail's tiles must not teach the
// sky's level to the rest of the sky, which keeps its tone (182 is 0.47).
TEST(Auto, ASmoothSkyKeepsItsToneBesideSharpDetail) {
  Picture picture = makePicture(192, 96, 1, 255, {182});
  for (int y = 0; y < 96; y++)
    for (int x = 0; x < 192; x++)
      if ((x * 7 + y * 3) % 5 == 0) picture.pixel(x, y)[0] = (uint16_t)(182 + ((x + y) & 1 ? 1 : -1));
  for (int t = 0; t < 4; t++)
    for (int y = 16; y < 32; y++) {
      const int x = 16 + 48 * t + (y - 16) / 2;
      picture.pixel(x, y)[0] = 90;
      picture.pixel(x + 1, y)[0] = 140;
    }
  const Bits bits = convert(picture, toneOptions(PIC_DITHER_AUTO));
  EXPECT_NEAR(whiteShare(bits, 0, 0, 192, 16), 0.47, 0.04);
  EXPECT_NEAR(whiteShare(bits, 0, 32, 192, 96), 0.47, 0.04);
}

// Two-colour pictures: a drawing at its own size exact, its greys once
// resampled a tone, and two light, two dark or two close colours a tone.
TEST(TwoColours, ExactOnlyForADrawingAtItsOwnSize) {
  struct Case {
    const char* name;
    uint16_t back, ink;
    int pattern;  // 0 lines every 4th row, 1 checkerboard, 2 box outline, 3 halves
    int32_t outWidth;
    bool exact;
    double low, high;  // the white share of the whole output
  };
  const Case cases[] = {
      {"lines every 4th row at its size", 255, 0, 0, 0, true, 0.75, 0.75},
      {"lines every 4th row halved", 255, 0, 0, 48, false, 0.70, 0.80},
      {"lines every 4th row shrunk to 0.7", 255, 0, 0, 67, false, 0.70, 0.80},
      {"a checkerboard shrunk to 0.7", 255, 0, 1, 67, false, 0.40, 0.60},
      {"a box outline shrunk to a third", 255, 0, 2, 32, false, 0.80, 0.97},
      {"127 beside 128", 128, 127, 3, 0, false, 0.15, 0.30},
      {"a 200 panel on white", 255, 200, 3, 0, false, 0.70, 0.85},
      {"two dark greys", 90, 10, 3, 0, false, 0.0, 0.06},
      {"navy on cream at its size", 240, 40, 2, 0, true, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture = makePicture(96, 96, 1, 255, {c.back});
    for (int y = 0; y < 96; y++)
      for (int x = 0; x < 96; x++) {
        const bool ink = c.pattern == 0   ? y % 4 == 0
                         : c.pattern == 1 ? (x + y) % 2 == 0
                         : c.pattern == 2 ? x == 10 || x == 85 || y == 10 || y == 85
                                          : x < 48;
        if (ink) picture.pixel(x, y)[0] = c.ink;
      }
    for (PicDither dither : {PIC_DITHER_AUTO, PIC_DITHER_FLOYD}) {
      PicToneOptions options = toneOptions(dither);
      options.outWidth = c.outWidth;
      bool exact = false;
      const Bits bits = convertRows(picture, options, &exact);
      EXPECT_EQ(exact, c.exact);
      if (c.exact) {
        for (int y = 0; y < 96; y++)
          for (int x = 0; x < 96; x++) ASSERT_EQ(bits.at(x, y), picture.pixel(x, y)[0] == c.ink ? 0 : 1);
        continue;
      }
      const double share = bits.whiteShare();
      EXPECT_GE(share, c.low) << (dither == PIC_DITHER_AUTO ? "auto" : "floyd");
      EXPECT_LE(share, c.high) << (dither == PIC_DITHER_AUTO ? "auto" : "floyd");
      if (c.pattern == 2) {
        // The outline survives on each side: a black pixel in the rows and
        // columns it shrank into.
        const int32_t at = 10 * bits.width / 96, far = 85 * bits.width / 96;
        int blackTop = 0, blackLeft = 0;
        for (int k = at + 2; k < far - 2; k++) {
          blackTop += !bits.at(k, at) || !bits.at(k, at + 1);
          blackLeft += !bits.at(at, k) || !bits.at(at + 1, k);
        }
        EXPECT_GT(blackTop, (far - at) / 6);
        EXPECT_GT(blackLeft, (far - at) / 6);
      }
    }
  }
}

}  // namespace
