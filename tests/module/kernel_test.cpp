// The stand-in kernel's file and memory services, on real files.
#include "testsupport.h"

namespace {

struct OpenFile {
  int32_t stream;
  explicit OpenFile(const std::string& path, uint32_t flags = KRN_OPEN_READ,
                    uint32_t permission = KRN_PERM_READ)
      : stream(krnOpen(wide(path).c_str(), flags, permission)) {}
  ~OpenFile() {
    if (stream != KRN_INVALID_STREAM) krnClose(stream);
  }
};

}  // namespace

TEST(KernelFiles, CreatingTruncatesALongerEarlierFile) {
  const std::string path = scratchPath("truncate.bin");
  writeFile(path, Bytes(100, 0xAB));
  {
    OpenFile file(path, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    ASSERT_NE(file.stream, KRN_INVALID_STREAM);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(krnWrite(file.stream, ten, 10), 10);
  }
  EXPECT_EQ(readFile(path), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(KernelFiles, ReadAtTheEndIsShortThenEmpty) {
  const std::string path = scratchPath("short.bin");
  writeFile(path, Bytes(10, 7));
  OpenFile file(path);
  uint8_t buffer[16];
  EXPECT_EQ(krnRead(file.stream, buffer, 16), 10);
  EXPECT_EQ(krnRead(file.stream, buffer, 16), 0);
  EXPECT_EQ(krnRead(file.stream, buffer, 0), 0);
}

TEST(KernelFiles, SeeksWithSixtyFourBitPositionsAndEveryOrigin) {
  const std::string path = scratchPath("sparse.bin");
  const int64_t far = (int64_t(1) << 32) + 5;
  {
    OpenFile file(path, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    ASSERT_NE(file.stream, KRN_INVALID_STREAM);
    EXPECT_EQ(krnSeek(file.stream, far, KRN_SEEK_SET), far);
    const uint8_t last = 0x5A;
    EXPECT_EQ(krnWrite(file.stream, &last, 1), 1);
  }
  OpenFile file(path);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_END), far + 1);
  EXPECT_EQ(krnSeek(file.stream, -1, KRN_SEEK_CUR), far);
  uint8_t byte = 0;
  EXPECT_EQ(krnRead(file.stream, &byte, 1), 1);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(krnSeek(file.stream, 3, KRN_SEEK_SET), 3);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_CUR), 3);
}

TEST(KernelFiles, OpensNonAsciiUtf16Names) {
  const std::string path = scratchPath("sn\xC3\xB6-\xE9\x9B\xAA-\xF0\x9F\x98\x80.wbmp");  // snö-雪-😀
  writeFile(path, Bytes({1, 2, 3}));
  EXPECT_EQ(readFile(path), Bytes({1, 2, 3}));
  EXPECT_FALSE(fileExists(scratchPath("sn\xC3\xB6-missing")));
}

TEST(KernelFiles, RefusesWhatItCannotOpen) {
  const std::string missing = scratchPath("missing.bin");
  EXPECT_EQ(OpenFile(missing).stream, KRN_INVALID_STREAM);
  EXPECT_FALSE(fileExists(missing)) << "a read-only open creates nothing";
  EXPECT_EQ(OpenFile(scratchPath("nonexistent-dir") + "/x.bin", KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE).stream,
            KRN_INVALID_STREAM);
  writeFile(missing, Bytes(1, 0));
  EXPECT_EQ(OpenFile(missing, 0x7, KRN_PERM_READ).stream, KRN_INVALID_STREAM) << "unknown flags";
#if !defined(_WIN32)
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(krnOpen(loneSurrogate, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE), KRN_INVALID_STREAM);
#endif
}

TEST(KernelMemory, CountsLiveBlocksAndRefusesOverflowingSizes) {
  kctlReset();
  const int32_t before = kctlLiveBlocks();
  void* a = krnAlloc(14, 1, __LINE__, u"test");
  void* b = krnAlloc(0, 1, __LINE__, u"test");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << "an empty block is still a block";
  EXPECT_EQ(kctlLiveBlocks(), before + 2);
  EXPECT_EQ(krnAlloc(0x10000, 0x10000, __LINE__, u"test"), nullptr) << "product overflows 32 bits";
  EXPECT_EQ(krnAlloc(0xFFFFFFFFu, 2, __LINE__, u"test"), nullptr);
  void* grown = krnRealloc(a, 4096, __LINE__, u"test");
  ASSERT_NE(grown, nullptr);
  krnFree(grown, __LINE__, u"test");
  krnFree(b, __LINE__, u"test");
  EXPECT_EQ(kctlLiveBlocks(), before);

  KctlAllocation first;
  ASSERT_EQ(kctlAllocation(0, &first), 1);
  EXPECT_EQ(first.count, 14u);
  EXPECT_EQ(first.size, 1u);
  EXPECT_EQ(std::u16string(first.source), u"test");
}

TEST(KernelFaults, FireOnceAtTheNthCall) {
  const std::string path = scratchPath("faults.bin");
  writeFile(path, Bytes(64, 1));
  kctlReset();
  OpenFile file(path);
  uint8_t buffer[8];
  kctlInjectFault(KCTL_FAULT_READ_SHORT, 2, 3);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), 8);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), 3);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), 8);
  EXPECT_EQ(kctlFaultFired(KCTL_FAULT_READ_SHORT), 1);

  kctlInjectFault(KCTL_FAULT_SEEK_END_REPORT, 1, 0x7FFFFFFF);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_END), 0x7FFFFFFF);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_CUR), 64) << "the stream really moved to its end";

  kctlInjectFault(KCTL_FAULT_OPEN_FAIL, 1, 0);
  EXPECT_EQ(OpenFile(path).stream, KRN_INVALID_STREAM);
  EXPECT_NE(OpenFile(path).stream, KRN_INVALID_STREAM);

  kctlInjectFault(KCTL_FAULT_ALLOC_NULL, 1, 0);
  EXPECT_EQ(krnAlloc(1, 1, __LINE__, u"test"), nullptr);
  EXPECT_EQ(kctlOpenHandles(), 1);
}

TEST(KernelBitmaps, ChangeOrientationReversesTheRows) {
  KrnBitmap* bitmap = krnBitmapCreate(9, 3);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->stride, 2u);
  for (int32_t y = 0; y < 3; ++y) krnBitmapRow(bitmap, y)[0] = static_cast<uint8_t>(y + 1);
  bitmap->orientation = KRN_ORIENTATION_BOTTOM_UP;
  BitmapRecord* record = reinterpret_cast<BitmapRecord*>(bitmap);
  EXPECT_EQ(krnChangeOrientation(0, record, record->structSize, KRN_ORIENTATION_TOP_DOWN), 1);
  EXPECT_EQ(bitmap->orientation, KRN_ORIENTATION_TOP_DOWN);
  EXPECT_EQ(krnBitmapRow(bitmap, 0)[0], 3);
  EXPECT_EQ(krnBitmapRow(bitmap, 2)[0], 1);

  const uint32_t colors[2] = {0x123456, 0xABCDEF};
  EXPECT_EQ(krnSetColors(record, colors, 2), 1);
  EXPECT_EQ(bitmap->palette[1], 0xABCDEFu);
  krnBitmapDestroy(bitmap);
}
