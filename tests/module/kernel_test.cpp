// The stand-in kernel's file and memory services, on real files.
#include <chrono>
#include <cstring>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "testsupport.h"

namespace {

// Drives the kernel's file, memory, call-log, fault and bitmap services directly and compares what
// they return with files read back from disk. OpenFile closes its stream when it goes out of
// scope, so tests that read back what they wrote end its block, or close by hand, before calling
// readFile. The stream tests at the end open through openStream or krnOpen and close by hand,
// because the result of krnClose is part of what they check. The log, the counters and injected
// faults are shared state, so tests that depend on them call kctlReset first or compare with a
// value taken beforehand.
struct OpenFile {
  int32_t stream;
  // The converted name is a temporary that lives just until krnOpen returns. A refused open leaves
  // KRN_INVALID_STREAM in stream, which tests compare against.
  explicit OpenFile(const std::string& path, uint32_t flags = KRN_OPEN_READ, uint32_t permission = KRN_PERM_READ)
      : stream(krnOpen(wide(path).c_str(), flags, permission)) {}
  ~OpenFile() {
    // A test that closes the stream itself must set stream to KRN_INVALID_STREAM, or the handle is
    // closed a second time here.
    if (stream != KRN_INVALID_STREAM) krnClose(stream);
  }
};

}  // namespace

TEST(KernelFiles, CreatingTruncatesALongerEarlierFile) {
  const std::string path = scratchPath("truncate.bin");
  writeFile(path, Bytes(100, 0xAB));
  {
    // Without truncation the ten new bytes would be followed by 90 old bytes of 0xAB, and the
    // comparison below would fail.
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
  // Asking for 16 of 10 bytes yields the 10 there are; at the end a read gives 0, which differs
  // from the -1 of a failed read.
  EXPECT_EQ(krnRead(file.stream, buffer, 16), 10);
  EXPECT_EQ(krnRead(file.stream, buffer, 16), 0);
  EXPECT_EQ(krnRead(file.stream, buffer, 0), 0);
}

TEST(KernelFiles, SeeksWithSixtyFourBitPositionsAndEveryOrigin) {
  const std::string path = scratchPath("sparse.bin");
  // 2^32 + 5 would shrink to 5 if a position were cut to 32 bits anywhere on the way, so both the
  // seek results and the byte read back would expose it.
  const int64_t far = (int64_t(1) << 32) + 5;
  {
    OpenFile file(path, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    ASSERT_NE(file.stream, KRN_INVALID_STREAM);
    // The seek goes past the end of an empty file and is allowed; the single byte written there
    // makes the file far + 1 bytes long.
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

// The buffer reads ahead, gathers writes and keeps the platform's position
// behind the caller's: each call still acts where the caller is.
TEST(KernelFiles, MixedReadsWritesAndSeeksActWhereTheCallerIs) {
  const std::string path = scratchPath("mixed.bin");
  {
    OpenFile file(path, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    ASSERT_NE(file.stream, KRN_INVALID_STREAM);
    const int32_t s = file.stream;
    char got[16] = {};
    EXPECT_EQ(krnWrite(s, "0123456789", 10), 10);
    EXPECT_EQ(krnSeek(s, 0, KRN_SEEK_SET), 0);
    EXPECT_EQ(krnRead(s, got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "0123");
    // The caller stands at 4 after reading "0123", so "ab" replaces "45" and the file becomes
    // 0123ab6789.
    EXPECT_EQ(krnWrite(s, "ab", 2), 2) << "after the bytes read, not after those read ahead";
    EXPECT_EQ(krnSeek(s, 0, KRN_SEEK_CUR), 6);
    EXPECT_EQ(krnRead(s, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "67");
    EXPECT_EQ(krnSeek(s, 0, KRN_SEEK_END), 10);
    EXPECT_EQ(krnSeek(s, -3, KRN_SEEK_CUR), 7) << "back into what was read ahead";
    // From position 7 just three of the ten bytes remain, so 8 asked gives 3.
    EXPECT_EQ(krnRead(s, got, 8), 3);
    EXPECT_EQ(std::string(got, 3), "789");
    EXPECT_EQ(krnRead(s, got, 8), 0);
    // The stream stands at its end, 10, so this write appends and the file grows to 12 bytes.
    EXPECT_EQ(krnWrite(s, "XY", 2), 2);
    EXPECT_EQ(krnSeek(s, 2, KRN_SEEK_SET), 2);
    // Seeking to the place where the stream already stands must change nothing; the read after it
    // still finds the '2' at offset 2.
    EXPECT_EQ(krnSeek(s, 2, KRN_SEEK_SET), 2);
    EXPECT_EQ(krnRead(s, got, 1), 1);
    EXPECT_EQ(got[0], '2');
    EXPECT_EQ(krnSeek(s, -4, KRN_SEEK_SET), -1);
    EXPECT_EQ(krnSeek(s, 0, KRN_SEEK_CUR), 3) << "a refused seek moves nothing";
    // 3 + INT64_MAX does not fit in 64 bits, so the seek must be refused instead of wrapping to a
    // negative position.
    EXPECT_EQ(krnSeek(s, INT64_MAX, KRN_SEEK_CUR), -1);
    EXPECT_EQ(krnSeek(s, 0, KRN_SEEK_CUR), 3);
    // Lands on offset 3, where the refused seeks left the caller, and turns the '3' into 'c'.
    EXPECT_EQ(krnWrite(s, "c", 1), 1);
  }
  const std::string expected = "012cab6789XY";
  EXPECT_EQ(readFile(path), Bytes(expected.begin(), expected.end()));
}

#if !defined(_WIN32)
// A pipe hands over what its writer has written so far: a read that gets
// less than it asked for is no end, and the kernel reads on.
TEST(KernelFiles, ReadsOnPastAShortReadFromAPipe) {
  const std::string path = scratchPath("pieces.fifo");
  ::unlink(path.c_str());
  // mkfifo fails on a name that exists, so a pipe left by an earlier run is unlinked first.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening one end of a pipe blocks until the other end is opened, so the writer needs a thread
  // of its own.
  std::thread writer([&path] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    if (::write(fd, "abc", 3) != 3) ADD_FAILURE() << "the first piece";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader gets the first piece alone
    if (::write(fd, "defgh", 5) != 5) ADD_FAILURE() << "the second piece";
    ::close(fd);
  });
  {
    OpenFile file(path);
    // An ASSERT would return from the test with the writer still joinable, and destroying such a
    // thread ends the whole program.
    EXPECT_NE(file.stream, KRN_INVALID_STREAM);
    char got[16] = {};
    // The 8 bytes come as 3 and then 5; a kernel that took the first short read for the end would
    // return 3.
    EXPECT_EQ(krnRead(file.stream, got, 8), 8);
    EXPECT_EQ(std::string(got, 8), "abcdefgh");
    EXPECT_EQ(krnRead(file.stream, got, 8), 0) << "the writer closed: the end";
  }
  writer.join();
  ::unlink(path.c_str());
}
#endif

TEST(KernelFiles, OpensNonAsciiUtf16Names) {
  // The three characters take 2, 3 and 4 bytes in UTF-8, and the last needs a surrogate pair in
  // UTF-16.
  const std::string path = scratchPath("sn\xC3\xB6-\xE9\x9B\xAA-\xF0\x9F\x98\x80.wbmp");  // snö-雪-😀
  writeFile(path, Bytes({1, 2, 3}));
  EXPECT_EQ(readFile(path), Bytes({1, 2, 3}));
  EXPECT_FALSE(fileExists(scratchPath("sn\xC3\xB6-missing")));
}

TEST(KernelFiles, RefusesWhatItCannotOpen) {
  const std::string missing = scratchPath("missing.bin");
  // The temporary is destroyed at the end of the statement, so a stream that opened against
  // expectation would still be closed.
  EXPECT_EQ(OpenFile(missing).stream, KRN_INVALID_STREAM);
  EXPECT_FALSE(fileExists(missing)) << "a read-only open creates nothing";
  EXPECT_EQ(OpenFile(scratchPath("nonexistent-dir") + "/x.bin", KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE).stream,
            KRN_INVALID_STREAM);
  // The file exists from here on, so the next refusal comes from the flags and not from a missing
  // file.
  writeFile(missing, Bytes(1, 0));
  EXPECT_EQ(OpenFile(missing, 0x7, KRN_PERM_READ).stream, KRN_INVALID_STREAM) << "unknown flags";
#if !defined(_WIN32)
  // 0xD800 is the first half of a surrogate pair and u'b' cannot complete it, so the name has no
  // valid UTF-8 form to open.
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(krnOpen(loneSurrogate, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE), KRN_INVALID_STREAM);
#endif
}

TEST(KernelMemory, CountsLiveBlocksAndRefusesOverflowingSizes) {
  kctlReset();
  // Counts are compared with this value, so blocks that were already live do not disturb the test.
  const int32_t before = kctlLiveBlocks();
  void* a = krnAlloc(14, 1, __LINE__, u"test");
  void* b = krnAlloc(0, 1, __LINE__, u"test");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << "an empty block is still a block";
  EXPECT_EQ(kctlLiveBlocks(), before + 2);
  // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits; unchecked, the caller would get an
  // empty block for a 4 GiB request.
  EXPECT_EQ(krnAlloc(0x10000, 0x10000, __LINE__, u"test"), nullptr) << "product overflows 32 bits";
  EXPECT_EQ(krnAlloc(0xFFFFFFFFu, 2, __LINE__, u"test"), nullptr);
  // The reallocation takes over a, so from here just grown and b are to be freed, and two frees
  // bring the count back to before.
  void* grown = krnRealloc(a, 4096, __LINE__, u"test");
  ASSERT_NE(grown, nullptr);
  krnFree(grown, __LINE__, u"test");
  krnFree(b, __LINE__, u"test");
  EXPECT_EQ(kctlLiveBlocks(), before);

  KctlAllocation first;
  // Entry 0 is the first allocation since kctlReset and still shows 14 x 1, although that block
  // has since been grown and freed.
  ASSERT_EQ(kctlAllocation(0, &first), 1);
  EXPECT_EQ(first.count, 14u);
  EXPECT_EQ(first.size, 1u);
  EXPECT_EQ(std::u16string(first.source), u"test");
}

TEST(KernelMemory, CountsBlocksWrittenPastEitherEnd) {
  struct Case {
    const char* what;
    int32_t offset;  // of the byte written, from the start of a 10-byte block
    bool viaRealloc;
    // How much kctlCorruptBlocks must rise for this case.
    int32_t corrupt;
  } cases[] = {
      {"inside", 9, false, 0},
      {"one past the end", 10, false, 1},
      {"last guard byte", 25, false, 1},
      {"one before the start", -1, false, 1},
      {"one past, then reallocated", 10, true, 1},
      {"inside, then reallocated", 0, true, 0},
  };
  for (const Case& c : cases) {
    const int32_t before = kctlCorruptBlocks();
    uint8_t* block = static_cast<uint8_t*>(krnAlloc(10, 1, __LINE__, u"test"));
    ASSERT_NE(block, nullptr);
    // Flipping a bit changes the byte whatever it held; storing a fixed value could happen to
    // match the guard and go unnoticed.
    block[c.offset] ^= 0x01;
    if (c.viaRealloc) {
      // The old block's guards must be checked during the reallocation, as the new block gets
      // fresh ones. The damage counts once in all, not again at the free.
      block = static_cast<uint8_t*>(krnRealloc(block, 20, __LINE__, u"test"));
      ASSERT_NE(block, nullptr);
      block[19] = 0;  // the grown block has its guards after its new end
    }
    krnFree(block, __LINE__, u"test");
    EXPECT_EQ(kctlCorruptBlocks() - before, c.corrupt) << c.what;
  }
}

TEST(KernelCalls, AreLoggedWithTheirArguments) {
  const std::string path = scratchPath("log.bin");
  writeFile(path, Bytes(8, 1));
  // Resetting after writeFile makes the krnOpen below call 0 of the log.
  kctlReset();
  // The log records the name's address, so the string must stay in place until it is compared
  // below.
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  uint8_t byte = 0;
  krnRead(stream, &byte, 1);
  krnSeek(stream, -3, KRN_SEEK_END);
  // The log keeps the first 15 characters of a source name, here "a-rather-long-s".
  void* block = krnAlloc(3, 4, 77, u"a-rather-long-source-name");
  krnFree(block, 78, u"src");
  krnClose(stream);
  struct Expected {
    KctlService service;
    // Arguments stand in call order with pointers as integers, and unused places are 0. The source
    // name is logged separately, while the line number counts as an argument.
    int64_t arguments[4];
    std::u16string source;
  } expected[] = {
      {KCTL_OPEN,
       {static_cast<int64_t>(reinterpret_cast<uintptr_t>(name.c_str())), KRN_OPEN_READ, KRN_PERM_READ, 0},
       u""},
      {KCTL_READ, {stream, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&byte)), 1, 0}, u""},
      {KCTL_SEEK, {stream, -3, KRN_SEEK_END, 0}, u""},
      {KCTL_ALLOC, {3, 4, 77, 0}, u"a-rather-long-s"},
      {KCTL_FREE, {static_cast<int64_t>(reinterpret_cast<uintptr_t>(block)), 78, 0, 0}, u"src"},
      {KCTL_CLOSE, {stream, 0, 0, 0}, u""},
  };
  KctlCall call;
  for (int32_t i = 0; i < 6; ++i) {
    ASSERT_EQ(kctlCall(i, &call), 1) << i;
    EXPECT_EQ(call.service, expected[i].service) << i;
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(call.arguments[k], expected[i].arguments[k]) << i << " argument " << k;
    EXPECT_EQ(std::u16string(call.source), expected[i].source) << i;
  }
  // Six calls were made, numbered 0 to 5, so there is no entry 6.
  EXPECT_EQ(kctlCall(6, &call), 0);
  EXPECT_EQ(kernelCalls(KCTL_SEEK).size(), 1u);
}

TEST(KernelFaults, FireOnceAtTheNthCall) {
  const std::string path = scratchPath("faults.bin");
  writeFile(path, Bytes(64, 1));
  kctlReset();
  OpenFile file(path);
  uint8_t buffer[8];
  // The arguments are the fault, which call it strikes counted from the injection, and its value:
  // the second read from here returns 3 bytes, and the third is whole again.
  kctlInjectFault(KCTL_FAULT_READ_SHORT, 2, 3);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), 8);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), 3);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), 8);
  EXPECT_EQ(kctlFaultFired(KCTL_FAULT_READ_SHORT), 1);

  kctlInjectFault(KCTL_FAULT_SEEK_END_REPORT, 1, 0x7FFFFFFF);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_END), 0x7FFFFFFF);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_CUR), 64) << "the stream really moved to its end";

  // Failing outright: -1, and the stream stays where it was.
  EXPECT_EQ(krnSeek(file.stream, 10, KRN_SEEK_SET), 10);
  // Several seeks have already been made, but counting starts at the injection, so the seek to 12
  // passes and the one to 20 fails.
  kctlInjectFault(KCTL_FAULT_SEEK_FAIL, 2, 0);
  EXPECT_EQ(krnSeek(file.stream, 12, KRN_SEEK_SET), 12);
  EXPECT_EQ(krnSeek(file.stream, 20, KRN_SEEK_SET), -1);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_CUR), 12);
  kctlInjectFault(KCTL_FAULT_READ_FAIL, 1, 0);
  EXPECT_EQ(krnRead(file.stream, buffer, 8), -1);
  EXPECT_EQ(krnSeek(file.stream, 0, KRN_SEEK_CUR), 12) << "nothing was read";
  EXPECT_EQ(kctlFaultFired(KCTL_FAULT_READ_FAIL), 1);
  {
    const std::string written = scratchPath("fail-write.bin");
    OpenFile out(written, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    // The first write stores 3 bytes, the second fails and the third stores 1, which makes the 4
    // bytes found in the file.
    kctlInjectFault(KCTL_FAULT_WRITE_FAIL, 2, 0);
    EXPECT_EQ(krnWrite(out.stream, buffer, 3), 3);
    EXPECT_EQ(krnWrite(out.stream, buffer, 5), -1);
    EXPECT_EQ(krnWrite(out.stream, buffer, 1), 1);
    // Closed before the file is read back, since written bytes may still be gathered in the
    // stream; clearing stream then keeps the destructor from closing it again.
    krnClose(out.stream);
    out.stream = KRN_INVALID_STREAM;
    EXPECT_EQ(readFile(written).size(), 4u) << "the failed write wrote nothing";
  }

  kctlInjectFault(KCTL_FAULT_OPEN_FAIL, 1, 0);
  EXPECT_EQ(OpenFile(path).stream, KRN_INVALID_STREAM);
  // The fault was used up by the open before, so the same path opens now.
  EXPECT_NE(OpenFile(path).stream, KRN_INVALID_STREAM);

  kctlInjectFault(KCTL_FAULT_ALLOC_NULL, 1, 0);
  EXPECT_EQ(krnAlloc(1, 1, __LINE__, u"test"), nullptr);
  // The one handle left is file; out was closed by hand and the temporaries closed themselves.
  EXPECT_EQ(kctlOpenHandles(), 1);
}

TEST(KernelBitmaps, ChangeOrientationReversesTheRows) {
  KrnBitmap* bitmap = krnBitmapCreate(9, 3);
  ASSERT_NE(bitmap, nullptr);
  // Nine pixels of one bit each need two bytes.
  EXPECT_EQ(bitmap->stride, 2u);
  // Marks the rows 1, 2, 3 in their first byte; reversed they read 3, 2, 1, so checking rows 0 and
  // 2 is enough to see the swap.
  for (int32_t y = 0; y < 3; ++y) krnBitmapRow(bitmap, y)[0] = static_cast<uint8_t>(y + 1);
  bitmap->orientation = KRN_ORIENTATION_BOTTOM_UP;
  // Both pointers name the same memory: the services change it through record, and the checks read
  // it through bitmap.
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

// The kernel's streams are buffered; what callers see must not change.
namespace {

// The caller owns the stream and must close it; unlike OpenFile, nothing does so on an early
// return.
int32_t openStream(const std::string& path, uint32_t flags, uint32_t permission) {
  return krnOpen(wide(path).c_str(), flags, permission);
}

TEST(KernelStreams, ReadsAndSeeksSeeTheFileAsItIs) {
  const Bytes bytes = pattern(300000);
  const std::string path = scratchPath("pattern.bin");
  writeFile(path, bytes);
  const int32_t stream = openStream(path, KRN_OPEN_READ, KRN_PERM_READ);
  ASSERT_NE(stream, KRN_INVALID_STREAM);
  uint8_t buffer[250000];
  ASSERT_EQ(krnRead(stream, buffer, 10), 10);
  // A relative seek by 0 reports the caller's position, which must be 10 however far the kernel
  // has read ahead.
  EXPECT_EQ(krnSeek(stream, 0, KRN_SEEK_CUR), 10);
  EXPECT_EQ(krnSeek(stream, -5, KRN_SEEK_CUR), 5);
  ASSERT_EQ(krnRead(stream, buffer, 1), 1);
  EXPECT_EQ(buffer[0], bytes[5]);
  // Across the end of what was read ahead, then one read larger than it.
  EXPECT_EQ(krnSeek(stream, 131000, KRN_SEEK_SET), 131000);
  ASSERT_EQ(krnRead(stream, buffer, 2000), 2000);
  EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 131000, 2000));
  // The stream stands at 133000, so 167000 of the 300000 bytes are left, which is 250000 - 83000.
  ASSERT_EQ(krnRead(stream, buffer, 250000), 250000 - 83000);
  EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 133000, 250000 - 83000));
  EXPECT_EQ(krnRead(stream, buffer, 1), 0);
  EXPECT_EQ(krnSeek(stream, 0, KRN_SEEK_END), 300000);
  EXPECT_EQ(krnSeek(stream, -1, KRN_SEEK_SET), -1);
  EXPECT_EQ(krnSeek(stream, 0, KRN_SEEK_CUR), 300000) << "a failed seek does not move";
  const uint8_t one = 1;
  // The refusal must come from the write itself and not wait for the close, which still succeeds;
  // the file is compared at the end to show it is unchanged.
  EXPECT_EQ(krnWrite(stream, &one, 1), -1) << "a read-only stream refuses a write at once";
  EXPECT_EQ(krnClose(stream), 1);
  EXPECT_EQ(readFile(path), bytes);
}

TEST(KernelStreams, WritesReadsAndSeeksInterleaveInOrder) {
  const std::string path = scratchPath("mixed.bin");
  const int32_t stream = openStream(path, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
  ASSERT_NE(stream, KRN_INVALID_STREAM);
  const Bytes large = pattern(200000);
  EXPECT_EQ(krnWrite(stream, "abcdef", 6), 6);
  EXPECT_EQ(krnSeek(stream, 0, KRN_SEEK_CUR), 6);
  EXPECT_EQ(krnSeek(stream, 2, KRN_SEEK_SET), 2);
  char two[2] = {0, 0};
  ASSERT_EQ(krnRead(stream, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  // Reading "cd" left the stream at 4, so "XY" replaces "ef", and the large block then starts at
  // 6.
  EXPECT_EQ(krnWrite(stream, "XY", 2), 2);
  EXPECT_EQ(krnWrite(stream, large.data(), static_cast<uint32_t>(large.size())), 200000);
  EXPECT_EQ(krnWrite(stream, "z", 1), 1);
  // 6 + 200000 + 1 bytes: the end must include writes still held in the buffer.
  EXPECT_EQ(krnSeek(stream, 0, KRN_SEEK_END), 200007);
  EXPECT_EQ(krnClose(stream), 1);

  Bytes expected = {'a', 'b', 'c', 'd', 'X', 'Y'};
  expected.insert(expected.end(), large.begin(), large.end());
  expected.push_back('z');
  EXPECT_EQ(readFile(path), expected);
}

#if !defined(_WIN32)
TEST(KernelStreams, TheCloseReportsAWriteItCouldNotHandOver) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
  const int32_t stream = krnOpen(u"/dev/full", KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
  ASSERT_NE(stream, KRN_INVALID_STREAM);
  // The full count says just that the bytes were gathered, not that the device took them.
  EXPECT_EQ(krnWrite(stream, "gathered", 8), 8);
  // The close hands the gathered bytes over and the device refuses them; this 0 is the caller's
  // first sign of the loss.
  EXPECT_EQ(krnClose(stream), 0);
}
#endif

}  // namespace
