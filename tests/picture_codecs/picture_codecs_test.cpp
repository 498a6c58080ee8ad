// Decoding and encoding through the public calls, on fixtures the tests
// make: PNGs written by hand (png_maker), JPEGs written with libjpeg where
// it is at hand (jpeg_maker, natively), TIFFs with libtiff (tiff_maker),
// WebPs by Pillow (webp_fixtures.inc), colour profiles by Little CMS; the
// file's orientation through the rows' conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>

#include "pic_spng.h"
#endif

#include "gifbmp_maker.h"
#include "hostile_pictures.h"
#include "jpeg_maker.h"
#include "pic_codecs.h"
#include "pic_internal.h"
#include "png_maker.h"
#include "rows.h"
#include "tiff_maker.h"
#include "tiffio.h"

namespace {

// The input in slices of at most `step` bytes, as a pipe might give it.
struct MemoryInput {
  // Borrowed, not copied: the vector has to outlive the input and whatever decoder reads from it.
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
  size_t step = 1000;
  // With failAt set, reads fail once pos has reached failPos. The check comes before a read and
  // not inside it, so one read that starts earlier may run up to step - 1 bytes past failPos
  // before the next one fails.
  bool failAt = false;
  size_t failPos = 0;
};

// The read callback the decoders get. It returns the bytes copied, 0 at the end of the input, and
// PIC_READ_FAILED for an error, so a decoder can tell a file that ends early from one that cannot
// be read.
size_t readMemory(void* user, void* buf, size_t n) {
  MemoryInput* in = static_cast<MemoryInput*>(user);
  if (in->failAt && in->pos >= in->failPos) return PIC_READ_FAILED;
  size_t left = in->bytes->size() - in->pos;
  size_t k = n < left ? n : left;
  if (k > in->step) k = in->step;
  // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
  if (k) memcpy(buf, in->bytes->data() + in->pos, k);
  in->pos += k;
  return k;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The sRGB transfer curve on values from 0 to 1: a straight piece near black, a power above it.
// Half the linear light, 0.5, encodes to about 0.735.
double srgbEncoded(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}
// The inverse of srgbEncoded, used to bring samples back to linear light, where luminances can be
// weighted and compared.
double srgbDecoded(double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

// A PNG's signature and IHDR, as far as a stream's promise looks.
std::vector<uint8_t> hugePngHeader(uint32_t width, uint32_t height, bool interlaced = false) {
  // The eight signature bytes. With the 25 bytes of the IHDR chunk that follows, the header comes
  // to 33 bytes, a figure the tests below use to cut a file just after it.
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width and height are big-endian, as PNG stores its numbers. The five bytes after them are a
  // depth of 8, colour type 0 (grey), compression 0, filter 0 and the interlace flag. No image
  // data follows, so a test with this header alone can ask about sizes that would never fit in
  // memory.
  std::vector<uint8_t> ihdr = {uint8_t(width >> 24),
                               uint8_t(width >> 16),
                               uint8_t(width >> 8),
                               uint8_t(width),
                               uint8_t(height >> 24),
                               uint8_t(height >> 16),
                               uint8_t(height >> 8),
                               uint8_t(height),
                               8,
                               0,
                               0,
                               0,
                               uint8_t(interlaced)};
  appendChunk(&file, "IHDR", ihdr);
  return file;
}

// What one run of decode saw: either ok with the samples, or the status and message of the first
// failure. The info is filled by the open, so it is of use after a failing row too.
struct Decoded {
  bool ok = false;
  PicStatus status = PIC_OK;  // from open or from the first failing row
  std::string error;          // its message
  PicInfo info{};
  // Rows one after the other with no padding, width x channels samples each.
  std::vector<uint16_t> samples;
};

// The whole picture, as a caller that has read the first prefix bytes
// itself (for picDetect) hands them over; *end gets how far the decoder read.
Decoded decode(const std::vector<uint8_t>& file, const PicLimits* limits = nullptr, size_t step = 1000,
               size_t prefix = 0, size_t* end = nullptr, uint32_t frame = 1) {
  Decoded out;
  MemoryInput in{&file};
  // The step is what makes chunk headers and rows fall across reads; small ones such as 1 or 7
  // test that the decoder puts its pieces together again.
  in.step = step;
  // The prefix bytes count as already read: the input starts behind them and the decoder gets them
  // by pointer. Starting at 0 as well would feed them twice.
  in.pos = prefix;
  PicError error{};
  PicDecoder* d = picDecoderOpenFrame(readMemory, &in, prefix != 0 ? file.data() : nullptr, prefix, limits, frame,
                                      &out.info, &error);
  // A failed open leaves nothing to close, but it has to say why: a null decoder with PIC_OK or
  // without words fails the test that called.
  if (!d) {
    out.status = error.status;
    out.error = error.message;
    EXPECT_NE(out.status, PIC_OK);
    EXPECT_FALSE(out.error.empty());
    return out;
  }
  // The width is widened before the product, so that a large picture's row length is not computed
  // in 32 bits.
  size_t rowLength = size_t(out.info.width) * out.info.channels;
  out.samples.resize(rowLength * out.info.height);
  for (uint32_t y = 0; y < out.info.height; y++)
    if (!picDecoderReadRow(d, out.samples.data() + y * rowLength, &error)) {
      // The rows read before the failure stay in samples and the remaining ones stay 0, since the
      // vector was sized for the whole picture beforehand. The error is copied out before the
      // close, and ok stays false.
      out.status = error.status;
      out.error = error.message;
      picDecoderClose(d);
      return out;
    }
  // A row past the last is refused.
  std::vector<uint16_t> extra(rowLength);
  EXPECT_FALSE(picDecoderReadRow(d, extra.data(), &error));
  EXPECT_EQ(error.status, PIC_ERR_NO_MORE_ROWS) << error.message;
  picDecoderClose(d);
  // Set after a whole decode and not on the failure paths, where the caller's value stays. Reading
  // the refused extra row comes first, so it has to consume no input for a stream's end to come
  // out right.
  if (end != nullptr) *end = in.pos;
  out.ok = true;
  return out;
}

// The near misses matter as much as the hits: a signature cut one byte short, one with its line
// ends changed, a RIFF file that holds sound, and TIFF's 42 in the wrong byte order for its
// letters all have to come back unknown.
TEST(PicDetect, FromFirstBytes) {
  struct Case {
    std::vector<uint8_t> head;
    PicFormat format;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, PIC_FORMAT_PNG},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}, PIC_FORMAT_UNKNOWN},        // too short to tell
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
      {{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, PIC_FORMAT_WEBP},
      {{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, PIC_FORMAT_UNKNOWN},
      {{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B'}, PIC_FORMAT_UNKNOWN},  // too short to tell
      {{'I', 'I', '*', 0}, PIC_FORMAT_TIFF},
      {{'M', 'M', 0, '*'}, PIC_FORMAT_TIFF},
      {{'I', 'I', 0, '*'}, PIC_FORMAT_UNKNOWN},
      {{}, PIC_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) {
    // For the empty case data() may be null, and the size of 0 has to be enough for the answer.
    EXPECT_EQ(picDetect(c.head.data(), c.head.size()), c.format) << "case of " << c.head.size() << " bytes";
  }
}

// ---- the registry ----

// Every status has words of its own, and an unknown one still reads.
TEST(PicStatus, EachHasItsWords) {
  // Holds the texts of the statuses already visited, so that each new one is compared with those
  // before it; two statuses sharing words would leave a user unable to tell them apart.
  std::vector<std::string> seen;
  // Running up to PIC_STATUS_COUNT takes in a status added later without a change here, so long as
  // the values stay consecutive from PIC_OK.
  for (int status = PIC_OK; status < PIC_STATUS_COUNT; status++) {
    SCOPED_TRACE(status);
    const std::string text = picStatusText(static_cast<PicStatus>(status));
    EXPECT_FALSE(text.empty());
    for (const std::string& other : seen) EXPECT_NE(text, other);
    seen.push_back(text);
  }
  // PIC_STATUS_COUNT is one past the last status, which makes it the nearest value without words
  // of its own.
  EXPECT_STREQ(picStatusText(PIC_STATUS_COUNT), "unknown status");
  EXPECT_STREQ(picStatusText(PIC_ERR_TRUNCATED), "truncated");
}

// The endings a batch replaces, in the registry's order: the usage text
// and the names of a batch's outputs follow it.
TEST(PicRegistry, NameEndingsInOrder) {
  std::vector<std::string> endings;
  // The list has no length beside it: a null pointer ends it.
  for (const char* const* ending = picNameEndings(); *ending != nullptr; ending++) endings.push_back(*ending);
  EXPECT_EQ(endings, (std::vector<std::string>{".png", ".jpg", ".jpeg", ".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".gif",
                                               ".bmp", ".dib", ".webp", ".tif", ".tiff"}));
  // Two calls give the same address, so the list is not built anew for a call and a caller may
  // keep the pointer.
  EXPECT_EQ(picNameEndings(), picNameEndings());
}

// How much of a stream each format's header promises.
TEST(PicRegistry, StreamPromise) {
  const int64_t room = int64_t(16) << 20;  // beside the rows, for chunks and markers
  // An 8-bit grey header, though the promise counts 8 bytes a pixel whatever the colour type: 2 x
  // 300 x 200 x 8 is 960000, plus the room of 16777216.
  std::vector<uint8_t> png = hugePngHeader(300, 200);
  // 2097152 pixels wide and one high. The header is well formed, yet the answer is the 33 bytes
  // given, the same as for bytes that are no picture.
  std::vector<uint8_t> wide = hugePngHeader(2u << 20, 1);
  // The start marker, an APP0 segment of length 4 to be stepped over, then a frame header: 8 bits
  // a sample, height 0x0032 = 50, width 0x0064 = 100, 3 components. The promise needs nothing
  // behind the component count.
  std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x00, 0x00, 0xff,
                               0xc0, 0x00, 0x0b, 0x08, 0x00, 0x32, 0x00, 0x64, 0x03};
  // Twelve bytes end just behind the frame segment's length, before its height and width, so the
  // size is not known yet.
  std::vector<uint8_t> jpegHead(jpeg.begin(), jpeg.begin() + 12);
  std::vector<uint8_t> text = bytesOf("hello, world");
  std::vector<uint8_t> pgm = bytesOf("P5 3 3 255\n");
  const std::string pamHeader = "P7\nWIDTH 2\nHEIGHT 3\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The ceiling. At 16384 x 16384 the PNG rule would give 2 x 2^28 x 8 bytes, which is 4 GiB, and
  // the promise is cut to this.
  const int64_t most = int64_t(512) << 20;
  // A promise of -1 means the bytes given do not settle it yet, and one equal to their number
  // means nothing beyond them is expected. For the plain PGM, 3 x 2 with a maxval of 65535, a
  // sample takes 5 digits and a space, so 13 header bytes + 2 x 6 x 6 + 2 x 2 line ends make 89.
  // The PNG cut at 28 bytes lacks just the last byte of its IHDR body.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t promise;
  } cases[] = {
      {"PNG: its rows, 8 bytes a pixel, twice", png, 2 * 300 * 200 * 8 + room},
      {"PNG before its IHDR is whole", std::vector<uint8_t>(png.begin(), png.begin() + 28), -1},
      {"PNG too wide to believe", wide, int64_t(wide.size())},
      {"JPEG: its frame, 3 components", jpeg, 2 * 100 * 50 * 3 + room},
      {"JPEG before its frame", jpegHead, -1},
      {"fewer bytes than detection needs", std::vector<uint8_t>(text.begin(), text.begin() + 7), -1},
      {"no picture", text, int64_t(text.size())},
      {"PNG at the pixel limit: no more than 512 MiB", hugePngHeader(16384, 16384), most},
      {"PNG past the pixel limit: its chunks alone", hugePngHeader(1u << 20, 1u << 20), room},
      {"JPEG past the pixel limit: its markers alone",
       {0xff, 0xd8, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0xff, 0xff, 0xff, 0xff, 0x03},
       room},
      {"raw PGM: its header and rows exactly", pgm, 11 + 9},
      {"16-bit RGBA PAM: its header and rows exactly", bytesOf(pamHeader), int64_t(pamHeader.size()) + 2 * 3 * 4 * 2},
      {"plain PGM: twice its digits and a space a sample, two line ends a row", bytesOf("P2 3 2 65535\n"),
       13 + 2 * 6 * 6 + 2 * 2},
      {"plain PBM: two characters a pixel", bytesOf("P1 4 2\n0"), 7 + 2 * 8 + 2 * 2},
      {"PGM before its maxval is whole", bytesOf("P5 3 3 25"), -1},
      {"PPM past the pixel limit: as it is", bytesOf("P6 65536 65536 255\n"), 19},
      {"WebP: its RIFF length and header", {'R', 'I', 'F', 'F', 0x10, 0x27, 0, 0, 'W', 'E', 'B', 'P'}, 10000 + 8},
      {"WebP before its signature is whole", {'R', 'I', 'F', 'F', 0x10, 0x27, 0, 0, 'W', 'E'}, -1},
      {"TIFF: as much as its decoder holds", {'I', 'I', '*', 0, 8, 0, 0, 0}, int64_t(256) << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picStreamPromise(c.bytes.data(), c.bytes.size()), c.promise);
  }
}

// ---- PNG: every colour type and depth, against samples worked out here ----

struct PngCase {
  // One PNG layout to build and decode.
  const char* name;
  unsigned colourType, bitDepth;
  // With a palette, trns stands for a table of alphas by index; with grey or RGB it stands for one
  // key colour that is transparent. Colour types 4 and 6 carry alpha of their own and are not
  // combined with it.
  bool interlaced, trns;
};

// The legal pairs of colour type and depth, plain, with transparency and interlaced. Later tests
// pick entries 3 (grey8), 8 (rgb8) and 9 (rgb16) by position, so a new case belongs at the end.
const PngCase kPngCases[] = {
    {"grey1", 0, 1, false, false},         {"grey2", 0, 2, false, false},      {"grey4", 0, 4, false, false},
    {"grey8", 0, 8, false, false},         {"grey16", 0, 16, false, false},    {"grey8 key", 0, 8, false, true},
    {"grey2 key", 0, 2, false, true},      {"grey16 key", 0, 16, false, true}, {"rgb8", 2, 8, false, false},
    {"rgb16", 2, 16, false, false},        {"rgb8 key", 2, 8, false, true},    {"rgb16 key", 2, 16, false, true},
    {"pal1", 3, 1, false, false},          {"pal2 trns", 3, 2, false, true},   {"pal4 trns", 3, 4, false, true},
    {"pal8", 3, 8, false, false},          {"pal8 trns", 3, 8, false, true},   {"ga8", 4, 8, false, false},
    {"ga16", 4, 16, false, false},         {"rgba8", 6, 8, false, false},      {"rgba16", 6, 16, false, false},
    {"adam7 grey1", 0, 1, true, false},    {"adam7 grey8", 0, 8, true, false}, {"adam7 rgb16", 2, 16, true, false},
    {"adam7 pal4 trns", 3, 4, true, true}, {"adam7 rgba8", 6, 8, true, false}, {"adam7 grey16 key", 0, 16, true, true},
    {"adam7 grey2 key", 0, 2, true, true}, {"adam7 pal1", 3, 1, true, false},
};

// A picture to encode, together with what a decoder should give for it, worked out from the stored
// samples without calling the codec.
struct PngFixture {
  PngContent content;
  unsigned channels, maxval;
  std::vector<uint16_t> expected;
};

// Builds a layout's picture from random samples, then derives the expected output pixel by pixel:
// palette indices are looked up, low depths scaled up to 8 bits, and a key colour turned to an
// alpha channel.
PngFixture makeCase(const PngCase& c, uint32_t width, uint32_t height) {
  PngFixture f;
  PngContent& s = f.content;
  s.width = width, s.height = height, s.colourType = c.colourType, s.bitDepth = c.bitDepth, s.interlaced = c.interlaced;
  // Seeded from the case, so a failure comes again on the next run. The generator's numbers are
  // fixed by the C++ standard, unlike those of its distributions, which is why plain remainders
  // are taken from it below.
  std::mt19937 rng(c.colourType * 100 + c.bitDepth * 3 + c.trns);
  unsigned spp = pngSamplesPerPixel(c.colourType);
  unsigned top = (1u << c.bitDepth) - 1;
  // A 2-bit palette gets 3 entries, a 4-bit one 15 and an 8-bit one 255, so the palette is shorter
  // than the depth allows. One bit keeps both of its entries.
  unsigned entries = c.colourType == 3 ? (c.bitDepth == 1 ? 2 : top) : 0;  // short of the full range
  s.samples.resize(size_t(width) * height * spp);
  // A palette picture's samples stay below the number of entries, so no pixel points outside the
  // table.
  for (auto& v : s.samples) v = uint16_t(rng() % (c.colourType == 3 ? entries : top + 1));
  // The key colour appears in the picture, so that alpha 0 is tested.
  uint16_t key[3] = {s.samples[0], spp >= 3 ? s.samples[1] : uint16_t(0), spp >= 3 ? s.samples[2] : uint16_t(0)};
  // The alphas of the palette's entries, one fewer than there are entries; an index behind the
  // table's end is opaque.
  std::vector<uint8_t> alpha;
  if (c.colourType == 3) {
    for (unsigned i = 0; i < entries; i++)
      s.palette.insert(s.palette.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    if (c.trns)
      for (unsigned i = 0; i + 1 < entries; i++) alpha.push_back(uint8_t(rng()));  // the last entry keeps 255
    s.trns = alpha;
  } else if (c.trns) {
    // A key is stored as one 16-bit big-endian number per colour channel, whatever the picture's
    // depth: a 2-bit grey key of 3 is the bytes 0 and 3.
    for (unsigned i = 0; i < (spp == 1 ? 1u : 3u); i++)
      s.trns.insert(s.trns.end(), {uint8_t(key[i] >> 8), uint8_t(key[i])});
  }
  // Depths below 8 are delivered as 8-bit samples, so there are just two ranges.
  f.maxval = c.bitDepth == 16 ? 65535 : 255;
  bool alphaOut = c.colourType == 4 || c.colourType == 6 || c.trns;
  // The bool adds 0 or 1: grey becomes 1 or 2 channels, and RGB or a palette 3 or 4.
  f.channels = (c.colourType == 0 || c.colourType == 4 ? 1 : 3) + alphaOut;
  for (size_t p = 0; p < size_t(width) * height; p++) {
    // The pixel's first stored sample. With a palette it is the index, and the only one.
    const uint16_t* v = &s.samples[p * spp];
    if (c.colourType == 3) {
      for (int k = 0; k < 3; k++) f.expected.push_back(s.palette[v[0] * 3 + k]);
      if (c.trns) f.expected.push_back(v[0] < alpha.size() ? alpha[v[0]] : 255);
      continue;
    }
    unsigned colour = spp >= 3 ? 3 : 1;
    // The quotient is a whole number at each depth used: 255 for 1 bit, 85 for 2, 17 for 4 and 1
    // for 8 or 16. A 2-bit grey of 2 is expected as 170.
    for (unsigned k = 0; k < colour; k++) f.expected.push_back(uint16_t(v[k] * (f.maxval / top)));
    // Alpha needs no scaling, since PNG allows types 4 and 6 at 8 and 16 bits alone, where top and
    // maxval are equal.
    if (c.colourType == 4 || c.colourType == 6) f.expected.push_back(v[spp - 1]);
    if (c.trns) {
      // The key is compared with the stored samples, before scaling. In RGB the three channels
      // have to match together; one equal channel does not make a pixel transparent.
      bool match = v[0] == key[0] && (colour == 1 || (v[1] == key[1] && v[2] == key[2]));
      f.expected.push_back(match ? 0 : uint16_t(f.maxval));
    }
  }
  return f;
}

// The sizes 13 x 11 are no multiples of 8, so low depths end a row inside a byte and an interlaced
// picture has passes of uneven width.
TEST(PicPng, EveryColourTypeAndDepth) {
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.name);
    PngFixture f = makeCase(c, 13, 11);
    // Slices of 7 bytes are shorter than the signature and than a chunk's length and type, so
    // these arrive in pieces.
    Decoded d = decode(makePng(f.content), nullptr, 7);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.format, PIC_FORMAT_PNG);
    EXPECT_EQ(d.info.width, 13u);
    EXPECT_EQ(d.info.height, 11u);
    EXPECT_EQ(d.info.channels, f.channels);
    EXPECT_EQ(d.info.maxval, f.maxval);
    EXPECT_EQ(d.info.interlaced, c.interlaced);
    // Two-level goes by the stored depth: a 1-bit palette counts although it is delivered as RGB,
    // whatever colours its two entries have.
    EXPECT_EQ(d.info.bilevel, (c.colourType == 0 && c.bitDepth == 1) || (c.colourType == 3 && c.bitDepth == 1));
    // An interlaced picture is held at its stored depth, a 1-bit one as bits.
    const size_t storedRow = (13 * pngSamplesPerPixel(c.colourType) * c.bitDepth + 7) / 8;
    // For 1-bit grey a row of 13 pixels is 2 bytes, 22 for the picture; for 16-bit RGB it is 78
    // bytes and 858. A picture that is not interlaced is streamed, and reports 0.
    EXPECT_EQ(d.info.bufferBytes, c.interlaced ? storedRow * 11 : 0u);
    EXPECT_EQ(d.samples, f.expected);
  }
}

// Colour chunks that say sRGB, or cannot be used, leave the samples as
// stored; a linear gAMA turns them to their luminance, sRGB-encoded.
TEST(PicPng, ColourInformation) {
  struct Case {
    const char* chunk;
    std::vector<uint8_t> body;
    // Whether the chunk changes the samples at all. A turned picture comes out with 16 bits a
    // sample, since an 8-bit result would lose steps in the dark tones.
    bool turned;
  } cases[] = {
      {"sRGB", {0}, false},
      {"gAMA", {0, 0, 0xb1, 0x8f}, false},  // 1/2.2
      {"gAMA", {0, 1, 0x86, 0xa0}, true},   // linear
      {"iCCP",
       {'x', 0, 0, 0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x4e, 0x49, 0x24, 0x02, 0x03, 0x00, 0x3b, 0x87, 0x0f, 0x65},
       false},  // "abcd..." is no profile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    // Entry 3 is 8-bit grey without transparency, so a sample is one number that a description
    // either leaves alone or turns.
    PngFixture f = makeCase(kPngCases[3], 4, 2);
    f.content.extraChunks.push_back({c.chunk, c.body});
    Decoded d = decode(makePng(f.content));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.maxval, c.turned ? 65535u : f.maxval);
    if (!c.turned) {
      EXPECT_EQ(d.samples, f.expected);
      continue;
    }
    ASSERT_EQ(d.samples.size(), f.expected.size());
    for (size_t i = 0; i < d.samples.size(); i++) {
      // With a file gamma of 1 the stored value is the linear light itself. A stored 128 is 0.502,
      // and its sRGB code is about 0.737, far from the 0.502 that an unturned sample would give.
      const double linear = f.expected[i] / 255.0;
      EXPECT_NEAR(d.samples[i] / 65535.0, srgbEncoded(linear), 0.002) << i;
    }
  }
}

// The first bytes read by the caller come back through the prefix.
TEST(PicPng, CallerReadPrefix) {
  // 16-bit RGB, so that a prefix which ends at an odd place would show up as shifted samples.
  PngFixture f = makeCase(kPngCases[9], 5, 3);
  std::vector<uint8_t> file = makePng(f.content);
  // One byte is too little to detect a format from, 8 are exactly the signature, and 20 end inside
  // the IHDR chunk. The decoder has to join the prefix and the input at each of these places.
  for (size_t prefix : {size_t(1), size_t(8), size_t(20)}) {
    SCOPED_TRACE(prefix);
    ASSERT_EQ(picDetect(file.data(), prefix), prefix >= 8 ? PIC_FORMAT_PNG : PIC_FORMAT_UNKNOWN);
    Decoded d = decode(file, nullptr, 1000, prefix);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.samples, f.expected);
  }
}

// ---- damaged and refused input ----

std::vector<uint8_t> hugePng(uint32_t width, uint32_t height, bool interlaced) {
  std::vector<uint8_t> file = hugePngHeader(width, height, interlaced);
  // The image data is a bare two-byte zlib header. A decoder has to refuse the size from the
  // header alone; if it went on, it would report a truncated file instead.
  appendChunk(&file, "IDAT", {0x78, 0x01});
  return file;
}

// The faults are made one at a time in an otherwise good file, so that the status names the fault
// and not a consequence of it.
TEST(PicErrors, RefusedWithTheCause) {
  PngFixture f = makeCase(kPngCases[8], 40, 30);
  std::vector<uint8_t> good = makePng(f.content);
  // Half of the file ends inside the image data, behind an intact header.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> badCrc = good;
  // The closing IEND chunk is 12 bytes long, so the byte 13 from the end is the last one of the
  // CRC before it. The compressed data itself stays good.
  badCrc[good.size() - 12 - 1] ^= 0x40;  // IDAT's CRC
  // The first 33 bytes are the signature and the whole IHDR chunk.
  std::vector<uint8_t> badIdat(good.begin(), good.begin() + 33);
  // A valid zlib header, then a deflate block of the reserved type 3. appendChunk gives the chunk
  // a fitting CRC, so the failure has to come from decompression and not from the checksum.
  appendChunk(&badIdat, "IDAT", {0x78, 0x01, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  appendChunk(&badIdat, "IEND", {});
  std::vector<uint8_t> badHeaderCrc = good;
  // Past the signature and the chunk's length and type, this is the width's third byte: 40 becomes
  // 296. The width is still believable, so the CRC is what has to catch the change.
  badHeaderCrc[8 + 8 + 2] ^= 1;  // IHDR's width
  // Without IEND the rows are all there, yet the file counts as truncated.
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 12);
  PicLimits small = picDefaultLimits();
  // 1 MiB. The 2000 x 2000 interlaced picture would have to be held whole, at 4000000 bytes, while
  // it is far below the pixel limit.
  small.maxBufferBytes = 1 << 20;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const PicLimits* limits;
    PicStatus status;
  } cases[] = {
      {"empty", {}, nullptr, PIC_ERR_EMPTY_INPUT},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, nullptr, PIC_ERR_NOT_PICTURE},
      {"truncated", truncated, nullptr, PIC_ERR_TRUNCATED},
      {"only the signature", std::vector<uint8_t>(good.begin(), good.begin() + 8), nullptr, PIC_ERR_TRUNCATED},
      {"bad CRC in IDAT", badCrc, nullptr, PIC_ERR_BAD_CRC},
      {"bad CRC in IHDR", badHeaderCrc, nullptr, PIC_ERR_BAD_CRC},
      {"bad compressed data", badIdat, nullptr, PIC_ERR_DAMAGED},
      {"no end chunk", noEnd, nullptr, PIC_ERR_TRUNCATED},
      {"100000 x 100000", hugePng(100000, 100000, false), nullptr, PIC_ERR_TOO_LARGE},
      {"interlaced past the buffer limit", hugePng(2000, 2000, true), &small, PIC_ERR_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.file, c.limits);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.status, c.status) << d.error;
  }
  // The words of a picture that is none of the registry's name every format.
  Decoded text = decode(cases[1].file);
  // Taken from the table by position: entry 1 is the plain text.
  EXPECT_EQ(text.error, "not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture");
  // The same picture within the limits decodes.
  Decoded d = decode(good, &small);
  // The good file is not interlaced, so it needs no whole-picture buffer and the limit does not
  // touch it.
  EXPECT_TRUE(d.ok) << d.error;
}

// A WBMP has no signature: it is named only when its header is one and
// its length fits it exactly, whatever the slices it is read in; anything
// else keeps the plain words.
TEST(PicErrors, WbmpNamedOnlyWhenSure) {
  // The plain words are the beginning of the longer message, and the table below refers to both
  // strings instead of copying them, so they have to be declared first and live as long as it
  // does.
  const std::string plain = "not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture";
  const std::string named = plain + ": it is a WBMP already (topbm or topng converts it)";
  // WBMP writes a number in groups of 7 bits, with the top bit set on a group that has another
  // behind it: 0x81, 0 is 1 x 128 + 0.
  std::vector<uint8_t> big = {0, 0, 0x81, 0, 0x81, 0};  // 128 x 128
  // 128 pixels take 16 bytes a row, so 2048 bytes of raster follow the 6-byte header. That makes
  // the exact length something that must be checked by reading on.
  big.resize(big.size() + 16 * 128, 0x55);
  // For 10 x 2 a row takes 2 bytes, so 4 raster bytes behind a 4-byte header fit exactly. One byte
  // more or less, a width of 0 or a number padded with an empty leading group must all lose the
  // hint.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const std::string& words;
  } cases[] = {
      {"10 x 2", {0, 0, 10, 2, 0xff, 0xc0, 0x80, 0}, named},
      {"128 x 128, read past the first bytes", big, named},
      {"a byte more", {0, 0, 10, 2, 0xff, 0xc0, 0x80, 0, 0}, plain},
      {"a byte short", {0, 0, 10, 2, 0xff, 0xc0, 0x80}, plain},
      {"width 0", {0, 0, 0, 2}, plain},
      {"a leading zero group", {0, 0, 0x80, 10, 2, 0xff, 0xc0, 0x80, 0}, plain},
      {"an extension header", {0, 0x80, 10, 2, 0xff, 0xc0, 0x80, 0}, plain},
      {"type 1", {1, 0, 10, 2, 0xff, 0xc0, 0x80, 0}, plain},
      {"BM and text",
       {'B', 'M', ' ', 'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'e', 'r', 'e', ' ', 'w', 'o', 'r'},
       plain},
      {"RIFF of a sound", {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, plain},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(1), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + ", read in slices of " + std::to_string(step));
      Decoded d = decode(c.file, nullptr, step);
      // The status is the same with and without the hint; the words alone tell the two apart.
      EXPECT_EQ(d.status, PIC_ERR_NOT_PICTURE);
      EXPECT_EQ(d.error, c.words);
    }
  }
}

// A failed read has to come out as a read error and not as a truncated file, wherever the decoder
// happens to be when it strikes.
TEST(PicErrors, ReadFailure) {
  PngFixture f = makeCase(kPngCases[8], 40, 30);
  std::vector<uint8_t> good = makePng(f.content);
  MemoryInput in{&good};
  // Position 100 lies behind the 33 header bytes, in the image data.
  in.failAt = true, in.failPos = 100;
  PicInfo info;
  PicError error;
  PicDecoder* d = picDecoderOpen(readMemory, &in, nullptr, 0, nullptr, &info, &error);
  std::string message;
  // The decoder may read ahead, so the failure can show at the open or at a row; both are
  // accepted, and the status is checked once for the two paths below.
  if (d) {
    std::vector<uint16_t> row(40 * 3);
    for (uint32_t y = 0; y < info.height && picDecoderReadRow(d, row.data(), &error); y++) {
    }
    picDecoderClose(d);
  }
  EXPECT_EQ(error.status, PIC_ERR_READ) << error.message;
}

// ---- the 1-bit PNG writer ----

bool appendOutput(void* user, const void* buf, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + n);
  return true;
}

// Refuses from the first byte on, as a closed pipe or a full disk would.
bool failOutput(void*, const void*, size_t) { return false; }

TEST(PicPngWriter, RoundTrip) {
  // Widths on both sides of a byte's edge, with 1001 for a row of many bytes whose last holds a
  // single pixel.
  for (uint32_t width : {1u, 7u, 8u, 9u, 17u, 64u, 1001u}) {
    SCOPED_TRACE(width);
    const uint32_t height = 5;
    size_t rowBytes = (width + 7) / 8;
    std::mt19937 rng(width);
    std::vector<uint8_t> bits(rowBytes * height);
    // The bits past the width in a row's last byte are random too. Since the decoded samples are
    // compared up to the width, these must not disturb the picture.
    for (auto& b : bits) b = uint8_t(rng());
    std::vector<uint8_t> file;
    PicError error;
    PicPngWriter* w = picPngWriterOpen(width, height, appendOutput, &file, &error);
    ASSERT_NE(w, nullptr) << error.message;
    for (uint32_t y = 0; y < height; y++) ASSERT_TRUE(picPngWriterRow(w, &bits[y * rowBytes], &error)) << error.message;
    // A refused extra row does not spoil the writer: the close below still has to succeed and the
    // file to decode.
    EXPECT_FALSE(picPngWriterRow(w, bits.data(), &error));  // one too many
    EXPECT_EQ(error.status, PIC_ERR_NO_MORE_ROWS) << error.message;
    ASSERT_TRUE(picPngWriterClose(w, &error)) << error.message;

    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.channels, 1u);
    EXPECT_EQ(d.info.maxval, 255u);
    EXPECT_TRUE(d.info.bilevel);
    EXPECT_EQ(d.info.width, width);
    ASSERT_EQ(d.info.height, height);
    // The writer takes a pixel from the top bit down, 1 for white. At a width of 9 a row is 2
    // bytes and pixel 8 is the top bit of the second one; a set bit is read back as 255.
    std::vector<uint16_t> expected;
    for (uint32_t y = 0; y < height; y++)
      for (uint32_t x = 0; x < width; x++) expected.push_back(bits[y * rowBytes + x / 8] >> (7 - x % 8) & 1 ? 255 : 0);
    EXPECT_EQ(d.samples, expected);
  }
}

TEST(PicPngWriter, Failures) {
  std::vector<uint8_t> file;
  PicError error;
  // A size without pixels is refused at the open, and the message repeats the size so that the
  // caller can see which number was 0.
  EXPECT_EQ(picPngWriterOpen(0, 5, appendOutput, &file, &error), nullptr);
  EXPECT_EQ(error.status, PIC_ERR_BAD_SIZE) << error.message;
  EXPECT_NE(std::string(error.message).find("0 x 5"), std::string::npos) << error.message;

  // Too few rows: the file is not finished, and close says so.
  PicPngWriter* w = picPngWriterOpen(9, 3, appendOutput, &file, &error);
  ASSERT_NE(w, nullptr) << error.message;
  // Nine white pixels: eight in the first byte and one in the top bit of the second.
  uint8_t row[2] = {0xff, 0x80};
  ASSERT_TRUE(picPngWriterRow(w, row, &error));
  // The close ends the writer even when it reports a failure, so w is given a new value below and
  // not closed twice. The message counts the rows that came against those promised.
  EXPECT_FALSE(picPngWriterClose(w, &error));
  EXPECT_EQ(error.status, PIC_ERR_ROWS_MISSING) << error.message;
  EXPECT_NE(std::string(error.message).find("1 of 3"), std::string::npos) << error.message;

  // A failing output fails the writer at open or at the first row that writes.
  w = picPngWriterOpen(9, 3, failOutput, nullptr, &error);
  // When the output is first called is left open: the writer may fail at once, or hold bytes back
  // until a row or the close has to write them.
  bool failed = w == nullptr;
  for (int y = 0; y < 3 && !failed; y++) failed = !picPngWriterRow(w, row, &error);
  // The close stands first in the expression on purpose: with failed first, a writer that had
  // failed already would skip it and stay open.
  if (w) failed = !picPngWriterClose(w, &error) || failed;
  EXPECT_TRUE(failed);
  EXPECT_EQ(error.status, PIC_ERR_WRITE) << error.message;
}

// ---- JPEG: flat 16 x 16 patches, which survive the coding within a level or two ----

TEST(PicJpeg, ColourSpaces) {
  // Four colours, one to each quarter of a 32 x 32 picture; their fourth value is the black of the
  // CMYK kinds.
  const auto& patches = kJpegPatches;
  struct Case {
    const char* name;
    JpegKind kind;
    bool progressive;
    // CMYK and YCCK files come out as three channels, since the decoder turns ink into RGB.
    unsigned channels;
  } cases[] = {
      {"grey", JPEG_GREY, false, 1},
      {"YCbCr", JPEG_YCBCR, false, 3},
      {"CMYK", JPEG_CMYK, false, 3},
      {"Adobe CMYK", JPEG_CMYK_ADOBE, false, 3},
      {"Adobe YCCK", JPEG_YCCK_ADOBE, false, 3},
      {"progressive grey", JPEG_GREY, true, 1},
      {"progressive YCbCr", JPEG_YCBCR, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read in slices of 333 bytes below, so the tables and the coded data are cut at places that
    // mean nothing to the format.
    std::vector<uint8_t> file = makeJpeg(c.kind, c.progressive, 32, 32, patches);
    ASSERT_FALSE(file.empty());
    Decoded d = decode(file, nullptr, 333);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.format, PIC_FORMAT_JPEG);
    EXPECT_EQ(d.info.channels, c.channels);
    EXPECT_EQ(d.info.maxval, 255u);
    // A progressive file reports itself as interlaced, the same flag a PNG with passes sets.
    EXPECT_EQ(d.info.interlaced, c.progressive);
    // Inside the patches: chroma is smoothed across their edges.
    for (uint32_t y = 1; y < 32; y += y % 16 == 14 ? 3 : 1)
      for (uint32_t x = 1; x < 32; x += x % 16 == 14 ? 3 : 1)
        for (unsigned k = 0; k < c.channels; k++) {
          // x and y run from 1 to 14 and from 17 to 30: at 14 the step is 3, which leaps the edge
          // between two patches. The pixel at 20, 5 lies in row 0 and column 1, so it is compared
          // with patch 1.
          int want = jpegExpected(c.kind, patches[(y / 16) * 2 + x / 16], k);
          int got = d.samples[(y * 32 + x) * c.channels + k];
          ASSERT_NEAR(got, want, 3) << "at " << x << "," << y << " channel " << k;
        }
  }
}

// ---- WebP: Pillow's files of one pattern (webp_fixtures.inc) ----

#include "webp_fixtures.inc"

// The pattern make_webp_fixtures.py writes, as RGB or RGBA samples.
std::vector<uint16_t> webpPattern(bool alpha) {
  // Repeats the fixtures' pattern by formula, so the expected samples do not come from a WebP
  // decoder.
  std::vector<uint16_t> samples;
  for (unsigned y = 0; y < 16; y++)
    for (unsigned x = 0; x < 24; x++) {
      // At the far corner, x = 23 and y = 15, the colours are 230, 225 and 65: the formulas stay
      // within a byte and need no clamping.
      samples.insert(samples.end(), {uint16_t(x * 10), uint16_t(y * 15), uint16_t(255 - 5 * (x + y))});
      // Alpha runs from 1 to 255 and leaves out 0, because an encoder may drop the colours beneath
      // a fully transparent pixel, and the lossless files are compared exactly.
      if (alpha) samples.push_back(uint16_t(1 + (x * 11 + y * 5) % 255));
    }
  return samples;
}

// Lossless files give the pattern exactly, lossy ones close to it, alpha
// exactly either way (libwebp keeps it losslessly), read in any slices.
TEST(PicWebp, LosslessLossyAndAlpha) {
  for (const WebpFixture& fixture : kWebpFixtures) {
    for (size_t step : {size_t(1), size_t(4096)}) {
      SCOPED_TRACE(std::string(fixture.name) + ", read in slices of " + std::to_string(step));
      const Decoded d = decode(fixture.bytes, nullptr, step);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.info.format, PIC_FORMAT_WEBP);
      EXPECT_EQ(d.info.width, 24u);
      EXPECT_EQ(d.info.height, 16u);
      EXPECT_EQ(d.info.channels, fixture.alpha ? 4u : 3u);
      EXPECT_EQ(d.info.maxval, 255u);
      // The decoder holds the whole file and one decoded frame, 24 x 16 pixels of a byte a
      // channel, and has to own up to both. The limit test below relies on the same sum.
      EXPECT_EQ(d.info.bufferBytes, fixture.bytes.size() + 24 * 16 * d.info.channels);
      const std::vector<uint16_t> expected = webpPattern(fixture.alpha);
      ASSERT_EQ(d.samples.size(), expected.size());
      if (!fixture.lossy) {
        EXPECT_EQ(d.samples, expected);
        continue;
      }
      // Lossy files are judged by the mean distance over the picture, below 4 levels, as single
      // samples at an edge may be further off. Alpha samples count in the mean but are checked for
      // equality as well.
      double error = 0;
      for (size_t i = 0; i < expected.size(); i++) {
        const bool alphaSample = fixture.alpha && i % 4 == 3;
        if (alphaSample) {
          EXPECT_EQ(d.samples[i], expected[i]) << "alpha at " << i / 4;
        }
        error += std::abs(int(d.samples[i]) - int(expected[i]));
      }
      EXPECT_LT(error / double(expected.size()), 4.0);
    }
  }
}

// The messages are compared from their first character, so they have to carry the format's name in
// front and the cause right behind it.
TEST(PicWebp, RefusedWithTheCause) {
  const std::vector<uint8_t>& good = kWebpFixtures[0].bytes;
  std::vector<uint8_t> longer = good;  // the RIFF header promises more than the file holds
  // Byte 4 is the low byte of the little-endian RIFF length. The file stays as long as it was
  // while its header claims 16 bytes more.
  longer[4] = uint8_t(longer[4] + 16);
  // One byte less than the file and its 24 x 16 frame of three channels need, and below it the
  // exact sum. The pair pins the limit down: the first is refused, the second decodes.
  const PicLimits small{PIC_DEFAULT_MAX_PIXELS, good.size() + 24 * 16 * 3 - 1};
  const PicLimits enough{PIC_DEFAULT_MAX_PIXELS, good.size() + 24 * 16 * 3};
  const struct {
    const char* name;
    // A reference, so the files named in the table have to stay alive during the loop; good and
    // longer are locals declared before it.
    const std::vector<uint8_t>& file;
    const PicLimits* limits;
    PicStatus status;
    const char* words;
  } cases[] = {
      {"animated", kAnimatedWebp, nullptr, PIC_ERR_UNSUPPORTED, "WebP: unsupported: an animated picture"},
      {"promising more than it holds", longer, nullptr, PIC_ERR_TRUNCATED, "WebP: truncated"},
      {"the file and frame past the buffer limit", good, &small, PIC_ERR_TOO_LARGE, "WebP: picture too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.file, c.limits);
    EXPECT_EQ(d.status, c.status) << d.error;
    EXPECT_EQ(d.error.find(c.words), 0u) << d.error;
  }
  // The same limits rule at its edge: a need equal to the limit is allowed.
  EXPECT_TRUE(decode(good, &enough).ok);
}

// ---- TIFF: files libtiff writes of every layout the codec reads ----

struct TiffCase {
  // One way of laying a TIFF out, in the terms of its tags.
  const char* name;
  // samples counts the extra one, so grey with alpha is 2 and RGB with alpha is 4; extraSample
  // then says what the added one means.
  unsigned photometric, bits, samples, extraSample, compression;
  // A tileSize other than 0 asks for square tiles, otherwise the picture is in strips. With both
  // numbers 0 it is in one strip.
  uint32_t tileSize, rowsPerStrip;
};

// Compressions, depths and meanings crossed with strips and tiles. Later tests take entries 0, 1,
// 2 and 15 by position, so a new layout belongs at the end.
const TiffCase kTiffCases[] = {
    {"grey 8, strips of 5 rows", PHOTOMETRIC_MINISBLACK, 8, 1, 0, COMPRESSION_NONE, 0, 5},
    {"grey 8, LZW", PHOTOMETRIC_MINISBLACK, 8, 1, 0, COMPRESSION_LZW, 0, 5},
    {"grey 8, Deflate, tiles", PHOTOMETRIC_MINISBLACK, 8, 1, 0, COMPRESSION_ADOBE_DEFLATE, 16, 0},
    {"grey 16, PackBits", PHOTOMETRIC_MINISBLACK, 16, 1, 0, COMPRESSION_PACKBITS, 0, 3},
    {"grey 4", PHOTOMETRIC_MINISBLACK, 4, 1, 0, COMPRESSION_NONE, 0, 0},
    {"grey 2, tiles", PHOTOMETRIC_MINISBLACK, 2, 1, 0, COMPRESSION_LZW, 16, 0},
    {"min-is-white 8", PHOTOMETRIC_MINISWHITE, 8, 1, 0, COMPRESSION_NONE, 0, 7},
    {"min-is-white 16, tiles", PHOTOMETRIC_MINISWHITE, 16, 1, 0, COMPRESSION_NONE, 32, 0},
    {"1-bit, fax group 3", PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTFAX3, 0, 4},
    {"1-bit, fax group 4", PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTFAX4, 0, 0},
    {"1-bit, modified Huffman", PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTRLE, 0, 0},
    {"1-bit min-is-black, tiles", PHOTOMETRIC_MINISBLACK, 1, 1, 0, COMPRESSION_NONE, 16, 0},
    {"palette 8", PHOTOMETRIC_PALETTE, 8, 1, 0, COMPRESSION_LZW, 0, 6},
    {"palette 4, tiles", PHOTOMETRIC_PALETTE, 4, 1, 0, COMPRESSION_NONE, 16, 0},
    {"palette 1", PHOTOMETRIC_PALETTE, 1, 1, 0, COMPRESSION_PACKBITS, 0, 0},
    {"RGB 8, LZW", PHOTOMETRIC_RGB, 8, 3, 0, COMPRESSION_LZW, 0, 8},
    {"RGB 16, Deflate, tiles", PHOTOMETRIC_RGB, 16, 3, 0, COMPRESSION_ADOBE_DEFLATE, 16, 0},
    {"RGBA 8", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, 0},
    {"RGBA 16, tiles", PHOTOMETRIC_RGB, 16, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 16, 0},
    {"RGBA 8, premultiplied", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 0, 0},
    {"grey and alpha 8", PHOTOMETRIC_MINISBLACK, 8, 2, EXTRASAMPLE_UNASSALPHA, COMPRESSION_PACKBITS, 0, 0},
    {"grey and alpha 16, premultiplied", PHOTOMETRIC_MINISBLACK, 16, 2, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 0, 0},
    {"RGB and a sample of no meaning", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNSPECIFIED, COMPRESSION_NONE, 0, 0},
};

// A finished TIFF and the samples it should give, kept separate from the values stored in it.
struct TiffFixture {
  std::vector<uint8_t> file;
  unsigned channels;
  std::vector<uint16_t> expected;  // as decoded, scaled to 255 or 65535
};

// 37 x 21: tiles and strips that the edges cut. Each sample as a person
// means it (grey's light, the alpha's cover) is worked out apart from how
// it is stored: inverted for min-is-white, multiplied by the alpha for
// premultiplied colours, an index into a colour map for a palette.
TiffFixture makeTiffCase(const TiffCase& c) {
  // With tiles of 16, a width of 37 takes three across, the last 5 pixels wide, and a height of 21
  // takes two down, the last 5 rows high. Strips of 5 rows leave a last strip of one.
  const uint32_t width = 37, height = 21;
  const unsigned most = (1u << c.bits) - 1;
  const unsigned scaledMost = c.bits == 16 ? 65535 : 255;
  const bool palette = c.photometric == PHOTOMETRIC_PALETTE;
  const unsigned colours = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  // A fourth sample of unspecified meaning is stored but is no alpha: the decoder has to drop it
  // and deliver three channels.
  const bool alpha = c.samples > colours && c.extraSample != EXTRASAMPLE_UNSPECIFIED;
  TiffFixture f;
  // A palette is delivered as RGB whatever its depth.
  f.channels = (palette ? 3 : colours) + (alpha ? 1 : 0);
  TiffContent content{width,         height,     c.photometric,  c.bits, c.samples, c.extraSample,
                      c.compression, c.tileSize, c.rowsPerStrip, {},     {}};
  // TIFF's colour map holds all the reds, then the greens, then the blues, 16 bits each.
  // Multiplying a byte by 257 gives a 16-bit entry that comes back as the same byte.
  for (unsigned i = 0; palette && i < 3u << c.bits; i++) content.colourMap.push_back(uint16_t((i * 37 % 256) * 257));
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) {
      // An alpha of at least a quarter keeps the premultiplied colours' rounding small.
      const unsigned cover = most / 4 + (x * 5 + y * 3) % (most - most / 4 + 1);
      for (unsigned s = 0; s < c.samples; s++) {
        // The factors differ for x, y and the sample, so neighbouring pixels, rows and channels
        // hold different values, and a swapped or shifted one shows.
        const unsigned meant = (x * 7 + y * 13 + s * 29) % (most + 1);
        if (s >= colours) {
          // An extra sample of no meaning gets a value like any colour, so that it would be
          // noticed if it slipped into the output.
          content.values.push_back(uint16_t(alpha ? cover : meant));
          if (alpha) f.expected.push_back(uint16_t(cover * scaledMost / most));
        } else if (palette) {
          content.values.push_back(uint16_t(meant));
          // The index into the map is the channel's third of the table plus the pixel's value. In
          // a 4-bit picture, value 2 in green is entry 16 + 2 = 18, and 18 x 37 % 256 is 154.
          for (unsigned k = 0; k < 3; k++) f.expected.push_back(uint16_t((k << c.bits | meant) * 37 % 256));
        } else {
          // Rounded to the nearest: a colour of 200 under an alpha of 100 is stored as (20000 +
          // 127) / 255 = 78.
          const unsigned premultiplied =
              c.extraSample == EXTRASAMPLE_ASSOCALPHA ? (meant * cover + most / 2) / most : meant;
          // Min-is-white is inverted in storage alone; the expected sample below stays the light
          // that was meant.
          content.values.push_back(uint16_t(c.photometric == PHOTOMETRIC_MINISWHITE ? most - meant : premultiplied));
          // Low depths fill the 8-bit range without a remainder: a 4-bit 7 is 7 x 255 / 15 = 119.
          f.expected.push_back(uint16_t(meant * scaledMost / most));
        }
      }
    }
  f.file = makeTiff(content);
  return f;
}

// Each file is read a byte at a time, the hardest case for gathering it into memory.
TEST(PicTiff, EveryLayout) {
  for (const TiffCase& c : kTiffCases) {
    SCOPED_TRACE(c.name);
    const TiffFixture f = makeTiffCase(c);
    ASSERT_FALSE(f.file.empty());
    const Decoded d = decode(f.file, nullptr, 1);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.format, PIC_FORMAT_TIFF);
    EXPECT_EQ(d.info.width, 37u);
    EXPECT_EQ(d.info.height, 21u);
    EXPECT_EQ(d.info.channels, f.channels);
    EXPECT_EQ(d.info.maxval, c.bits == 16 ? 65535u : 255u);
    // Any 1-bit layout counts as two-level, palette and fax compression included.
    EXPECT_EQ(d.info.bilevel, c.bits == 1);
    ASSERT_EQ(d.samples.size(), f.expected.size());
    // Layouts without premultiplied colours lose nothing on the way, so they have to match
    // exactly.
    if (c.extraSample != EXTRASAMPLE_ASSOCALPHA) {
      EXPECT_EQ(d.samples, f.expected);
      continue;
    }
    // Divided by the alpha again, a colour is off by its rounding at most.
    const unsigned most = c.bits == 16 ? 65535 : 255;
    for (size_t i = 0; i < f.expected.size(); i++) {
      // The alpha of the pixel that sample i belongs to: at 4 channels, i = 9 gives 9 - 1 + 3 =
      // 11.
      const unsigned cover = f.expected[i - i % f.channels + f.channels - 1];
      // Rounding in storage costs up to half a level, and dividing by a small alpha enlarges it.
      // An alpha of 63 out of 255 allows 255 / 63 + 1 = 5 levels, a full one allows 2.
      ASSERT_LE(std::abs(int(d.samples[i]) - int(f.expected[i])), int(most / cover + 1)) << "sample " << i;
    }
  }
}

// A page's first directory is the picture; later pages are not looked at.
TEST(PicTiff, FirstPage) {
  // Entry 0 is uncompressed grey, a small file whose directory lies below 64 KiB.
  const TiffFixture first = makeTiffCase(kTiffCases[0]);
  std::vector<uint8_t> file = first.file;
  // The header's last four bytes, little-endian, give the offset of the first directory.
  const size_t next = size_t(file[4]) | size_t(file[5]) << 8 | size_t(file[6]) << 16 | size_t(file[7]) << 24;
  // A directory is a two-byte count, 12 bytes for each entry, and then the offset of the next
  // directory, which is 0 for the last one.
  const size_t count = size_t(file[next]) | size_t(file[next + 1]) << 8;
  const size_t link = next + 2 + 12 * count;  // the next directory's offset: this one again
  // Two bytes are enough for an offset below 65536, as the link's upper two are 0 already. A
  // decoder that followed the chain would go round in it for ever.
  file[link] = file[4];
  file[link + 1] = file[5];
  const Decoded d = decode(file);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.samples, first.expected);
}

TEST(PicTiff, RefusedWithTheCause) {
  // One uncompressed strip, so that a single offset and a single compression tag describe the
  // whole picture and changing one breaks one thing.
  const std::vector<uint8_t> good =
      makeTiffCase({"one strip", PHOTOMETRIC_MINISBLACK, 8, 1, 0, COMPRESSION_NONE, 0, 0}).file;
  // Overwrites the value of one tag in a finished file, in a copy. An entry is the tag, its type,
  // a count and the value at byte 8. A tag that is not there gives an empty vector, which the loop
  // below reports as a broken fixture instead of a passed case.
  auto withTag = [](std::vector<uint8_t> file, unsigned tag, unsigned value) {
    const size_t entry = tiffEntryAt(file, tag);
    if (entry == 0) return std::vector<uint8_t>();
    file[entry + 8] = uint8_t(value);
    file[entry + 9] = uint8_t(value >> 8);
    // A short keeps its value in the first two of the four bytes; a long needs the other two
    // written as well.
    if (file[entry + 2] == TIFF_LONG) {
      file[entry + 10] = uint8_t(value >> 16);
      file[entry + 11] = uint8_t(value >> 24);
    }
    return file;
  };
  std::vector<uint8_t> deflate =
      makeTiffCase({"deflate", PHOTOMETRIC_MINISBLACK, 8, 1, 0, COMPRESSION_ADOBE_DEFLATE, 0, 0}).file;
  // The strip's data starts right behind the 8-byte header. The first 4 bytes are left alone, so
  // the stream opens as Deflate and fails further in.
  for (size_t i = 8 + 4; i < 8 + 40; i++) deflate[i] = uint8_t(i * 73);  // past the stream's first bytes
  // Four samples a pixel with no extra one: a well-formed file of a kind the codec does not read.
  const std::vector<uint8_t> cmyk = makeTiffCase({"cmyk", PHOTOMETRIC_SEPARATED, 8, 4, 0, COMPRESSION_NONE, 0, 0}).file;
  const std::vector<uint8_t> rgb = makeTiffCase(kTiffCases[15]).file;
  // Half the file's size, so the limit is passed while the file itself is being gathered, before
  // its pixels matter.
  const PicLimits small{PIC_DEFAULT_MAX_PIXELS, good.size() / 2};
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const PicLimits* limits;
    PicStatus status;
    const char* words;
  } cases[] = {
      {"JPEG compression", withTag(good, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), nullptr, PIC_ERR_UNSUPPORTED,
       "TIFF: unsupported: JPEG compression (7)"},
      {"CMYK", cmyk, nullptr, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: separated (CMYK) colours"},
      {"planes of their own", withTag(rgb, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE), nullptr, PIC_ERR_UNSUPPORTED,
       "TIFF: unsupported: each sample in a plane"},
      {"a strip past the end", withTag(good, TIFFTAG_STRIPOFFSETS, unsigned(good.size())), nullptr, PIC_ERR_TRUNCATED,
       "TIFF: truncated"},
      {"damaged Deflate data", deflate, nullptr, PIC_ERR_DAMAGED, "TIFF: damaged image data (libtiff: "},
      {"no directory", {'I', 'I', '*', 0, 8, 0, 0, 0}, nullptr, PIC_ERR_BAD_HEADER, "TIFF: bad header (libtiff: "},
      {"the file past the buffer limit", good, &small, PIC_ERR_TOO_LARGE, "TIFF: picture too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    const Decoded d = decode(c.file, c.limits);
    EXPECT_EQ(d.status, c.status) << d.error;
    if (c.words) {
      // A find at position 0 means the message begins with these words; what libtiff adds behind
      // them is left free.
      EXPECT_EQ(d.error.find(c.words), 0u) << d.error;
    }
  }
}

// An 8-bit grey PNG whose samples run in a diagonal pattern.
std::vector<uint8_t> greyPng(uint32_t width, uint32_t height, bool interlaced) {
  // Neighbouring rows differ by 13 and neighbouring pixels by 7, so a row given twice or out of
  // place is noticed.
  PngContent content{};
  content.width = width;
  content.height = height;
  content.colourType = 0;
  content.bitDepth = 8;
  content.interlaced = interlaced;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) content.samples.push_back(uint16_t((x * 7 + y * 13) & 0xff));
  return makePng(content);
}

// A picture held whole (a JPEG of several scans, an interlaced PNG) comes
// again without a second decode: the same samples without a byte read
// again, from the last row or from the middle of a pass; a picture read row
// by row opens again.
TEST(PicCodecs, RowsMadeAgainFromAHeldPicture) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    // Whether the decoder keeps what it needs to give the rows again without the input.
    bool held;
  } cases[] = {
      {"progressive", makeJpeg(JPEG_YCBCR, true, 40, 24, kJpegPatches), true},
      {"100 scans", makeJpeg(JPEG_GREY, true, 40, 24, kJpegPatches, false, 0, 100), true},
      {"baseline", makeJpeg(JPEG_YCBCR, false, 40, 24, kJpegPatches), false},
      {"PGM", bytesOf("P5 2 1 255\n\001\002"), false},
      {"interlaced PNG", greyPng(40, 24, true), true},
      {"plain PNG", greyPng(40, 24, false), false},
      {"TIFF in strips", makeTiffCase(kTiffCases[1]).file, true},
      {"TIFF in tiles", makeTiffCase(kTiffCases[2]).file, true},
      {"WebP", kWebpFixtures[2].bytes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference is an ordinary decode of the same file through a decoder of its own.
    const Decoded whole = decode(c.file);
    ASSERT_TRUE(whole.ok) << whole.error;
    MemoryInput in{&c.file};
    PicInfo info{};
    PicError error{};
    PicDecoder* d = picDecoderOpen(readMemory, &in, nullptr, 0, nullptr, &info, &error);
    ASSERT_NE(d, nullptr) << error.message;
    const size_t rowLength = size_t(info.width) * info.channels;
    std::vector<uint16_t> samples(rowLength * info.height);
    // Reads count rows from wherever the decoder stands, but stores them from the top of samples.
    // That fits right after an open or a rewind, which is how it is called.
    auto readRows = [&](uint32_t count) {
      for (uint32_t y = 0; y < count; y++)
        if (!picDecoderReadRow(d, samples.data() + y * rowLength, &error)) return false;
      return true;
    };
    // A streamed picture has used up its input by its last row, so the rewind has to refuse and
    // the caller opens the file again.
    if (!c.held) {
      EXPECT_TRUE(readRows(info.height)) << error.message;
      EXPECT_FALSE(picDecoderRewind(d));
      picDecoderClose(d);
      continue;
    }
    // Stopping half-way makes the first rewind start from the middle of a pass; the second one,
    // after a full pass, starts from the last row.
    EXPECT_TRUE(readRows(info.height / 2)) << error.message;
    const size_t read = in.pos;
    for (int pass = 0; pass < 2; pass++) {
      ASSERT_TRUE(picDecoderRewind(d));
      EXPECT_TRUE(readRows(info.height)) << error.message;
      EXPECT_EQ(samples, whole.samples);
    }
    // The input's position has not moved since before the first rewind, so both full passes came
    // out of memory.
    EXPECT_EQ(in.pos, read);
    picDecoderClose(d);
  }
}

TEST(PicJpeg, Damaged) {
  const auto& patches = kJpegPatches;
  std::vector<uint8_t> good = makeJpeg(JPEG_YCBCR, false, 64, 64, patches);
  ASSERT_FALSE(good.empty());
  // Two thirds of the file leave the headers whole and the picture's last blocks missing.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() * 2 / 3);
  std::vector<uint8_t> badHuffman = good;
  // Where the coded data begins. The header-only case cuts 20 bytes before it, and a scan header
  // for three components is 14 bytes with its marker, so that cut ends the file before the scan is
  // announced.
  size_t sos = jpegScanStart(good);
  ASSERT_GT(sos, 0u);
  // In coded data 0xff followed by 0 stands for a plain 0xff byte. The decoder therefore meets a
  // long run of 1 bits and no marker, and since no JPEG Huffman code is made of ones alone, the
  // decoding has to fail there.
  for (size_t i = sos; i + 2 < good.size(); i += 2) badHuffman[i] = 0xff, badHuffman[i + 1] = 0x00;
  PicLimits small = picDefaultLimits();
  // 64 KiB. A progressive picture has to be held whole, and the 256 x 256 one has 192 KiB of
  // samples at a byte each.
  small.maxBufferBytes = 64 << 10;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const PicLimits* limits;
    PicStatus status;
    const char* detail;  // a part of the message the status leaves unsaid, or null
  } cases[] = {
      {"truncated", truncated, nullptr, PIC_ERR_TRUNCATED, nullptr},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + sos - 20), nullptr, PIC_ERR_TRUNCATED, nullptr},
      {"bad Huffman data", badHuffman, nullptr, PIC_ERR_DAMAGED, "Huffman"},
      {"progressive past the buffer limit", makeJpeg(JPEG_YCBCR, true, 256, 256, patches), &small, PIC_ERR_TOO_LARGE,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.file, c.limits);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.status, c.status) << d.error;
    if (c.detail != nullptr) {
      EXPECT_NE(d.error.find(c.detail), std::string::npos) << d.error;
    }
  }
}

// ---- netpbm: every type, plain and raw, against the samples written ----

struct NetpbmCase {
  // One netpbm header and raster form to write and read back.
  const char* name;
  char magic;             // '1' to '7'
  unsigned maxval;        // PBM: 1 whatever this says
  unsigned depth;         // PAM
  const char* tupleType;  // PAM; null for no TUPLTYPE line
  bool comments;          // in every place a comment may go
  // PBM and PAM's BLACKANDWHITE types count as two-level. A PGM with a maxval of 1, or a PAM of
  // that maxval without a type, does not, though its samples look the same.
  bool bilevel;
};

// Maxvals of 255 and below take one byte a raw sample, larger ones two; 1000 stands for a range
// that fills neither. Later tests take entries 2, 9, 11, 13 and 17 by position, so new cases
// belong at the end.
const NetpbmCase kNetpbmCases[] = {
    {"P1", '1', 1, 0, nullptr, false, true},
    {"P1 comments", '1', 1, 0, nullptr, true, true},
    {"P4", '4', 1, 0, nullptr, false, true},
    {"P4 comments", '4', 1, 0, nullptr, true, true},
    {"P2 maxval 1", '2', 1, 0, nullptr, false, false},
    {"P2 maxval 255 comments", '2', 255, 0, nullptr, true, false},
    {"P2 maxval 1000", '2', 1000, 0, nullptr, false, false},
    {"P2 maxval 65535", '2', 65535, 0, nullptr, false, false},
    {"P5 maxval 1", '5', 1, 0, nullptr, false, false},
    {"P5 maxval 255", '5', 255, 0, nullptr, false, false},
    {"P5 maxval 1000 comments", '5', 1000, 0, nullptr, true, false},
    {"P5 maxval 65535", '5', 65535, 0, nullptr, false, false},
    {"P3 maxval 255", '3', 255, 0, nullptr, false, false},
    {"P3 maxval 1000 comments", '3', 1000, 0, nullptr, true, false},
    {"P3 maxval 65535", '3', 65535, 0, nullptr, false, false},
    {"P6 maxval 255 comments", '6', 255, 0, nullptr, true, false},
    {"P6 maxval 1000", '6', 1000, 0, nullptr, false, false},
    {"P6 maxval 65535", '6', 65535, 0, nullptr, false, false},
    {"PAM GRAYSCALE", '7', 255, 1, "GRAYSCALE", false, false},
    {"PAM GRAYSCALE_ALPHA 1000", '7', 1000, 2, "GRAYSCALE_ALPHA", false, false},
    {"PAM RGB 65535 comments", '7', 65535, 3, "RGB", true, false},
    {"PAM RGB_ALPHA", '7', 255, 4, "RGB_ALPHA", false, false},
    {"PAM BLACKANDWHITE", '7', 1, 1, "BLACKANDWHITE", false, true},
    {"PAM BLACKANDWHITE_ALPHA", '7', 1, 2, "BLACKANDWHITE_ALPHA", true, true},
    {"PAM unknown type, depth 3", '7', 255, 3, "HSV", false, false},
    {"PAM no type, depth 2", '7', 300, 2, nullptr, false, false},
    {"PAM no type, depth 4", '7', 65535, 4, nullptr, false, false},
    {"PAM no type, depth 1, maxval 1", '7', 1, 1, nullptr, false, false},
};

unsigned netpbmChannels(const NetpbmCase& c) {
  // PAM says its own depth. Of the others, the PPM types 3 and 6 have three channels and the rest
  // one.
  return c.magic == '7' ? c.depth : c.magic == '3' || c.magic == '6' ? 3 : 1;
}

struct NetpbmFixture {
  std::vector<uint8_t> file;
  std::vector<uint16_t> expected;  // as delivered: PBM's bits inverted
};

NetpbmFixture makeNetpbm(const NetpbmCase& c, uint32_t width, uint32_t height) {
  // The digits compare as characters: 1 to 3 are the plain forms, 4 to 6 the raw ones, and 7, PAM,
  // is raw too.
  const bool pbm = c.magic == '1' || c.magic == '4', plain = c.magic <= '3';
  const unsigned maxval = pbm ? 1 : c.maxval, channels = netpbmChannels(c);
  std::mt19937 rng(unsigned(c.magic) * 131 + maxval + c.depth + c.comments);
  std::vector<uint16_t> stored(size_t(width) * height * channels);
  // Samples run over the whole range from 0 to the maxval, both included.
  for (auto& v : stored) v = uint16_t(rng() % (maxval + 1));
  stored.front() = 0, stored.back() = uint16_t(maxval);  // both ends of the range appear
  const std::string note = c.comments ? "# a comment\n" : "";
  std::string text;
  if (c.magic == '7') {
    // PAM's header is written loosely on purpose: an indented line, spaces at a line's end and an
    // empty line, which the reader has to take.
    text = "P7" + std::string(c.comments ? " # after the magic\n" : "\n") + note + "WIDTH " + std::to_string(width) +
           "\n  HEIGHT " + std::to_string(height) + "  \n" + note + "\nDEPTH " + std::to_string(c.depth) + "\nMAXVAL " +
           std::to_string(maxval) + "\n" + (c.tupleType ? "TUPLTYPE " + std::string(c.tupleType) + "\n" : "") + note +
           "ENDHDR\n";
  } else {
    // With comments, one follows the magic directly and another stands between width and height,
    // where a tab and a space surround it.
    text = std::string("P") + c.magic + (c.comments ? "# after the magic\n" : "\n") + std::to_string(width) +
           (c.comments ? "\t# between\n " : " ") + std::to_string(height);
    // A comment straight after the maxval ends the header like a newline.
    if (!pbm) text += "\n" + std::to_string(maxval);
    text += c.comments ? "# the last\n" : "\n";
  }
  std::vector<uint8_t> file = bytesOf(text);
  for (uint32_t y = 0; y < height; y++) {
    const uint16_t* row = &stored[size_t(y) * width * channels];
    if (plain) {
      std::string line;
      for (uint32_t i = 0; i < width * channels; i++)
        line += (i && c.magic != '1' ? " " : "") + std::to_string(row[i]);  // P1's bits need no spaces
      // The comment goes in after the first row, so the reader has to skip it in the middle of the
      // samples and go on with the second row.
      line += y == 0 && c.comments ? "\n# inside the raster\n" : "\n";
      file.insert(file.end(), line.begin(), line.end());
    } else if (c.magic == '4') {
      // The padding bits are set: they must be ignored.
      for (uint32_t x = 0; x < width; x += 8) {
        uint8_t b = 0;
        // Bits are shifted in from the right, so the first pixel ends up on top. At a width of 13
        // the second byte holds 5 pixels and three set padding bits.
        for (uint32_t k = 0; k < 8; k++) b = uint8_t(b << 1 | (x + k < width ? row[x + k] : 1));
        file.push_back(b);
      }
    } else {
      for (uint32_t i = 0; i < width * channels; i++) {
        // Raw samples above 255 are stored with the high byte first, and the choice goes by the
        // maxval, not by the sample: 5 under a maxval of 1000 is the bytes 0 and 5.
        if (maxval > 255) file.push_back(uint8_t(row[i] >> 8));
        file.push_back(uint8_t(row[i]));
      }
    }
  }
  NetpbmFixture f{file, stored};
  if (pbm)
    for (auto& v : f.expected) v = uint16_t(1 - v);  // PBM's 1 is black, the decoder's white
  return f;
}

// The verdicts that once differed between the platforms' decoders, and the
// faults each names: the same rows on both builds.
TEST(PicHostile, OneVerdictAndMessage) {
  for (const HostilePicture& picture : hostilePictures()) {
    SCOPED_TRACE(picture.name);
    Decoded d = decode(picture.bytes, nullptr, 4096);
    // Both are compared, so a picture that stops early without a status fails as much as one
    // refused for another reason. A null message leaves the wording open.
    EXPECT_EQ(d.ok, picture.status == PIC_OK) << d.error;
    EXPECT_EQ(d.status, picture.status) << d.error;
    if (picture.message != nullptr) {
      EXPECT_NE(d.error.find(picture.message), std::string::npos) << d.error;
    }
  }
}

// Slices of 1 byte make the parser stop inside numbers, comments and 2-byte samples; slices of
// 1000 give it much at once.
TEST(PicNetpbm, EveryTypePlainAndRaw) {
  for (const NetpbmCase& c : kNetpbmCases) {
    for (size_t step : {size_t(1), size_t(1000)}) {
      SCOPED_TRACE(std::string(c.name) + ", read in slices of " + std::to_string(step));
      NetpbmFixture f = makeNetpbm(c, 13, 5);
      Decoded d = decode(f.file, nullptr, step);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.info.format, PIC_FORMAT_NETPBM);
      EXPECT_EQ(d.info.width, 13u);
      EXPECT_EQ(d.info.height, 5u);
      EXPECT_EQ(d.info.channels, netpbmChannels(c));
      // PBM has no maxval in its header and is delivered with 1. The others keep the file's own,
      // unscaled, so a maxval of 1000 stays 1000.
      EXPECT_EQ(d.info.maxval, c.magic == '1' || c.magic == '4' ? 1u : c.maxval);
      EXPECT_EQ(d.info.bilevel, c.bilevel);
      EXPECT_FALSE(d.info.interlaced);
      // Netpbm rows are streamed, so nothing of the whole picture is held.
      EXPECT_EQ(d.info.bufferBytes, 0u);
      EXPECT_EQ(d.samples, f.expected);
    }
  }
}

// A stream of images gives the first; a raw one is read to its last byte
// and no further, so the caller finds the next where it starts. The
// caller's prefix may hold the magic only or reach into the raster.
TEST(PicNetpbm, FirstImageOfAStreamAndPrefix) {
  NetpbmFixture first = makeNetpbm(kNetpbmCases[11], 9, 4);   // P5, 2-byte samples
  NetpbmFixture second = makeNetpbm(kNetpbmCases[2], 11, 3);  // P4
  // Two pictures back to back, with nothing between them to mark the border but the first one's
  // computed length.
  std::vector<uint8_t> stream = first.file;
  stream.insert(stream.end(), second.file.begin(), second.file.end());
  // The first header is 13 bytes, so a prefix of 20 hands over 7 bytes of raster, 3 holds just the
  // magic and its newline, and 0 is no prefix.
  for (size_t prefix : {size_t(0), size_t(3), size_t(20)}) {
    SCOPED_TRACE(prefix);
    size_t end = 0;
    Decoded d = decode(stream, nullptr, 1000, prefix, &end);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.samples, first.expected);
    // The input would give up to 1000 bytes at a time, so the decoder must ask for no more than
    // the raster still needs. Here it stops at 13 + 9 x 4 x 2 = 85 bytes.
    EXPECT_EQ(end, first.file.size());
  }
  // What a caller finds when it goes on reading where the first decoder stopped.
  std::vector<uint8_t> rest(stream.begin() + first.file.size(), stream.end());
  Decoded next = decode(rest);
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_EQ(next.samples, second.expected);
}

// A refusal has to give the status for programs and the detail for people: which number, which
// line or which row was at fault.
TEST(PicNetpbm, RefusedWithTheCause) {
  NetpbmFixture p5 = makeNetpbm(kNetpbmCases[9], 13, 5);
  NetpbmFixture p6 = makeNetpbm(kNetpbmCases[17], 13, 5);
  NetpbmFixture p3 = makeNetpbm(kNetpbmCases[13], 13, 5);
  std::vector<uint8_t> p6Above = bytesOf("P6 1 1 1000\n");
  p6Above.insert(p6Above.end(), {0x03, 0xe8, 0x03, 0xe9, 0x00, 0x00});  // 1000, then 1001
  PicLimits small = picDefaultLimits();
  // The 13 x 5 fixture has 65 pixels, one more than this.
  small.maxPixels = 64;
  struct Case {
    // The raw raster cut by 10 bytes loses most of its last 13-byte row, hence row 5 of 5. The P4
    // of 9 x 2 needs 2 bytes a row and has 3 in all, so its second row is the short one. In the
    // raw PGM, 0xc8 is 200 and allowed at a maxval of 200, while 0xc9 is 201 and is not.
    const char* name;
    std::vector<uint8_t> file;
    const PicLimits* limits;
    PicStatus status;
    const char* detail;  // a part of the message the status leaves unsaid, or null
  } cases[] = {
      {"maxval 0", bytesOf("P5 2 2 0\n\1\1\1\1"), nullptr, PIC_ERR_BAD_HEADER, "maxval 0 is out of range"},
      {"maxval 65536", bytesOf("P2 1 1 65536\n7\n"), nullptr, PIC_ERR_BAD_HEADER, "maxval 65536 is out of range"},
      {"PAM maxval 70000", bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 70000\nENDHDR\n\1"), nullptr,
       PIC_ERR_BAD_HEADER, "maxval 70000"},
      {"letters for the width", bytesOf("P5\nab 2\n255\n"), nullptr, PIC_ERR_BAD_HEADER, "(the width): unexpected 'a'"},
      {"a sign in the maxval", bytesOf("P2 1 1 -5\n"), nullptr, PIC_ERR_BAD_HEADER, "(the maxval)"},
      {"a number too large", bytesOf("P4 99999999999 1\n"), nullptr, PIC_ERR_BAD_HEADER, "too large a number"},
      {"header cut short", bytesOf("P6 3 2"), nullptr, PIC_ERR_TRUNCATED, "the file ends in the header"},
      {"empty picture", bytesOf("P5 0 3 255\n"), nullptr, PIC_ERR_EMPTY_PICTURE, nullptr},
      {"past the pixel limit", bytesOf("P5 100000 100000 255\n"), nullptr, PIC_ERR_TOO_LARGE, nullptr},
      {"past a caller's limit", p5.file, &small, PIC_ERR_TOO_LARGE, nullptr},
      {"raw raster cut short", std::vector<uint8_t>(p5.file.begin(), p5.file.end() - 10), nullptr, PIC_ERR_TRUNCATED,
       "the file ends in row 5 of 5"},
      {"2-byte sample cut in half", std::vector<uint8_t>(p6.file.begin(), p6.file.end() - 1), nullptr,
       PIC_ERR_TRUNCATED, nullptr},
      {"PBM raster cut short", bytesOf("P4 9 2\n\xff\xff\xff"), nullptr, PIC_ERR_TRUNCATED, "row 2 of 2"},
      {"plain raster cut short", std::vector<uint8_t>(p3.file.begin(), p3.file.end() - 30), nullptr, PIC_ERR_TRUNCATED,
       nullptr},
      {"raw sample above the maxval", bytesOf("P5 3 1 200\n\xc8\xc9\x01"), nullptr, PIC_ERR_SAMPLE_RANGE,
       "sample 201 above the maxval 200 in row 1"},
      {"2-byte sample above the maxval", p6Above, nullptr, PIC_ERR_SAMPLE_RANGE, "sample 1001 above the maxval 1000"},
      {"plain sample above the maxval", bytesOf("P2 2 2 10\n1 2\n10 11\n"), nullptr, PIC_ERR_SAMPLE_RANGE,
       "sample 11 above the maxval 10 in row 2"},
      {"plain sample far above", bytesOf("P3 1 1 65535\n1 99999999999 3\n"), nullptr, PIC_ERR_SAMPLE_RANGE,
       "above the maxval 65535"},
      {"plain PBM with a 2", bytesOf("P1 3 1\n0 1 2\n"), nullptr, PIC_ERR_DAMAGED, "in the raster: unexpected '2'"},
      {"plain sample glued to a letter", bytesOf("P2 2 1 9\n3x 4\n"), nullptr, PIC_ERR_DAMAGED, "unexpected 'x'"},
      {"PAM without ENDHDR", bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n"), nullptr, PIC_ERR_TRUNCATED,
       "before ENDHDR"},
      {"PAM without DEPTH", bytesOf("P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 1\nENDHDR\n\1"), nullptr, PIC_ERR_BAD_HEADER,
       "no DEPTH line"},
      {"PAM depth 5", bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 1\nENDHDR\n\1\1\1\1\1"), nullptr,
       PIC_ERR_UNSUPPORTED, "depth 5 is not supported"},
      {"PAM RGB of depth 1", bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 9\nTUPLTYPE RGB\nENDHDR\n\1"), nullptr,
       PIC_ERR_BAD_HEADER, "TUPLTYPE RGB needs DEPTH 3, not 1"},
      {"PAM BLACKANDWHITE of maxval 255",
       bytesOf("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\1"), nullptr,
       PIC_ERR_BAD_HEADER, "needs MAXVAL 1"},
      {"PAM unknown line", bytesOf("P7\nWIDTH 1\nCOLOURS 3\n"), nullptr, PIC_ERR_BAD_HEADER,
       "unknown header line 'COLOURS'"},
      {"PAM width not a number", bytesOf("P7\nWIDTH 1x\n"), nullptr, PIC_ERR_BAD_HEADER, "WIDTH '1x' is not a number"},
      {"PAM junk after the magic", bytesOf("P7 WIDTH 1\n"), nullptr, PIC_ERR_BAD_HEADER, "after the magic"},
      {"PAM line too long", bytesOf("P7\n#" + std::string(300, 'c') + "\n"), nullptr, PIC_ERR_BAD_HEADER,
       "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.file, c.limits);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.status, c.status) << d.error;
    if (c.detail != nullptr) {
      // Found anywhere in the message, as the format's name and the status come in front of it.
      EXPECT_NE(d.error.find(c.detail), std::string::npos) << d.error;
    }
  }
  // Whole, the files cut above decode.
  for (const NetpbmFixture* f : {&p5, &p6, &p3}) EXPECT_TRUE(decode(f->file).ok);

  // A read error in the raster is told as one, and stays the answer.
  MemoryInput in{&p5.file};
  // The failing point is 45 bytes into a raster of 65, so the open succeeds and the failure falls
  // on a row.
  in.failAt = true, in.failPos = p5.file.size() - 20, in.step = 7;
  PicInfo info;
  PicError error;
  PicDecoder* d = picDecoderOpen(readMemory, &in, nullptr, 0, nullptr, &info, &error);
  ASSERT_NE(d, nullptr) << error.message;
  // One row of 13 grey samples.
  std::vector<uint16_t> row(13);
  uint32_t rows = 0;
  while (rows < info.height && picDecoderReadRow(d, row.data(), &error)) rows++;
  EXPECT_LT(rows, info.height);
  EXPECT_EQ(error.status, PIC_ERR_READ) << error.message;
  EXPECT_STREQ(error.message, "PGM: read error");
  // Asked again, the decoder has to repeat the first failure and not try the input once more or
  // call the picture at its end.
  EXPECT_FALSE(picDecoderReadRow(d, row.data(), &error));
  EXPECT_EQ(error.status, PIC_ERR_READ) << error.message;
  EXPECT_STREQ(error.message, "PGM: read error");
  picDecoderClose(d);
}

// ---- the PBM reader: rows as stored, for a conversion of PBM alone ----

struct PbmRead {
  // What one run of readPbm saw: the failure, or the size, the rows and what lies behind them.
  bool opened = false;
  PicStatus status = PIC_OK;  // of open or of the first failing row
  std::string error;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rows;  // every row read, as stored
  // Both are set when the last row has been read, so after a failure they keep these starting
  // values.
  PicPbmRest rest = PIC_PBM_NOTHING_MORE;
  int64_t restCount = 0;
};

// Reads the whole PBM in slices of step bytes; the length told to the
// reader is the file's, or -1.
PbmRead readPbm(const std::vector<uint8_t>& file, bool tellLength = true, size_t step = 1000) {
  // Drives the reader as a caller would: open, one call a row, a call too many, then the question
  // of what follows, and the close. The close is reached on each path where the open succeeded.
  PbmRead out;
  MemoryInput in{&file};
  in.step = step;
  PicError error{};
  // With the length known, a short file can be refused at the open; with -1 it shows when the
  // raster runs out.
  const int64_t length = tellLength ? int64_t(file.size()) : -1;
  PicPbmReader* reader = picPbmOpen(readMemory, &in, length, &out.width, &out.height, &error);
  if (!reader) {
    out.status = error.status;
    out.error = error.message;
    return out;
  }
  out.opened = true;
  // A row is packed 8 pixels to a byte, the last byte filled up: 9 pixels take 2.
  const size_t rowBytes = (out.width + 7) / 8;
  for (uint32_t y = 0; y < out.height; y++) {
    // The reader lends its own memory for the row, so the bytes are copied out before it is asked
    // for another.
    const uint8_t* row = picPbmNextRow(reader, &error);
    if (!row) {
      out.status = error.status;
      out.error = error.message;
      // The failure stays the answer.
      EXPECT_EQ(picPbmNextRow(reader, &error), nullptr);
      EXPECT_EQ(error.status, out.status);
      picPbmClose(reader);
      return out;
    }
    out.rows.insert(out.rows.end(), row, row + rowBytes);
  }
  EXPECT_EQ(picPbmNextRow(reader, &error), nullptr);  // one past the last
  // The end of the picture is told apart from a failure by this status, since both give a null
  // row.
  EXPECT_EQ(error.status, PIC_ERR_NO_MORE_ROWS);
  // Asked behind the last row, when the reader stands at the raster's end. The file's length is
  // given here even where the open was not told it.
  out.rest = picPbmRest(reader, int64_t(file.size()), &out.restCount);
  picPbmClose(reader);
  return out;
}

// A raw PBM of width x height and its rows as stored.
std::vector<uint8_t> rawPbm(uint32_t width, uint32_t height, std::vector<uint8_t>* rows) {
  // Rows are random up to the last bit, padding included, since the reader promises them as stored
  // and does not clear the bits past the width.
  std::mt19937 rng(width * 7 + height);
  rows->resize(size_t((width + 7) / 8) * height);
  for (auto& b : *rows) b = uint8_t(rng());
  std::vector<uint8_t> file = bytesOf("P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n");
  file.insert(file.end(), rows->begin(), rows->end());
  return file;
}

// Rows of a few bytes, rows that the window's end splits, rows larger than
// the window: each as the file holds it, in any slices the input gives.
TEST(PicPbmReader, RawRowsAsStored) {
  struct Case {
    // The row lengths come to 1, 2, 5000, 131073 and 40000 bytes. The last two are divided by rows
    // that do not fit evenly into a buffer of a round size, so the border moves from row to row.
    uint32_t width, height;
  } cases[] = {{1, 300000}, {13, 3000}, {8 * 5000, 60}, {8 * 131072 + 3, 3}, {8 * 40000, 9}};
  for (const Case& c : cases) {
    for (size_t step : {size_t(7), size_t(100000)}) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in slices of " +
                   std::to_string(step));
      std::vector<uint8_t> rows;
      PbmRead read = readPbm(rawPbm(c.width, c.height, &rows), true, step);
      ASSERT_TRUE(read.opened) << read.error;
      EXPECT_EQ(read.status, PIC_OK) << read.error;
      EXPECT_EQ(read.width, c.width);
      EXPECT_EQ(read.height, c.height);
      // The comparison takes in the padding bits.
      EXPECT_TRUE(read.rows == rows);
      EXPECT_EQ(read.rest, PIC_PBM_NOTHING_MORE);
    }
  }
}

TEST(PicPbmReader, PlainRowsAsStored) {
  // The first row's digits are glued together, the second's are spaced and broken by a comment.
  // 1010101010 packs to 0xaa and 0x80, and 0111000011 to 0x70 and 0xc0.
  PbmRead read = readPbm(bytesOf("P1\n# c\n10 2\n1010101010\n0 1 1 1 0 0 0 0 1\n# inside\n1\n"));
  ASSERT_TRUE(read.opened) << read.error;
  EXPECT_EQ(read.status, PIC_OK) << read.error;
  // 1 black as stored; the bits past the width are 0.
  EXPECT_EQ(read.rows, (std::vector<uint8_t>{0xaa, 0x80, 0x70, 0xc0}));
}

// What follows the raster, and how many bytes from its end.
TEST(PicPbmReader, WhatFollowsTheRaster) {
  struct Case {
    const char* name;
    std::string file;
    // White space alone still counts as nothing more, though its bytes are counted. For another
    // image the count starts at the raster's end and takes in the line feed before the magic: 1 +
    // 8 = 9.
    PicPbmRest rest;
    int64_t count;
  } cases[] = {
      {"nothing", "P4 8 1\n\x0f", PIC_PBM_NOTHING_MORE, 0},
      {"white space", "P1 2 1\n01\n\n  ", PIC_PBM_NOTHING_MORE, 4},
      {"another image", "P4 8 1\n\x0f\nP1 1 1 0", PIC_PBM_ANOTHER_IMAGE, 9},
      {"other bytes", "P4 8 1\n\x0fJUNK", PIC_PBM_OTHER_BYTES, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PbmRead read = readPbm(bytesOf(c.file));
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.status, PIC_OK) << read.error;
    EXPECT_EQ(read.rest, c.rest);
    // With no byte behind the raster the count is left unchecked.
    if (c.rest != PIC_PBM_NOTHING_MORE || c.count > 0) {
      EXPECT_EQ(read.restCount, c.count);
    }
  }
}

// Refusals in PBM's own words (the tool prints them as they are).
TEST(PicPbmReader, RefusedWithTheCause) {
  // The whole message is compared here, numbers included. For the raw raster cut short the header
  // is 8 bytes and 16 x 2 needs 4 more; the file has 1 of them, so it is 3 short.
  struct Case {
    const char* name;
    std::string file;
    bool tellLength;
    PicStatus status;
    const char* message;  // whole
  } cases[] = {
      {"empty", "", true, PIC_ERR_EMPTY_INPUT, "the file is empty"},
      {"greyscale", "P5 1 1 255\n\x01", true, PIC_ERR_UNSUPPORTED, "a P5 image (greyscale or colour), not a PBM one"},
      {"text", "hello", true, PIC_ERR_NOT_PICTURE, "not a PBM image: it does not begin with P1 or P4"},
      {"no height", "P4 8", true, PIC_ERR_TRUNCATED, "the header has no height (the file ends)"},
      {"letters for the width", "P4 x 1\n", true, PIC_ERR_BAD_HEADER, "the header has no width"},
      {"width too large", "P1 99999999999 1\n", true, PIC_ERR_BAD_HEADER, "the width is too large"},
      {"junk after the height", "P1 3 1x\n", true, PIC_ERR_BAD_HEADER, "the height is followed by junk"},
      {"no pixels", "P1 0 3\n", true, PIC_ERR_EMPTY_PICTURE, "the image is 0 x 3: it has no pixels"},
      {"raw raster short of its length", "P4 16 2\n\x01", true, PIC_ERR_TRUNCATED,
       "the file is 3 bytes shorter than its header promises (16 x 2 needs 4 bytes after the 8-byte header)"},
      {"plain raster short of its length", "P1 4 2\n0101", true, PIC_ERR_TRUNCATED,
       "the file is too short for 4 x 2: a plain PBM needs a character a pixel, 8 after the 7-byte header, and the "
       "file holds 4"},
      {"raw raster ending, length untold", "P4 16 2\n\x01\x02\x03", false, PIC_ERR_TRUNCATED,
       "the raster ends early, at row 1 of 2"},
      {"plain raster with a 2", "P1 3 2\n0 1 0\n1 2 0\n", true, PIC_ERR_DAMAGED,
       "the raster holds a byte other than 0, 1 or white space, at row 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Slices of 3 bytes split the header's numbers. The raster cases with a known length have to
    // fail at the open, before a row is asked for.
    PbmRead read = readPbm(bytesOf(c.file), c.tellLength, 3);
    EXPECT_EQ(read.status, c.status) << read.error;
    EXPECT_EQ(read.error, c.message);
  }
  // A read that fails is told as one: the caller has its cause.
  std::vector<uint8_t> rows;
  std::vector<uint8_t> file = rawPbm(64, 100, &rows);
  MemoryInput in{&file};
  // The header takes 10 bytes and a row 8, so position 300 lies inside the raster of 800. The
  // length told is the true one, which lets the open pass.
  in.failAt = true, in.failPos = 300, in.step = 64;
  uint32_t width, height;
  PicError error{};
  PicPbmReader* reader = picPbmOpen(readMemory, &in, int64_t(file.size()), &width, &height, &error);
  ASSERT_NE(reader, nullptr) << error.message;
  uint32_t y = 0;
  while (y < height && picPbmNextRow(reader, &error) != nullptr) y++;
  // The loop ended by a null row and not by the height, so the status below belongs to a failure.
  EXPECT_LT(y, height);
  EXPECT_EQ(error.status, PIC_ERR_READ) << error.message;
  picPbmClose(reader);
}

// Raw PBM is promised exactly: 7 header bytes and three rows of 2 for 9 x 3, whatever stands
// behind the header. A number at the end of the bytes might go on in the next ones, so the answer
// is -1; bytes that cannot be a PBM are promised at their own length.
TEST(PicPbmReader, StreamPromise) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t promise;
  } cases[] = {
      {"raw: the header and its rows", "P4 9 3\nxx", 7 + 2 * 3},
      {"plain: two characters a pixel and a line end a row", "P1 5 2 0", 7 + 2 * 5 * 2 + 2 * 2},
      {"a number running to the end", "P4 9 3", -1},
      {"the magic alone", "P", -1},
      {"not PBM", "P5 1 1 255\n", 11},
      {"no number", "P4 x", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = bytesOf(c.bytes);
    EXPECT_EQ(picPbmStreamPromise(bytes.data(), bytes.size()), c.promise);
  }
}

#ifndef _WIN32
// What netpbm's own programs make of a file: its plain form, read here
// token by token without the decoder.
struct PlainPicture {
  // False until the number of samples agrees with the header, so a cut or misread reference is not
  // compared.
  bool ok = false;
  unsigned maxval = 0;
  std::vector<uint16_t> samples;  // PBM's bits inverted, as the decoder gives them
};

// Runs a shell command and collects its output. A command that cannot start or exits with an error
// gives no bytes, so partial output is not taken for a result; in a pipeline the last program's
// exit is the one that counts.
std::vector<uint8_t> commandOutput(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.insert(out.end(), buf, buf + n);
  if (pclose(pipe) != 0) out.clear();
  return out;
}

PlainPicture parsePlain(const std::vector<uint8_t>& text) {
  PlainPicture p;
  std::string s(text.begin(), text.end());
  // The three plain types are read. Anything else, an empty output among them, comes back with ok
  // false.
  if (s.size() < 2 || s[0] != 'P' || (s[1] != '1' && s[1] != '2' && s[1] != '3')) return p;
  std::istringstream in(s.substr(2));
  unsigned width, height;
  in >> width >> height;
  if (s[1] == '1') {
    p.maxval = 1;
    // Reading into a char skips white space and takes one character, so bits come apart whether or
    // not there are spaces between them. A 0 becomes 1, as white is delivered.
    for (char c; in >> c;) p.samples.push_back(c == '0');
  } else {
    in >> p.maxval;
    for (unsigned v; in >> v;) p.samples.push_back(uint16_t(v));
  }
  // The product is taken in size_t, with three samples a pixel for type 3.
  p.ok = p.samples.size() == size_t(width) * height * (s[1] == '3' ? 3 : 1);
  return p;
}

// A check against another implementation: the makers' raw output goes through the decoder, and the
// same bytes go through pamtopnm and the small parser above.
TEST(PicNetpbm, SameSamplesAsNetpbmsPrograms) {
  if (std::system("command -v pgmramp && command -v ppmpat && command -v pbmmake && command -v pamdepth && "
                  "command -v pamtopam && command -v pamtopnm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "netpbm's programs are not on PATH";
  const char* makers[] = {
      "pgmramp -lr 37 9",                       // P5
      "pgmramp -ellipse 31 7 | pamdepth 1000",  // P5, 2-byte samples
      "ppmpat -gingham2 23 7",                  // P6
      "ppmpat -gingham3 19 6 | pamdepth 65535",
      "pbmmake -gray 13 5",                               // P4
      "pgmramp -diagonal 17 5 | pamtopam",                // PAM GRAYSCALE
      "ppmpat -gingham2 11 4 | pamdepth 300 | pamtopam",  // PAM RGB
  };
  for (const char* maker : makers) {
    SCOPED_TRACE(maker);
    // Made once: ppmpat picks its colours at random.
    char path[] = "/tmp/pic_netpbm_XXXXXX";
    // mkstemp creates the file under a name of its own. The descriptor is closed at once, as tee
    // and pamtopnm open the file by its path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // tee sends the same bytes to the file and to the test, so the decoder and pamtopnm see one
    // picture.
    std::vector<uint8_t> file = commandOutput(std::string(maker) + " | tee " + path);
    PlainPicture reference = parsePlain(commandOutput(std::string("pamtopnm -plain ") + path));
    // Removed before the assertions, which leave the test when they fail and would leave the file
    // behind.
    unlink(path);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(reference.ok);
    Decoded d = decode(file, nullptr, 100);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.maxval, reference.maxval);
    EXPECT_EQ(d.samples, reference.samples);
  }
}
#endif

// ---- the file's own description: colours and orientation ----

const double kRec709[3] = {0.2126, 0.7152, 0.0722};

// Big-endian, as PNG chunks store their numbers.
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A row of RGB8 pixels with one chunk of description.
std::vector<uint8_t> describedPng(const std::vector<uint16_t>& rgb, const char* chunk,
                                  const std::vector<uint8_t>& body) {
  // One row of 8-bit RGB, as wide as the number of pixel triples given, and without a palette or
  // transparency.
  PngContent content{uint32_t(rgb.size() / 3), 1, 2, 8, false, rgb, {}, {}, {}};
  // A null chunk leaves the picture undescribed, which gives the reference for the other files.
  if (chunk) content.extraChunks.push_back({chunk, body});
  return makePng(content);
}

// The luminance of a decoded grey sample, linear.
double linearOf(uint16_t sample) { return srgbDecoded(sample / 65535.0); }

// The file's own colours give the luminance its description means (within
// 0.004 of linear light), where taking the samples as sRGB is far off.
TEST(PicColour, ToneTrueToTheDescription) {
  struct Case {
    const char* name;
    const char* chunk;
    std::vector<uint8_t> body;
    // The exponent that turns a stored value into linear light. gAMA stores its inverse times
    // 100000, so 55556 stands for 1 / 1.8.
    double gamma;       // of the samples
    double weights[3];  // of linear R, G, B in the luminance (D50, as ICC's)
    double todayOff;    // the error of taking the samples as sRGB (Rec. 709's weights), at least
  } cases[] = {
      {"gAMA 1.0", "gAMA", be32(100000), 1.0, {0.2225, 0.7169, 0.0606}, 0.25},
      {"gAMA 1/1.8", "gAMA", be32(55556), 1.8, {0.2225, 0.7169, 0.0606}, 0.05},
      {"iCCP Adobe-like", "iCCP", iccpBody(iccProfile(2.2, kAdobePrimaries)), 2.2, {0.3111, 0.6257, 0.0632}, 0.08},
      {"iCCP Adobe-like as a table",
       "iCCP",
       iccpBody(iccLutProfile(2.2, kAdobePrimaries)),
       2.2,
       {0.3111, 0.6257, 0.0632},
       0.08},
  };
  // Greys, then greens and reds, where a wide gamut tells.
  const std::vector<uint16_t> rgb = {32, 32,  32, 96, 96,  96, 160, 160, 160, 224, 224, 224,
                                     0,  200, 0,  0,  255, 0,  255, 0,   0,   180, 60,  20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(describedPng(rgb, c.chunk, c.body));
    ASSERT_TRUE(d.ok) << d.error;
    // A described picture in colour comes out as one 16-bit channel: the luminance, with the
    // colours already weighted.
    ASSERT_EQ(d.info.channels, 1u);
    ASSERT_EQ(d.info.maxval, 65535u);
    // An empty reason means the description was used and not passed over.
    EXPECT_STREQ(d.info.colour.ignored, "");
    double worstToday = 0;
    for (size_t i = 0; i < d.samples.size(); i++) {
      double want = 0, today = 0;
      for (int k = 0; k < 3; k++) {
        const double v = rgb[3 * i + k] / 255.0;
        // Each channel is made linear before it is weighted. Full red in the Adobe-like space is
        // 0.3111, where Rec. 709's weight would make it 0.2126.
        want += c.weights[k] * pow(v, c.gamma);
        today += kRec709[k] * srgbDecoded(v);
      }
      EXPECT_NEAR(linearOf(d.samples[i]), want, 0.004) << "pixel " << i;
      // The largest error that ignoring the description would make in this row.
      worstToday = std::max(worstToday, std::fabs(today - want));
    }
    // This checks the test itself: if the described and the plain reading lay close together, the
    // comparison above would prove nothing.
    EXPECT_GT(worstToday, c.todayOff);
  }
}

// Alpha comes through the turn as it was, scaled to the 16 bits of the
// luminance beside it, grey or colour, 8 or 16 bits.
TEST(PicColour, AlphaKept) {
  struct Case {
    unsigned colourType, bitDepth;
  } cases[] = {{4, 8}, {6, 8}, {4, 16}, {6, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour type " << c.colourType << ", " << c.bitDepth << " bits");
    const unsigned channels = pngSamplesPerPixel(c.colourType);
    const unsigned maxval = c.bitDepth == 16 ? 65535 : 255;
    // A linear gAMA, so the turn takes place, on a single row of three pixels.
    PngContent content{3, 1, c.colourType, c.bitDepth, false, {}, {}, {}, {{"gAMA", be32(100000)}}};
    // Clear, a third and opaque: 0, 85 and 255 at 8 bits, 0, 21845 and 65535 at 16.
    const unsigned alphas[3] = {0, maxval / 3, maxval};
    for (unsigned x = 0; x < 3; x++) {
      // The colours are the same middle grey under each alpha, so a decoder that multiplied them
      // by the alpha would be caught at the first two pixels.
      for (unsigned k = 0; k + 1 < channels; k++) content.samples.push_back(uint16_t(maxval / 2));
      content.samples.push_back(uint16_t(alphas[x]));
    }
    Decoded d = decode(makePng(content));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.info.channels, 2u);
    ASSERT_EQ(d.samples.size(), 6u);
    for (unsigned x = 0; x < 3; x++) {
      // From 8 bits the factor is 257, which takes 85 to 21845 and 255 to 65535; from 16 bits it
      // is 1.
      EXPECT_EQ(d.samples[2 * x + 1], alphas[x] * (65535 / maxval));
      EXPECT_NEAR(linearOf(d.samples[2 * x]), double(maxval / 2) / maxval, 0.004);
    }
  }
}

// ---- BMP and GIF ----

// A 5 x 3 grid of four colours, each channel 0 or 255 (so that 16-bit
// fields hold it exactly) and none the others' with red and blue swapped.
const uint8_t kGridColours[4][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {255, 255, 0}};
// No row repeats another or reads the same backwards, so a flipped, mirrored or shifted result
// differs. Five pixels leave padding at the end of the stored rows at each depth used but 32 bits.
const uint8_t kGrid[3][5] = {{0, 1, 2, 3, 0}, {3, 3, 1, 0, 2}, {2, 0, 0, 1, 3}};

// What the layouts are expected to decode to: the grid from the top row down, as RGB.
std::vector<uint16_t> gridSamples() {
  std::vector<uint16_t> samples;
  for (const auto& row : kGrid)
    for (uint8_t index : row) samples.insert(samples.end(), kGridColours[index], kGridColours[index] + 3);
  return samples;
}

std::vector<uint8_t> gridPalette() { return std::vector<uint8_t>(kGridColours[0], kGridColours[0] + 12); }

// The grid's rows as stored, bottom-up unless topDown, each padded to 4
// bytes; pixel gives a pixel's bytes (indices packed from the top bit for
// depths under 8).
std::vector<uint8_t> gridRows(unsigned bits, bool topDown, std::vector<uint8_t> (*pixel)(uint8_t index)) {
  std::vector<uint8_t> data;
  for (int stored = 0; stored < 3; stored++) {
    // A bottom-up file begins with the picture's last row.
    const uint8_t* row = kGrid[topDown ? stored : 2 - stored];
    std::vector<uint8_t> bytes;
    for (int x = 0; x < 5; x++) {
      if (bits < 8) {
        if (x * bits % 8 == 0) bytes.push_back(0);
        // Indices fill a byte from the top. At 4 bits the second pixel is shifted by 8 - 4 - 4 =
        // 0, at 2 bits the fourth is. This branch makes no use of pixel, which may therefore be
        // null.
        bytes.back() |= uint8_t(row[x] << (8 - bits - x * bits % 8));
      } else {
        const std::vector<uint8_t> value = pixel(row[x]);
        bytes.insert(bytes.end(), value.begin(), value.end());
      }
    }
    // Rounds the row up to a multiple of 4 bytes: 15 bytes of 24-bit pixels become 16, and 3 bytes
    // of 4-bit ones become 4.
    bytes.resize((bytes.size() + 3) / 4 * 4);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  return data;
}

std::vector<uint8_t> indexByte(uint8_t index) { return {index}; }
std::vector<uint8_t> bgr(uint8_t index) {
  // BMP stores blue first.
  return {kGridColours[index][2], kGridColours[index][1], kGridColours[index][0]};
}
std::vector<uint8_t> bgrx(uint8_t index) {
  std::vector<uint8_t> value = bgr(index);
  value.push_back(uint8_t(index * 50 + 7));  // unused by BI_RGB: not alpha
  return value;
}
std::vector<uint8_t> rgb555(uint8_t index) {
  const uint8_t* c = kGridColours[index];
  // Five bits a channel with the top bit left 0: yellow is 0x7fe0, stored low byte first as 0xe0,
  // 0x7f.
  const unsigned value = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
  return {uint8_t(value), uint8_t(value >> 8)};
}
std::vector<uint8_t> rgb565(uint8_t index) {
  const uint8_t* c = kGridColours[index];
  // Green has six bits here, so its shift differs from the others: yellow is 0xffe0. Read as 5-5-5
  // the colours would come out wrong, so the masks have to be obeyed.
  const unsigned value = (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3;
  return {uint8_t(value), uint8_t(value >> 8)};
}

// RLE of the grid's rows, bottom-up: the first three pixels of a row in
// absolute mode, the rest in runs of one, an end of line after each row.
std::vector<uint8_t> gridRle(bool four) {
  std::vector<uint8_t> data;
  for (int stored = 0; stored < 3; stored++) {
    const uint8_t* row = kGrid[2 - stored];
    if (four) {
      // A 0 and then a count of 3 or more announces pixels written out. In RLE4 three of them take
      // two bytes, the last half unused, and that is already an even number.
      data.insert(data.end(), {0, 3, uint8_t(row[0] << 4 | row[1]), uint8_t(row[2] << 4)});
    } else {
      // In RLE8 the three indices take three bytes, so a filling 0 follows to reach an even
      // number; a reader that missed it would lose its place.
      data.insert(data.end(), {0, 3, row[0], row[1], row[2], 0});
    }
    // A run of one. RLE4 alternates between a byte's two halves, and multiplying by 17 puts the
    // index in both: 3 becomes 0x33.
    for (int x = 3; x < 5; x++) data.insert(data.end(), {1, uint8_t(four ? row[x] * 17 : row[x])});
    data.insert(data.end(), {0, 0});
  }
  // The code 0, 1 ends the picture.
  data.insert(data.end(), {0, 1});
  return data;
}

// Every layout of the grid reads as the grid: depths, row orders, RLE,
// bit fields, the OS/2 headers; bottom-up and RLE rows held, top-down ones
// streamed.
TEST(PicBmp, EveryLayoutReadsAsOnePicture) {
  // The depths under 16 bits share this table of four colours.
  const std::vector<uint8_t> palette = gridPalette();
  const struct Case {
    const char* name;
    BmpContent content;
    // The bytes the decoder has to report as held: three rows as stored with their padding, so 8 x
    // 3 = 24 for 8 bits and 16 x 3 = 48 for 24. RLE is unpacked to a byte a pixel without padding,
    // 15. A negative height marks a top-down file, which needs none.
    uint64_t held;
  } cases[] = {
      {"8-bit", {40, 5, 3, 8, 0, {}, palette, gridRows(8, false, indexByte)}, 24},
      {"8-bit top-down", {40, 5, -3, 8, 0, {}, palette, gridRows(8, true, indexByte)}, 0},
      {"4-bit", {40, 5, 3, 4, 0, {}, palette, gridRows(4, false, nullptr)}, 12},
      {"2-bit", {40, 5, 3, 2, 0, {}, palette, gridRows(2, false, nullptr)}, 12},
      {"RLE8", {40, 5, 3, 8, 1, {}, palette, gridRle(false)}, 15},
      {"RLE4", {40, 5, 3, 4, 2, {}, palette, gridRle(true)}, 15},
      {"24-bit", {40, 5, 3, 24, 0, {}, {}, gridRows(24, false, bgr)}, 48},
      {"24-bit top-down", {40, 5, -3, 24, 0, {}, {}, gridRows(24, true, bgr)}, 0},
      {"32-bit, its fourth byte unused", {40, 5, 3, 32, 0, {}, {}, gridRows(32, false, bgrx)}, 60},
      {"16-bit 5-5-5", {40, 5, 3, 16, 0, {}, {}, gridRows(16, false, rgb555)}, 36},
      {"16-bit 5-6-5 bit fields", {40, 5, 3, 16, 3, {0xf800, 0x07e0, 0x001f}, {}, gridRows(16, false, rgb565)}, 36},
      {"16-bit 5-6-5 in a V4 header",
       {108, 5, -3, 16, 3, {0xf800, 0x07e0, 0x001f, 0}, {}, gridRows(16, true, rgb565)},
       0},
      {"OS/2 core 8-bit", {12, 5, 3, 8, 0, {}, palette, gridRows(8, false, indexByte)}, 24},
      {"OS/2 core 24-bit", {12, 5, 3, 24, 0, {}, {}, gridRows(24, false, bgr)}, 48},
      {"OS/2 2.x 4-bit", {64, 5, 3, 4, 0, {}, palette, gridRows(4, false, nullptr)}, 12},
      {"V5 header 8-bit", {124, 5, 3, 8, 0, {}, palette, gridRows(8, false, indexByte)}, 24},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t(1), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + ", read in slices of " + std::to_string(step));
      Decoded d = decode(makeBmp(c.content), nullptr, step);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.info.format, PIC_FORMAT_BMP);
      EXPECT_EQ(d.info.width, 5u);
      EXPECT_EQ(d.info.height, 3u);
      // Three channels whatever the layout: the fourth byte of the 32-bit file varies with the
      // colour, and must not turn up as alpha.
      EXPECT_EQ(d.info.channels, 3u);
      EXPECT_EQ(d.info.maxval, 255u);
      EXPECT_EQ(d.info.bufferBytes, c.held);
      EXPECT_EQ(d.samples, gridSamples());
    }
  }
}

// sRGB said in any of the ways encoders say it keeps the samples as they
// are, byte for byte.
TEST(PicColour, SrgbLeftAlone) {
  std::vector<uint8_t> srgbChrm;
  // cHRM lists the white point and then red, green and blue, an x and a y each, times 100000.
  for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
    const std::vector<uint8_t> b = be32(v);
    srgbChrm.insert(srgbChrm.end(), b.begin(), b.end());
  }
  const std::vector<uint16_t> rgb = {10, 200, 30, 128, 128, 128};
  // Both chunks together spell out sRGB's primaries with the usual 1 / 2.2 for its curve, which is
  // to be taken as sRGB and not turned.
  PngContent content{2, 1, 2, 8, false, rgb, {}, {}, {{"gAMA", be32(45455)}, {"cHRM", srgbChrm}}};
  for (const std::vector<uint8_t>& file : {describedPng(rgb, nullptr, {}), describedPng(rgb, "sRGB", {0}),
                                           describedPng(rgb, "gAMA", be32(45455)), makePng(content)}) {
    Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    // Three channels show that no luminance was made.
    EXPECT_EQ(d.info.channels, 3u);
    EXPECT_EQ(d.samples, rgb);
  }
}

// An ICC profile's pieces in APP2 markers, each given its number and count.
std::vector<uint8_t> withIccMarkers(const std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& pieces,
                                    const std::vector<std::pair<int, int>>& numbers) {
  std::vector<std::vector<uint8_t>> bodies;
  for (size_t i = 0; i < pieces.size(); i++) {
    // The two bytes in front of a piece are its number, counted from 1, and the count of pieces.
    // They are given freely here so that a test can set wrong ones; numbers has to be at least as
    // long as pieces.
    bodies.push_back({uint8_t(numbers[i].first), uint8_t(numbers[i].second)});
    bodies.back().insert(bodies.back().end(), pieces[i].begin(), pieces[i].end());
  }
  // The 12 bytes of the name include the zero that ends the string.
  return withJpegApp(jpeg, 2, "ICC_PROFILE", 12, bodies);
}

std::vector<std::vector<uint8_t>> cutInto(const std::vector<uint8_t>& bytes, size_t parts) {
  std::vector<std::vector<uint8_t>> pieces;
  // Rounded up, so the last piece may be shorter. Very short input can give fewer pieces than
  // asked for: 4 bytes cut into 3 make two pieces of 2, which is why the caller checks the number.
  const size_t each = (bytes.size() + parts - 1) / parts;
  for (size_t at = 0; at < bytes.size(); at += each) {
    pieces.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + each));
  }
  return pieces;
}

// A JPEG's profile in three APP2 markers gives each pixel the luminance of
// its own colours; markers that do not add up to a profile are ignored,
// with the reason, and the samples stay as without them.
TEST(PicColour, JpegProfileInPieces) {
  const uint8_t patches[4][4] = {{40, 200, 60, 0}, {230, 40, 40, 0}, {128, 128, 128, 0}, {20, 90, 220, 0}};
  // At 2 x 2 the picture lies inside the first 16 x 16 cell, so its pixels are the first patch's
  // colour.
  const std::vector<uint8_t> plain = makeJpeg(JPEG_YCBCR, false, 2, 2, patches);
  // The decoded samples without a profile serve as the input of the sum below, so the loss from
  // JPEG coding is in both sides and does not count as an error.
  Decoded reference = decode(plain);
  ASSERT_TRUE(reference.ok) << reference.error;
  const std::vector<uint8_t> profile = iccProfile(2.2, kAdobePrimaries);
  const auto pieces = cutInto(profile, 3);
  ASSERT_EQ(pieces.size(), 3u);
  // Out of order, as the format allows.
  Decoded d = decode(withIccMarkers(plain, {pieces[2], pieces[0], pieces[1]}, {{3, 3}, {1, 3}, {2, 3}}));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.info.channels, 1u);
  const double weights[3] = {0.3111, 0.6257, 0.0632};
  for (size_t i = 0; i < d.samples.size(); i++) {
    double want = 0;
    for (int k = 0; k < 3; k++) want += weights[k] * pow(reference.samples[3 * i + k] / 255.0, 2.2);
    ASSERT_NEAR(linearOf(d.samples[i]), want, 0.004) << "pixel " << i;
  }
  // Each entry breaks one rule of the pieces or of the profile: numbers have to run from 1 to the
  // count without a gap or a repeat, the counts have to agree, and the profile has to suit a
  // colour picture. 17 pieces of 65000 bytes are 1105000, past the 1048576 of 1 MiB.
  struct Broken {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<std::pair<int, int>> numbers;
  } broken[] = {
      {"one missing", {pieces[0], pieces[1]}, {{1, 3}, {2, 3}}},
      {"numbered 0", {pieces[0], pieces[1], pieces[2]}, {{0, 3}, {1, 3}, {2, 3}}},
      {"twice the same", {pieces[0], pieces[0], pieces[2]}, {{1, 3}, {1, 3}, {3, 3}}},
      {"counts disagree", {pieces[0], pieces[1], pieces[2]}, {{1, 3}, {2, 4}, {3, 3}}},
      {"past its count", {pieces[0]}, {{2, 1}}},
      {"not a profile", {{'n', 'o', 'n', 'e'}}, {{1, 1}}},
      {"a grey profile", {iccProfile(1.0, kSrgbPrimaries, true)}, {{1, 1}}},
      {"over 1 MiB",
       std::vector<std::vector<uint8_t>>(17, std::vector<uint8_t>(65000, 7)),
       {{1, 17},
        {2, 17},
        {3, 17},
        {4, 17},
        {5, 17},
        {6, 17},
        {7, 17},
        {8, 17},
        {9, 17},
        {10, 17},
        {11, 17},
        {12, 17},
        {13, 17},
        {14, 17},
        {15, 17},
        {16, 17},
        {17, 17}}},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    Decoded ignored = decode(withIccMarkers(plain, b.pieces, b.numbers));
    // A bad profile is no reason to refuse the picture: the decode succeeds and the reason is
    // given beside it.
    ASSERT_TRUE(ignored.ok) << ignored.error;
    EXPECT_NE(std::string(ignored.info.colour.ignored), "");
    EXPECT_EQ(ignored.samples, reference.samples);
  }
}

// A PNG profile that cannot be used is ignored with the reason.
TEST(PicColour, PngDescriptionIgnored) {
  // The second pixel is grey and the first is not, so a turn to luminance would change both the
  // channels and the values.
  const std::vector<uint16_t> rgb = {10, 200, 30, 128, 128, 128};
  struct Case {
    const char* name;
    const char* chunk;
    std::vector<uint8_t> body;
  } cases[] = {
      {"a grey profile on colours", "iCCP", iccpBody(iccProfile(1.0, kSrgbPrimaries, true))},
      {"a profile cut short", "iCCP", iccpBody([] {
         // An ICC header is 128 bytes and a table of tags follows, so 200 bytes keep a believable
         // start while the data the tags point to is gone.
         std::vector<uint8_t> profile = iccProfile(2.2, kAdobePrimaries);
         profile.resize(200);
         return profile;
       }())},
      {"a gamma of 0.00005", "gAMA", be32(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(describedPng(rgb, c.chunk, c.body));
    ASSERT_TRUE(d.ok) << d.error;
    // The reason must be there even though the samples are right, as a caller tells the user what
    // was passed over.
    EXPECT_NE(std::string(d.info.colour.ignored), "");
    EXPECT_EQ(d.samples, rgb);
  }
}

// EXIF read defensively: both byte orders, the tag among others, and
// anything out of bounds or out of range taken as the stored orientation.
TEST(PicExif, Orientation) {
  // An entry that is not the orientation, to be stepped over. Its value of 640 would be out of
  // range if it were taken for one.
  const TiffEntry width = {256, 4, 1, 640};
  // The orientation is tag 274, a single short with a value from 1 to 8; anything else gives 1,
  // the stored orientation. The offset of 2^32 - 1 would wrap round in 32-bit sums, and 65535
  // entries reach far beyond the bytes given.
  struct Case {
    const char* name;
    std::vector<uint8_t> tiff;
    int orientation;
  } cases[] = {
      {"little-endian", exifTiff(false, {{274, 3, 1, 6}}), 6},
      {"big-endian", exifTiff(true, {width, {274, 3, 1, 8}}), 8},
      {"after another tag", exifTiff(false, {width, {274, 3, 1, 3}}), 3},
      {"absent", exifTiff(false, {width}), 1},
      {"value 9", exifTiff(false, {{274, 3, 1, 9}}), 1},
      {"value 0", exifTiff(true, {{274, 3, 1, 0}}), 1},
      {"a long, not a short", exifTiff(false, {{274, 4, 1, 6}}), 1},
      {"a count of 2", exifTiff(false, {{274, 3, 2, 6}}), 1},
      {"a directory past the end", exifTiff(false, {{274, 3, 1, 6}}, 4000), 1},
      {"a directory at 2^32 - 1", exifTiff(false, {{274, 3, 1, 6}}, 0xffffffffu), 1},
      {"a directory inside the header", exifTiff(false, {{274, 3, 1, 6}}, 2), 1},
      {"65535 entries", exifTiff(true, {{274, 3, 1, 6}}, 8, 65535), 1},
      {"cut inside the entry",
       [&width] {
         auto t = exifTiff(false, {width, {274, 3, 1, 6}});
         // The second entry starts at 8 + 2 + 12 = 22, and its value at byte 30, which is the
         // first one missing.
         t.resize(30);
         return t;
       }(),
       1},
      {"mixed byte order",
       [] {
         auto t = exifTiff(false, {{274, 3, 1, 6}});
         // The two letters of the byte order have to agree.
         t[1] = 'M';
         return t;
       }(),
       1},
      {"not 42",
       [] {
         auto t = exifTiff(false, {{274, 3, 1, 6}});
         // The number behind the byte order has to be 42 for the rest to be read as TIFF.
         t[2] = 43;
         return t;
       }(),
       1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty case passes a size of 0 with a pointer that may be null.
    EXPECT_EQ(picExifOrientation(c.tiff.data(), c.tiff.size()), c.orientation);
  }
}

// A picture in memory as the rows' pass source, its decoder opened again
// for each pass.
struct MemoryPicture {
  // Borrowed from the test, and kept for the next pass to start from.
  const std::vector<uint8_t>* file;
  MemoryInput in{nullptr};
  // Null until the first pass is opened. It outlives a pass, because the failure text and the
  // orientation are asked for separately, and shownRows closes the last one.
  PicDecoder* decoder = nullptr;
  PicInfo info{};
  PicError error{};
};

bool openMemoryPass(void* user, PicSourceFormat* format, std::string* error) {
  MemoryPicture* p = static_cast<MemoryPicture*>(user);
  // The pass before this one left its decoder open; on the first pass the pointer is null. It is
  // closed before the input is reset, as it reads through the same input object.
  picDecoderClose(p->decoder);
  // A fresh input starts at the file's first byte again.
  p->in = MemoryInput{p->file};
  p->decoder = picDecoderOpen(readMemory, &p->in, nullptr, 0, nullptr, &p->info, &p->error);
  if (!p->decoder) {
    *error = p->error.message;
    return false;
  }
  *format = PicSourceFormat{int32_t(p->info.width), int32_t(p->info.height), int(p->info.channels), p->info.maxval};
  return true;
}
bool readMemoryRow(void* user, uint16_t* samples) {
  MemoryPicture* p = static_cast<MemoryPicture*>(user);
  // Samples go to the rows as the decoder gives them; a failure stays in error, where
  // memoryFailure finds it.
  return picDecoderReadRow(p->decoder, samples, &p->error);
}
// Empty on purpose: closing here would take the decoder away from openMemoryPass, which closes it
// itself.
void closeMemoryPass(void*) {}
std::string memoryFailure(void* user) { return static_cast<MemoryPicture*>(user)->error.message; }
// Known from the header once a pass has been opened, and not before.
int memoryOrientation(void* user) { return static_cast<MemoryPicture*>(user)->info.orientation; }

// The 1-bit result as rows of 'B' and 'W', every step-th pixel from the
// middle of the first step x step square.
std::vector<std::string> shownRows(const std::vector<uint8_t>& file, const PicToneOptions& options, int step,
                                   int32_t* width = nullptr, int32_t* height = nullptr) {
  // Declared before the rows that read through it, since source holds its address.
  MemoryPicture picture;
  picture.file = &file;
  const PicPassSource source = {&picture,        openMemoryPass, readMemoryRow,
                                closeMemoryPass, memoryFailure,  memoryOrientation};
  PicRows rows;
  std::string error;
  std::vector<std::string> shown;
  // The function returns a value, so the check cannot leave it as an ASSERT would; the loop below
  // is held back by the error text instead.
  EXPECT_TRUE(picRowsStart(source, options, &rows, &error)) << error;
  if (width) *width = rows.width;
  if (height) *height = rows.height;
  std::vector<uint8_t> row((size_t(rows.width) + 7) / 8);
  // An error text from the start skips the rows altogether.
  for (int32_t y = 0; y < rows.height && error.empty(); y++) {
    EXPECT_TRUE(picRowsNext(&rows, y, row.data()));
    // At a step of 16 the rows 8 and 24 are shown, at a step of 1 each row is, as the remainder
    // and step / 2 are both 0.
    if (y % step != step / 2) continue;
    std::string text;
    for (int32_t x = step / 2; x < rows.width; x += step) text += (row[x / 8] >> (7 - x % 8) & 1) ? 'W' : 'B';
    shown.push_back(text);
  }
  // The rows are ended before the decoder is closed, because they work through the source that
  // uses it.
  picRowsEnd(&rows);
  picDecoderClose(picture.decoder);
  return shown;
}

// The eight orientations of a picture that no turn leaves alike, stored
//   B W W
//   B B W
// shown as a viewer shows them, from a PNG's eXIf and a JPEG's APP1; then
// --rotate and --flip after the file's turn, and --orientation keep.
TEST(PicOrientation, ShownAsViewersShowIt) {
  // Taking 6 as the example: the stored picture is turned a quarter clockwise, so the shown top
  // row is the left column read from the bottom, B B, then B W, then W W. A further rotate of 270
  // completes the circle and gives the stored rows back. With keep the file's turn is left out and
  // the options act on the stored picture.
  struct Case {
    int exif;
    bool keep;
    int rotate;
    int flip;
    std::vector<std::string> shown;
  } cases[] = {
      {1, false, 0, 0, {"BWW", "BBW"}},
      {2, false, 0, 0, {"WWB", "WBB"}},
      {3, false, 0, 0, {"WBB", "WWB"}},
      {4, false, 0, 0, {"BBW", "BWW"}},
      {5, false, 0, 0, {"BB", "WB", "WW"}},
      {6, false, 0, 0, {"BB", "BW", "WW"}},
      {7, false, 0, 0, {"WW", "BW", "BB"}},
      {8, false, 0, 0, {"WW", "WB", "BB"}},
      {6, false, 270, 0, {"BWW", "BBW"}},
      {8, false, 90, 0, {"BWW", "BBW"}},
      {3, false, 0, PIC_TURN_UPSIDE_DOWN, {"WWB", "WBB"}},
      {1, false, 0, PIC_TURN_MIRROR, {"WWB", "WBB"}},
      {5, false, 0, PIC_TURN_MIRROR, {"BB", "BW", "WW"}},
      {2, false, 180, PIC_TURN_MIRROR, {"WBB", "WWB"}},
      {6, true, 0, 0, {"BWW", "BBW"}},
      {6, true, 90, 0, {"BB", "BW", "WW"}},
      {3, true, 0, PIC_TURN_UPSIDE_DOWN, {"BBW", "BWW"}},
  };
  // Grey, 3 x 2, a pixel for each letter of the picture above.
  PngContent png{3, 2, 0, 8, false, {0, 255, 255, 0, 0, 255}, {}, {}, {}};
  // Grey takes a patch's first value, so the two patches given are black and white.
  const uint8_t patches[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}};
  // The picture's six letters as patch numbers. In the JPEG each becomes a cell of 16 x 16, which
  // keeps the coding's errors away from the middle pixels that are compared.
  const std::vector<uint8_t> cells = {0, 1, 1, 0, 0, 1};
  const std::vector<uint8_t> jpeg = makeJpeg(JPEG_GREY, false, 48, 32, patches, false, 0, 0, &cells);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "EXIF " << c.exif << (c.keep ? " kept" : "") << ", rotate " << c.rotate
                                    << ", flip " << c.flip);
    PicToneOptions options;
    picToneDefaults(&options);
    // Without dithering pure black and white stay solid, and a pixel tells its cell.
    options.dither = PIC_DITHER_NONE;
    options.keepOrientation = c.keep;
    options.rotate = c.rotate;
    options.flip = c.flip;
    // Even orientations are written big-endian and odd ones little-endian, so the eight values go
    // through both byte orders.
    const std::vector<uint8_t> tiff = exifTiff(c.exif % 2 == 0, {{274, 3, 1, uint32_t(c.exif)}});
    // Assigned and not appended, so the chunk of the case before is gone.
    png.extraChunks = {{"eXIf", tiff}};
    EXPECT_EQ(shownRows(makePng(png), options, 1), c.shown) << "PNG";
    // The name's 6 bytes are the four letters, the written zero and the one that ends the literal,
    // which together make up EXIF's marker name.
    EXPECT_EQ(shownRows(withJpegApp(jpeg, 1, "Exif\0", 6, {tiff}), options, 16), c.shown) << "JPEG";
  }
}

// --size's width is the shown picture's: a stored 3 x 2 turned a quarter
// is 4 x 6 at a width of 4, where the stored one is 4 x 3.
TEST(PicOrientation, BoxOfTheShownPicture) {
  // Orientation 6, a quarter turn, so the shown picture is 2 x 3.
  PngContent png{3, 2, 0, 8, false, {0, 255, 255, 0, 0, 255}, {}, {}, {{"eXIf", exifTiff(false, {{274, 3, 1, 6}})}}};
  PicToneOptions options;
  picToneDefaults(&options);
  // A width alone: the height follows from the proportions of the shown picture.
  options.outWidth = 4;
  int32_t width = 0, height = 0;
  // The rows are not looked at, just the size reported.
  shownRows(makePng(png), options, 1, &width, &height);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 6);
  options.keepOrientation = true;
  shownRows(makePng(png), options, 1, &width, &height);
  EXPECT_EQ(width, 4);
  // 4 x 2 / 3 is 2.67, rounded to 3.
  EXPECT_EQ(height, 3);
}

// Alpha from a bit field, in a V5 header or after a 40-byte one; a 1-bit
// picture is two-level.
TEST(PicBmp, AlphaFieldsAndTwoLevels) {
  const std::vector<uint8_t> pixels = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255};  // BGRA
  const std::vector<uint16_t> expected = {30, 20, 10, 0, 60, 50, 40, 128, 90, 80, 70, 255};
  // The masks for red, green, blue and alpha. Read as little-endian numbers, the bytes B G R A put
  // red in the third byte, under 0xff0000.
  const std::vector<uint32_t> masks = {0xff0000, 0xff00, 0xff, 0xff000000};
  // The same pixels in two guises: masks inside a V5 header in a top-down file, and masks behind a
  // 40-byte header with compression 6. With one row the order of the rows makes no difference to
  // the pixels.
  for (const BmpContent& content :
       {BmpContent{124, 3, -1, 32, 3, masks, {}, pixels}, BmpContent{40, 3, 1, 32, 6, masks, {}, pixels}}) {
    SCOPED_TRACE(content.infoSize);
    Decoded d = decode(makeBmp(content));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.channels, 4u);
    EXPECT_EQ(d.samples, expected);
  }
  // Nine pixels need a second byte and padding to 4. The palette's second colour is not pure
  // white, so the test shows that two-level is about the depth and that the colours still come
  // from the palette.
  Decoded d = decode(makeBmp({40, 9, 1, 1, 0, {}, {0, 0, 0, 250, 240, 230}, {0xa5, 0x80, 0, 0}}));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.info.bilevel);
  std::vector<uint16_t> bits;
  for (int x = 0; x < 9; x++) {
    // 0xa5 is 10100101 from the left; the ninth pixel is the top bit of 0x80, a 1.
    const bool set = (x < 8 ? 0xa5 >> (7 - x) : 1) & 1;
    for (uint16_t value : {250, 240, 230}) bits.push_back(set ? value : 0);
  }
  EXPECT_EQ(d.samples, bits);
}

// RLE's pixels that a delta or an end of line passes over take index 0;
// those past a row's end are dropped, not carried into the next row.
TEST(PicBmp, RleSkipsAndOverflows) {
  // Three colours, the first of them not black, so that a skipped pixel filled with index 0 can be
  // told from one left at zero.
  const std::vector<uint8_t> palette = {1, 2, 3, 200, 100, 50, 9, 9, 9};
  // Stored bottom-up: the bottom row gets a run of 7 on 4 pixels, the top
  // row a delta of 2 then one pixel, and an end of line before its end.
  const std::vector<uint8_t> data = {7, 1, 0, 0, 0, 2, 2, 0, 1, 2, 0, 0, 0, 1};
  Decoded d = decode(makeBmp({40, 4, 2, 8, 1, {}, palette, data}));
  ASSERT_TRUE(d.ok) << d.error;
  const std::vector<uint16_t> expected = {
      1,   2,   3,  1,   2,   3,  9,   9,   9,  1,   2,   3,  // the top row, stored second
      200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100, 50};
  EXPECT_EQ(d.samples, expected);
}

// A frame on its screen: transparent around it and at its transparent
// index, streamed when not interlaced, held when it is; the same pixels.
TEST(PicGif, FrameOnItsScreen) {
  // Four colours; index 2 is the one the frame declares transparent, so its entry must not appear
  // in the result.
  const std::vector<uint8_t> palette = {0, 0, 0, 255, 255, 255, 200, 10, 20, 5, 6, 7};
  // Rows 0, 2, 1 of a 3 x 3 frame: as an interlaced frame stores them.
  const std::vector<uint8_t> rows = {0, 1, 2, 3, 3, 1, 2, 0, 0};
  // The same rows in the order an interlaced frame of three sends them: row 0, row 2, row 1.
  const std::vector<uint8_t> byPass = {0, 1, 2, 2, 0, 0, 3, 3, 1};
  // The screen of 6 x 4 starts as zeros in all four channels, which is transparent black.
  std::vector<uint16_t> expected(6 * 4 * 4, 0);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) {
      const uint8_t index = rows[size_t(y) * 3 + size_t(x)];
      if (index == 2) continue;
      // The frame's corner is at 2, 1 on the screen, so its first pixel is screen pixel 1 x 6 + 2
      // = 8 and its samples start at 32.
      uint16_t* pixel = &expected[(size_t(y + 1) * 6 + size_t(x + 2)) * 4];
      for (int c = 0; c < 3; c++) pixel[c] = palette[size_t(index) * 3 + size_t(c)];
      pixel[3] = 255;
    }
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "in order");
    // Placed at 2, 1 with a size of 3 x 3, transparent at index 2; the pixel data follows the
    // interlace flag so that both files mean one picture.
    GifFrame frame{2, 1, 3, 3, interlaced, 2, 0, {}, interlaced ? byPass : rows};
    Decoded d = decode(makeGif({6, 4, palette, {frame}}), nullptr, 7);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.format, PIC_FORMAT_GIF);
    EXPECT_EQ(d.info.channels, 4u);
    EXPECT_EQ(d.info.interlaced, interlaced);
    // Interlaced rows come out of order, so the whole screen is held: 6 x 4 pixels of 4 bytes, 96
    // in all.
    EXPECT_EQ(d.info.bufferBytes, interlaced ? 6u * 4 * 4 : 0u);
    EXPECT_EQ(d.samples, expected);
  }
  // One that covers its screen, opaque, is RGB.
  Decoded d = decode(makeGif({3, 1, palette, {GifFrame{0, 0, 3, 1, false, -1, 0, {}, {3, 0, 1}}}}));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.info.channels, 3u);
  EXPECT_EQ(d.samples, (std::vector<uint16_t>{5, 6, 7, 0, 0, 0, 255, 255, 255}));
}

// Frame N over the frames before it as their disposal leaves them: kept,
// cleared to transparent (2), or the screen before it restored (3); a
// local colour table; the held screen given again on a rewind.
TEST(PicGif, LaterFramesAsViewersShowThem) {
  // The screen's palette is red and white; the local one of the later frames is blue and green, so
  // a frame drawn with the wrong table shows.
  const std::vector<uint8_t> palette = {255, 0, 0, 255, 255, 255};
  const std::vector<uint8_t> local = {0, 0, 255, 0, 255, 0};
  // Frame 1 fills the screen and is kept. Frame 2 draws two blue pixels at the top left, then
  // clears them. Frame 3 draws two green ones at the bottom right, then puts back what was there.
  // Frame 4 is a single transparent pixel, so it shows what the others left.
  const GifContent content = {
      4,
      2,
      palette,
      {GifFrame{0, 0, 4, 2, false, -1, 1, {}, {0, 1, 0, 1, 1, 0, 1, 0}},
       GifFrame{0, 0, 2, 1, false, -1, 2, local, {0, 0}}, GifFrame{2, 1, 2, 1, false, -1, 3, local, {1, 1}},
       GifFrame{1, 0, 1, 1, false, 0, 0, local, {0}}}};
  const std::vector<uint8_t> file = makeGif(content);
  const uint16_t R[4] = {255, 0, 0, 255}, W[4] = {255, 255, 255, 255}, B[4] = {0, 0, 255, 255}, G[4] = {0, 255, 0, 255},
                 T[4] = {0, 0, 0, 0};
  // After frame 2 its two pixels are transparent, not red and white again; after frame 3 the
  // bottom right is white and red again, not transparent. A reader that mixed up the two disposals
  // fails at frame 3 or 4.
  const std::vector<const uint16_t*> frames[] = {
      {R, W, R, W, W, R, W, R}, {B, B, R, W, W, R, W, R}, {T, T, R, W, W, R, G, G}, {T, T, R, W, W, R, W, R}};
  for (uint32_t n = 1; n <= 4; n++) {
    SCOPED_TRACE("frame " + std::to_string(n));
    // Transparency left on the screen makes it RGBA.
    const unsigned channels = n <= 2 ? 3 : 4;
    std::vector<uint16_t> expected;
    // Copies three or four values of a pixel, leaving the alpha out where the frame is delivered
    // as RGB.
    for (const uint16_t* pixel : frames[n - 1]) expected.insert(expected.end(), pixel, pixel + channels);
    Decoded d = decode(file, nullptr, 5, 0, nullptr, n);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.channels, channels);
    // Frame 1 streams; later ones are drawn on the held screen, and
    // disposal 3 keeps the screen beside the one drawn on.
    EXPECT_EQ(d.info.bufferBytes, n == 1 ? 0u : n == 4 ? 2u * 4 * 2 * 4 : 4u * 2 * 4);
    EXPECT_EQ(d.samples, expected);
  }
  Decoded d = decode(file, nullptr, 5, 0, nullptr, 5);
  // One past the last frame: the status is its own, and the message gives both the number held and
  // the number asked for.
  EXPECT_EQ(d.status, PIC_ERR_NO_SUCH_FRAME);
  EXPECT_EQ(d.error, "GIF: no such frame (the file holds 4, not a frame 5)");

  // A held screen starts again without the file; a streamed frame does not.
  for (uint32_t n : {1u, 3u}) {
    MemoryInput in{&file};
    PicInfo info;
    PicError error;
    PicDecoder* decoder = picDecoderOpenFrame(readMemory, &in, nullptr, 0, nullptr, n, &info, &error);
    ASSERT_NE(decoder, nullptr) << error.message;
    // Room for one row of the screen, which is 4 pixels wide.
    std::vector<uint16_t> first(4 * info.channels), again(first.size());
    ASSERT_TRUE(picDecoderReadRow(decoder, first.data(), &error));
    const size_t readSoFar = in.pos;
    // Frame 1 is streamed and refuses the rewind; frame 3 is drawn on a held screen and starts
    // again from its first row.
    EXPECT_EQ(picDecoderRewind(decoder), n != 1);
    if (n != 1) {
      ASSERT_TRUE(picDecoderReadRow(decoder, again.data(), &error));
      EXPECT_EQ(again, first);
      // The row given again was not read from the file.
      EXPECT_EQ(in.pos, readSoFar);
    }
    picDecoderClose(decoder);
  }
}

}  // namespace
