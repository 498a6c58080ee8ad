// Every kernel call of a small load and of a small save failed in turn, by
// coming up short and by failing outright: the
// result is the one the failure tables give, every block is released, every
// file opened is closed exactly once, and the save's cleanup runs exactly
// once, before the close.
#include <algorithm>
#include <string>

#include "testsupport.h"

namespace {

struct FaultKind {
  const char* name;
  int32_t fault;
  KctlService service;  // whose calls the fault counts
  int64_t value;
};

const int64_t kShortByOne = 0x7FFFFFFF;  // the kernel caps a short count at count - 1

std::string where(const FaultKind& kind, int32_t nth) {
  return std::string(kind.name) + " at call " + std::to_string(nth);
}

struct CallCounts {
  int32_t of[KCTL_SERVICE_COUNT];
};

CallCounts countCalls() {
  CallCounts counts;
  for (int32_t service = 0; service < KCTL_SERVICE_COUNT; ++service) counts.of[service] = kctlCallCount(service);
  return counts;
}

// The image of the load: 10 x 5 as the save writes it, 16 bytes.
const int32_t kLoadWidth = 10;
const int32_t kLoadHeight = 5;

const FaultKind kLoadFaults[] = {
    {"allocation null", KCTL_FAULT_ALLOC_NULL, KCTL_ALLOC, 0},
    {"read short by one", KCTL_FAULT_READ_SHORT, KCTL_READ, kShortByOne},
    {"read delivering nothing", KCTL_FAULT_READ_SHORT, KCTL_READ, 0},
    {"read failing", KCTL_FAULT_READ_FAIL, KCTL_READ, 0},
    {"open failing", KCTL_FAULT_OPEN_FAIL, KCTL_OPEN, 0},
    {"seek reporting 0", KCTL_FAULT_SEEK_REPORT, KCTL_SEEK, 0},
    {"seek reporting -1", KCTL_FAULT_SEEK_REPORT, KCTL_SEEK, -1},
    {"seek reporting 2^31 - 1", KCTL_FAULT_SEEK_REPORT, KCTL_SEEK, 0x7FFFFFFF},
    {"seek failing", KCTL_FAULT_SEEK_FAIL, KCTL_SEEK, 0},
};

// The seeks that matter, numbered as the clean load makes them.
struct LoadSeeks {
  int32_t end;    // measures the length
  int32_t width;  // back to the width, after the 14-byte read
};

// Only the length measurement looks at a seek's report: an end at 0 is an
// empty stream, an end at -1 leaves no room for a row, an end at 2^31 - 1
// is measured again by stepping back over the last byte, which the real
// stream answers truthfully. Every other seek lands where the stream
// already is or is followed by one that puts it right, except the one back
// to the width: when it fails, the width is read at offset 14.
int32_t loadResultFor(const FaultKind& kind, int32_t nth, const LoadSeeks& seeks) {
  switch (kind.fault) {
    case KCTL_FAULT_ALLOC_NULL: return FLT_ERR_NOMEM;
    case KCTL_FAULT_READ_SHORT:
    case KCTL_FAULT_READ_FAIL: return FLT_ERR_READ;
    case KCTL_FAULT_OPEN_FAIL: return FLT_ERR_OPEN;
    case KCTL_FAULT_SEEK_FAIL:
      if (nth == seeks.width) return FLT_ERR_FORMAT;
      return nth == seeks.end ? FLT_ERR_READ : FLT_OK;
    default: return nth == seeks.end && kind.value <= 0 ? FLT_ERR_READ : FLT_OK;
  }
}

// The number, counting from 1, of the first seek with these arguments.
int32_t seekNumber(int64_t offset, int32_t origin) {
  const std::vector<KctlCall> seeks = kernelCalls(KCTL_SEEK);
  for (size_t i = 0; i < seeks.size(); ++i) {
    if (seeks[i].arguments[1] == offset && seeks[i].arguments[2] == origin) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

TEST(FaultSweep, LoadGivesTheTableResultAndReleasesEverything) {
  const std::string path = scratchPath("sweep-load.wbmp");
  Bytes pixels = patternRows(kLoadWidth, kLoadHeight, 1);
  pixels[14 - 6] = 0;  // file offset 14: a width read there is 0, which the load refuses
  writeFile(path, wbmpWithRows(kLoadWidth, kLoadHeight, pixels));
  const uint32_t rowBytes = rowBytesOf(kLoadWidth);

  LoadHost clean(kLoadHeight, rowBytes);
  ASSERT_EQ(loadFile(path, &clean).result, FLT_OK);
  ASSERT_EQ(clean.rows(), pixels);
  const CallCounts calls = countCalls();
  const LoadSeeks seeks = {seekNumber(0, KRN_SEEK_END), seekNumber(2, KRN_SEEK_SET)};
  ASSERT_GT(seeks.end, 0);
  ASSERT_GT(seeks.width, 0);
  ASSERT_TRUE(kernelIsClean());

  for (const FaultKind& kind : kLoadFaults) {
    const int32_t total = calls.of[kind.service];
    ASSERT_GT(total, 0) << kind.name;
    // One call past the last shows the sweep reached every call.
    for (int32_t nth = 1; nth <= total + 1; ++nth) {
      SCOPED_TRACE(where(kind, nth));
      LoadHost host(kLoadHeight, rowBytes);
      host.kernel.fault = {kind.fault, nth, kind.value};
      const LoadOutcome run = loadFile(path, &host);
      const bool fired = host.kernel.faultFired;
      EXPECT_EQ(fired, nth <= total);
      EXPECT_EQ(run.result, fired ? loadResultFor(kind, nth, seeks) : FLT_OK);
      if (run.result == FLT_OK) {
        EXPECT_EQ(host.rows(), pixels);
      } else {
        EXPECT_TRUE(isPrefix(host.rows(), pixels)) << "rows delivered before the failure are the file's";
      }
      const bool openFailed = fired && kind.fault == KCTL_FAULT_OPEN_FAIL;
      EXPECT_EQ(kctlCallCount(KCTL_OPEN), 1);
      EXPECT_EQ(kctlCallCount(KCTL_CLOSE), openFailed ? 0 : 1);
    }
  }
}

const int32_t kSaveWidth = 10;
const int32_t kSaveHeight = 3;

// What the file holds before each save; a save that opens it replaces it.
const Bytes kEarlierFile = {0xEE};

const FaultKind kSaveFaults[] = {
    {"allocation null", KCTL_FAULT_ALLOC_NULL, KCTL_ALLOC, 0},
    {"write short by one", KCTL_FAULT_WRITE_SHORT, KCTL_WRITE, kShortByOne},
    {"write of nothing", KCTL_FAULT_WRITE_SHORT, KCTL_WRITE, 0},
    {"write failing", KCTL_FAULT_WRITE_FAIL, KCTL_WRITE, 0},
    {"open failing", KCTL_FAULT_OPEN_FAIL, KCTL_OPEN, 0},
};

TEST(FaultSweep, SaveGivesTheTableResultAndCleansUpOnce) {
  const std::string path = scratchPath("sweep-save.wbmp");
  const Bytes pixels = patternRows(kSaveWidth, kSaveHeight, 2);
  const Bytes cleanFile = wbmpWithRows(kSaveWidth, kSaveHeight, pixels);

  SaveHost clean(kSaveWidth, kSaveHeight, wide(path));
  clean.takeRowsFrom(pixels);
  ASSERT_EQ(save(&clean), FLT_OK);
  const CallCounts calls = countCalls();
  ASSERT_TRUE(kernelIsClean());
  ASSERT_EQ(readFile(path), cleanFile);
  // So read and seek faults cannot reach a save.
  EXPECT_EQ(calls.of[KCTL_READ], 0);
  EXPECT_EQ(calls.of[KCTL_SEEK], 0);

  for (const FaultKind& kind : kSaveFaults) {
    const int32_t total = calls.of[kind.service];
    ASSERT_GT(total, 0) << kind.name;
    for (int32_t nth = 1; nth <= total + 1; ++nth) {
      SCOPED_TRACE(where(kind, nth));
      writeFile(path, kEarlierFile);
      SaveHost host(kSaveWidth, kSaveHeight, wide(path));
      host.takeRowsFrom(pixels);
      host.kernel.fault = {kind.fault, nth, kind.value};
      const int32_t result = save(&host);
      const bool fired = host.kernel.faultFired;
      EXPECT_EQ(fired, nth <= total);
      EXPECT_EQ(result, fired ? saveResultForFault(kind.fault) : FLT_OK);
      ASSERT_EQ(host.prepares.size(), 1u);
      ASSERT_EQ(host.cleanups.size(), 1u);
      const bool opened = !(fired && kind.fault == KCTL_FAULT_OPEN_FAIL);
      EXPECT_EQ(kctlCallCount(KCTL_OPEN), 1);
      EXPECT_EQ(kctlCallCount(KCTL_CLOSE), opened ? 1 : 0);
      // Before the file is open cleanup sees prepare's own cells.
      EXPECT_EQ(host.cleanups[0].hostCell == host.prepares[0].hostCell, !opened);
      if (opened) {
        EXPECT_LT(host.cleanups[0].sequence, kctlLastCallSequence(KCTL_CLOSE)) << "cleanup before the close";
      }
      EXPECT_TRUE(kernelIsClean());
      const Bytes written = readFile(path);
      if (!opened) {
        EXPECT_EQ(written, kEarlierFile);
      } else if (fired) {
        EXPECT_TRUE(isPrefix(written, cleanFile)) << "the file stays as far as it was written";
        EXPECT_LT(written.size(), cleanFile.size());
      } else {
        EXPECT_EQ(written, cleanFile);
      }
    }
  }
}

}  // namespace
