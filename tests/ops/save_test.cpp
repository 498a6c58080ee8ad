// The save: depth test, orientation, prepare, header, rows, inversion and
// the cleanup and close on every exit.
#include "testsupport.h"

namespace {

int32_t lastSequence(KctlService service) { return kctlLastCallSequence(service); }

// Inversion flips whole bytes, padding included. A height of 0 or less gives no rows.
Bytes expectedRows(int32_t width, int32_t height, bool inverted) {
  Bytes rows;
  const size_t rowBytes = rowBytesOf(width);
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
  // The 200 old bytes outnumber the 45 of the new file, so a save that didn't truncate would leave
  // a tail and fail the size check.
  writeFile(path, Bytes(200, 0xCC));  // a longer earlier file
  SaveHost host(100, 3, wide(path));
  ASSERT_EQ(save(&host), FLT_OK);
  EXPECT_EQ(host.rowIndexes(), std::vector<int32_t>({0, 1, 2}));
  EXPECT_TRUE(host.getRowArgumentsRight());
  EXPECT_EQ(host.cleanups.size(), 1u);
  EXPECT_EQ(kctlCallCount(KCTL_OPEN), 1);
  EXPECT_EQ(kctlCallCount(KCTL_CLOSE), 1);
  EXPECT_EQ(kctlCallCount(KCTL_WRITE), 1 + 2 + 3) << "type bytes, two integers, one write a row";
  EXPECT_EQ(kctlCallCount(KCTL_CHANGE_ORIENTATION), 0);
  EXPECT_TRUE(kernelIsClean());
  // Five allocations are expected: one count cell, then two buffers for each of the two header
  // integers.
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
  // Two type bytes, two bytes each for width and height, then 3 rows of 13 bytes: 6 + 39 = 45.
  EXPECT_EQ(file.size(), 45u);
  EXPECT_EQ(file, concat({0x00, 0x00, 0x80, 0x64, 0x80, 0x03}, expectedRows(100, 3, false)));
}

TEST(Save, PassesPrepareItsCellsAndCleanupTheRightOnes) {
  const std::string path = scratchPath("cells.wbmp");
  SaveHost host(9, 2, wide(path));
  ASSERT_EQ(save(&host), FLT_OK);
  ASSERT_EQ(host.prepares.size(), 1u);
  ASSERT_EQ(host.cleanups.size(), 1u);
  const PrepareCall& prepare = host.prepares[0];
  const CleanupCall& cleanup = host.cleanups[0];
  // The cells must be empty on entry to prepare, so that a null found later means that prepare
  // stored nothing.
  EXPECT_EQ(prepare.workValue, nullptr);
  EXPECT_EQ(prepare.rowValue, nullptr);
  EXPECT_EQ(prepare.colorValue, nullptr);
  EXPECT_EQ(prepare.hostCellValue, 0x11111111u);
  EXPECT_EQ(prepare.bitsPerPixel, 1);
  EXPECT_EQ(prepare.one, 1);
  EXPECT_EQ(prepare.value2, host.request.hostValue2);
  EXPECT_EQ(prepare.value3, 0x33333333u);
  // After the file is open cleanup gets the context's cells: the same
  // working-bitmap and colour cells, but a copy of the entry host value.
  EXPECT_EQ(cleanup.workCell, prepare.workCell);
  EXPECT_EQ(cleanup.colorCell, prepare.colorCell);
  EXPECT_NE(cleanup.hostCell, prepare.hostCell);
  EXPECT_EQ(cleanup.hostCellValue, 0x11111111u) << "not what prepare left";
  EXPECT_EQ(cleanup.rowValue, host.rowBuffer.data());
  EXPECT_EQ(cleanup.workValue, &host.workBitmap);
  EXPECT_EQ(cleanup.colorValue, &host.color);
}

TEST(Save, RowLengthFollowsTheRequestBitmapsWidth) {
  // The byte count is the width divided by 8, rounded up: 16 pixels take 2 bytes and 17 take 3.
  // Width 0 is a valid save whose rows are empty.
  struct Case {
    int32_t width;
    size_t rowBytes;
  } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {100, 13}};
  for (const Case& c : cases) {
    const std::string path = scratchPath("width.wbmp");
    SaveHost host(c.width, 4, wide(path));
    ASSERT_EQ(save(&host), FLT_OK) << c.width;
    const Bytes file = readFile(path);
    const Bytes header = concat({0, 0}, concat(encodeInt(c.width, 2), encodeInt(4, 2)));
    EXPECT_EQ(file, concat(header, expectedRows(c.width, 4, false))) << c.width;
    EXPECT_EQ(file.size(), header.size() + 4 * c.rowBytes) << c.width;
    EXPECT_EQ(host.getRows.size(), 4u) << "getRow is called for rows of no bytes too";
  }
}

TEST(Save, BitmapsWithoutRowsGiveAHeaderOnly) {
  for (int32_t height : {0, -1, INT32_MIN}) {
    const std::string path = scratchPath("empty.wbmp");
    SaveHost host(12, height, wide(path));
    // The header takes its height from the working bitmap, while the request's bitmap decides how
    // many rows are fetched. Setting this one to 0 keeps the expected header the same for all
    // three heights.
    host.workBitmap.height = 0;
    EXPECT_EQ(save(&host), FLT_OK);
    EXPECT_EQ(readFile(path), Bytes({0, 0, 0x80, 0x0C, 0x80, 0x00}));
    EXPECT_TRUE(host.getRows.empty());
    EXPECT_EQ(host.cleanups.size(), 1u);
  }
}

TEST(Save, TheHeaderDescribesTheWorkingBitmapAndTheRowsTheRequests) {
  const std::string path = scratchPath("differ.wbmp");
  SaveHost host(17, 2, wide(path));
  host.workBitmap.width = 300;
  host.workBitmap.height = 20000;
  ASSERT_EQ(save(&host), FLT_OK);
  // 300 is 2 * 128 + 44, giving 0x82 0x2C. 20000 is 1 * 16384 + 28 * 128 + 32, giving 0x81 0x9C
  // 0x20; the top bit marks that another byte follows. The rows keep the request's 17 pixels, so 3
  // bytes each.
  EXPECT_EQ(readFile(path), concat({0, 0, 0x82, 0x2C, 0x81, 0x9C, 0x20}, expectedRows(17, 2, false)));
}

TEST(Save, InvertsRowsFromLevel127AndReadsTheLevelAfterEveryRow) {
  // 126 and 127 sit on either side of the threshold, which is where an off-by-one comparison would
  // show.
  struct Case {
    uint8_t level;
    bool inverted;
  } cases[] = {{0, false}, {126, false}, {127, true}, {128, true}, {255, true}};
  for (const Case& c : cases) {
    const std::string path = scratchPath("invert.wbmp");
    SaveHost host(20, 3, wide(path));
    host.color.invertLevel = c.level;
    ASSERT_EQ(save(&host), FLT_OK);
    EXPECT_EQ(readFile(path), concat({0, 0, 0x80, 0x14, 0x80, 0x03}, expectedRows(20, 3, c.inverted))) << int(c.level);
  }

  // A host that changes the level between rows gets plain and inverted rows.
  const std::string path = scratchPath("mixed.wbmp");
  SaveHost host(8, 4, wide(path));
  host.getRow = [&host](int32_t row, uint8_t* buffer) {
    buffer[0] = SaveHost::patternByte(row, 0);
    // The level is set while the row is being fetched and must apply to that same row. Row 0 sets
    // 127 and is expected inverted; reading the level before the fetch would shift the pattern by
    // one row.
    host.color.invertLevel = static_cast<uint8_t>(row % 2 == 0 ? 127 : 126);
    return 1;
  };
  ASSERT_EQ(save(&host), FLT_OK);
  const Bytes file = readFile(path);
  // Six header bytes plus 4 rows of one byte. It is fatal because the loop indexes `file[6 + y]`.
  ASSERT_EQ(file.size(), 10u);
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(file[6 + y], SaveHost::patternByte(y, 0) ^ (y % 2 == 0 ? 0xFF : 0)) << y;
  }
}

TEST(Save, ReadsHostValueOneFromTheRequestForEveryRow) {
  const std::string path = scratchPath("hostvalue.wbmp");
  SaveHost host(8, 3, wide(path));
  host.getRow = [&host](int32_t row, uint8_t* buffer) {
    buffer[0] = SaveHost::patternByte(row, 0);
    // Each fetch changes the request for the next one, so a value cached before the loop would be
    // caught: row 2 must see the 0x1001 that row 1 stored.
    host.request.hostValue1 = 0x1000 + static_cast<HostValue>(row);
    return 1;
  };
  ASSERT_EQ(save(&host), FLT_OK);
  EXPECT_TRUE(host.getRowArgumentsRight());
  ASSERT_EQ(host.getRows.size(), 3u);
  EXPECT_EQ(host.getRows[2].value1, 0x1001u) << "set by the row before";
  ASSERT_EQ(host.cleanups.size(), 1u);
  EXPECT_EQ(host.cleanups[0].hostCellValue, 0x11111111u) << "the copy taken on entry";
}

TEST(Save, RefusesOtherDepthsBeforeAnyCall) {
  for (int32_t depth : {0, 2, 4, 8, 24, -1}) {
    const std::string path = scratchPath("depth.wbmp");
    SaveHost host(8, 8, wide(path));
    host.request.bitsPerPixel = depth;
    EXPECT_EQ(save(&host), FLT_ERR_DEPTH) << depth;
    // A sequence still at 0 means that the depth test came before any kernel call, so nothing was
    // opened or allocated and there is nothing to clean up.
    EXPECT_EQ(kctlSequence(), 0u) << depth;
    EXPECT_TRUE(host.prepares.empty() && host.getRows.empty() && host.cleanups.empty()) << depth;
    EXPECT_FALSE(fileExists(path)) << depth;
  }
}

TEST(Save, ChangesAnotherOrientationOnceBeforePrepare) {
  // Orientation 1 is the one that needs no change; the other values each cost a single kernel
  // call.
  for (int32_t orientation : {1, 0, 2, 7}) {
    const std::string path = scratchPath("orientation.wbmp");
    SaveHost host(8, 2, wide(path));
    host.bitmap->orientation = orientation;
    // The save still succeeds with this value, so it doesn't depend on what `structSize` holds on
    // entry.
    host.bitmap->structSize = 0xBEEF;
    ASSERT_EQ(save(&host), FLT_OK);
    ASSERT_EQ(host.prepares.size(), 1u);
    const int32_t changes = kctlCallCount(KCTL_CHANGE_ORIENTATION);
    EXPECT_EQ(changes, orientation == 1 ? 0 : 1) << orientation;
    // A host call sees the sequence number of the last kernel call before it.
    if (changes == 1) {
      // Equality is allowed: when the change is the last kernel call before prepare, prepare
      // records that very number. The open comes afterwards, so its number must be strictly
      // greater.
      EXPECT_LE(lastSequence(KCTL_CHANGE_ORIENTATION), host.prepares[0].sequence);
    }
    EXPECT_GT(lastSequence(KCTL_OPEN), host.prepares[0].sequence);
  }
}

TEST(Save, APrepareFailureEndsTheSaveAfterOneCleanup) {
  // Any answer below 1 stops the save and is returned unchanged, 0 included, rather than being
  // mapped to an error code.
  for (int32_t answer : {0, -3, INT32_MIN}) {
    const std::string path = scratchPath("prepare.wbmp");
    SaveHost host(8, 2, wide(path));
    host.prepareResult = answer;
    host.prepareStores = false;
    EXPECT_EQ(save(&host), answer);
    ASSERT_EQ(host.prepares.size(), 1u);
    ASSERT_EQ(host.cleanups.size(), 1u);
    EXPECT_EQ(kctlCallCount(KCTL_OPEN), 0);
    EXPECT_EQ(kctlCallCount(KCTL_CLOSE), 0);
    // Cleanup sees the very cells prepare got, nothing stored in them.
    const CleanupCall& cleanup = host.cleanups[0];
    EXPECT_EQ(cleanup.hostCell, host.prepares[0].hostCell);
    // Before the open, cleanup works on prepare's own host cell and so sees what prepare left
    // there. After the open it would get the copy of the entry value instead.
    EXPECT_EQ(cleanup.hostCellValue, host.prepareLeavesInHostCell);
    EXPECT_EQ(cleanup.rowCell, host.prepares[0].rowCell);
    EXPECT_EQ(cleanup.rowValue, nullptr);
    EXPECT_EQ(cleanup.workValue, nullptr);
    EXPECT_EQ(cleanup.colorValue, nullptr);
    EXPECT_FALSE(fileExists(path));
  }
  const std::string path = scratchPath("prepare2.wbmp");
  SaveHost host(8, 2, wide(path));
  host.prepareResult = 2;
  EXPECT_EQ(save(&host), FLT_OK) << "any answer of 1 or more goes on";
}

TEST(Save, AnyGetRowAnswerOfOneOrMoreGoesOn) {
  const std::string path = scratchPath("getrow-answers.wbmp");
  SaveHost host(8, 3, wide(path));
  // The answers are indexed by row, so there must be one for each of the 3 rows.
  const int32_t answers[] = {2, 0x7FFFFFFF, 1};
  host.getRow = [&answers](int32_t row, uint8_t* buffer) {
    buffer[0] = SaveHost::patternByte(row, 0);
    return answers[row];
  };
  EXPECT_EQ(save(&host), FLT_OK);
  EXPECT_EQ(host.getRows.size(), 3u);
  EXPECT_EQ(readFile(path), concat({0, 0, 0x80, 0x08, 0x80, 0x03}, expectedRows(8, 3, false)));
}

TEST(Save, AGetRowFailureLeavesTheRowsWrittenSoFar) {
  const std::string path = scratchPath("getrow.wbmp");
  SaveHost host(16, 9, wide(path));
  host.getRow = [](int32_t row, uint8_t* buffer) {
    // Rows 0 to 4 are written before this one fails, leaving 6 + 5 * 2 = 16 bytes. The header was
    // written first and still announces 9 rows. The failing fetch is counted as well, hence 6
    // calls.
    if (row == 5) return 0;
    for (size_t i = 0; i < 2; ++i) buffer[i] = SaveHost::patternByte(row, i);
    return 1;
  };
  EXPECT_EQ(save(&host), 0);
  ASSERT_EQ(host.cleanups.size(), 1u);
  EXPECT_EQ(host.getRows.size(), 6u);
  EXPECT_EQ(kctlCallCount(KCTL_CLOSE), 1);
  // Cleanup records the last kernel call made before it, so a number strictly below the close's
  // proves that it ran while the file was still open.
  EXPECT_LT(host.cleanups[0].sequence, lastSequence(KCTL_CLOSE)) << "cleanup before close";
  EXPECT_TRUE(kernelIsClean());
  EXPECT_EQ(readFile(path), concat({0, 0, 0x80, 0x10, 0x80, 0x09}, expectedRows(16, 5, false)));
}

TEST(Save, KernelFailuresFollowTheFailureTable) {
  // Allocations: 1 count cell, 2 and 3 the width's buffers, 4 and 5 the
  // height's. Writes: 1 type bytes, 2 width, 3 height, 4 on the rows.
  struct Case {
    const char* what;
    KctlFault fault;
    // Counted from 1 among calls of the faulted kind, so these numbers depend on the order of
    // allocations and writes listed above. Adding or reordering one in the save shifts the rows of
    // this table.
    int32_t nth;
    int32_t result;
    bool opened;
    // A short write here leaves one byte less than asked, a failing one leaves none. For the third
    // row short that is 6 header bytes, two full rows of 2 and 1 byte more, 11 in all; for the
    // second row failing it is 6 + 2 = 8.
    size_t bytesLeft;
    // The faulted write itself is counted, so a fault in write 4 gives 4 and no further write may
    // follow.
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
    SaveHost host(16, 3, wide(path));
    host.kernel.fault = {c.fault, c.nth, 1};
    EXPECT_EQ(save(&host), c.result) << c.what;
    // Shows that the result came from the injected fault and not from some other failure on the
    // way.
    EXPECT_TRUE(host.kernel.faultFired) << c.what;
    EXPECT_EQ(kctlCallCount(KCTL_WRITE), c.writes) << c.what;
    ASSERT_EQ(host.cleanups.size(), 1u) << c.what;
    const CleanupCall& cleanup = host.cleanups[0];
    // A failed open leaves no stream, so a close there would be wrong; cleanup, however, is due
    // exactly once either way.
    EXPECT_EQ(kctlCallCount(KCTL_CLOSE), c.opened ? 1 : 0) << c.what;
    EXPECT_TRUE(kernelIsClean()) << c.what;
    // The open decides which host cell cleanup gets: the context's copy once the file is open,
    // prepare's own cell if the open failed. Without an open there is no file to measure, so
    // `bytesLeft` is compared only in this branch.
    if (c.opened) {
      EXPECT_LT(cleanup.sequence, lastSequence(KCTL_CLOSE)) << c.what;
      EXPECT_NE(cleanup.hostCell, host.prepares[0].hostCell) << c.what;
      EXPECT_EQ(readFile(path).size(), c.bytesLeft) << c.what;
    } else {
      EXPECT_EQ(cleanup.hostCell, host.prepares[0].hostCell) << c.what;
    }
  }
}
