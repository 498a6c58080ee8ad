// The converter to planes of inks, through its public API: drawings in the
// inks come out exact, no pixel is inked in both of black-white-red's
// planes, a picture's colour is kept on average, and what it cannot do is
// refused.
#include <cmath>
#include <string>

#include "palette.h"
#include "picture_fixture.h"

namespace {

const PicPalette& bwr() { return *picFindPalette(PIC_PALETTE_BWR); }
const PicPalette& grey4() { return *picFindPalette(PIC_PALETTE_GREY4); }

// Both planes of a whole conversion.
struct Planes {
  Bits plane[PIC_PALETTE_PLANES];
  // The ink a pixel shows, by the planes it is inked in.
  int inked(int32_t x, int32_t y) const { return (plane[0].at(x, y) ^ 1) | (plane[1].at(x, y) ^ 1) << 1; }
};

Planes convertPlanes(Picture picture, const PicToneOptions& options, const PicPalette& palette) {
  Planes planes;
  const char* error = "";
  PicPlanes* converter = picPlanesCreate(&picture.format, &options, &palette, readPicture, &picture, &error);
  EXPECT_TRUE(converter) << error;
  if (!converter) return planes;
  int32_t width = 0, height = 0;
  EXPECT_TRUE(picToneOutputSize(&picture.format, &options, &width, &height, &error)) << error;
  std::vector<uint8_t> rows[PIC_PALETTE_PLANES];
  for (auto& row : rows) row.assign((width + 7) / 8 + 1, 0xA5);
  uint8_t* const out[PIC_PALETTE_PLANES] = {rows[0].data(), rows[1].data()};
  for (int32_t y = 0; y < height; y++) {
    EXPECT_TRUE(picPlanesRow(converter, out)) << "row " << y;
    for (int p = 0; p < PIC_PALETTE_PLANES; p++) {
      EXPECT_EQ(rows[p].back(), 0xA5) << "wrote past the row";
      planes.plane[p].rows.emplace_back(rows[p].begin(), rows[p].end() - 1);
    }
  }
  EXPECT_FALSE(picPlanesRow(converter, out)) << "a row past the last";
  EXPECT_EQ(picture.refusals, 0) << "asked for a row past the last";
  for (Bits& plane : planes.plane) {
    plane.width = width;
    plane.height = height;
    EXPECT_TRUE(plane.paddingClear());
  }
  picPlanesDestroy(converter);
  return planes;
}

// The planes a bwr ink sets: black 1, red 2, white 0.
const int kBlack = 1, kRed = 2, kWhiteInk = 0;

// A drawing in the three inks, 13 x 7 (odd, asymmetric): white, a black
// bar down the left, a red block at the right, a black dot inside it.
Picture logo(int* expected) {
  Picture picture = makePicture(13, 7, 3, 255, {255, 255, 255});
  for (int y = 0; y < 7; y++) {
    for (int x = 0; x < 13; x++) {
      int ink = kWhiteInk;
      if (x < 2) ink = kBlack;
      if (x >= 7 && y >= 1 && y <= 5) ink = kRed;
      if (x == 10 && y == 3) ink = kBlack;
      uint16_t* pixel = picture.pixel(x, y);
      pixel[0] = ink == kBlack ? 0 : 255;
      pixel[1] = pixel[2] = ink == kWhiteInk ? 255 : 0;
      expected[y * 13 + x] = ink;
    }
  }
  return picture;
}

TEST(Palette, ADrawingInTheInksComesOutExactInEveryDither) {
  for (PicDither dither : {PIC_DITHER_FLOYD, PIC_DITHER_NONE}) {
    SCOPED_TRACE(dither);
    int expected[13 * 7];
    const Planes planes = convertPlanes(logo(expected), toneOptions(dither), bwr());
    ASSERT_EQ(planes.plane[0].height, 7);
    for (int y = 0; y < 7; y++) {
      for (int x = 0; x < 13; x++) EXPECT_EQ(planes.inked(x, y), expected[y * 13 + x]) << x << "," << y;
    }
  }
}

// The inks' colours with alpha, over either background: a transparent
// pixel is the background, an opaque one its colour.
TEST(Palette, TransparencyIsTheBackground) {
  Picture picture = makePicture(3, 1, 4, 255, {0, 0, 0, 0});
  const uint16_t red[4] = {255, 0, 0, 255};
  std::memcpy(picture.pixel(1, 0), red, sizeof red);
  for (bool blackBackground : {false, true}) {
    PicToneOptions options = toneOptions(PIC_DITHER_NONE);
    options.blackBackground = blackBackground;
    const Planes planes = convertPlanes(picture, options, bwr());
    const int background = blackBackground ? kBlack : kWhiteInk;
    EXPECT_EQ(planes.inked(0, 0), background);
    EXPECT_EQ(planes.inked(1, 0), kRed);
    EXPECT_EQ(planes.inked(2, 0), background);
  }
}

// A picture of every hue and lightness, in and out of what black, white
// and red can show, 61 x 47.
Picture colourField() {
  Picture picture = makePicture(61, 47, 3, 255, {0, 0, 0});
  for (int y = 0; y < 47; y++) {
    for (int x = 0; x < 61; x++) {
      uint16_t* pixel = picture.pixel(x, y);
      pixel[0] = (uint16_t)(x * 255 / 60);
      pixel[1] = (uint16_t)(y * 255 / 46);
      pixel[2] = (uint16_t)((x * 7 + y * 3) % 256);
    }
  }
  return picture;
}

TEST(Palette, NoPixelIsInkedInBothBlackAndRed) {
  struct Case {
    PicDither dither;
    int32_t width, height;
    PicFit fit;
  } cases[] = {
      {PIC_DITHER_FLOYD, 0, 0, PIC_FIT_CONTAIN},   {PIC_DITHER_NONE, 0, 0, PIC_FIT_CONTAIN},
      {PIC_DITHER_FLOYD, 20, 30, PIC_FIT_CONTAIN}, {PIC_DITHER_FLOYD, 150, 40, PIC_FIT_COVER},
      {PIC_DITHER_NONE, 9, 9, PIC_FIT_FILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dither << " " << c.width << "x" << c.height << " fit " << c.fit);
    PicToneOptions options = toneOptions(c.dither);
    options.outWidth = c.width;
    options.outHeight = c.height;
    options.fit = c.fit;
    const Planes planes = convertPlanes(colourField(), options, bwr());
    int inks[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < planes.plane[0].height; y++) {
      for (int32_t x = 0; x < planes.plane[0].width; x++) inks[planes.inked(x, y)]++;
    }
    EXPECT_EQ(inks[3], 0) << "pixels inked in both planes";
    for (int ink : {kBlack, kRed, kWhiteInk})
      EXPECT_GT(inks[ink], 0) << "ink " << ink << " unused on a field of every colour";
  }
}

// The linear-light colour of each ink, as the planes give it.
double inkLevel(const PicPalette& palette, int planes, int c) {
  for (int k = 0; k < palette.inkCount; k++) {
    if (palette.inks[k].planes == planes) return srgbToLinear(palette.inks[k].srgb[c] / 255.0);
  }
  ADD_FAILURE() << "no ink is inked in planes " << planes;
  return 0;
}

// The largest difference, over 8 x 8 blocks and the three components, of
// the mean linear light of the inks and of the source: a blur's view.
double worstBlockError(const Picture& source, const Planes& planes, const PicPalette& palette) {
  double worst = 0;
  for (int32_t top = 0; top + 8 <= source.format.height; top += 8) {
    for (int32_t left = 0; left + 8 <= source.format.width; left += 8) {
      for (int c = 0; c < 3; c++) {
        double want = 0, got = 0;
        for (int y = top; y < top + 8; y++) {
          for (int x = left; x < left + 8; x++) {
            const Picture& p = source;
            want += srgbToLinear(
                p.samples[((size_t)y * p.format.width + x) * p.format.channels + (p.format.channels >= 3 ? c : 0)] /
                (double)p.format.maxval);
            got += inkLevel(palette, planes.inked(x, y), c);
          }
        }
        worst = std::max(worst, std::fabs(want - got) / 64);
      }
    }
  }
  return worst;
}

// Colours that the inks can mix, slowly changing as a photograph's do: in
// linear light a share of white, a share of red, the rest black.
TEST(Palette, TheColourOfMixesOfTheInksIsKept) {
  Picture picture = makePicture(96, 64, 3, 65535, {0, 0, 0});
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 96; x++) {
      const double white = 0.9 * y / 63, red = (1 - white) * x / 95;
      const double levels[3] = {white + red, white, white};
      uint16_t* pixel = picture.pixel(x, y);
      for (int c = 0; c < 3; c++) {
        const double encoded =
            levels[c] <= 0.0031308 ? 12.92 * levels[c] : 1.055 * std::pow(levels[c], 1 / 2.4) - 0.055;
        pixel[c] = (uint16_t)std::lround(encoded * 65535);
      }
    }
  }
  const Planes planes = convertPlanes(picture, toneOptions(PIC_DITHER_FLOYD), bwr());
  EXPECT_LT(worstBlockError(picture, planes, bwr()), 0.07);
  // Without diffusion each pixel is its nearest ink: the mixes are lost.
  const Planes nearest = convertPlanes(picture, toneOptions(PIC_DITHER_NONE), bwr());
  EXPECT_GT(worstBlockError(picture, nearest, bwr()), 0.2);
}

// Four greys: each grey ink flat is that ink alone, a ramp between them
// keeps its tone, and the planes are the level's two bits.
TEST(Palette, FourGreysAreTheLevelsBitsAndKeepARampsTone) {
  const struct {
    uint16_t grey;
    int planes;
  } flats[] = {{0, 3}, {85, 1}, {170, 2}, {255, 0}};
  for (const auto& flat : flats) {
    const Planes planes = convertPlanes(makePicture(9, 3, 1, 255, {flat.grey}), toneOptions(PIC_DITHER_FLOYD), grey4());
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < 9; x++) ASSERT_EQ(planes.inked(x, y), flat.planes) << "grey " << flat.grey;
    }
  }
  Picture ramp = makePicture(128, 32, 1, 255, {0});
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 128; x++) *ramp.pixel(x, y) = (uint16_t)(x * 2);
  }
  EXPECT_LT(worstBlockError(ramp, convertPlanes(ramp, toneOptions(PIC_DITHER_FLOYD), grey4()), grey4()), 0.03);
}

// Cover cuts a tall picture to its middle rows: the resamplers read the
// rows above them first, all at once, and the components must still come
// from the same rows. Bands: white, then two rows red, two black, white.
TEST(Palette, EachComponentIsResampledFromTheSameRows) {
  Picture picture = makePicture(4, 400, 3, 255, {255, 255, 255});
  for (int y = 198; y < 202; y++) {
    for (int x = 0; x < 4; x++) {
      uint16_t* pixel = picture.pixel(x, y);
      pixel[0] = y < 200 ? 255 : 0;
      pixel[1] = pixel[2] = 0;
    }
  }
  PicToneOptions options = toneOptions(PIC_DITHER_NONE);
  options.outWidth = 4;
  options.outHeight = 4;
  options.fit = PIC_FIT_COVER;
  const Planes planes = convertPlanes(picture, options, bwr());
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) EXPECT_EQ(planes.inked(x, y), y < 2 ? kRed : kBlack) << x << "," << y;
  }
}

TEST(Palette, RefusesWhatThePlanesCannotMean) {
  Picture picture = makePicture(4, 4, 3, 255, {0, 0, 0});
  const PicTwoLevel twoLevel = {1, false, {0, 0, 0}, {0, 0, 0}};
  struct Case {
    const char* what;
    void (*change)(PicToneOptions*, const PicTwoLevel*);
    const char* why;
  } cases[] = {
      {"bayer", [](PicToneOptions* o, const PicTwoLevel*) { o->dither = PIC_DITHER_BAYER; }, "dithered"},
      {"atkinson", [](PicToneOptions* o, const PicTwoLevel*) { o->dither = PIC_DITHER_ATKINSON; }, "dithered"},
      {"invert", [](PicToneOptions* o, const PicTwoLevel*) { o->invert = true; }, "both"},
      {"two levels", [](PicToneOptions* o, const PicTwoLevel* t) { o->twoLevel = t; }, "two-level"},
  };
  for (const Case& c : cases) {
    PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
    c.change(&options, &twoLevel);
    const char* error = "";
    PicPlanes* converter = picPlanesCreate(&picture.format, &options, &bwr(), readPicture, &picture, &error);
    EXPECT_EQ(converter, nullptr) << c.what;
    EXPECT_NE(std::string(error).find(c.why), std::string::npos) << c.what << ": " << error;
    picPlanesDestroy(converter);
  }
  EXPECT_EQ(picFindPalette(PIC_PALETTE_BW), nullptr) << "one plane is the tone converter's";
}

// A source row that cannot be read fails that row and every later one.
TEST(Palette, AFailedReadEndsTheConversion) {
  for (int32_t size : {0, 3}) {
    Picture picture = makePicture(6, 6, 3, 255, {255, 0, 0});
    picture.failAtRow = 2;
    PicToneOptions options = toneOptions(PIC_DITHER_FLOYD);
    options.outWidth = options.outHeight = size;
    const char* error = "";
    PicPlanes* converter = picPlanesCreate(&picture.format, &options, &bwr(), readPicture, &picture, &error);
    ASSERT_TRUE(converter) << error;
    uint8_t rows[2][1];
    uint8_t* const out[2] = {rows[0], rows[1]};
    int made = 0;
    while (picPlanesRow(converter, out)) made++;
    EXPECT_LT(made, size == 0 ? 6 : 3);
    EXPECT_FALSE(picPlanesRow(converter, out));
    EXPECT_EQ(picPlanesFailure(converter), nullptr) << "the reader's failure, not memory";
    picPlanesDestroy(converter);
  }
}

}  // namespace
