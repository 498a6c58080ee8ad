// What the save writes, the probe recognises and the load gives back.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "testsupport.h"

namespace {

// The spare bits at the end of each row are stored as they are, so comparing `rows` also compares
// padding, not only visible pixels.
struct Image {
  int32_t width, height;
  Bytes rows;  // packed, ceil(width / 8) bytes a row
  size_t rowBytes() const { return rowBytesOf(width); }
};

// The same seed gives the same bytes on each run. The spare bits are random too: at width 9 the
// second byte of a row carries 7 of them, and the plain round trips expect those back unchanged.
Image randomImage(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Image image = {width, height, Bytes(rowBytesOf(width) * static_cast<size_t>(height))};
  for (uint8_t& byte : image.rows) byte = static_cast<uint8_t>(random());
  return image;
}

// A fatal assertion needs a function returning void. It leaves only this helper, so the calling
// test carries on to its own checks.
void saveImage(const Image& image, const std::string& path) {
  SaveHost host(image.width, image.height, wide(path));
  host.takeRowsFrom(image.rows);
  ASSERT_EQ(save(&host), FLT_OK);
}

// Probes the file through a stream of its own, then loads it by path. When the probe refuses the
// file, the result is a 0 x 0 image without rows, so callers check `probeResult` before comparing.
Image loadImage(const std::string& path, int32_t* probeResult) {
  Image image = {0, 0, {}};
  const int32_t stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  FileInfoRecord info = {};
  InfoRequest request = {};
  request.stream = stream;
  request.fileInfo = &info;
  *probeResult = plugin().info(&request);
  krnClose(stream);
  if (*probeResult != FLT_OK) return image;
  image.width = info.width;
  image.height = info.height;
  // Needs the width stored just above, since `rowBytes()` derives from it. The host is sized
  // purely from what the probe reported, so a wrong probe shows up in the load.
  LoadHost host(info.height, image.rowBytes());
  EXPECT_EQ(loadFile(path, &host).result, FLT_OK);
  // Rows are joined in the order they were delivered, so a missing, repeated or misplaced row
  // makes the byte comparison fail.
  for (const RowCall& call : host.calls) image.rows.insert(image.rows.end(), call.row.begin(), call.row.end());
  return image;
}

::testing::AssertionResult sameImage(const Image& a, const Image& b) {
  // Sizes come first because bytes alone can't tell shapes apart: 8 x 2 and 16 x 1 both pack into
  // 2 bytes.
  if (a.width != b.width || a.height != b.height) {
    return ::testing::AssertionFailure() << a.width << " x " << a.height << " came back as " << b.width << " x "
                                         << b.height;
  }
  if (a.rows != b.rows) return ::testing::AssertionFailure() << "pixels differ";
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(RoundTrip, EverySizeUpToFortyComesBackBitForBit) {
  for (int32_t width = 1; width <= 40; ++width) {
    for (int32_t height = 1; height <= 40; ++height) {
      // Heights stay below 1000, so each size gets a seed of its own; 3 x 7 uses 3007.
      const Image image = randomImage(width, height, static_cast<uint32_t>(width * 1000 + height));
      const std::string path = scratchPath("rt.wbmp");
      saveImage(image, path);
      int32_t probe = 0;
      const Image back = loadImage(path, &probe);
      ASSERT_EQ(probe, FLT_OK) << width << " x " << height;
      ASSERT_TRUE(sameImage(image, back)) << width << " x " << height;
    }
  }
  EXPECT_TRUE(kernelIsClean());
}

TEST(RoundTrip, LargeImagesComeBackBitForBit) {
  // A header integer holds 7 bits a byte, so 16000 still fits two bytes, while 16384 is the first
  // value to need three.
  const int32_t sizes[][2] = {{16000, 3}, {3, 16000}, {2001, 1999}, {1, 100000}, {100000, 1}, {16384, 128}};
  for (const auto& size : sizes) {
    const Image image = randomImage(size[0], size[1], 7);
    const std::string path = scratchPath("large.wbmp");
    saveImage(image, path);
    int32_t probe = 0;
    const Image back = loadImage(path, &probe);
    ASSERT_EQ(probe, FLT_OK) << size[0] << " x " << size[1];
    EXPECT_TRUE(sameImage(image, back)) << size[0] << " x " << size[1];
  }
}

#if !defined(_WIN32)

// netpbm's converters as an independent peer. PBM's 1 is black, WBMP's 1
// white.
namespace {

// The command goes through the shell, which the redirections and `&&` below rely on. Any status
// but 0 counts as failure.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Inverts the pixels; the bits past the width stay 0, as PBM pads.
Bytes pbmRows(const Image& image) {
  Bytes rows = image.rows;
  const size_t rowBytes = image.rowBytes();
  const int spare = static_cast<int>(rowBytes * 8 - static_cast<size_t>(image.width));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only a row's last byte is masked. At width 33 a row has 5 bytes and 7 spare bits, and 0xFF
    // << 7 cut to a byte is 0x80, leaving one pixel. At width 8 nothing is spare and the mask
    // stays 0xFF.
    const uint8_t pixels = (i % rowBytes == rowBytes - 1) ? static_cast<uint8_t>(0xFF << spare) : 0xFF;
    rows[i] = static_cast<uint8_t>(~rows[i] & pixels);
  }
  return rows;
}

// The same image with the bits past the width cleared.
Image withoutPadding(Image image) {
  // Works on its by-value copy, so the caller's image keeps its random padding.
  const size_t rowBytes = image.rowBytes();
  const int spare = static_cast<int>(rowBytes * 8 - static_cast<size_t>(image.width));
  for (size_t i = rowBytes - 1; i < image.rows.size(); i += rowBytes) {
    image.rows[i] = static_cast<uint8_t>(image.rows[i] & (0xFF << spare));
  }
  return image;
}

}  // namespace

TEST(Interoperation, NetpbmReadsWhatTheSaveWritesAndWritesWhatTheLoadReads) {
  if (!run("command -v pbmtowbmp >/dev/null && command -v wbmptopbm >/dev/null")) GTEST_SKIP() << "no netpbm";
  const int32_t sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {33, 17}, {100, 3}, {640, 480}, {129, 2}};
  for (const auto& size : sizes) {
    const Image image = randomImage(size[0], size[1], 11);
    const std::string ours = scratchPath("ours.wbmp");
    saveImage(image, ours);
    const std::string pbm = scratchPath("peer.pbm");
    ASSERT_TRUE(run("wbmptopbm '" + ours + "' > '" + pbm + "' 2>/dev/null")) << size[0] << " x " << size[1];
    const Bytes pbmBytes = readFile(pbm);
    const std::string pbmHeader = "P4\n" + std::to_string(size[0]) + " " + std::to_string(size[1]) + "\n";
    // Must be fatal: the iterators below step `pbmHeader.size()` bytes forward and would pass the
    // end of a shorter file.
    ASSERT_GE(pbmBytes.size(), pbmHeader.size());
    EXPECT_EQ(std::string(pbmBytes.begin(), pbmBytes.begin() + pbmHeader.size()), pbmHeader);
    EXPECT_EQ(Bytes(pbmBytes.begin() + pbmHeader.size(), pbmBytes.end()), pbmRows(image));

    const std::string theirs = scratchPath("theirs.wbmp");
    ASSERT_TRUE(run("pbmtowbmp '" + pbm + "' > '" + theirs + "' 2>/dev/null"));
    int32_t probe = 0;
    const Image back = loadImage(theirs, &probe);
    ASSERT_EQ(probe, FLT_OK) << size[0] << " x " << size[1];
    // The pixels came back by way of the PBM, whose spare bits are 0, so the random padding of the
    // original can't be expected here.
    EXPECT_TRUE(sameImage(withoutPadding(image), back)) << size[0] << " x " << size[1];
  }
}

#endif
