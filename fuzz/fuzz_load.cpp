// Fuzz target: the probe and the load on arbitrary bytes. The input is the
// file. Besides the sanitizers, every input is checked against a model of
// what the header says: the result codes of both entries, the record left
// untouched or filled whole, every row's bytes, flags and index, and the
// kernel left holding no block and no file.
#include <cstring>

#include "fuzz_common.h"
#include "wbmptools.h"

namespace {

// What the first bytes of the file say, decoded independently of the filter.
struct Reference {
  int32_t headerResult;  // FLT_OK when the header is accepted up to its integers
  uint32_t width;
  uint32_t height;
  uint32_t headerLength;
};

int32_t decodeInt(const uint8_t* data, size_t size, size_t* pos, uint32_t* value) {
  uint32_t decoded = 0;
  for (;;) {
    if (*pos >= size) return FLT_ERR_READ;
    const uint8_t byte = data[(*pos)++];
    const uint32_t group = byte & 0x7Fu;
    if (decoded > (0x7FFFFFFFu - group) / 128) return FLT_ERR_FORMAT;
    decoded = decoded * 128 + group;
    if ((byte & 0x80) == 0) {
      *value = decoded;
      return FLT_OK;
    }
  }
}

uint64_t exactLength(const Reference& ref) {
  return ref.headerLength + static_cast<uint64_t>(wbmpRowBytes(ref.width)) * ref.height;
}

Reference describe(const uint8_t* data, size_t size) {
  Reference ref = {FLT_OK, 0, 0, 0};
  uint8_t padded[WBMP_HEADER_PROBE_BYTES] = {0};
  std::memcpy(padded, data, size < sizeof(padded) ? size : sizeof(padded));
  // A stream shorter than the probe bytes counts only as exactly one image.
  const bool isShort = size < sizeof(padded);
  if (wbmpCheckHeader(padded) != FLT_OK) {
    ref.headerResult = isShort ? FLT_ERR_READ : FLT_ERR_FORMAT;
    return ref;
  }
  size_t pos = 2;
  int32_t result = decodeInt(data, size, &pos, &ref.width);
  if (result == FLT_OK) result = decodeInt(data, size, &pos, &ref.height);
  ref.headerLength = static_cast<uint32_t>(pos);
  if (result != FLT_OK) {
    ref.headerResult = isShort ? FLT_ERR_READ : result;
  } else if (isShort && (ref.width < 1 || ref.height < 1 || exactLength(ref) != size)) {
    ref.headerResult = FLT_ERR_READ;
  }
  return ref;
}

const uint8_t kUntouched = 0xA5;

// The record is either as the host left it or holds all seven fields.
bool recordIsUntouched(const FileInfoRecord& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

bool recordDescribes(const FileInfoRecord& record, const Reference& ref) {
  FileInfoRecord expected;
  std::memset(&expected, kUntouched, sizeof(expected));
  expected.format = FORMAT_WBMP;
  expected.width = static_cast<int32_t>(ref.width);
  expected.height = static_cast<int32_t>(ref.height);
  expected.bitsPerPixel = 1;
  expected.hostFieldA = 1;
  expected.hostFieldB = 0;
  const uint32_t stride = ((ref.width + 31u) >> 3) & 0x1FFFFFFCu;
  const uint64_t imageSize = static_cast<uint64_t>(stride) * ref.height;
  expected.imageSizeLow = static_cast<uint32_t>(imageSize);
  expected.imageSizeHigh = static_cast<uint32_t>(imageSize >> 32);
  return std::memcmp(&expected, &record, sizeof(record)) == 0;
}

void checkProbe(const std::string& path, size_t size, const Reference& ref) {
  const std::u16string name = fuzzWide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  FUZZ_CHECK(stream != KRN_INVALID_STREAM);
  FileInfoRecord record;
  std::memset(&record, kUntouched, sizeof(record));
  InfoRequest request;
  std::memset(&request, 0, sizeof(request));
  request.stream = stream;
  request.fileInfo = &record;
  const int32_t result = fltInfo(&request);
  const FileInfoRecord first = record;
  // The probe starts from offset 0, so a second call sees the same stream.
  FUZZ_CHECK(fltInfo(&request) == result);
  FUZZ_CHECK(std::memcmp(&first, &record, sizeof(record)) == 0);
  krnClose(stream);

  if (ref.headerResult != FLT_OK) {
    FUZZ_CHECK(result == ref.headerResult);
    FUZZ_CHECK(recordIsUntouched(record));
    return;
  }
  FUZZ_CHECK(recordDescribes(record, ref));
  if (ref.width == 0 || ref.height == 0) {
    FUZZ_CHECK(result == FLT_ERR_FORMAT);
  } else if (exactLength(ref) == size) {
    // Every image laid out exactly is recognised, the save's own included.
    FUZZ_CHECK(result == FLT_OK);
  } else {
    FUZZ_CHECK(result == FLT_OK || result == FLT_ERR_FORMAT);
  }
}

struct RowWatch {
  const uint8_t* data;
  size_t size;
  Reference ref;
  uint32_t rowBytes;
  BitmapRecord* bitmap;
  int32_t answer;
  int32_t calls;
};

const HostValue kCallbackData = 0x5EED0DA7;

int32_t FLT_CALL watchRow(HostValue context, BitmapRecord* bitmap, uint8_t* row, uint32_t flags, int32_t rowIndex,
                          int32_t rowCount, HostValue callbackData) {
  RowWatch* watch = reinterpret_cast<RowWatch*>(static_cast<uintptr_t>(context));
  FUZZ_CHECK(watch->ref.headerResult == FLT_OK && watch->ref.width >= 1 && watch->ref.height >= 1);
  FUZZ_CHECK(bitmap == watch->bitmap);
  FUZZ_CHECK(callbackData == kCallbackData);
  FUZZ_CHECK(rowCount == 1);
  FUZZ_CHECK(rowIndex == watch->calls);
  uint32_t expectedFlags = ROWFLAG_A | ROWFLAG_B;
  if (rowIndex == 0) expectedFlags |= ROWFLAG_FIRST;
  if (rowIndex + 1 == bitmap->height) expectedFlags |= ROWFLAG_LAST;
  FUZZ_CHECK(flags == expectedFlags);
  // The whole row, as the file holds it: a buffer shorter than the row the
  // callback reads shows up here as an overflow.
  const uint64_t offset = watch->ref.headerLength + static_cast<uint64_t>(rowIndex) * watch->rowBytes;
  FUZZ_CHECK(offset + watch->rowBytes <= watch->size);
  FUZZ_CHECK(std::memcmp(row, watch->data + offset, watch->rowBytes) == 0);
  watch->calls += 1;
  return watch->answer;
}

// Loads into a bitmap of the given height with a callback that always gives
// answer (1 or 105), and checks the result and the rows against the model.
void checkLoad(const std::string& path, const uint8_t* data, size_t size, const Reference& ref, int32_t bitmapHeight,
               int32_t answer) {
  kctlReset();
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof(bitmap));
  bitmap.height = bitmapHeight;
  RowWatch watch = {data, size, ref, 0, &bitmap, answer, 0};
  const bool headerAccepted = ref.headerResult == FLT_OK && ref.width != 0 && ref.height != 0;
  if (headerAccepted) {
    // Rows come from the file's length but are never shorter than the width.
    const uint64_t sliced = (size - ref.headerLength) / ref.height;
    const uint32_t fullRow = wbmpRowBytes(ref.width);
    watch.rowBytes = sliced < fullRow ? fullRow : static_cast<uint32_t>(sliced);
  }

  const std::u16string name = fuzzWide(path);
  LoadRequest request;
  std::memset(&request, 0, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = watchRow;
  request.callbackData = kCallbackData;
  request.callbackContext = static_cast<HostValue>(reinterpret_cast<uintptr_t>(&watch));
  const int32_t result = fltLoad(&request);

  FUZZ_CHECK(kctlCallCount(KCTL_OPEN) == 1 && kctlCallCount(KCTL_CLOSE) == 1);
  FUZZ_CHECK(kctlCallCount(KCTL_SET_COLORS) == (headerAccepted ? 1 : 0));
  if (!headerAccepted) {
    FUZZ_CHECK(result == (ref.headerResult != FLT_OK ? ref.headerResult : FLT_ERR_FORMAT));
    FUZZ_CHECK(watch.calls == 0);
    return;
  }
  const uint64_t completeRows = (size - ref.headerLength) / watch.rowBytes;
  if (answer == 1 && bitmapHeight >= 1 && completeRows >= static_cast<uint64_t>(bitmapHeight)) {
    FUZZ_CHECK(result == FLT_OK);
    FUZZ_CHECK(watch.calls == bitmapHeight);
  } else {
    // Every complete row reaches the callback before the short read.
    FUZZ_CHECK(result == FLT_ERR_READ);
    FUZZ_CHECK(static_cast<uint64_t>(watch.calls) == completeRows);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzScratchDirectory() + "input.wbmp";
  fuzzWriteFile(path, data, size);
  const Reference ref = describe(data, size);

  kctlReset();
  checkProbe(path, size, ref);
  fuzzCheckKernelClean();

  // The kernel sizes the bitmap from the header; then a bitmap with no rows,
  // which reads on until the file ends, the case that must not loop forever.
  const int32_t headerHeight = ref.headerResult == FLT_OK ? static_cast<int32_t>(ref.height) : 1;
  checkLoad(path, data, size, ref, headerHeight, 1);
  fuzzCheckKernelClean();
  checkLoad(path, data, size, ref, 0, ROWCALLBACK_CONTINUE);
  fuzzCheckKernelClean();
  return 0;
}
