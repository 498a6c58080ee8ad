// Decoding and encoding through the public calls, on fixtures the tests
// make: PNGs written by hand (png_maker), JPEGs written with libjpeg where
// it is at hand (jpeg_maker, natively).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pic_codecs.h"
#include "png_maker.h"
#include "jpeg_maker.h"

namespace {

// The input in slices of at most `step` bytes, as a pipe might give it.
struct MemoryInput {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
  size_t step = 1000;
  bool failAt = false;
  size_t failPos = 0;
};

size_t readMemory(void* user, void* buf, size_t n) {
  MemoryInput* in = static_cast<MemoryInput*>(user);
  if (in->failAt && in->pos >= in->failPos) return PIC_READ_FAILED;
  size_t left = in->bytes->size() - in->pos;
  size_t k = n < left ? n : left;
  if (k > in->step) k = in->step;
  if (k) memcpy(buf, in->bytes->data() + in->pos, k);
  in->pos += k;
  return k;
}

struct Decoded {
  bool ok = false;
  std::string error;  // from open or from the first failing row
  PicInfo info{};
  std::vector<uint16_t> samples;
};

Decoded decode(const std::vector<uint8_t>& file, const PicLimits* limits = nullptr, size_t step = 1000) {
  Decoded out;
  MemoryInput in{&file};
  in.step = step;
  PicError error{};
  PicDecoder* d = picDecoderOpen(readMemory, &in, nullptr, 0, limits, &out.info, &error);
  if (!d) {
    out.error = error.message;
    EXPECT_FALSE(out.error.empty());
    return out;
  }
  size_t rowLength = size_t(out.info.width) * out.info.channels;
  out.samples.resize(rowLength * out.info.height);
  for (uint32_t y = 0; y < out.info.height; y++)
    if (!picDecoderReadRow(d, out.samples.data() + y * rowLength, &error)) {
      out.error = error.message;
      picDecoderClose(d);
      return out;
    }
  // A row past the last is refused.
  std::vector<uint16_t> extra(rowLength);
  EXPECT_FALSE(picDecoderReadRow(d, extra.data(), &error));
  picDecoderClose(d);
  out.ok = true;
  return out;
}

TEST(PicDetect, FromFirstBytes) {
  struct Case {
    std::vector<uint8_t> head;
    PicFormat format;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, PIC_FORMAT_PNG},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}, PIC_FORMAT_UNKNOWN},  // too short to tell
      {{0x89, 'P', 'N', 'G', '\n', '\n', 0x1a, '\n'}, PIC_FORMAT_UNKNOWN},  // line ends mangled
      {{0xff, 0xd8, 0xff, 0xe0}, PIC_FORMAT_JPEG},
      {{0xff, 0xd8, 0x00}, PIC_FORMAT_UNKNOWN},
      {{'P', '1', '\n'}, PIC_FORMAT_NETPBM},
      {{'P', '4', ' '}, PIC_FORMAT_NETPBM},
      {{'P', '7', '\n', 'W'}, PIC_FORMAT_NETPBM},
      {{'P', '6', '#'}, PIC_FORMAT_NETPBM},
      {{'P', '8', '\n'}, PIC_FORMAT_UNKNOWN},
      {{'P', '5', 'x'}, PIC_FORMAT_UNKNOWN},
      {{0x00, 0x00, 0x10, 0x10}, PIC_FORMAT_UNKNOWN},  // a WBMP header
      {{}, PIC_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picDetect(c.head.data(), c.head.size()), c.format) << "case of " << c.head.size() << " bytes";
  }
}

// ---- PNG: every colour type and depth, against samples worked out here ----

struct PngCase {
  const char* name;
  unsigned colourType, bitDepth;
  bool interlaced, trns;
};

const PngCase kPngCases[] = {
    {"grey1", 0, 1, false, false},     {"grey2", 0, 2, false, false},    {"grey4", 0, 4, false, false},
    {"grey8", 0, 8, false, false},     {"grey16", 0, 16, false, false},  {"grey8 key", 0, 8, false, true},
    {"grey2 key", 0, 2, false, true},  {"grey16 key", 0, 16, false, true}, {"rgb8", 2, 8, false, false},
    {"rgb16", 2, 16, false, false},    {"rgb8 key", 2, 8, false, true},  {"rgb16 key", 2, 16, false, true},
    {"pal1", 3, 1, false, false},      {"pal2 trns", 3, 2, false, true}, {"pal4 trns", 3, 4, false, true},
    {"pal8", 3, 8, false, false},      {"pal8 trns", 3, 8, false, true}, {"ga8", 4, 8, false, false},
    {"ga16", 4, 16, false, false},     {"rgba8", 6, 8, false, false},    {"rgba16", 6, 16, false, false},
    {"adam7 grey1", 0, 1, true, false}, {"adam7 grey8", 0, 8, true, false}, {"adam7 rgb16", 2, 16, true, false},
    {"adam7 pal4 trns", 3, 4, true, true}, {"adam7 rgba8", 6, 8, true, false}, {"adam7 grey16 key", 0, 16, true, true},
    {"adam7 grey2 key", 0, 2, true, true}, {"adam7 pal1", 3, 1, true, false},
};

struct PngFixture {
  PngSpec spec;
  unsigned channels, maxval;
  std::vector<uint16_t> expected;
};

PngFixture makeCase(const PngCase& c, uint32_t width, uint32_t height) {
  PngFixture f;
  PngSpec& s = f.spec;
  s.width = width, s.height = height, s.colourType = c.colourType, s.bitDepth = c.bitDepth, s.interlaced = c.interlaced;
  std::mt19937 rng(c.colourType * 100 + c.bitDepth * 3 + c.trns);
  unsigned spp = pngSamplesPerPixel(c.colourType);
  unsigned top = (1u << c.bitDepth) - 1;
  unsigned entries = c.colourType == 3 ? (c.bitDepth == 1 ? 2 : top) : 0;  // short of the full range
  s.samples.resize(size_t(width) * height * spp);
  for (auto& v : s.samples) v = uint16_t(rng() % (c.colourType == 3 ? entries : top + 1));
  // The key colour appears in the picture, so that alpha 0 is tested.
  uint16_t key[3] = {s.samples[0], spp >= 3 ? s.samples[1] : uint16_t(0), spp >= 3 ? s.samples[2] : uint16_t(0)};
  std::vector<uint8_t> alpha;
  if (c.colourType == 3) {
    for (unsigned i = 0; i < entries; i++) s.palette.insert(s.palette.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    if (c.trns)
      for (unsigned i = 0; i + 1 < entries; i++) alpha.push_back(uint8_t(rng()));  // the last entry keeps 255
    s.trns = alpha;
  } else if (c.trns) {
    for (unsigned i = 0; i < (spp == 1 ? 1u : 3u); i++) s.trns.insert(s.trns.end(), {uint8_t(key[i] >> 8), uint8_t(key[i])});
  }
  f.maxval = c.bitDepth == 16 ? 65535 : 255;
  bool alphaOut = c.colourType == 4 || c.colourType == 6 || c.trns;
  f.channels = (c.colourType == 0 || c.colourType == 4 ? 1 : 3) + alphaOut;
  for (size_t p = 0; p < size_t(width) * height; p++) {
    const uint16_t* v = &s.samples[p * spp];
    if (c.colourType == 3) {
      for (int k = 0; k < 3; k++) f.expected.push_back(s.palette[v[0] * 3 + k]);
      if (c.trns) f.expected.push_back(v[0] < alpha.size() ? alpha[v[0]] : 255);
      continue;
    }
    unsigned colour = spp >= 3 ? 3 : 1;
    for (unsigned k = 0; k < colour; k++) f.expected.push_back(uint16_t(v[k] * (f.maxval / top)));
    if (c.colourType == 4 || c.colourType == 6) f.expected.push_back(v[spp - 1]);
    if (c.trns) {
      bool match = v[0] == key[0] && (colour == 1 || (v[1] == key[1] && v[2] == key[2]));
      f.expected.push_back(match ? 0 : uint16_t(f.maxval));
    }
  }
  return f;
}

TEST(PicPng, EveryColourTypeAndDepth) {
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.name);
    PngFixture f = makeCase(c, 13, 11);
    Decoded d = decode(makePng(f.spec), nullptr, 7);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.format, PIC_FORMAT_PNG);
    EXPECT_EQ(d.info.width, 13u);
    EXPECT_EQ(d.info.height, 11u);
    EXPECT_EQ(d.info.channels, f.channels);
    EXPECT_EQ(d.info.maxval, f.maxval);
    EXPECT_EQ(d.info.interlaced, c.interlaced);
    EXPECT_TRUE(d.info.srgb);
    EXPECT_EQ(d.info.bilevel, (c.colourType == 0 && c.bitDepth == 1) || (c.colourType == 3 && c.bitDepth == 1));
    EXPECT_EQ(d.samples, f.expected);
  }
}

TEST(PicPng, ColourInformation) {
  struct Case {
    const char* chunk;
    std::vector<uint8_t> body;
    bool srgb;
  } cases[] = {
      {"sRGB", {0}, true},
      {"gAMA", {0, 0, 0xb1, 0x8f}, true},   // 1/2.2
      {"gAMA", {0, 1, 0x86, 0xa0}, false},  // linear
      {"iCCP", {'x', 0, 0, 0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x4e, 0x49, 0x24, 0x02, 0x03, 0x00, 0x3b, 0x87, 0x0f, 0x65}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    PngFixture f = makeCase(kPngCases[3], 4, 2);
    f.spec.extraChunks.push_back({c.chunk, c.body});
    Decoded d = decode(makePng(f.spec));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.srgb, c.srgb);
  }
}

// The first bytes read by the caller come back through the prefix.
TEST(PicPng, CallerReadPrefix) {
  PngFixture f = makeCase(kPngCases[9], 5, 3);
  std::vector<uint8_t> file = makePng(f.spec);
  for (size_t prefix : {size_t(1), size_t(8), size_t(20)}) {
    SCOPED_TRACE(prefix);
    ASSERT_EQ(picDetect(file.data(), prefix), prefix >= 8 ? PIC_FORMAT_PNG : PIC_FORMAT_UNKNOWN);
    MemoryInput in{&file};
    in.pos = prefix;
    PicInfo info;
    PicError error;
    PicDecoder* d = picDecoderOpen(readMemory, &in, file.data(), prefix, nullptr, &info, &error);
    ASSERT_NE(d, nullptr) << error.message;
    std::vector<uint16_t> all(f.expected.size());
    for (uint32_t y = 0; y < info.height; y++)
      ASSERT_TRUE(picDecoderReadRow(d, all.data() + y * 5 * info.channels, &error)) << error.message;
    picDecoderClose(d);
    EXPECT_EQ(all, f.expected);
  }
}

// ---- damaged and refused input ----

std::vector<uint8_t> hugePng(uint32_t width, uint32_t height, bool interlaced) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                               uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                               8, 0, 0, 0, uint8_t(interlaced)};
  appendChunk(&file, "IHDR", ihdr);
  appendChunk(&file, "IDAT", {0x78, 0x01});
  return file;
}

TEST(PicErrors, RefusedWithTheCause) {
  PngFixture f = makeCase(kPngCases[8], 40, 30);
  std::vector<uint8_t> good = makePng(f.spec);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> badCrc = good;
  badCrc[good.size() - 12 - 1] ^= 0x40;  // IDAT's CRC
  std::vector<uint8_t> badIdat(good.begin(), good.begin() + 33);
  appendChunk(&badIdat, "IDAT", {0x78, 0x01, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  appendChunk(&badIdat, "IEND", {});
  std::vector<uint8_t> badHeaderCrc = good;
  badHeaderCrc[8 + 8 + 2] ^= 1;  // IHDR's width
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 12);
  PicLimits small = picDefaultLimits();
  small.maxBufferBytes = 1 << 20;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const PicLimits* limits;
    const char* message;  // a part of it
  } cases[] = {
      {"empty", {}, nullptr, "empty input"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, nullptr, "not a PNG or JPEG"},
      {"netpbm", {'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0}, nullptr, "netpbm"},
      {"truncated", truncated, nullptr, "truncated"},
      {"only the signature", std::vector<uint8_t>(good.begin(), good.begin() + 8), nullptr, "truncated"},
      {"bad CRC in IDAT", badCrc, nullptr, "CRC"},
      {"bad CRC in IHDR", badHeaderCrc, nullptr, "CRC"},
      {"bad compressed data", badIdat, nullptr, "damaged"},
      {"no end chunk", noEnd, nullptr, "truncated"},
      {"100000 x 100000", hugePng(100000, 100000, false), nullptr, "too large"},
      {"interlaced past the buffer limit", hugePng(2000, 2000, true), &small, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.file, c.limits);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
  }
  // The same picture within the limits decodes.
  Decoded d = decode(good, &small);
  EXPECT_TRUE(d.ok) << d.error;
}

TEST(PicErrors, ReadFailure) {
  PngFixture f = makeCase(kPngCases[8], 40, 30);
  std::vector<uint8_t> good = makePng(f.spec);
  MemoryInput in{&good};
  in.failAt = true, in.failPos = 100;
  PicInfo info;
  PicError error;
  PicDecoder* d = picDecoderOpen(readMemory, &in, nullptr, 0, nullptr, &info, &error);
  std::string message;
  if (d) {
    std::vector<uint16_t> row(40 * 3);
    for (uint32_t y = 0; y < info.height && picDecoderReadRow(d, row.data(), &error); y++) {
    }
    picDecoderClose(d);
  }
  EXPECT_NE(std::string(error.message).find("read error"), std::string::npos) << error.message;
}

// ---- the 1-bit PNG writer ----

bool appendOutput(void* user, const void* buf, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
  return true;
}

bool failOutput(void*, const void*, size_t) { return false; }

TEST(PicPngWriter, RoundTrip) {
  for (uint32_t width : {1u, 7u, 8u, 9u, 17u, 64u, 1001u}) {
    SCOPED_TRACE(width);
    const uint32_t height = 5;
    size_t rowBytes = (width + 7) / 8;
    std::mt19937 rng(width);
    std::vector<uint8_t> bits(rowBytes * height);
    for (auto& b : bits) b = uint8_t(rng());
    std::vector<uint8_t> file;
    PicError error;
    PicPngWriter* w = picPngWriterOpen(width, height, appendOutput, &file, &error);
    ASSERT_NE(w, nullptr) << error.message;
    for (uint32_t y = 0; y < height; y++) ASSERT_TRUE(picPngWriterRow(w, &bits[y * rowBytes], &error)) << error.message;
    EXPECT_FALSE(picPngWriterRow(w, bits.data(), &error));  // one too many
    ASSERT_TRUE(picPngWriterClose(w, &error)) << error.message;

    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.channels, 1u);
    EXPECT_EQ(d.info.maxval, 255u);
    EXPECT_TRUE(d.info.bilevel);
    EXPECT_EQ(d.info.width, width);
    ASSERT_EQ(d.info.height, height);
    std::vector<uint16_t> expected;
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width; x++) expected.push_back(bits[y * rowBytes + x / 8] >> (7 - x % 8) & 1 ? 255 : 0);
    EXPECT_EQ(d.samples, expected);
  }
}

TEST(PicPngWriter, Failures) {
  std::vector<uint8_t> file;
  PicError error;
  EXPECT_EQ(picPngWriterOpen(0, 5, appendOutput, &file, &error), nullptr);
  EXPECT_NE(std::string(error.message).find("0 x 5"), std::string::npos) << error.message;

  // Too few rows: the file is not finished, and close says so.
  PicPngWriter* w = picPngWriterOpen(9, 3, appendOutput, &file, &error);
  ASSERT_NE(w, nullptr) << error.message;
  uint8_t row[2] = {0xff, 0x80};
  ASSERT_TRUE(picPngWriterRow(w, row, &error));
  EXPECT_FALSE(picPngWriterClose(w, &error));
  EXPECT_NE(std::string(error.message).find("1 of 3"), std::string::npos) << error.message;

  // A failing output fails the writer at open or at the first row that writes.
  w = picPngWriterOpen(9, 3, failOutput, nullptr, &error);
  bool failed = w == nullptr;
  for (int y = 0; y < 3 && !failed; y++) failed = !picPngWriterRow(w, row, &error);
  if (w) failed = !picPngWriterClose(w, &error) || failed;
  EXPECT_TRUE(failed);
  EXPECT_NE(std::string(error.message).find("write error"), std::string::npos) << error.message;
}

// ---- JPEG: flat 16 x 16 patches, which survive the coding within a level or two ----

TEST(PicJpeg, ColourSpaces) {
  const auto& patches = kJpegPatches;
  struct Case {
    const char* name;
    JpegKind kind;
    bool progressive;
    unsigned channels;
    bool srgb;
  } cases[] = {
      {"grey", JPEG_GREY, false, 1, true},          {"YCbCr", JPEG_YCBCR, false, 3, true},
      {"CMYK", JPEG_CMYK, false, 3, false},         {"Adobe CMYK", JPEG_CMYK_ADOBE, false, 3, false},
      {"Adobe YCCK", JPEG_YCCK_ADOBE, false, 3, false}, {"progressive grey", JPEG_GREY, true, 1, true},
      {"progressive YCbCr", JPEG_YCBCR, true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = makeJpeg(c.kind, c.progressive, 32, 32, patches);
    ASSERT_FALSE(file.empty());
    Decoded d = decode(file, nullptr, 333);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.format, PIC_FORMAT_JPEG);
    EXPECT_EQ(d.info.channels, c.channels);
    EXPECT_EQ(d.info.maxval, 255u);
    EXPECT_EQ(d.info.srgb, c.srgb);
    EXPECT_EQ(d.info.interlaced, c.progressive);
    // Inside the patches: chroma is smoothed across their edges.
    for (uint32_t y = 1; y < 32; y += y % 16 == 14 ? 3 : 1)
      for (uint32_t x = 1; x < 32; x += x % 16 == 14 ? 3 : 1)
        for (unsigned k = 0; k < c.channels; k++) {
          int want = jpegExpected(c.kind, patches[(y / 16) * 2 + x / 16], k);
          int got = d.samples[(y * 32 + x) * c.channels + k];
          ASSERT_NEAR(got, want, 3) << "at " << x << "," << y << " channel " << k;
        }
  }
}

TEST(PicJpeg, Damaged) {
  const auto& patches = kJpegPatches;
  std::vector<uint8_t> good = makeJpeg(JPEG_YCBCR, false, 64, 64, patches);
  ASSERT_FALSE(good.empty());
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() * 2 / 3);
  std::vector<uint8_t> badHuffman = good;
  size_t sos = jpegScanStart(good);
  ASSERT_GT(sos, 0u);
  for (size_t i = sos; i + 2 < good.size(); i += 2) badHuffman[i] = 0xff, badHuffman[i + 1] = 0x00;
  PicLimits small = picDefaultLimits();
  small.maxBufferBytes = 64 << 10;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const PicLimits* limits;
    const char* message;
  } cases[] = {
      {"truncated", truncated, nullptr, "truncated"},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + sos - 20), nullptr, "truncated"},
#ifndef _WIN32
      // The system decoder makes up pixels for bad entropy-coded data (wine's
      // at least): only the native one is held to refusing it.
      {"bad Huffman data", badHuffman, nullptr, "Huffman"},
#endif
      {"progressive past the buffer limit", makeJpeg(JPEG_YCBCR, true, 256, 256, patches), &small, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.file, c.limits);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
  }
}

}  // namespace
