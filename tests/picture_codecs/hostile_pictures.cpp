#include "hostile_pictures.h"

#include <string>

#include <lcms2.h>

#include "gifbmp_maker.h"
#include "jpeg_maker.h"
#include "png_maker.h"
#include "tiff_maker.h"
#include "tiffio.h"

namespace {

struct Chunk {
  std::string type;
  std::vector<uint8_t> body;
};

// A well-formed PNG's chunks, the signature left out.
std::vector<Chunk> chunksOf(const std::vector<uint8_t>& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                      std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

std::vector<uint8_t> pngOf(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Chunk& chunk : chunks) appendChunk(&file, chunk.type.c_str(), chunk.body);
  return file;
}

size_t indexOf(const std::vector<Chunk>& chunks, const char* type) {
  for (size_t i = 0; i < chunks.size(); i++)
    if (chunks[i].type == type) return i;
  return chunks.size();
}

// The last CRC byte of the chunk at index (counted from the file's start).
size_t crcEnd(const std::vector<Chunk>& chunks, size_t index) {
  size_t at = 8;
  for (size_t i = 0; i <= index; i++) at += 12 + chunks[i].body.size();
  return at - 1;
}

// A GIF of one 4 x 3 frame on a screen of its size, two colours.
GifContent smallGif() {
  GifFrame frame{0, 0, 4, 3, false, -1, 0, {}, {0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1}};
  return GifContent{4, 3, {0, 0, 0, 255, 255, 255}, {frame}};
}

// An 8-bit BMP of 5 x 2, bottom-up, its rows padded to 8 bytes.
BmpContent smallBmp(uint32_t compression, std::vector<uint8_t> data) {
  return BmpContent{40, 5, 2, 8, compression, {}, {0, 0, 0, 255, 255, 255, 9, 99, 199}, std::move(data)};
}

// Damaged and unusual GIFs and BMPs, each refused with its cause or read.
void addGifsAndBmps(std::vector<HostilePicture>* pictures) {
  const std::vector<uint8_t> good = makeGif(smallGif());
  const size_t data = good.size() - 1 - gifImageData(smallGif().frames[0].indices, 2).size();  // its code size byte
  pictures->push_back({"gif-header-only.gif",
                       {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x80, 0},
                       PIC_ERR_TRUNCATED,
                       "GIF: truncated"});
  pictures->push_back({"gif-screen-only.gif", {good.begin(), good.begin() + 19}, PIC_ERR_TRUNCATED, "GIF: truncated"});
  std::vector<uint8_t> file = {good.begin(), good.begin() + 19};
  file.push_back(0x3b);
  pictures->push_back({"gif-trailer-only.gif", file, PIC_ERR_NO_SUCH_FRAME, "the file holds 0, not a frame 1"});
  file = good;
  file[data] = 12;
  pictures->push_back({"gif-code-size-12.gif", file, PIC_ERR_BAD_HEADER, "an LZW code size of 12"});
  file = good;
  file[data + 2] = 0xff;  // the clear code's bits and then codes past the table
  pictures->push_back({"gif-code-past-table.gif", file, PIC_ERR_DAMAGED, "a code past the table"});
  file = good;
  file[data + 1] = 1;  // a sub-block of one byte, then the end block
  file[data + 3] = 0;
  pictures->push_back({"gif-data-short.gif", file, PIC_ERR_DAMAGED, "ends before its last pixel"});
  pictures->push_back(
      {"gif-cut-in-data.gif", {good.begin(), good.begin() + long(data) + 3}, PIC_ERR_TRUNCATED, "GIF: truncated"});
  file = good;
  file[19] = 0x99;
  pictures->push_back({"gif-unknown-block.gif", file, PIC_ERR_BAD_HEADER, "a block of type 0x99"});
  GifContent content = smallGif();
  content.palette.clear();
  pictures->push_back({"gif-no-colour-table.gif", makeGif(content), PIC_ERR_BAD_HEADER, "without a colour table"});
  content = smallGif();
  content.width = content.height = 65535;
  pictures->push_back({"gif-screen-past-the-limit.gif", makeGif(content), PIC_ERR_TOO_LARGE, "65535 x 65535"});
  content = smallGif();
  content.width = content.height = 16384;
  content.frames[0].interlaced = true;
  pictures->push_back({"gif-interlaced-past-the-buffer.gif", makeGif(content), PIC_ERR_TOO_LARGE, "1024 MiB"});
  // A frame partly off the screen is cut at its edges; one wholly off it
  // leaves the screen transparent.
  content = smallGif();
  content.width = 3, content.height = 2;
  content.frames[0].left = 1;
  pictures->push_back({"gif-frame-past-the-screen.gif", makeGif(content), PIC_OK, nullptr});
  content.frames[0].interlaced = true;
  pictures->push_back({"gif-interlaced-past-the-screen.gif", makeGif(content), PIC_OK, nullptr});
  content.frames[0].left = 7;
  pictures->push_back({"gif-frame-off-the-screen.gif", makeGif(content), PIC_OK, nullptr});
  content = smallGif();
  content.frames[0].indices[5] = 3;  // past the table of two: opaque black
  pictures->push_back({"gif-index-past-the-table.gif", makeGif(content), PIC_OK, nullptr});

  const std::vector<uint8_t> rows = {0, 1, 2, 1, 0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0, 0};
  pictures->push_back({"bmp-head.bmp",
                       {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0},
                       PIC_ERR_TRUNCATED,
                       "BMP: truncated"});
  file = makeBmp(smallBmp(0, rows));
  file[14] = 99;
  pictures->push_back({"bmp-info-size-99.bmp", file, PIC_ERR_BAD_HEADER, "none of the format's sizes: 99"});
  BmpContent bmp = smallBmp(0, rows);
  bmp.width = -5;
  pictures->push_back({"bmp-negative-width.bmp", makeBmp(bmp), PIC_ERR_BAD_HEADER, "a width of -5"});
  bmp = smallBmp(0, rows);
  bmp.height = INT32_MIN;
  pictures->push_back({"bmp-height-int-min.bmp", makeBmp(bmp), PIC_ERR_BAD_HEADER, "a height of -2147483648"});
  bmp = smallBmp(0, rows);
  bmp.bits = 3;
  pictures->push_back({"bmp-depth-3.bmp", makeBmp(bmp), PIC_ERR_UNSUPPORTED, "a depth of 3 bits"});
  pictures->push_back({"bmp-jpeg-inside.bmp", makeBmp(smallBmp(4, rows)), PIC_ERR_UNSUPPORTED, "a JPEG inside"});
  bmp = smallBmp(1, rows);
  bmp.bits = 24;
  pictures->push_back({"bmp-rle8-of-24-bits.bmp", makeBmp(bmp), PIC_ERR_BAD_HEADER, "compression 1 with 24 bits"});
  bmp = smallBmp(3, rows);
  bmp.bits = 16;
  bmp.masks = {0xf00f, 0x0f0, 0};
  pictures->push_back({"bmp-mask-not-a-run.bmp", makeBmp(bmp), PIC_ERR_BAD_HEADER, "0xf00f is not one run"});
  file = makeBmp(smallBmp(0, rows));
  file[10] = 20;
  pictures->push_back({"bmp-pixels-inside-the-header.bmp", file, PIC_ERR_BAD_HEADER, "inside the header"});
  file = makeBmp(smallBmp(0, rows));
  // The last row's padding may be left out; its pixels not.
  pictures->push_back({"bmp-no-last-padding.bmp", {file.begin(), file.end() - 3}, PIC_OK, nullptr});
  pictures->push_back({"bmp-rows-cut.bmp", {file.begin(), file.end() - 4}, PIC_ERR_TRUNCATED, "BMP: truncated"});
  bmp = smallBmp(0, rows);
  bmp.height = -2;
  file = makeBmp(bmp);
  pictures->push_back(
      {"bmp-top-down-rows-cut.bmp", {file.begin(), file.end() - 6}, PIC_ERR_TRUNCATED, "BMP: truncated"});
  // RLE8: runs past a row's end and past the last row are dropped, a delta
  // past the picture stops at its edge.
  const std::vector<uint8_t> runs = {9, 1, 0, 0, 0, 2, 200, 200, 3, 2, 0, 0, 7, 1, 0, 1};
  pictures->push_back({"bmp-rle8-past-the-rows.bmp", makeBmp(smallBmp(1, runs)), PIC_OK, nullptr});
  pictures->push_back({"bmp-rle8-no-end.bmp", makeBmp(smallBmp(1, {2, 1, 0, 0})), PIC_ERR_TRUNCATED, "BMP: truncated"});
  bmp = smallBmp(1, runs);
  bmp.height = -2;
  pictures->push_back({"bmp-rle8-top-down.bmp", makeBmp(bmp), PIC_ERR_BAD_HEADER, "RLE rows stored top-down"});
  bmp = smallBmp(0, {});
  bmp.width = bmp.height = 16384;
  bmp.bits = 24;
  pictures->push_back({"bmp-bottom-up-past-the-buffer.bmp", makeBmp(bmp), PIC_ERR_TOO_LARGE, "768 MiB"});
}

PngContent grey(uint32_t width, uint32_t height) {
  PngContent content{width, height, 0, 8, false, {}, {}, {}, {}};
  for (uint32_t i = 0; i < width * height; i++) content.samples.push_back(uint16_t(i * 37 % 256));
  return content;
}

PngContent palette(unsigned bitDepth, unsigned entries) {
  PngContent content{6, 4, 3, bitDepth, false, {}, {}, {}, {}};
  for (unsigned i = 0; i < 24; i++) content.samples.push_back(uint16_t(i % 4));
  for (unsigned i = 0; i < entries * 3; i++) content.palette.push_back(uint8_t(i * 29));
  return content;
}

// Where the nth restart marker (counted from 0) of a JPEG's scan starts.
size_t restartAt(const std::vector<uint8_t>& file, unsigned nth) {
  for (size_t i = jpegScanStart(file); i + 1 < file.size(); i++)
    if (file[i] == 0xff && file[i + 1] >= 0xd0 && file[i + 1] <= 0xd7 && nth-- == 0) return i;
  return 0;
}

// The JPEG's damaged variants, each a fault libjpeg only warns of: every
// one is refused with the fault named.
void addCorruptJpegs(std::vector<HostilePicture>* pictures) {
  const std::vector<uint8_t> good = makeJpeg(JPEG_YCBCR, false, 64, 64, kJpegPatches);
  const size_t scan = jpegScanStart(good);
  const size_t end = good.size() - 2;  // the end marker
  std::vector<uint8_t> file(good.begin(), good.begin() + long(scan + (end - scan) / 2));
  file.insert(file.end(), {0xff, 0xd9});
  pictures->push_back({"cut-mid-scan-eoi-back.jpg", file, PIC_ERR_DAMAGED, "premature end of data segment"});
  file = good;
  file[scan + (end - scan) / 2] = 0xff;  // with the next byte 0: sixteen 1 bits, no Huffman code
  file.insert(file.begin() + long(scan + (end - scan) / 2 + 1), {0x00, 0xff, 0x00});
  pictures->push_back({"bad-huffman-mid-scan.jpg", file, PIC_ERR_DAMAGED, "Corrupt JPEG data"});
  file = good;
  file.insert(file.begin() + long(end), {0x12, 0x34, 0x56});
  pictures->push_back({"bytes-before-eoi.jpg", file, PIC_ERR_DAMAGED, "extraneous bytes before marker 0xd9"});

  const std::vector<uint8_t> restarts = makeJpeg(JPEG_YCBCR, false, 64, 64, kJpegPatches, false, 1);
  file = restarts;
  file[restartAt(file, 1) + 1] ^= 4;  // RST1 becomes RST5
  pictures->push_back({"wrong-rst.jpg", file, PIC_ERR_DAMAGED, "instead of RST1"});
  file = restarts;
  file.erase(file.begin() + long(restartAt(file, 1)), file.begin() + long(restartAt(file, 1) + 2));
  pictures->push_back({"missing-rst.jpg", file, PIC_ERR_DAMAGED, "extraneous bytes before marker 0xd2"});
  pictures->push_back({"restarts.jpg", restarts, PIC_OK, nullptr});
  pictures->push_back(
      {"progressive-restarts.jpg", makeJpeg(JPEG_YCBCR, true, 64, 64, kJpegPatches, false, 1), PIC_OK, nullptr});

  // Scans past the cap; a progression as long as the cap still decodes.
  pictures->push_back(
      {"scans-256.jpg", makeJpeg(JPEG_YCBCR, true, 32, 32, kJpegPatches, false, 0, 256), PIC_OK, nullptr});
  pictures->push_back({"scans-257.jpg", makeJpeg(JPEG_YCBCR, true, 32, 32, kJpegPatches, false, 0, 257),
                       PIC_ERR_TOO_LARGE, "more than 256 scans"});
}

// A zlib stream of count zero bytes (count - 1 a multiple of 258) in
// fixed Huffman codes: a literal, then copies of 258 at distance 1, 13 bits
// each, so a few kilobytes hold megabytes.
#include "webp_fixtures.inc"

// WebPs cut, damaged and animated: each refused, with the cause named.
void addHostileWebps(std::vector<HostilePicture>* pictures) {
  pictures->push_back({"riff.webp",
                       {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'},
                       PIC_ERR_TRUNCATED,
                       "WebP: truncated"});
  for (const WebpFixture& fixture : kWebpFixtures) {
    std::vector<uint8_t> file = fixture.bytes;
    file.resize(file.size() / 2);
    pictures->push_back({fixture.lossy ? "cut-lossy.webp" : "cut-lossless.webp", file, PIC_ERR_TRUNCATED, "WebP: "});
    file = fixture.bytes;
    for (size_t i = 30; i < file.size(); i += 3) file[i] = uint8_t(file[i] * 7 + 1);
    pictures->push_back(
        {fixture.lossy ? "damaged-lossy.webp" : "damaged-lossless.webp", file, PIC_ERR_DAMAGED, "WebP: damaged"});
  }
  pictures->push_back({"animated.webp", kAnimatedWebp, PIC_ERR_UNSUPPORTED, "WebP: unsupported: an animated picture"});
}

// TIFFs without a directory, cut, damaged, or of a kind not read.
void addHostileTiffs(std::vector<HostilePicture>* pictures) {
  pictures->push_back({"intel.tif", {'I', 'I', '*', 0, 8, 0, 0, 0}, PIC_ERR_BAD_HEADER, "TIFF: bad header"});
  pictures->push_back({"motorola.tif", {'M', 'M', 0, '*', 0, 0, 0, 8}, PIC_ERR_BAD_HEADER, "TIFF: bad header"});
  pictures->push_back(
      {"no-directory.tif", {'I', 'I', '*', 0, 0, 0, 0, 0}, PIC_ERR_BAD_HEADER, "TIFF: bad header (no directory)"});
  pictures->push_back({"header-only.tif", {'I', 'I', '*', 0, 8, 0}, PIC_ERR_TRUNCATED, "TIFF: truncated"});
  TiffContent content{40, 30, PHOTOMETRIC_MINISWHITE, 1, 1, 0, COMPRESSION_CCITTFAX4, 0, 0, {}, {}};
  for (uint32_t i = 0; i < 40 * 30; i++) content.values.push_back(uint16_t((i / 40 + i % 40 / 3) % 2));
  const std::vector<uint8_t> fax = makeTiff(content);
  pictures->push_back({"fax-g4.tif", fax, PIC_OK, nullptr});
  std::vector<uint8_t> file(fax.begin(), fax.begin() + 8 + 10);  // the directory cut off
  pictures->push_back({"cut-fax.tif", file, PIC_ERR_BAD_HEADER, "TIFF: bad header"});
  content.compression = COMPRESSION_LZW;
  content.photometric = PHOTOMETRIC_MINISBLACK;
  content.bits = 8;
  const std::vector<uint8_t> lzw = makeTiff(content);
  file = lzw;
  for (size_t i = 9; i < 40; i++) file[i] = 0xff;  // codes past the table
  pictures->push_back({"damaged-lzw.tif", file, PIC_ERR_DAMAGED, "TIFF: damaged image data"});
  file = lzw;
  const size_t compression = tiffEntryAt(file, TIFFTAG_COMPRESSION);
  file[compression + 8] = COMPRESSION_JPEG;
  pictures->push_back({"jpeg-in.tif", file, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: JPEG compression"});
  file[compression + 8] = COMPRESSION_OJPEG;
  pictures->push_back({"old-jpeg-in.tif", file, PIC_ERR_UNSUPPORTED, "TIFF: unsupported: Old-style JPEG"});
}

std::vector<uint8_t> zerosInflatingTo(uint32_t count) {
  std::vector<uint8_t> stream = {0x78, 0x01};
  uint32_t bits = 0;
  unsigned used = 0;
  auto put = [&](uint32_t value, unsigned width) {  // least significant bit first
    bits |= value << used;
    for (used += width; used >= 8; used -= 8, bits >>= 8) stream.push_back(uint8_t(bits));
  };
  auto code = [&](uint32_t value, unsigned width) {  // a Huffman code, most significant bit first
    for (unsigned i = width; i-- > 0;) put(value >> i & 1, 1);
  };
  put(1, 1);      // the last block
  put(1, 2);      // fixed codes
  code(0x30, 8);  // literal 0
  for (uint32_t left = count - 1; left >= 258; left -= 258) {
    code(0xc5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  if (used) stream.push_back(uint8_t(bits));
  const uint32_t adler = (count % 65521) << 16 | 1;  // of zeros: a stays 1, b grows by it
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(adler >> shift));
  return stream;
}

}  // namespace

const double kAdobePrimaries[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
const double kSrgbPrimaries[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// A zlib stream of stored blocks, as iCCP holds a profile.
static std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = data.size() - at < 65535 ? data.size() - at : 65535;
    const bool last = at + n == data.size();
    out.insert(out.end(), {uint8_t(last), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : data) a = (a + byte) % 65521, b = (b + a) % 65521;
  const uint32_t adler = b << 16 | a;
  out.insert(out.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
  return out;
}

// Little CMS's profile of an RGB space (primaries and D65 white, one
// gamma), or with grey of a grey one.
std::vector<uint8_t> iccProfile(double gamma, const double xy[6], bool grey) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  cmsHPROFILE profile = grey ? cmsCreateGrayProfile(&white, curve) : cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
  return bytes;
}

std::vector<uint8_t> iccLutProfile(double gamma, const double xy[6]) {
  // The matrix profile's transform to XYZ as a table, relabelled from a
  // device link to an input profile: its AToB0 is what an input's holds.
  const std::vector<uint8_t> matrix = iccProfile(gamma, xy);
  cmsHPROFILE source = cmsOpenProfileFromMem(matrix.data(), cmsUInt32Number(matrix.size()));
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM transform =
      cmsCreateTransform(source, TYPE_RGB_16, xyz, TYPE_XYZ_16, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_FORCE_CLUT);
  cmsHPROFILE link = cmsTransform2DeviceLink(transform, 4.3, cmsFLAGS_FORCE_CLUT);
  cmsSetDeviceClass(link, cmsSigInputClass);
  cmsSetPCS(link, cmsSigXYZData);
  cmsWriteTag(link, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(link, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(link, bytes.data(), &size);
  cmsCloseProfile(link);
  cmsDeleteTransform(transform);
  cmsCloseProfile(xyz);
  cmsCloseProfile(source);
  return bytes;
}

std::vector<uint8_t> iccpBody(const std::vector<uint8_t>& profile) {
  std::vector<uint8_t> body = {'i', 'c', 'c', 0, 0};
  const std::vector<uint8_t> packed = zlibStored(profile);
  body.insert(body.end(), packed.begin(), packed.end());
  return body;
}

std::vector<uint8_t> exifTiff(bool bigEndian, const std::vector<TiffEntry>& entries, uint32_t directory,
                              int entryCount) {
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) {
    if (bigEndian) out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
    else out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto put32 = [&](uint32_t v) {
    if (bigEndian) put16(v >> 16), put16(v & 0xffff);
    else put16(v & 0xffff), put16(v >> 16);
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  put16(42);
  put32(directory);
  put16(entryCount < 0 ? uint32_t(entries.size()) : uint32_t(entryCount));
  for (const TiffEntry& e : entries) {
    put16(e.tag), put16(e.type), put32(e.count);
    if (e.type == 3) put16(e.value), put16(0);
    else put32(e.value);
  }
  put32(8);  // the next directory: this one again, a loop never followed
  return out;
}

std::vector<uint8_t> withJpegApp(std::vector<uint8_t> jpeg, int app, const char* name, size_t nameBytes,
                                 const std::vector<std::vector<uint8_t>>& bodies) {
  std::vector<uint8_t> markers;
  for (const std::vector<uint8_t>& body : bodies) {
    const size_t length = 2 + nameBytes + body.size();
    markers.insert(markers.end(), {0xff, uint8_t(0xe0 + app), uint8_t(length >> 8), uint8_t(length)});
    markers.insert(markers.end(), name, name + nameBytes);
    markers.insert(markers.end(), body.begin(), body.end());
  }
  jpeg.insert(jpeg.begin() + 2, markers.begin(), markers.end());
  return jpeg;
}

std::vector<HostilePicture> hostilePictures() {
  std::vector<HostilePicture> pictures;
  const std::vector<Chunk> good = chunksOf(makePng(grey(5, 3)));
  const size_t idat = indexOf(good, "IDAT");
  auto withChunk = [&](size_t at, Chunk chunk) {
    std::vector<Chunk> chunks = good;
    chunks.insert(chunks.begin() + long(at), std::move(chunk));
    return chunks;
  };

  std::vector<Chunk> chunks = good;
  chunks.back().body = {0, 0};
  pictures.push_back({"iend-length-2.png", pngOf(chunks), PIC_ERR_BAD_HEADER, "invalid chunk length"});
  pictures.push_back({"plte-9-entries-2-bit.png", makePng(palette(2, 9)), PIC_ERR_BAD_HEADER, "invalid chunk length"});
  PngContent trns = palette(8, 4);
  trns.trns = {1, 2, 3, 4, 5, 6};
  pictures.push_back({"trns-longer-than-plte.png", makePng(trns), PIC_ERR_BAD_HEADER, "tRNS holds 6 entries"});
  trns = palette(8, 4);
  trns.extraChunks = {{"tRNS", {1, 2, 3}}};  // they go before PLTE
  pictures.push_back({"trns-before-plte.png", makePng(trns), PIC_ERR_BAD_HEADER, "tRNS before PLTE"});
  chunks = good;
  chunks[0].body[0] = chunks[0].body[1] = chunks[0].body[2] = chunks[0].body[3] = 0;
  pictures.push_back({"width-0.png", pngOf(chunks), PIC_ERR_BAD_HEADER, "width"});
  pictures.push_back(
      {"unknown-critical-chunk.png", pngOf(withChunk(idat, {"CRIT", {1}})), PIC_ERR_DAMAGED, "unknown critical chunk"});
  pictures.push_back({"two-ihdr.png", pngOf(withChunk(1, good[0])), PIC_ERR_BAD_HEADER, "chunk position"});

  chunks = withChunk(idat, {"tEXt", {'a', 0, 'b'}});
  std::vector<uint8_t> file = pngOf(chunks);
  file[crcEnd(chunks, idat)] ^= 1;
  pictures.push_back({"bad-crc-text-before-idat.png", file, PIC_ERR_BAD_CRC, nullptr});
  chunks = withChunk(idat + 1, {"tIME", {0x07, 0xea, 12, 25, 22, 0, 0}});
  file = pngOf(chunks);
  file[crcEnd(chunks, idat + 1)] ^= 1;
  pictures.push_back({"bad-crc-time-after-idat.png", file, PIC_ERR_BAD_CRC, nullptr});
  file = pngOf(good);
  pictures.push_back(
      {"cut-in-iend-crc-1.png", std::vector<uint8_t>(file.begin(), file.end() - 1), PIC_ERR_TRUNCATED, nullptr});
  pictures.push_back(
      {"cut-in-iend-crc-4.png", std::vector<uint8_t>(file.begin(), file.end() - 4), PIC_ERR_TRUNCATED, nullptr});

  // The image data's zlib stream is inflated to its end, whatever IDAT
  // chunks carry it: its adler32 is checked even when the last row is out
  // before it, and one missing is a damaged stream.
  auto idatSplit = [&](std::vector<uint8_t> stream, std::vector<size_t> cuts) {
    std::vector<Chunk> split(good.begin(), good.begin() + long(idat));
    size_t from = 0;
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
      split.push_back({"IDAT", std::vector<uint8_t>(stream.begin() + long(from), stream.begin() + long(cut))});
      from = cut;
    }
    split.insert(split.end(), good.begin() + long(idat) + 1, good.end());
    return pngOf(split);
  };
  std::vector<uint8_t> stream = good[idat].body;
  const size_t trailer = stream.size() - 4;
  pictures.push_back({"adler32-missing.png", idatSplit({stream.begin(), stream.end() - 4}, {}), PIC_ERR_DAMAGED,
                      "damaged compressed image data"});
  pictures.push_back({"adler32-own-idat.png", idatSplit(stream, {trailer}), PIC_OK, nullptr});
  stream.back() ^= 1;
  pictures.push_back({"adler32-wrong.png", idatSplit(stream, {}), PIC_ERR_DAMAGED, "damaged compressed image data"});
  pictures.push_back(
      {"adler32-wrong-own-idat.png", idatSplit(stream, {trailer}), PIC_ERR_DAMAGED, "damaged compressed image data"});
  stream.back() ^= 1;
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < stream.size(); cut++) everyByte.push_back(cut);
  pictures.push_back({"idat-a-byte-each.png", idatSplit(stream, everyByte), PIC_OK, nullptr});
  // More image data than the rows hold is a damaged stream.
  std::vector<uint8_t> raw(stream.begin() + 7, stream.end() - 4);  // makePng's one stored block
  raw.push_back(0);
  std::vector<uint8_t> longer = {0x78, 0x01, 1, uint8_t(raw.size()), 0, uint8_t(~raw.size()), 0xff};
  longer.insert(longer.end(), raw.begin(), raw.end());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  for (int shift = 24; shift >= 0; shift -= 8) longer.push_back(uint8_t((b << 16 | a) >> shift));
  pictures.push_back({"more-image-data.png", idatSplit(longer, {}), PIC_ERR_DAMAGED, "damaged compressed image data"});
  // Bytes after the stream's end inside its last IDAT are skipped, as
  // libspng always has.
  stream.insert(stream.end(), {1, 2, 3});
  pictures.push_back({"bytes-after-zlib-stream.png", idatSplit(stream, {}), PIC_OK, nullptr});

  // A million text chunks: libspng keeps each, to the limit it is given.
  chunks = good;
  const Chunk text = {"tEXt", {'a', 0}};
  chunks.insert(chunks.begin() + long(idat), 1000000, text);
  pictures.push_back({"text-chunks-1000000.png", pngOf(chunks), PIC_ERR_DAMAGED, "chunk/cache limits"});

  // Compressed chunks that inflate far past the profile limit: text the
  // tool never shows is skipped uninflated, before the image data or after
  // it, a damaged one still refused; a profile is inflated to the limit at
  // most, and one within it is taken.
  const std::vector<uint8_t> bomb = zerosInflatingTo(258 * 65536 + 1);  // 16 MiB
  auto compressedChunk = [&](const char* type, std::vector<uint8_t> head) {
    head.insert(head.end(), bomb.begin(), bomb.end());
    return Chunk{type, head};
  };
  const Chunk ztxt = compressedChunk("zTXt", {'k', 0, 0});
  pictures.push_back({"ztxt-bomb.png", pngOf(withChunk(idat, ztxt)), PIC_OK, nullptr});
  pictures.push_back({"ztxt-bomb-after-idat.png", pngOf(withChunk(idat + 1, ztxt)), PIC_OK, nullptr});
  pictures.push_back(
      {"itxt-bomb.png", pngOf(withChunk(idat, compressedChunk("iTXt", {'k', 0, 1, 0, 0, 0}))), PIC_OK, nullptr});
  chunks = withChunk(idat, ztxt);
  file = pngOf(chunks);
  file[crcEnd(chunks, idat)] ^= 1;
  pictures.push_back({"bad-crc-ztxt.png", file, PIC_ERR_BAD_CRC, nullptr});
  pictures.push_back({"iccp-bomb.png", pngOf(withChunk(1, compressedChunk("iCCP", {'p', 0, 0}))), PIC_ERR_TOO_LARGE,
                      "colour profile (iCCP) larger than 1 MiB"});
  Chunk profile = {"iCCP", {'p', 0, 0}};
  const std::vector<uint8_t> small = zerosInflatingTo(258 * 2000 + 1);  // half a MiB
  profile.body.insert(profile.body.end(), small.begin(), small.end());
  pictures.push_back({"iccp-half-mib.png", pngOf(withChunk(1, profile)), PIC_OK, nullptr});

  // Formats the tool does not read, named by their first bytes; a WBMP,
  // which has no signature, only when its length fits its header exactly.
  const std::vector<uint8_t> wbmp = {0, 0, 10, 2, 0xff, 0xc0, 0x80, 0};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } unread[] = {
      {"heic.heic",
       {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0},
       "not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture: it is a HEIF or AVIF, which fromimage does not read"},
      {"still.avif",
       {0, 0, 0, 28, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0},
       "not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture: it is a HEIF or AVIF, which fromimage does not read"},
      {"bare.jxl",
       {0xff, 0x0a, 0xfa, 0x1f},
       "not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture: it is a JPEG XL, which fromimage does not read"},
      {"10x2.wbmp", wbmp,
       "not a PNG, JPEG, netpbm, GIF, BMP, WebP or TIFF picture: it is a WBMP already (topbm or topng converts it)"},
  };
  for (const auto& format : unread)
    pictures.push_back({format.name, format.bytes, PIC_ERR_NOT_PICTURE, format.message});

  // Taller than libpng lets a picture be by default.
  pictures.push_back({"tall-1000001.png", makePng(grey(1, 1000001)), PIC_OK, nullptr});

  pictures.push_back({"arithmetic.jpg", makeJpeg(JPEG_YCBCR, false, 32, 32, kJpegPatches, true), PIC_OK, nullptr});
  file = makeJpeg(JPEG_GREY, false, 32, 32, kJpegPatches);
  for (size_t i = 2; i + 4 < file.size(); i++)
    if (file[i] == 0xff && file[i + 1] == 0xc0) {
      file[i + 4] = 12;  // the frame's sample precision
      break;
    }
  pictures.push_back({"12-bit.jpg", file, PIC_ERR_DAMAGED, "precision 12"});
  addCorruptJpegs(&pictures);
  addHostileWebps(&pictures);
  addHostileTiffs(&pictures);

  // A file's own description, used where it makes sense and otherwise
  // ignored, never refused: the same luminance on both platforms.
  const uint32_t gamma18 = 55556;
  pictures.push_back({"gama-1.png", pngOf(withChunk(1, {"gAMA", {0, 1, 0x86, 0xa0}})), PIC_OK, nullptr});
  pictures.push_back({"gama-1-over-1.8.png",
                      pngOf(withChunk(1, {"gAMA", {0, 0, uint8_t(gamma18 >> 8), uint8_t(gamma18)}})), PIC_OK, nullptr});
  PngContent colours = {
      4,  2,     2,
      8,  false, {0, 200, 0, 255, 0, 0, 20, 60, 220, 128, 128, 128, 0, 255, 0, 90, 30, 10, 240, 240, 20, 0, 0, 0},
      {}, {},    {}};
  colours.extraChunks = {{"iCCP", iccpBody(iccProfile(2.2, kAdobePrimaries))}};
  pictures.push_back({"iccp-adobe-like.png", makePng(colours), PIC_OK, nullptr});
  colours.extraChunks = {{"iCCP", iccpBody(iccProfile(1.0, kSrgbPrimaries, true))}};
  pictures.push_back({"iccp-grey-on-rgb.png", makePng(colours), PIC_OK, nullptr});
  colours.extraChunks = {{"iCCP", iccpBody(std::vector<uint8_t>(200, 0xff))}};
  pictures.push_back({"iccp-not-a-profile.png", makePng(colours), PIC_OK, nullptr});
  const std::vector<uint8_t> photo = makeJpeg(JPEG_YCBCR, false, 32, 32, kJpegPatches);
  const std::vector<uint8_t> adobe = iccProfile(2.2, kAdobePrimaries);
  const size_t half = adobe.size() / 2;
  auto piece = [&](uint8_t number, uint8_t count, size_t from, size_t to) {
    std::vector<uint8_t> body = {number, count};
    body.insert(body.end(), adobe.begin() + long(from), adobe.begin() + long(to));
    return body;
  };
  pictures.push_back({"icc-two-markers.jpg",
                      withJpegApp(photo, 2, "ICC_PROFILE", 12, {piece(1, 2, 0, half), piece(2, 2, half, adobe.size())}),
                      PIC_OK, nullptr});
  pictures.push_back(
      {"icc-marker-missing.jpg", withJpegApp(photo, 2, "ICC_PROFILE", 12, {piece(1, 2, 0, half)}), PIC_OK, nullptr});
  pictures.push_back({"icc-marker-twice.jpg",
                      withJpegApp(photo, 2, "ICC_PROFILE", 12, {piece(1, 2, 0, half), piece(1, 2, 0, half)}), PIC_OK,
                      nullptr});
  pictures.push_back(
      {"icc-over-1-mib.jpg",
       withJpegApp(photo, 2, "ICC_PROFILE", 12, std::vector<std::vector<uint8_t>>(17, std::vector<uint8_t>(65000, 1))),
       PIC_OK, nullptr});
  // EXIF blocks, good and hostile, in a JPEG's APP1 and a PNG's eXIf.
  const TiffEntry turned = {274, 3, 1, 6};
  const struct {
    const char* jpeg;
    const char* png;
    std::vector<uint8_t> tiff;
  } exif[] = {
      {"exif-6.jpg", "exif-6.png", exifTiff(false, {turned})},
      {"exif-directory-past-end.jpg", "exif-directory-past-end.png", exifTiff(true, {turned}, 0xfffffff0u)},
      {"exif-65535-entries.jpg", "exif-65535-entries.png", exifTiff(false, {turned}, 8, 65535)},
      {"exif-cut.jpg", "exif-cut.png", {'M', 'M', 0, 42, 0, 0}},
      {"exif-orientation-long.jpg", "exif-orientation-long.png", exifTiff(false, {{274, 4, 1, 70000}})},
  };
  for (const auto& block : exif) {
    pictures.push_back({block.jpeg, withJpegApp(photo, 1, "Exif\0", 6, {block.tiff}), PIC_OK, nullptr});
    pictures.push_back({block.png, pngOf(withChunk(1, {"eXIf", block.tiff})), PIC_OK, nullptr});
  }
  addGifsAndBmps(&pictures);
  return pictures;
}
