// Writes the seed corpus of the picture target: small PNGs of every colour
// type (stored deflate, and a 1-bit one from the codecs' own writer), the
// JPEG and WebP fixtures of the codec tests, TIFFs of several layouts and
// compressions (the codec tests' maker), netpbm pictures, GIFs (interlaced,
// transparent, frames of each disposal) and BMPs (palettes, RLE, bit
// fields, top-down), each behind a few
// blocks of tone options and reader behaviour.
//   make_picture_seeds DIR
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "gifbmp_maker.h"
#include "hostile_pictures.h"
#include "jpeg_maker.h"
#include "pic_codecs.h"
#include "picture_script.h"
#include "png_maker.h"
#include "tiff_maker.h"
#include "tiffio.h"

namespace {
#include "jpeg_fixtures.inc"
#include "webp_fixtures.inc"

struct Seed {
  std::string name;
  Bytes file;
};

// Samples with some structure: a gradient crossed by a band.
PngContent pngOf(uint32_t width, uint32_t height, unsigned colourType, unsigned bitDepth, bool interlaced) {
  // Samples go in row by row, left to right, with a pixel's channels side by side, so the list
  // holds width * height * channels values.
  PngContent content;
  content.width = width;
  content.height = height;
  content.colourType = colourType;
  content.bitDepth = bitDepth;
  content.interlaced = interlaced;
  const unsigned channels = pngSamplesPerPixel(colourType);
  // `top` is the largest sample value of the depth: 3 for 2 bits, 65535 for 16.
  const uint32_t top = (1u << bitDepth) - 1;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (unsigned c = 0; c < channels; ++c) {
        // The sum is a level on a 0 to 255 scale, rescaled to the depth, and the band adds 90 in
        // every second group of three rows. At 2 bits, x = 5, y = 3, c = 0 gives 185 + 33 + 90 =
        // 308, then 308 * 4 / 256 = 4, which the remainder below wraps to 0. At 16 bits the
        // product fits 32 bits only while the sum stays below 65536, so keep the pictures small.
        const uint32_t level = (x * 37 + y * 11 + c * 53 + ((y / 3) % 2 ? 90 : 0)) * (top + 1) / 256;
        content.samples.push_back(static_cast<uint16_t>(level % (top + 1)));
      }
  return content;
}

// Reuses `pngOf` for the header fields and the sample count, then replaces its samples with
// palette indices. The remainder by `entries` keeps each index inside the palette: with 4 entries,
// sample 20 is (6 + 2) % 4 = 0.
PngContent paletteOf(uint32_t width, uint32_t height, unsigned entries, bool transparent) {
  PngContent content = pngOf(width, height, 3, entries <= 2 ? 1 : 8, false);
  for (uint32_t i = 0; i < content.samples.size(); ++i)
    content.samples[i] = static_cast<uint16_t>((i / 3 + i / 7) % entries);
  // The casts wrap modulo 256, so entry 3 has red 280 - 256 = 24 and alpha 211. Entry 0 is opaque,
  // and the later alphas are partial.
  for (unsigned e = 0; e < entries; ++e) {
    content.palette.insert(content.palette.end(), {uint8_t(e * 90 + 10), uint8_t(200 - e * 60), uint8_t(e * 40 + 30)});
    if (transparent) content.trns.push_back(uint8_t(255 - e * 100));
  }
  return content;
}

// The sink handed to the PNG writer: `user` must point to the `Bytes` that collects the file. It
// reports success on each call, so the writer never stops because of it.
bool appendBytes(void* user, const void* buffer, size_t n) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(), bytes, bytes + n);
  return true;
}

// Drives the writer in its required order: open, one call per row from the top, close. The bytes
// are returned only once the close has succeeded, because a PNG is complete only with its end
// chunk.
Bytes oneBitPng(uint32_t width, uint32_t height) {
  Bytes file;
  PicError error;
  PicPngWriter* writer = picPngWriterOpen(width, height, appendBytes, &file, &error);
  if (writer == nullptr) fuzzFail(error.message);
  // One bit per pixel, rounded up to whole bytes: width 21 takes 3 bytes, and the pattern also
  // fills the 3 bits past the last pixel.
  std::vector<uint8_t> row((width + 7) / 8);
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((y * 29 + i * 7) ^ (y % 2 ? 0xF0 : 0x0F));
    if (!picPngWriterRow(writer, row.data(), &error)) fuzzFail(error.message);
  }
  if (!picPngWriterClose(writer, &error)) fuzzFail(error.message);
  return file;
}

// A literal converted to `std::string` ends at its first zero byte, so a raw picture passed
// through here must have no zero samples.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A TIFF of the PNG seeds' samples.
Bytes tiffOf(uint32_t width, uint32_t height, unsigned photometric, unsigned bits, unsigned samples,
             unsigned compression, uint32_t tileSize) {
  // The PNG colour type is chosen only for its channel count: grey for 1 sample, grey with alpha
  // for 2, RGB for 3 and RGBA for more. The photometric value plays no part in the samples.
  const PngContent like = pngOf(width, height, samples == 1 ? 0 : samples == 2 ? 4 : samples == 3 ? 2 : 6, bits, false);
  TiffContent content{width,       height,   photometric, bits,         samples, EXTRASAMPLE_UNASSALPHA,
                      compression, tileSize, 3,           like.samples, {}};
  // A TIFF colour map has a 16-bit value per channel for each possible index, so 4 bits need 3 <<
  // 4 = 48 values. The multiplier scatters them by wrapping: i = 2 gives 81006 - 65536 = 15470.
  // For other photometrics the loop ends at once and the map stays empty.
  for (unsigned i = 0; photometric == PHOTOMETRIC_PALETTE && i < 3u << bits; ++i)
    content.colourMap.push_back(uint16_t(i * 40503u));
  return makeTiff(content);
}

std::vector<Seed> pictures() {
  // Names become part of the output paths, so two pictures with one name would share their files.
  // Several sizes are uneven on purpose of layout: 9 pixels of 2 bits end inside a byte, and 17
  // columns in tiles of 16 leave one column for the second tile.
  std::vector<Seed> seeds = {
      {"grey8", makePng(pngOf(16, 12, 0, 8, false))},
      {"grey2", makePng(pngOf(9, 5, 0, 2, false))},
      {"grey16", makePng(pngOf(7, 6, 0, 16, false))},
      {"grey-alpha8", makePng(pngOf(10, 4, 4, 8, false))},
      {"rgb8", makePng(pngOf(12, 9, 2, 8, false))},
      {"rgb16", makePng(pngOf(5, 5, 2, 16, false))},
      {"rgba8", makePng(pngOf(8, 8, 6, 8, false))},
      {"rgb8-interlaced", makePng(pngOf(11, 10, 2, 8, true))},
      {"palette2", makePng(paletteOf(13, 7, 2, false))},
      {"palette4-trns", makePng(paletteOf(9, 9, 4, true))},
      {"grey1-written", oneBitPng(21, 9)},
      {"pgm-plain", text("P2\n4 3\n255\n0 64 128 255\n255 128 64 0\n10 20 30 40\n")},
      {"ppm-plain", text("P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n")},
      {"pgm-raw", text("P5\n3 2\n255\n\x01\x80\xff\x40\x20\x10")},
      {"tiff-grey8-lzw", tiffOf(16, 12, PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW, 0)},
      {"tiff-grey16-tiles", tiffOf(20, 18, PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE, 16)},
      {"tiff-fax-g3", tiffOf(30, 9, PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX3, 0)},
      {"tiff-fax-g4", tiffOf(30, 9, PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, 0)},
      {"tiff-palette4", tiffOf(9, 9, PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_PACKBITS, 0)},
      {"tiff-rgba8-tiles", tiffOf(17, 16, PHOTOMETRIC_RGB, 8, 4, COMPRESSION_NONE, 16)},
      {"tiff-rgb16", tiffOf(5, 5, PHOTOMETRIC_RGB, 16, 3, COMPRESSION_LZW, 0)},
  };
  for (const WebpFixture& f : kWebpFixtures) {
    std::string name = std::string("webp-") + f.name;
    // Fixture names may contain spaces, which become hyphens in the file name.
    for (char& c : name) c = c == ' ' ? '-' : c;
    seeds.push_back({name, f.bytes});
  }
  seeds.push_back({"webp-animated", kAnimatedWebp});
  // The file's own description: profiles, gamma and EXIF, good and hostile.
  for (const HostilePicture& picture : hostilePictures()) {
    const std::string name = picture.name;
    const bool described =
        name.compare(0, 4, "exif") == 0 || name.compare(0, 3, "icc") == 0 || name.compare(0, 4, "gama") == 0;
    // The same size bound as for the JPEG fixtures below; the fixed block comes on top of it.
    if (described && picture.bytes.size() <= 1800) seeds.push_back({name, picture.bytes});
  }
  const Bytes palette = {0, 0, 0, 255, 255, 255, 200, 10, 20, 5, 6, 7};
  // Twelve indices fill a 4 by 3 frame. They stay within 0 to 3, the four RGB entries of
  // `palette`.
  const Bytes indices = {0, 1, 2, 3, 3, 1, 2, 0, 0, 1, 1, 2};
  seeds.push_back({"gif", makeGif({4, 3, palette, {GifFrame{0, 0, 4, 3, false, -1, 0, {}, indices}}})});
  seeds.push_back(
      {"gif-interlaced-transparent", makeGif({6, 5, palette, {GifFrame{1, 1, 4, 3, true, 2, 0, {}, indices}}})});
  // The frames carry disposals 1, 2 and 3 and cover different parts of the 5 by 4 screen. The
  // second brings its own two-colour palette, so its indices must stay at 0 and 1.
  seeds.push_back({"gif-frames", makeGif({5,
                                          4,
                                          palette,
                                          {GifFrame{0, 0, 4, 3, false, -1, 1, {}, indices},
                                           GifFrame{1, 1, 2, 2, false, 0, 2, {9, 9, 9, 90, 90, 90}, {0, 1, 1, 0}},
                                           GifFrame{2, 0, 3, 1, false, 1, 3, {}, {3, 2, 1}}}})});
  // BMP rows are padded to four bytes: three 8-bit pixels take one zero byte of padding, and three
  // 4-bit pixels in the next seed take two.
  seeds.push_back({"bmp-8", makeBmp({40, 3, 2, 8, 0, {}, palette, {0, 1, 2, 0, 3, 2, 1, 0}})});
  seeds.push_back({"bmp-4-top-down", makeBmp({40, 3, -2, 4, 0, {}, palette, {0x12, 0x30, 0, 0, 0x21, 0x00, 0, 0}})});
  // The codes are a run of three, an end of line, three literal pixels with a pad byte to keep
  // them even, a move by (1, 1), and the end of the bitmap. The pixels passed over are never set.
  seeds.push_back(
      {"bmp-rle8", makeBmp({40, 4, 3, 8, 1, {}, palette, {3, 1, 0, 0, 0, 3, 2, 0, 3, 0, 0, 2, 1, 1, 0, 1}})});
  // The run of 5 with 0x12 alternates indices 1 2 1 2 1. The three literal pixels 3 2 1 fill two
  // bytes, so no pad follows.
  seeds.push_back({"bmp-rle4", makeBmp({40, 5, 2, 4, 2, {}, palette, {5, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1}})});
  // The little-endian pixels are pure red, green, blue and white under the three masks.
  seeds.push_back(
      {"bmp-565",
       makeBmp({40, 2, 2, 16, 3, {0xf800, 0x07e0, 0x001f}, {}, {0, 0xf8, 0xe0, 0x07, 0x1f, 0, 0xff, 0xff}})});
  // The last mask selects alpha: the first pixel has 0 and the second 200.
  seeds.push_back(
      {"bmp-alpha", makeBmp({124, 2, 1, 32, 3, {0xff0000, 0xff00, 0xff, 0xff000000}, {}, {1, 2, 3, 0, 4, 5, 6, 200}})});
  seeds.push_back({"bmp-os2-24", makeBmp({12, 2, 1, 24, 0, {}, {}, {1, 2, 3, 4, 5, 6, 0, 0}})});
  for (size_t i = 0; i < sizeof(kJpegFixtures) / sizeof(kJpegFixtures[0]); ++i) {
    const JpegFixture& f = kJpegFixtures[i];
    // The larger fixtures are beyond the fuzzer's input length.
    if (f.size > 1800) continue;
    // The name keeps the fixture's index in the table, so skipped fixtures leave gaps.
    seeds.push_back({"jpeg" + std::to_string(i), Bytes(f.bytes, f.bytes + f.size)});
  }
  return seeds;
}

struct Settings {
  const char* name;
  uint8_t dither;
  bool invert, blackBackground;
  // `threshold` is the script's byte, not a percentage: up to 200 it is halved, so 100 means 50
  // percent and 120 means 60.
  uint8_t fit, threshold;
  // The parser takes these modulo 301, so values up to 300 arrive unchanged.
  uint16_t outWidth, outHeight;
  bool defaultLimits;
  uint8_t readChunk, failRead;
};

// The first row is also the base for the dither and fit combinations in `main`. In "read-fails",
// five reads of at most 7 bytes succeed before the sixth fails; in the late case, up to 249 reads
// of 2 bytes do.
const Settings kSettings[] = {
    {"plain", PIC_DITHER_FLOYD, false, false, PIC_FIT_CONTAIN, 100, 0, 0, false, 0, 0},
    {"cover-atkinson", PIC_DITHER_ATKINSON, false, false, PIC_FIT_COVER, 100, 40, 0, true, 0, 0},
    {"bayer-inverted-black", PIC_DITHER_BAYER, true, true, PIC_FIT_CONTAIN, 100, 0, 30, false, 3, 0},
    {"fill-threshold", PIC_DITHER_NONE, false, false, PIC_FIT_FILL, 120, 300, 300, false, 0, 0},
    {"read-fails", PIC_DITHER_FLOYD, false, false, PIC_FIT_CONTAIN, 100, 17, 5, false, 7, 6},
    {"read-fails-late", PIC_DITHER_BAYER, false, false, PIC_FIT_COVER, 100, 0, 0, false, 2, 250},
};

void writeSeed(const std::string& path, const Settings& s, const Bytes& file) {
  // The block must come first and at full length, since the parser takes the picture's settings
  // from fixed offsets there. The encoder has no parameter for levels, sharpening or curves, so
  // those flags are clear in these seeds.
  uint8_t block[PICTURE_SCRIPT_FIXED_BYTES];
  encodePictureScript(s.dither, s.invert, s.blackBackground, s.fit, s.threshold, s.outWidth, s.outHeight,
                      s.defaultLimits, s.readChunk, s.failRead, block);
  Bytes seed(block, block + sizeof(block));
  seed.insert(seed.end(), file.begin(), file.end());
  fuzzWriteFile(path, seed.data(), seed.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_picture_seeds DIR\n");
    return 2;
  }
  const std::string directory = argv[1];
  for (const Seed& picture : pictures()) {
    for (const Settings& s : kSettings) writeSeed(directory + "/" + picture.name + "-" + s.name, s, picture.file);
    // Every dither and every fit of the tables, a new one included, into a
    // box that the fit shapes.
    for (size_t d = 0; d < kPicDithers.count; ++d) {
      for (size_t f = 0; f < kPicFits.count; ++f) {
        Settings s = kSettings[0];
        // Neither cast loses anything: picture_script.h asserts that each value equals its row and
        // that both tables have fewer than 256 rows.
        s.dither = static_cast<uint8_t>(kPicDithers.rows[d].value);
        s.fit = static_cast<uint8_t>(kPicFits.rows[f].value);
        s.outWidth = 20;
        s.outHeight = 9;
        writeSeed(directory + "/" + picture.name + "-" + kPicDithers.rows[d].name + "-" + kPicFits.rows[f].name, s,
                  picture.file);
      }
    }
  }
  return 0;
}
