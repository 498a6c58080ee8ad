// The save: depth test, orientation, prepare, header, rows, inversion and
// the cleanup and close on every exit.
#include "opshost.h"

namespace {

int32_t lastSequence(KctlService service) { return kctlLastCallSequence(service); }

const SaveEvent* findEvent(const SaveHost& host, const std::string& what) {
  for (const SaveEvent& event : host.events) {
    if (event.what == what) return &event;
  }
  return nullptr;
}

Bytes expectedRows(int32_t width, int32_t height, bool inverted) {
  Bytes rows;
  const size_t rowBytes = (static_cast<uint32_t>(width) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) {
      rows.push_back(static_cast<uint8_t>(SaveHost::patternByte(y, i) ^ (inverted ? 0xFF : 0)));
    }
  }
  return rows;
}

}  // namespace

TEST(Save, WritesTheHeaderAndTheRowsAsFetched) {
  const std::string path = scratchPath("100x3.wbmp");
  writeFile(path, Bytes(200, 0xCC));  // a longer earlier file
  SaveHost host(100, 3, path);
  kctlReset();
  ASSERT_EQ(host.save(), FLT_OK);
  EXPECT_EQ(host.rowIndexes, std::vector<int32_t>({0, 1, 2}));
  EXPECT_TRUE(host.getRowArgumentsRight);
  EXPECT_EQ(host.cleanups, 1);
  EXPECT_EQ(kctlCallCount(KCTL_OPEN), 1);
  EXPECT_EQ(kctlCallCount(KCTL_CLOSE), 1);
  EXPECT_EQ(kctlCallCount(KCTL_WRITE), 1 + 2 + 3) << "type bytes, two integers, one write a row";
  EXPECT_EQ(kctlCallCount(KCTL_CHANGE_ORIENTATION), 0);
  EXPECT_TRUE(kernelIsClean());
  for (int32_t i = 0; i < 5; ++i) {
    KctlAllocation allocation;
    ASSERT_EQ(kctlAllocation(i, &allocation), 1);
    EXPECT_EQ(std::u16string(allocation.source), u"wbmptools");
  }
  KctlAllocation countCell;
  kctlAllocation(0, &countCell);
  EXPECT_EQ(countCell.count, 1u);
  EXPECT_EQ(countCell.size, 4u);
  const Bytes file = readFile(path);
  EXPECT_EQ(file.size(), 45u);
  EXPECT_EQ(file, concat({0x00, 0x00, 0x80, 0x64, 0x80, 0x03}, expectedRows(100, 3, false)));
}

TEST(Save, PassesPrepareItsCellsAndCleanupTheRightOnes) {
  const std::string path = scratchPath("cells.wbmp");
  SaveHost host(9, 2, path);
  ASSERT_EQ(host.save(), FLT_OK);
  EXPECT_TRUE(host.prepareCellsWereNull);
  EXPECT_EQ(host.prepareHostCellValue, 0x11111111u);
  EXPECT_EQ(host.prepareBitsPerPixel, 1);
  EXPECT_EQ(host.prepareOne, 1);
  EXPECT_EQ(host.prepareValue2, 0x22222222u);
  EXPECT_EQ(host.prepareValue3, 0x33333333u);
  // After the file is open cleanup gets the context's cells: the same
  // working-bitmap and colour cells, but a copy of the entry host value.
  EXPECT_EQ(host.cleanupWorkCell, host.prepareWorkCell);
  EXPECT_EQ(host.cleanupColorCell, host.prepareColorCell);
  EXPECT_NE(host.cleanupHostCell, host.prepareHostCell);
  EXPECT_EQ(host.cleanupHostCellValue, 0x11111111u) << "not what prepare left";
  EXPECT_EQ(host.cleanupRowCellValue, host.rowBuffer.data());
  EXPECT_EQ(host.cleanupWorkValue, &host.workBitmap);
  EXPECT_EQ(host.cleanupColorValue, &host.color);
}

TEST(Save, RowLengthFollowsTheRequestBitmapsWidth) {
  struct Case {
    int32_t width;
    size_t rowBytes;
  } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {100, 13}};
  for (const Case& c : cases) {
    const std::string path = scratchPath("width.wbmp");
    SaveHost host(c.width, 4, path);
    ASSERT_EQ(host.save(), FLT_OK) << c.width;
    const Bytes file = readFile(path);
    const Bytes header = concat({0, 0}, concat(encodeInt(c.width, 2), encodeInt(4, 2)));
    EXPECT_EQ(file, concat(header, expectedRows(c.width, 4, false))) << c.width;
    EXPECT_EQ(file.size(), header.size() + 4 * c.rowBytes) << c.width;
    EXPECT_EQ(host.rowIndexes.size(), 4u) << "getRow is called for rows of no bytes too";
  }
}

TEST(Save, BitmapsWithoutRowsGiveAHeaderOnly) {
  for (int32_t height : {0, -1, INT32_MIN}) {
    const std::string path = scratchPath("empty.wbmp");
    SaveHost host(12, height, path);
    host.workBitmap.height = 0;
    EXPECT_EQ(host.save(), FLT_OK);
    EXPECT_EQ(readFile(path), Bytes({0, 0, 0x80, 0x0C, 0x80, 0x00}));
    EXPECT_TRUE(host.rowIndexes.empty());
    EXPECT_EQ(host.cleanups, 1);
  }
}

TEST(Save, TheHeaderDescribesTheWorkingBitmapAndTheRowsTheRequests) {
  const std::string path = scratchPath("differ.wbmp");
  SaveHost host(17, 2, path);
  host.workBitmap.width = 300;
  host.workBitmap.height = 20000;
  ASSERT_EQ(host.save(), FLT_OK);
  EXPECT_EQ(readFile(path), concat({0, 0, 0x82, 0x2C, 0x81, 0x9C, 0x20}, expectedRows(17, 2, false)));
}

TEST(Save, InvertsRowsFromLevel127AndReadsTheLevelAfterEveryRow) {
  struct Case {
    uint8_t level;
    bool inverted;
  } cases[] = {{0, false}, {126, false}, {127, true}, {128, true}, {255, true}};
  for (const Case& c : cases) {
    const std::string path = scratchPath("invert.wbmp");
    SaveHost host(20, 3, path);
    host.color.invertLevel = c.level;
    ASSERT_EQ(host.save(), FLT_OK);
    EXPECT_EQ(readFile(path), concat({0, 0, 0x80, 0x14, 0x80, 0x03}, expectedRows(20, 3, c.inverted)))
        << int(c.level);
  }

  // A host that changes the level between rows gets plain and inverted rows.
  const std::string path = scratchPath("mixed.wbmp");
  SaveHost host(8, 4, path);
  host.invertLevelForRow = [](int32_t row) { return static_cast<uint8_t>(row % 2 == 0 ? 127 : 126); };
  ASSERT_EQ(host.save(), FLT_OK);
  const Bytes file = readFile(path);
  ASSERT_EQ(file.size(), 10u);
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(file[6 + y], SaveHost::patternByte(y, 0) ^ (y % 2 == 0 ? 0xFF : 0)) << y;
  }
}

TEST(Save, ReadsHostValueOneFromTheRequestForEveryRow) {
  const std::string path = scratchPath("hostvalue.wbmp");
  SaveHost host(8, 3, path);
  host.afterGetRow = [&host](int32_t row) { host.request.hostValue1 = 0x1000 + static_cast<HostValue>(row); };
  ASSERT_EQ(host.save(), FLT_OK);
  EXPECT_TRUE(host.getRowArgumentsRight);
  EXPECT_EQ(host.cleanupHostCellValue, 0x11111111u) << "the copy taken on entry";
}

TEST(Save, RefusesOtherDepthsBeforeAnyCall) {
  for (int32_t depth : {0, 2, 4, 8, 24, -1}) {
    const std::string path = scratchPath("depth.wbmp");
    SaveHost host(8, 8, path);
    host.request.bitsPerPixel = depth;
    kctlReset();
    EXPECT_EQ(host.save(), FLT_ERR_DEPTH) << depth;
    EXPECT_EQ(kctlSequence(), 0u) << depth;
    EXPECT_TRUE(host.events.empty()) << depth;
    EXPECT_FALSE(fileExists(path)) << depth;
  }
}

TEST(Save, ChangesAnotherOrientationOnceBeforePrepare) {
  for (int32_t orientation : {1, 0, 2, 7}) {
    const std::string path = scratchPath("orientation.wbmp");
    SaveHost host(8, 2, path);
    host.requestBitmap.orientation = orientation;
    host.requestBitmap.structSize = 0xBEEF;
    kctlReset();
    ASSERT_EQ(host.save(), FLT_OK);
    const int32_t changes = kctlCallCount(KCTL_CHANGE_ORIENTATION);
    EXPECT_EQ(changes, orientation == 1 ? 0 : 1) << orientation;
    // A host call sees the sequence number of the last kernel call before it.
    if (changes == 1) {
      EXPECT_LE(lastSequence(KCTL_CHANGE_ORIENTATION), findEvent(host, "prepare")->sequence);
    }
    EXPECT_GT(lastSequence(KCTL_OPEN), findEvent(host, "prepare")->sequence);
  }
}

TEST(Save, APrepareFailureEndsTheSaveAfterOneCleanup) {
  for (int32_t answer : {0, -3, INT32_MIN}) {
    const std::string path = scratchPath("prepare.wbmp");
    SaveHost host(8, 2, path);
    host.prepareResult = answer;
    host.prepareStores = false;
    kctlReset();
    EXPECT_EQ(host.save(), answer);
    EXPECT_EQ(host.cleanups, 1);
    EXPECT_EQ(kctlCallCount(KCTL_OPEN), 0);
    EXPECT_EQ(kctlCallCount(KCTL_CLOSE), 0);
    // Cleanup sees the very cells prepare got, nothing stored in them.
    EXPECT_EQ(host.cleanupHostCell, host.prepareHostCell);
    EXPECT_EQ(host.cleanupHostCellValue, host.prepareLeavesInHostCell);
    EXPECT_EQ(host.cleanupRowCell, host.prepareRowCell);
    EXPECT_EQ(host.cleanupRowCellValue, nullptr);
    EXPECT_EQ(host.cleanupWorkValue, nullptr);
    EXPECT_EQ(host.cleanupColorValue, nullptr);
    EXPECT_FALSE(fileExists(path));
  }
  const std::string path = scratchPath("prepare2.wbmp");
  SaveHost host(8, 2, path);
  host.prepareResult = 2;
  EXPECT_EQ(host.save(), FLT_OK) << "any answer of 1 or more goes on";
}

TEST(Save, AGetRowFailureLeavesTheRowsWrittenSoFar) {
  const std::string path = scratchPath("getrow.wbmp");
  SaveHost host(16, 9, path);
  host.getRowResult = [](int32_t row) { return row == 5 ? 0 : 1; };
  kctlReset();
  EXPECT_EQ(host.save(), 0);
  EXPECT_EQ(host.cleanups, 1);
  EXPECT_EQ(kctlCallCount(KCTL_CLOSE), 1);
  EXPECT_LT(findEvent(host, "cleanup")->sequence, lastSequence(KCTL_CLOSE)) << "cleanup before close";
  EXPECT_TRUE(kernelIsClean());
  EXPECT_EQ(readFile(path), concat({0, 0, 0x80, 0x10, 0x80, 0x09}, expectedRows(16, 5, false)));
}

TEST(Save, KernelFailuresFollowTheFailureTable) {
  // Allocations: 1 count cell, 2 and 3 the width's buffers, 4 and 5 the
  // height's. Writes: 1 type bytes, 2 width, 3 height, 4 on the rows.
  struct Case {
    const char* what;
    KctlFault fault;
    int32_t nth;
    int32_t result;
    bool opened;
    size_t bytesLeft;
    int32_t writes;  // a refused buffer is never written
  } cases[] = {
      {"open fails", KCTL_FAULT_OPEN_FAIL, 1, FLT_ERR_CREATE, false, 0, 0},
      {"count cell refused", KCTL_FAULT_ALLOC_NULL, 1, FLT_ERR_NOMEM, true, 0, 0},
      {"width buffer refused", KCTL_FAULT_ALLOC_NULL, 2, FLT_ERR_NOMEM, true, 2, 1},
      {"width digits refused", KCTL_FAULT_ALLOC_NULL, 3, FLT_ERR_NOMEM, true, 2, 1},
      {"height buffer refused", KCTL_FAULT_ALLOC_NULL, 4, FLT_ERR_NOMEM, true, 4, 2},
      {"height digits refused", KCTL_FAULT_ALLOC_NULL, 5, FLT_ERR_NOMEM, true, 4, 2},
      {"type bytes short", KCTL_FAULT_WRITE_SHORT, 1, FLT_ERR_WRITE, true, 1, 1},
      {"width short", KCTL_FAULT_WRITE_SHORT, 2, FLT_ERR_WRITE, true, 3, 2},
      {"height short", KCTL_FAULT_WRITE_SHORT, 3, FLT_ERR_WRITE, true, 5, 3},
      {"first row short", KCTL_FAULT_WRITE_SHORT, 4, FLT_ERR_WRITE, true, 7, 4},
      {"third row short", KCTL_FAULT_WRITE_SHORT, 6, FLT_ERR_WRITE, true, 6 + 2 * 2 + 1, 6},
      {"width failing", KCTL_FAULT_WRITE_FAIL, 2, FLT_ERR_WRITE, true, 2, 2},
      {"second row failing", KCTL_FAULT_WRITE_FAIL, 5, FLT_ERR_WRITE, true, 6 + 2, 5},
  };
  for (const Case& c : cases) {
    const std::string path = scratchPath("fault.wbmp");
    SaveHost host(16, 3, path);
    kctlReset();
    kctlInjectFault(c.fault, c.nth, 1);
    EXPECT_EQ(host.save(), c.result) << c.what;
    EXPECT_EQ(kctlFaultFired(c.fault), 1) << c.what;
    EXPECT_EQ(kctlCallCount(KCTL_WRITE), c.writes) << c.what;
    EXPECT_EQ(host.cleanups, 1) << c.what;
    EXPECT_EQ(kctlCallCount(KCTL_CLOSE), c.opened ? 1 : 0) << c.what;
    EXPECT_TRUE(kernelIsClean()) << c.what;
    if (c.opened) {
      EXPECT_LT(findEvent(host, "cleanup")->sequence, lastSequence(KCTL_CLOSE)) << c.what;
      EXPECT_NE(host.cleanupHostCell, host.prepareHostCell) << c.what;
      EXPECT_EQ(readFile(path).size(), c.bytesLeft) << c.what;
    } else {
      EXPECT_EQ(host.cleanupHostCell, host.prepareHostCell) << c.what;
    }
  }
  kctlReset();
}
