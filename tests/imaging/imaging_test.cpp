// The imaging host's read and write through the real plugin.
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "bitmap.h"
#include "files.h"
#include "image.h"
#include "packed.h"
#include "testsupport.h"
#include "tone.h"

namespace {

// The kernel's bitmap services (krnSetColors, krnChangeOrientation) read
// and write the host's bitmaps: the two layouts agree field by field.
static_assert(sizeof(ImgBitmap) == sizeof(KrnBitmap), "size");
static_assert(offsetof(ImgBitmap, structSize) == offsetof(KrnBitmap, structSize), "structSize");
static_assert(offsetof(ImgBitmap, bitsPerPixel) == offsetof(KrnBitmap, bitsPerPixel), "bitsPerPixel");
static_assert(offsetof(ImgBitmap, stride) == offsetof(KrnBitmap, stride), "stride");
static_assert(offsetof(ImgBitmap, palette) == offsetof(KrnBitmap, palette), "palette");
static_assert(offsetof(ImgBitmap, paletteCount) == offsetof(KrnBitmap, paletteCount), "paletteCount");
static_assert(offsetof(ImgBitmap, rows) == offsetof(KrnBitmap, rows), "rows");
static_assert(offsetof(ImgBitmap, orientation) == offsetof(KrnBitmap, orientation), "orientation");
static_assert(int32_t{IMG_TOP_DOWN} == int32_t{KRN_ORIENTATION_TOP_DOWN}, "top-down");

// A load as the tool's inputs make it: a snapshot of path, its header, the
// plugin's probe, then the host's one load.
int32_t loadRows(const std::string& path, ImgProbe* probe, uint32_t palette[2], ImgRowSink sink, void* context) {
  FioSnapshot snapshot;
  ImgHeader header;
  std::string error;
  if (!fioTakeSnapshot(path, ".imaging-test-", imgWbmpStreamLimit(), &snapshot, &error)) return FLT_ERR_OPEN;
  int32_t result =
      imgReadHeader(snapshot, &header, &error) ? imgProbeSnapshot(plugin(), snapshot, header, probe) : FLT_ERR_READ;
  if (result == FLT_OK) result = imgLoadSnapshotRows(plugin(), snapshot, header, palette, sink, context);
  fioReleaseSnapshot(&snapshot);
  return result;
}

// A load into a bitmap of the probed size, made at the first row.
struct Reading {
  ImgProbe probe;
  ImgBitmap* bitmap;
};

bool intoBitmap(void* context, int32_t y, const uint8_t* row) {
  Reading* reading = static_cast<Reading*>(context);
  if (reading->bitmap == nullptr) reading->bitmap = imgBitmapCreate(reading->probe.width, reading->probe.height);
  if (reading->bitmap == nullptr) return false;
  std::memcpy(imgBitmapRow(reading->bitmap, y), row, reading->bitmap->stride);
  return true;
}

// On anything but FLT_OK *bitmap is null and nothing is left allocated.
int32_t readImage(const std::string& path, ImgBitmap** bitmap) {
  Reading reading = {ImgProbe(), nullptr};
  uint32_t palette[2];
  const int32_t result = loadRows(path, &reading.probe, palette, intoBitmap, &reading);
  if (result != FLT_OK) {
    imgBitmapDestroy(reading.bitmap);
    *bitmap = nullptr;
    return result;
  }
  reading.bitmap->palette[0] = palette[0];
  reading.bitmap->palette[1] = palette[1];
  *bitmap = reading.bitmap;
  return FLT_OK;
}

// Whether two bitmaps show the same picture: same size and, pixel for
// pixel, the same colour (bits beyond the width are not compared).
bool samePicture(const ImgBitmap* a, const ImgBitmap* b) {
  if (a->width != b->width || a->height != b->height) return false;
  for (int32_t y = 0; y < a->height; ++y) {
    for (int32_t x = 0; x < a->width; ++x) {
      if (a->palette[imgPixel(a, x, y)] != b->palette[imgPixel(b, x, y)]) return false;
    }
  }
  return true;
}

// A picture with edges in every bit position: pixel (x, y) is index 1 when
// x * 7 + y * 3 leaves a remainder below 5 modulo 11.
ImgBitmap* makePicture(int32_t width, int32_t height, uint32_t color0, uint32_t color1) {
  ImgBitmap* bitmap = imgBitmapCreate(width, height);
  bitmap->palette[0] = color0;
  bitmap->palette[1] = color1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) imgSetPixel(bitmap, x, y, (x * 7 + y * 3) % 11 < 5 ? 1 : 0);
  }
  return bitmap;
}

// The same picture with the palette and the bits the other way round.
ImgBitmap* reversed(const ImgBitmap* bitmap) {
  ImgBitmap* copy = makePicture(bitmap->width, bitmap->height, bitmap->palette[1], bitmap->palette[0]);
  for (int32_t y = 0; y < bitmap->height; ++y) {
    for (int32_t x = 0; x < bitmap->width; ++x) imgSetPixel(copy, x, y, 1 - imgPixel(bitmap, x, y));
  }
  return copy;
}

struct Size {
  int32_t width;
  int32_t height;
};

class HostRoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(HostRoundTrip, EitherPaletteOrderSavesTheSameFileAndReadsBackThePicture) {
  const Size size = GetParam();
  ImgBitmap* picture = makePicture(size.width, size.height, 0x000000, 0xFFFFFF);
  ImgBitmap* whiteFirst = reversed(picture);
  const std::string plain = scratchPath("plain.wbmp");
  const std::string inverted = scratchPath("inverted.wbmp");
  ASSERT_EQ(imgWriteImage(plugin(), plain, picture), FLT_OK);
  ASSERT_EQ(imgWriteImage(plugin(), inverted, whiteFirst), FLT_OK);
  EXPECT_EQ(readFile(plain), readFile(inverted)) << "index 0 white is written inverted";

  // The file's 1 bits are white, and the bits beyond the width are 0.
  const Bytes bytes = readFile(plain);
  const size_t rowBytes = rowBytesOf(size.width);
  const size_t header = bytes.size() - rowBytes * size.height;
  ASSERT_GE(bytes.size(), rowBytes * size.height);
  const uint8_t padding = size.width % 8 == 0 ? 0 : static_cast<uint8_t>(0xFF >> (size.width % 8));
  for (int32_t y = 0; y < size.height; ++y) {
    EXPECT_EQ(bytes[header + (y + 1) * rowBytes - 1] & padding, 0) << "row " << y;
    EXPECT_EQ((bytes[header + y * rowBytes] >> 7) & 1, imgPixel(picture, 0, y)) << "row " << y;
  }

  ImgBitmap* loaded = nullptr;
  ASSERT_EQ(readImage(inverted, &loaded), FLT_OK);
  EXPECT_EQ(loaded->palette[0], 0x000000u);
  EXPECT_EQ(loaded->palette[1], 0xFFFFFFu);
  EXPECT_TRUE(samePicture(loaded, picture));
  EXPECT_TRUE(samePicture(loaded, whiteFirst));
  imgBitmapDestroy(loaded);
  imgBitmapDestroy(whiteFirst);
  imgBitmapDestroy(picture);
  EXPECT_TRUE(kernelIsClean());
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostRoundTrip,
                         ::testing::Values(Size{1, 1}, Size{8, 8}, Size{10, 5}, Size{33, 2}, Size{203, 120},
                                           Size{1000, 3}));

TEST(HostSave, AColourRecordLevelFollowsTheBrightnessOfIndexZero) {
  // The pictures' brightness: Rec. 709 luminance in linear light, sRGB
  // encoded again, so that a grey is its own value (Rec. 601 on the encoded
  // values would make red 76 and green 150).
  const struct {
    uint32_t colour;
    int brightness;
  } colours[] = {{0x000000, 0},   {0xFFFFFF, 255}, {0x808080, 128}, {0x7E7E7E, 126},
                 {0x00FF00, 219}, {0x0000FF, 75},  {0xFF0000, 127}};
  for (const auto& c : colours) EXPECT_EQ(picBrightness(c.colour), c.brightness) << std::hex << c.colour;

  // At FLT_INVERT_LEVEL (127) and above index 0 is the light colour: the
  // file is the one with white first; below it, the one with black first.
  const std::string black = scratchPath("black.wbmp");
  const std::string white = scratchPath("white.wbmp");
  ImgBitmap* blackFirst = makePicture(16, 16, 0x000000, 0xFFFFFF);
  ImgBitmap* whiteFirst = makePicture(16, 16, 0xFFFFFF, 0x000000);
  ASSERT_EQ(imgWriteImage(plugin(), black, blackFirst), FLT_OK);
  ASSERT_EQ(imgWriteImage(plugin(), white, whiteFirst), FLT_OK);
  ASSERT_NE(readFile(black), readFile(white));
  const struct {
    uint32_t colour;
    bool light;
  } firsts[] = {{0x808080, true}, {0x00FF00, true}, {0xFF0000, true}, {0x7E7E7E, false}, {0x0000FF, false}};
  for (const auto& first : firsts) {
    ImgBitmap* picture = makePicture(16, 16, first.colour, 0x000000);
    const std::string path = scratchPath("first.wbmp");
    ASSERT_EQ(imgWriteImage(plugin(), path, picture), FLT_OK);
    EXPECT_EQ(readFile(path), readFile(first.light ? white : black)) << std::hex << first.colour;
    imgBitmapDestroy(picture);
  }
  imgBitmapDestroy(blackFirst);
  imgBitmapDestroy(whiteFirst);
}

// Every failure of a save or a load releases what the host and the
// filter acquired.
struct Fault {
  const char* what;
  int32_t fault;
  int32_t nth;
  int64_t value;
  int32_t saveResult;
};

class HostSaveFault : public ::testing::TestWithParam<Fault> {};

TEST_P(HostSaveFault, ReturnsTheFailureAndLeavesTheKernelClean) {
  const Fault fault = GetParam();
  ImgBitmap* picture = makePicture(40, 12, 0xFFFFFF, 0x000000);
  const std::string path = scratchPath("fault.wbmp");
  HostKernel kernel;
  kernel.fault = {fault.fault, fault.nth, fault.value};
  kernel.begin();
  EXPECT_EQ(imgWriteImage(plugin(), path, picture), fault.saveResult) << fault.what;
  kernel.end();
  EXPECT_TRUE(kernel.faultFired) << fault.what;
  EXPECT_TRUE(kernelIsClean()) << fault.what;
  imgBitmapDestroy(picture);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostSaveFault,
    ::testing::Values(Fault{"no row buffer for prepare", KCTL_FAULT_ALLOC_NULL, 1, 0, FLT_ERR_NOMEM},
                      Fault{"no colour record for prepare", KCTL_FAULT_ALLOC_NULL, 2, 0, FLT_ERR_NOMEM},
                      Fault{"no count cell for the filter", KCTL_FAULT_ALLOC_NULL, 3, 0, FLT_ERR_NOMEM},
                      Fault{"the output cannot be created", KCTL_FAULT_OPEN_FAIL, 1, 0, FLT_ERR_CREATE},
                      Fault{"a short header write", KCTL_FAULT_WRITE_SHORT, 1, 1, FLT_ERR_WRITE},
                      Fault{"a short row write", KCTL_FAULT_WRITE_SHORT, 9, 2, FLT_ERR_WRITE}));

TEST(HostLoad, FailuresLeaveNoBitmapAndNothingOpen) {
  ImgBitmap* picture = makePicture(40, 12, 0x000000, 0xFFFFFF);
  const std::string path = scratchPath("load.wbmp");
  ASSERT_EQ(imgWriteImage(plugin(), path, picture), FLT_OK);
  imgBitmapDestroy(picture);

  const struct {
    const char* what;
    int32_t fault;
    int32_t nth;
    int32_t result;
  } cases[] = {
      {"the probe's open", KCTL_FAULT_OPEN_FAIL, 1, FLT_ERR_OPEN},
      {"the load's open", KCTL_FAULT_OPEN_FAIL, 2, FLT_ERR_OPEN},
      {"the load's row buffer", KCTL_FAULT_ALLOC_NULL, 1, FLT_ERR_NOMEM},
  };
  for (const auto& failure : cases) {
    HostKernel kernel;
    kernel.fault = {failure.fault, failure.nth, 0};
    kernel.begin();
    ImgBitmap* loaded = picture;
    EXPECT_EQ(readImage(path, &loaded), failure.result) << failure.what;
    kernel.end();
    EXPECT_TRUE(kernel.faultFired) << failure.what;
    EXPECT_EQ(loaded, nullptr) << failure.what;
    EXPECT_TRUE(kernelIsClean()) << failure.what;
  }

  // Cut inside the last row: the probe's size test still passes, and the
  // load fails at the last row, after the bitmap had taken the others.
  Bytes bytes = readFile(path);
  bytes.resize(bytes.size() - 2);
  const std::string cut = scratchPath("cut.wbmp");
  writeFile(cut, bytes);
  ImgBitmap* loaded = nullptr;
  EXPECT_EQ(readImage(cut, &loaded), FLT_ERR_READ);
  EXPECT_EQ(loaded, nullptr);
  EXPECT_TRUE(kernelIsClean());
}

// Row streaming: a sink or a source that gives up stops the operation.
struct Rows {
  int32_t seen;
  int32_t stopAt;
  int32_t width;
};

bool countRows(void* context, int32_t y, const uint8_t* row) {
  Rows* rows = static_cast<Rows*>(context);
  EXPECT_EQ(y, rows->seen);
  EXPECT_EQ(row[0] >> 7, y % 2) << "row " << y;
  rows->seen += 1;
  return y != rows->stopAt;
}

bool stripes(void* context, int32_t y, uint8_t* row) {
  Rows* rows = static_cast<Rows*>(context);
  rows->seen += 1;
  std::memset(row, y % 2 == 0 ? 0x00 : 0xFF, rowBytesOf(rows->width));
  return y != rows->stopAt;
}

TEST(HostRows, ASinkOrSourceThatGivesUpStopsTheOperation) {
  const uint32_t blackFirst[2] = {0x000000, 0xFFFFFF};
  const std::string path = scratchPath("stripes.wbmp");
  Rows source = {0, -1, 21};
  ASSERT_EQ(imgSaveRows(plugin(), path, 21, 9, blackFirst, stripes, &source), FLT_OK);
  EXPECT_EQ(source.seen, 9);

  ImgProbe probe;
  uint32_t palette[2] = {0, 0};
  Rows all = {0, -1, 21};
  EXPECT_EQ(loadRows(path, &probe, palette, countRows, &all), FLT_OK);
  EXPECT_EQ(all.seen, 9);
  EXPECT_EQ(probe.width, 21);
  EXPECT_EQ(palette[1], 0xFFFFFFu);

  Rows stopped = {0, 3, 21};
  EXPECT_EQ(loadRows(path, &probe, palette, countRows, &stopped), 0);
  EXPECT_EQ(stopped.seen, 4);
  EXPECT_TRUE(kernelIsClean());

  Rows failing = {0, 2, 21};
  EXPECT_EQ(imgSaveRows(plugin(), scratchPath("stopped.wbmp"), 21, 9, blackFirst, stripes, &failing), 0);
  EXPECT_EQ(failing.seen, 3);
  EXPECT_TRUE(kernelIsClean());
}

TEST(HostRows, TheSavedLengthIsReadFromTheHeldFile) {
  // A held descriptor is the file that is checked: one that is not the
  // file at the path, and so stays empty, fails the save. (Held for
  // reading: Windows lets the kernel write a file no one else writes.)
  const uint32_t blackFirst[2] = {0x000000, 0xFFFFFF};
  const std::string path = scratchPath("held.wbmp");
  const std::string other = scratchPath("held-other.wbmp");
  writeFile(path, Bytes());
  writeFile(other, Bytes());
  std::string error;
  const int held = fioOpenForReading(path, &error);
  const int elsewhere = fioOpenForReading(other, &error);
  ASSERT_NE(held, FIO_NO_FILE) << error;
  ASSERT_NE(elsewhere, FIO_NO_FILE) << error;
  Rows source = {0, -1, 21};
  EXPECT_EQ(imgSaveRows(plugin(), path, 21, 9, blackFirst, stripes, &source, held), FLT_OK);
  EXPECT_EQ(fioPlainFileLength(held), static_cast<int64_t>(readFile(path).size()));
  Rows again = {0, -1, 21};
  EXPECT_EQ(imgSaveRows(plugin(), path, 21, 9, blackFirst, stripes, &again, elsewhere), FLT_ERR_WRITE);
  EXPECT_TRUE(fioClose(held, &error)) << error;
  EXPECT_TRUE(fioClose(elsewhere, &error)) << error;
  EXPECT_TRUE(kernelIsClean());
}

// Rows as the sink received them, one string of bytes per row.
struct Collected {
  size_t rowBytes;
  std::vector<Bytes> rows;
};

bool collectRow(void* context, int32_t y, const uint8_t* row) {
  Collected* collected = static_cast<Collected*>(context);
  EXPECT_EQ(static_cast<size_t>(y), collected->rows.size());
  collected->rows.push_back(Bytes(row, row + collected->rowBytes));
  return true;
}

TEST(HostRows, BytesAfterTheLastRowLeaveTheStoredRowsAsTheyAre) {
  // The filter slices (length - header) / height bytes into each row; the
  // host hands on the stored rows of the width whatever follows them.
  const struct {
    uint32_t width;
    uint32_t height;
    size_t trailing;
  } cases[] = {{10, 5, 0}, {10, 5, 5}, {10, 5, 9}, {10, 5, 23}, {9, 7, 1}, {64, 2, 15}, {1, 4, 11}};
  int loaded = 0;
  for (const auto& c : cases) {
    Bytes file = minimalWbmp(c.width, c.height, 0);
    const size_t header = file.size() - packedRowBytes(c.width) * c.height;
    for (size_t i = header; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 37 + 1);
    file.resize(file.size() + c.trailing, 0xEE);
    const std::string path = scratchPath("trailing.wbmp");
    writeFile(path, file);

    ImgProbe probe;
    uint32_t palette[2];
    Collected collected = {packedRowBytes(c.width), {}};
    const int32_t result = loadRows(path, &probe, palette, collectRow, &collected);
    if (result == FLT_ERR_FORMAT) continue;  // the probe's size test refuses some lengths
    ASSERT_EQ(result, FLT_OK) << c.width << " x " << c.height << " + " << c.trailing;
    ASSERT_EQ(collected.rows.size(), c.height);
    loaded += 1;
    for (uint32_t y = 0; y < c.height; ++y) {
      const Bytes stored(file.begin() + header + y * collected.rowBytes,
                         file.begin() + header + (y + 1) * collected.rowBytes);
      EXPECT_EQ(collected.rows[y], stored) << c.width << " x " << c.height << " + " << c.trailing << ", row " << y;
    }
    EXPECT_TRUE(kernelIsClean());
  }
  EXPECT_GE(loaded, 5) << "the probe accepts most of these lengths";
}

TEST(HostRows, RowsTheFileDoesNotHoldCostNoMemory) {
  // 2^31 - 1 x 16 in 14 bytes: the probe accepts it (the image size wraps
  // to 0 in 32 bits), and no row buffer may be asked for.
  const std::string path = scratchPath("huge.wbmp");
  writeFile(path, {0, 0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x10, 0, 0, 0, 0, 0, 0});
  ImgProbe probe;
  ASSERT_EQ(imgProbeFile(plugin(), path, &probe), FLT_OK);
  kctlReset();
  uint32_t palette[2];
  Collected collected = {1, {}};
  EXPECT_EQ(loadRows(path, &probe, palette, collectRow, &collected), FLT_ERR_READ);
  EXPECT_TRUE(collected.rows.empty());
  EXPECT_EQ(kctlCallCount(KCTL_ALLOC), 0) << "no row buffer";
  ImgBitmap* bitmap = nullptr;
  EXPECT_EQ(readImage(path, &bitmap), FLT_ERR_READ);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_TRUE(kernelIsClean());
}

// A snapshot taken, then the file changed by name before the load: the
// load reads the snapshot's file or says it changed, and never hands on
// more of a row than the filter's row of that file holds.
struct Snapshot {
  FioSnapshot snapshot;
  ImgHeader header;
};

void takeSnapshot(const std::string& path, Snapshot* taken) {
  std::string error;
  ASSERT_TRUE(fioTakeSnapshot(path, ".imaging-test-", imgWbmpStreamLimit(), &taken->snapshot, &error)) << error;
  ASSERT_TRUE(imgReadHeader(taken->snapshot, &taken->header, &error)) << error;
}

TEST(HostSnapshot, AFileSwappedAfterTheProbeIsNotLoaded) {
  const Bytes wideFile = minimalWbmp(120, 6, 0x3C);
  const Bytes narrowFile = minimalWbmp(8, 2, 0x5A);
  const std::string path = scratchPath("swapped.wbmp");
  const std::string other = scratchPath("other.wbmp");
  writeFile(path, wideFile);
  writeFile(other, narrowFile);
  Snapshot taken;
  takeSnapshot(path, &taken);
  EXPECT_EQ(taken.header.width, 120);

  // Renamed over the name: the load still reads the file that was taken
  // (on Windows the held file cannot be replaced at all).
  const bool swapped = std::rename(other.c_str(), path.c_str()) == 0;
  uint32_t palette[2];
  Collected collected = {15, {}};
  EXPECT_EQ(imgLoadSnapshotRows(plugin(), taken.snapshot, taken.header, palette, collectRow, &collected), FLT_OK)
      << (swapped ? "swapped" : "held");
  ASSERT_EQ(collected.rows.size(), 6u);
  EXPECT_EQ(collected.rows[5], Bytes(15, 0x3C));
  fioReleaseSnapshot(&taken.snapshot);
  EXPECT_TRUE(kernelIsClean());
}

TEST(HostSnapshot, AFileRewrittenInPlaceIsAChangedFile) {
  const std::string path = scratchPath("rewritten.wbmp");
  writeFile(path, minimalWbmp(120, 6, 0x3C));
  Snapshot taken;
  takeSnapshot(path, &taken);
  // Narrower and shorter, written into the same file.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    // Windows: nobody may write a file that a snapshot holds.
    fioReleaseSnapshot(&taken.snapshot);
    SUCCEED() << "the held file cannot be opened for writing";
    return;
  }
  const Bytes narrow = minimalWbmp(8, 2, 0x5A);
  ASSERT_EQ(std::fwrite(narrow.data(), 1, narrow.size(), file), narrow.size());
  std::fclose(file);
  uint32_t palette[2];
  Collected collected = {15, {}};
  EXPECT_EQ(imgLoadSnapshotRows(plugin(), taken.snapshot, taken.header, palette, collectRow, &collected),
            IMG_ERR_CHANGED);
  EXPECT_TRUE(collected.rows.empty()) << "no row of the other file's width was read as the first one's";
  fioReleaseSnapshot(&taken.snapshot);
  EXPECT_TRUE(kernelIsClean());
}

#if !defined(_WIN32)
// A file cut short after its header was read: the probe then sees a file
// it refuses, and the refusal is the change, not the header's fault.
TEST(HostSnapshot, AProbeRefusingAFileCutShortMeanwhileNamesTheChange) {
  const std::string path = scratchPath("cut.wbmp");
  writeFile(path, minimalWbmp(120, 6, 0x3C));
  Snapshot taken;
  takeSnapshot(path, &taken);
  ASSERT_EQ(::truncate(path.c_str(), 9), 0);
  ImgProbe probe;
  EXPECT_EQ(imgProbeSnapshot(plugin(), taken.snapshot, taken.header, &probe), IMG_ERR_CHANGED);
  fioReleaseSnapshot(&taken.snapshot);
  EXPECT_TRUE(kernelIsClean());
}

TEST(HostSave, AWriteLostAtTheCloseFailsTheSave) {
  // /dev/full takes every write into the kernel's buffer, then refuses it
  // when the close hands it over; the filter does not see the close.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
  ImgBitmap* picture = makePicture(16, 16, 0x000000, 0xFFFFFF);
  EXPECT_EQ(imgWriteImage(plugin(), "/dev/full", picture), FLT_ERR_WRITE);
  imgBitmapDestroy(picture);
  EXPECT_TRUE(kernelIsClean());
}
#endif

}  // namespace
