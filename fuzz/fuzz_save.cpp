// Fuzz target: the save, with host services and one kernel fault driven by
// the input (layout in save_script.h). Each input is checked for the result
// the first failure gives, the cells the host services receive, cleanup
// exactly once and before the close, the file's bytes (the whole expected
// file on success, a prefix of it otherwise), and a clean kernel.
#include <algorithm>
#include <cstring>

#include "fuzz_common.h"
#include "save_script.h"
#include "wbmptools.h"

namespace {

const HostValue kHostValue1 = 0x11111111;
const HostValue kHostValue2 = 0x22222222;
const HostValue kHostValue3 = 0x33333333;

// The host's side of one save. Single-threaded target: one at a time.
struct SaveHost {
  SaveScript script;
  const uint8_t* rowInput;
  size_t rowInputSize;
  size_t rowInputPos;
  SaveRequest* request;
  uint32_t rowBytes;
  BitmapRecord workBitmap;
  ColorRecord color;
  uint8_t* rowBuffer;  // exactly rowBytes long, so an overrun is caught
  HostValue* prepareHostCell;
  int32_t prepareCalls;
  int32_t cleanupCalls;
  int32_t getRowCalls;
  bool getRowFailed;
  int32_t getRowFailure;
  FuzzBytes expectedRows;  // what the file must hold after the header
};

SaveHost* gHost = nullptr;

uint8_t nextRowInput(SaveHost* host) {
  return host->rowInputPos < host->rowInputSize ? host->rowInput[host->rowInputPos++] : 0;
}

int32_t FLT_CALL hostPrepare(BitmapRecord* bitmap, BitmapRecord** workCell, int32_t bitsPerPixel,
                             HostValue* hostValueCell, uint8_t** rowBufferCell, int32_t one, HostValue hostValue2,
                             HostValue hostValue3, ColorRecord** colorCell) {
  SaveHost* host = gHost;
  host->prepareCalls += 1;
  FUZZ_CHECK(bitmap == host->request->bitmap);
  FUZZ_CHECK(*workCell == nullptr && *rowBufferCell == nullptr && *colorCell == nullptr);
  FUZZ_CHECK(bitsPerPixel == 1 && one == 1);
  FUZZ_CHECK(*hostValueCell == kHostValue1);
  FUZZ_CHECK(hostValue2 == kHostValue2 && hostValue3 == kHostValue3);
  FUZZ_CHECK(kctlCallCount(KCTL_OPEN) == 0);
  host->prepareHostCell = hostValueCell;
  // Cleanup must tell this cell from the save's own copy of the value.
  *hostValueCell = ~kHostValue1;
  if (host->script.prepareResult < 1) return host->script.prepareResult;
  host->workBitmap.width = host->script.workWidth;
  host->workBitmap.height = host->script.workHeight;
  host->color.invertLevel = host->script.invertLevel;
  host->rowBuffer = static_cast<uint8_t*>(std::malloc(host->rowBytes));
  *workCell = &host->workBitmap;
  *rowBufferCell = host->rowBuffer;
  *colorCell = &host->color;
  return host->script.prepareResult;
}

int32_t FLT_CALL hostGetRow(BitmapRecord* bitmap, BitmapRecord* workBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                            int32_t rowCount, HostValue hostValue1, HostValue hostValue2, HostValue hostValue3,
                            ColorRecord* colorRecord) {
  SaveHost* host = gHost;
  FUZZ_CHECK(!host->getRowFailed);
  FUZZ_CHECK(bitmap == host->request->bitmap && workBitmap == &host->workBitmap);
  FUZZ_CHECK(rowBuffer == host->rowBuffer && colorRecord == &host->color);
  FUZZ_CHECK(rowIndex == host->getRowCalls && rowCount == 1);
  FUZZ_CHECK(rowIndex < host->request->bitmap->height);
  FUZZ_CHECK(hostValue1 == host->request->hostValue1);
  FUZZ_CHECK(hostValue2 == kHostValue2 && hostValue3 == kHostValue3);
  FUZZ_CHECK(host->cleanupCalls == 0);
  host->getRowCalls += 1;
  // The save reads the first value from the request at every row.
  host->request->hostValue1 += 1;

  const uint8_t control = nextRowInput(host);
  if (control & ROW_SETS_LEVEL) host->color.invertLevel = nextRowInput(host);
  for (uint32_t i = 0; i < host->rowBytes; ++i) rowBuffer[i] = nextRowInput(host);
  if (control & ROW_FAILS) {
    host->getRowFailed = true;
    host->getRowFailure = -static_cast<int32_t>(control & ROW_RESULT_MASK);
    return host->getRowFailure;
  }
  const uint8_t flip = host->color.invertLevel >= 127 ? 0xFF : 0x00;
  for (uint32_t i = 0; i < host->rowBytes; ++i) host->expectedRows.push_back(rowBuffer[i] ^ flip);
  return 1 + (control & ROW_RESULT_MASK);
}

int32_t FLT_CALL hostCleanup(BitmapRecord* bitmap, BitmapRecord** workCell, HostValue* hostValueCell,
                             uint8_t** rowBufferCell, ColorRecord** colorCell) {
  SaveHost* host = gHost;
  host->cleanupCalls += 1;
  FUZZ_CHECK(host->cleanupCalls == 1);
  FUZZ_CHECK(bitmap == host->request->bitmap);
  FUZZ_CHECK(kctlCallCount(KCTL_CLOSE) == 0);
  const bool stored = host->script.prepareResult >= 1;
  FUZZ_CHECK(*workCell == (stored ? &host->workBitmap : nullptr));
  FUZZ_CHECK(*rowBufferCell == (stored ? host->rowBuffer : nullptr));
  FUZZ_CHECK(*colorCell == (stored ? &host->color : nullptr));
  // Once the file is open, cleanup gets the value as it was on entry.
  if (kctlOpenHandles() == 1) {
    FUZZ_CHECK(hostValueCell != host->prepareHostCell && *hostValueCell == kHostValue1);
  } else {
    FUZZ_CHECK(hostValueCell == host->prepareHostCell && *hostValueCell == ~kHostValue1);
  }
  std::free(host->rowBuffer);
  host->rowBuffer = nullptr;
  return 1;
}

int32_t faultResult(int32_t fault) {
  switch (fault) {
    case KCTL_FAULT_ALLOC_NULL:
      return FLT_ERR_NOMEM;
    case KCTL_FAULT_WRITE_SHORT:
      return FLT_ERR_WRITE;
    case KCTL_FAULT_OPEN_FAIL:
      return FLT_ERR_CREATE;
    default:
      fuzzFail("a fault fired that no save call can meet");
  }
}

bool isPrefix(const FuzzBytes& prefix, const FuzzBytes& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzScratchFile("output.wbmp");
  static const std::u16string name = fuzzWide(path);
  std::remove(path.c_str());

  // Value-initialised: the host holds a vector, which memset must not touch.
  SaveHost host{};
  host.script = parseSaveScript(data, size);
  host.rowInput = data + (size < SAVE_SCRIPT_FIXED_BYTES ? size : SAVE_SCRIPT_FIXED_BYTES);
  host.rowInputSize = size - static_cast<size_t>(host.rowInput - data);
  host.rowBytes = wbmpRowBytes(host.script.width);
  gHost = &host;

  // A real kernel bitmap, so that the orientation change moves its rows; a
  // height below 0 is set on a bitmap with no rows.
  KrnBitmap* bitmap =
      krnBitmapCreate(static_cast<int32_t>(host.script.width), host.script.height > 0 ? host.script.height : 0);
  FUZZ_CHECK(bitmap != nullptr);
  bitmap->height = host.script.height;
  bitmap->orientation = host.script.orientation;

  SaveRequest request;
  std::memset(&request, 0, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = reinterpret_cast<BitmapRecord*>(bitmap);
  request.bitsPerPixel = host.script.bitsPerPixel;
  request.hostValue1 = kHostValue1;
  request.hostValue2 = kHostValue2;
  request.hostValue3 = kHostValue3;
  request.prepare = hostPrepare;
  request.cleanup = hostCleanup;
  request.getRow = hostGetRow;
  host.request = &request;

  kctlReset();
  if (host.script.fault != KCTL_FAULT_COUNT) {
    kctlInjectFault(host.script.fault, host.script.faultNth, host.script.faultValue);
  }
  const int32_t result = fltSave(&request);
  const bool faultFired = host.script.fault != KCTL_FAULT_COUNT && kctlFaultFired(host.script.fault);

  if (host.script.bitsPerPixel != 1) {
    FUZZ_CHECK(result == FLT_ERR_DEPTH);
    FUZZ_CHECK(kctlSequence() == 0 && host.prepareCalls == 0 && host.cleanupCalls == 0);
  } else {
    FUZZ_CHECK(host.prepareCalls == 1 && host.cleanupCalls == 1);
    FUZZ_CHECK(kctlCallCount(KCTL_CHANGE_ORIENTATION) == (host.script.orientation != 1 ? 1 : 0));
    FUZZ_CHECK(kctlCallCount(KCTL_READ) == 0 && kctlCallCount(KCTL_SEEK) == 0);
    int32_t expected = FLT_OK;
    if (host.script.prepareResult < 1) {
      expected = host.script.prepareResult;
    } else if (faultFired) {
      expected = faultResult(host.script.fault);
    } else if (host.getRowFailed) {
      expected = host.getRowFailure;
    }
    FUZZ_CHECK(result == expected);

    const bool opened = kctlCallCount(KCTL_OPEN) == 1 && !(faultFired && host.script.fault == KCTL_FAULT_OPEN_FAIL);
    FUZZ_CHECK(kctlCallCount(KCTL_OPEN) == (host.script.prepareResult >= 1 ? 1 : 0));
    FUZZ_CHECK(kctlCallCount(KCTL_CLOSE) == (opened ? 1 : 0));
    if (opened) {
      FUZZ_CHECK(kctlLastCallSequence(KCTL_CLOSE) == kctlSequence());
      FuzzBytes expectedFile = {0, 0};
      fuzzAppendInt(&expectedFile, static_cast<uint32_t>(host.script.workWidth));
      fuzzAppendInt(&expectedFile, static_cast<uint32_t>(host.script.workHeight));
      expectedFile.insert(expectedFile.end(), host.expectedRows.begin(), host.expectedRows.end());
      const FuzzBytes written = fuzzReadFile(path);
      if (faultFired) {
        FUZZ_CHECK(isPrefix(written, expectedFile));
      } else {
        FUZZ_CHECK(written == expectedFile);
      }
      if (result == FLT_OK) {
        const int32_t rows = host.script.height > 0 ? host.script.height : 0;
        FUZZ_CHECK(host.getRowCalls == rows);
      }
    }
    KctlAllocation allocation;
    for (int32_t i = 0; kctlAllocation(i, &allocation); ++i) {
      FUZZ_CHECK(std::u16string(allocation.source) == u"wbmptools");
    }
  }
  fuzzCheckKernelClean();
  FUZZ_CHECK(host.rowBuffer == nullptr);
  krnBitmapDestroy(bitmap);
  gHost = nullptr;
  return 0;
}
