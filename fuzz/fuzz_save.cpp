// Fuzz target: the save, with host services and one kernel fault driven by
// the input (layout in save_script.h). Each input is checked for the result
// the first failure gives, the cells the host services receive, cleanup
// exactly once and before the close, the file's bytes (the whole expected
// file on success, a prefix of it otherwise), and a clean kernel.
#include <algorithm>
#include <cstring>

#include "fuzz_common.h"
#include "save_script.h"
#include "testhost.h"

namespace {

// What the script makes the host do: getRow's answer, level and row bytes
// come from the input, row by row, and every row that the filter must
// write is collected as it must appear in the file.
struct ScriptedRows {
  SaveHost* host;
  const uint8_t* input;
  size_t size;
  size_t position;
  uint32_t rowBytes;
  size_t answered;
  bool failed;
  size_t failedAt;  // the number of rows answered when one failed
  int32_t failure;
  Bytes expectedRows;  // what the file must hold after the header

  uint8_t next() { return position < size ? input[position++] : 0; }

  int32_t answer(uint8_t* row) {
    // The save reads the first value from the request at every row.
    host->request.hostValue1 += 1;
    answered += 1;
    const uint8_t control = next();
    if (control & ROW_SETS_LEVEL) host->color.invertLevel = next();
    for (uint32_t i = 0; i < rowBytes; ++i) row[i] = next();
    if (control & ROW_FAILS) {
      failed = true;
      failedAt = answered;
      failure = -static_cast<int32_t>(control & ROW_RESULT_MASK);
      return failure;
    }
    const uint8_t flip = host->color.invertLevel >= 127 ? 0xFF : 0x00;
    for (uint32_t i = 0; i < rowBytes; ++i) expectedRows.push_back(row[i] ^ flip);
    return 1 + (control & ROW_RESULT_MASK);
  }
};

// What prepare, every getRow and cleanup received; opened says whether the
// save's file was open when cleanup ran.
void checkHostCalls(const SaveHost& host, const SaveScript& script, bool opened, const ScriptedRows& rows) {
  FUZZ_CHECK(host.prepares.size() == 1 && host.cleanups.size() == 1);
  const PrepareCall& prepare = host.prepares[0];
  FUZZ_CHECK(prepare.bitmap == host.request.bitmap);
  FUZZ_CHECK(prepare.workValue == nullptr && prepare.rowValue == nullptr && prepare.colorValue == nullptr);
  FUZZ_CHECK(prepare.bitsPerPixel == 1 && prepare.one == 1);
  FUZZ_CHECK(prepare.hostCellValue == kSaveHostValue1);
  FUZZ_CHECK(prepare.value2 == host.request.hostValue2 && prepare.value3 == kSaveHostValue3);
  FUZZ_CHECK(kctlLastCallSequence(KCTL_OPEN) == 0 || kctlLastCallSequence(KCTL_OPEN) > prepare.sequence);

  FUZZ_CHECK(host.getRowArgumentsRight());
  for (size_t i = 0; i < host.getRows.size(); ++i) {
    const GetRowCall& call = host.getRows[i];
    FUZZ_CHECK(call.rowIndex == static_cast<int32_t>(i) && call.rowIndex < host.request.bitmap->height);
    FUZZ_CHECK(call.cleanupsBefore == 0);
  }
  // No row is asked for after one failed.
  FUZZ_CHECK(!rows.failed || host.getRows.size() == rows.failedAt);

  const CleanupCall& cleanup = host.cleanups[0];
  FUZZ_CHECK(cleanup.bitmap == host.request.bitmap);
  FUZZ_CHECK(kctlLastCallSequence(KCTL_CLOSE) == 0 || cleanup.sequence < kctlLastCallSequence(KCTL_CLOSE));
  const bool stored = script.prepareResult >= 1;
  FUZZ_CHECK(cleanup.workValue == (stored ? &host.workBitmap : nullptr));
  FUZZ_CHECK(cleanup.rowValue == (stored ? host.rowBuffer.data() : nullptr));
  FUZZ_CHECK(cleanup.colorValue == (stored ? &host.color : nullptr));
  // Once the file is open, cleanup gets the value as it was on entry.
  if (opened) {
    FUZZ_CHECK(cleanup.hostCell != prepare.hostCell && cleanup.hostCellValue == kSaveHostValue1);
  } else {
    FUZZ_CHECK(cleanup.hostCell == prepare.hostCell && cleanup.hostCellValue == host.prepareLeavesInHostCell);
  }
  FUZZ_CHECK(overwrittenGuard(host.rowBuffer) < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzScratchFile("output.wbmp");
  static const std::u16string name = fuzzWide(path);
  std::remove(path.c_str());

  const SaveScript script = parseSaveScript(data, size);
  // The orientation change moves the rows of the host's kernel bitmap; a
  // height below 0 gives a bitmap with no rows.
  SaveHost host(static_cast<int32_t>(script.width), script.height, name);
  host.bitmap->orientation = script.orientation;
  host.request.bitsPerPixel = script.bitsPerPixel;
  host.prepareResult = script.prepareResult;
  host.prepareStores = script.prepareResult >= 1;
  host.workBitmap.width = script.workWidth;
  host.workBitmap.height = script.workHeight;
  host.color.invertLevel = script.invertLevel;
  host.kernel.fault = {script.fault, script.faultNth, script.faultValue};

  ScriptedRows rows{};
  rows.host = &host;
  rows.input = data + (size < SAVE_SCRIPT_FIXED_BYTES ? size : SAVE_SCRIPT_FIXED_BYTES);
  rows.size = size - static_cast<size_t>(rows.input - data);
  rows.rowBytes = rowBytesOf(static_cast<int32_t>(script.width));
  host.getRow = [&rows](int32_t, uint8_t* row) { return rows.answer(row); };

  const int32_t result = host.save(fltSave);
  const bool faultFired = host.kernel.faultFired;

  if (script.bitsPerPixel != 1) {
    FUZZ_CHECK(result == FLT_ERR_DEPTH);
    FUZZ_CHECK(kctlSequence() == 0 && host.prepares.empty() && host.cleanups.empty());
  } else {
    FUZZ_CHECK(kctlCallCount(KCTL_CHANGE_ORIENTATION) == (script.orientation != 1 ? 1 : 0));
    FUZZ_CHECK(kctlCallCount(KCTL_READ) == 0 && kctlCallCount(KCTL_SEEK) == 0);
    int32_t expected = FLT_OK;
    if (script.prepareResult < 1) {
      expected = script.prepareResult;
    } else if (faultFired) {
      expected = saveResultForFault(script.fault);
      FUZZ_CHECK(expected != 0);  // a fault that no save call can meet fired
    } else if (rows.failed) {
      expected = rows.failure;
    }
    FUZZ_CHECK(result == expected);

    const bool opened = kctlCallCount(KCTL_OPEN) == 1 && !(faultFired && script.fault == KCTL_FAULT_OPEN_FAIL);
    FUZZ_CHECK(kctlCallCount(KCTL_OPEN) == (script.prepareResult >= 1 ? 1 : 0));
    FUZZ_CHECK(kctlCallCount(KCTL_CLOSE) == (opened ? 1 : 0));
    checkHostCalls(host, script, opened, rows);
    if (opened) {
      FUZZ_CHECK(kctlLastCallSequence(KCTL_CLOSE) == kctlSequence());
      const Bytes expectedFile = wbmpWithRows(script.workWidth, script.workHeight, rows.expectedRows);
      const Bytes written = fuzzReadFile(path);
      if (faultFired) {
        FUZZ_CHECK(isPrefix(written, expectedFile));
      } else {
        FUZZ_CHECK(written == expectedFile);
      }
      if (result == FLT_OK) {
        const int32_t expectedRows = script.height > 0 ? script.height : 0;
        FUZZ_CHECK(static_cast<int32_t>(host.getRows.size()) == expectedRows);
      }
    }
    KctlAllocation allocation;
    for (int32_t i = 0; kctlAllocation(i, &allocation); ++i) {
      FUZZ_CHECK(std::u16string(allocation.source) == u"wbmptools");
    }
  }
  fuzzCheckKernelClean();
  return 0;
}
