// Fuzz target: the probe and the load on arbitrary bytes. The input is the
// file. Besides the sanitizers, every input is checked against a model
// written from the file format and the filter's documented behaviour, not
// from its code: the result codes of both entries, the record left
// untouched or filled whole, the palette, every row's bytes, flags and
// index, and the kernel left holding no block and no file.
#include <cstring>

#include "fuzz_common.h"
#include "packed.h"

namespace {

// The probe reads this many bytes before anything else.
const size_t kProbeBytes = 14;
const uint32_t kLargestDimension = 0x7FFFFFFFu;

// What the file's bytes say.
struct FileModel {
  // FLT_OK when the header's type bytes and both integers were read;
  // otherwise what both entries must answer, with the record untouched.
  int32_t headerResult;
  uint32_t width;
  uint32_t height;
  uint32_t headerLength;  // where the first row begins
  uint64_t size;
};

bool isExactlyOneImage(const FileModel& file) {
  return file.width >= 1 && file.height >= 1 &&
         file.size == file.headerLength + static_cast<uint64_t>(packedRowBytes(file.width)) * file.height;
}

// One multi-byte integer from *pos: seven bits a byte, most significant
// first, bit 7 set on every byte but the last. Read byte by byte, so a value
// that passes 2^31 - 1 is refused before the bytes that would end it.
int32_t readInteger(const uint8_t* data, size_t size, uint32_t* pos, uint32_t* value) {
  uint64_t decoded = 0;
  for (;;) {
    if (*pos >= size) return FLT_ERR_READ;
    const uint8_t byte = data[(*pos)++];
    decoded = decoded * 128 + (byte & 0x7Fu);
    if (decoded > kLargestDimension) return FLT_ERR_FORMAT;
    if ((byte & 0x80) == 0) {
      *value = static_cast<uint32_t>(decoded);
      return FLT_OK;
    }
  }
}

// Headers that fit the layout yet are taken for other formats: a width
// written as the single byte 0, a one-byte width followed by a one-byte
// height of 0, and three fixed patterns from byte 2 on.
bool looksLikeAnotherFormat(const uint8_t* data) {
  const uint8_t textHeader[12] = {0x58, 0x69, 0x6F, 0x6E, 0x69, 0x63, 0x73, 0x20, 0x46, 0x1B, 0x7F, 0x00};
  if (data[2] == 0) return true;
  if (data[2] < 0x80 && data[3] == 0) return true;
  if (std::memcmp(data + 2, textHeader, sizeof(textHeader)) == 0) return true;
  return (data[2] == 0x01 && data[3] == 0x5C) || (data[2] == 0x5C && data[3] == 0x01);
}

FileModel readFile(const uint8_t* data, size_t size) {
  FileModel file = {FLT_OK, 0, 0, 0, size};
  // Fewer bytes than the probe reads: only a stream that is exactly one
  // image of at least one pixel is a WBMP; anything else is a failed read.
  const bool isShort = size < kProbeBytes;
  if (!isShort && (data[0] != 0 || data[1] != 0 || looksLikeAnotherFormat(data))) {
    file.headerResult = FLT_ERR_FORMAT;
    return file;
  }
  if (isShort && (size < 2 || data[0] != 0 || data[1] != 0)) {
    file.headerResult = FLT_ERR_READ;
    return file;
  }
  uint32_t pos = 2;
  int32_t result = readInteger(data, size, &pos, &file.width);
  if (result == FLT_OK) result = readInteger(data, size, &pos, &file.height);
  file.headerLength = pos;
  file.headerResult = result;
  if (isShort && (result != FLT_OK || !isExactlyOneImage(file))) file.headerResult = FLT_ERR_READ;
  return file;
}

// The probe's size test: the whole length (header and trailing bytes
// included) divided by the height, raised to a multiple of 4, times the
// height, must give the announced image size; 32-bit arithmetic throughout.
bool sizeTestPasses(const FileModel& file) {
  const uint32_t stride = 4 * ((file.width + 31) / 32);
  const uint32_t imageSize = stride * file.height;
  const uint32_t quotient = static_cast<uint32_t>(file.size / file.height);
  const uint32_t raised = (quotient + 3) / 4 * 4;
  return raised * file.height == imageSize;
}

int32_t expectedProbeResult(const FileModel& file) {
  if (file.headerResult != FLT_OK) return file.headerResult;
  if (file.width == 0 || file.height == 0) return FLT_ERR_FORMAT;
  return sizeTestPasses(file) || isExactlyOneImage(file) ? FLT_OK : FLT_ERR_FORMAT;
}

bool recordDescribes(const FileInfoRecord& record, const FileModel& file) {
  FileInfoRecord expected;
  std::memset(&expected, kUntouched, sizeof(expected));
  expected.format = FORMAT_WBMP;
  expected.width = static_cast<int32_t>(file.width);
  expected.height = static_cast<int32_t>(file.height);
  expected.bitsPerPixel = 1;
  expected.hostFieldA = 1;
  expected.hostFieldB = 0;
  // Rows as the kernel lays them out, on 4-byte boundaries.
  const uint64_t imageSize = 4 * ((static_cast<uint64_t>(file.width) + 31) / 32) * file.height;
  expected.imageSizeLow = static_cast<uint32_t>(imageSize);
  expected.imageSizeHigh = static_cast<uint32_t>(imageSize >> 32);
  return std::memcmp(&expected, &record, sizeof(record)) == 0;
}

void checkProbe(const std::string& path, const FileModel& file) {
  const std::u16string name = fuzzWide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  FUZZ_CHECK(stream != KRN_INVALID_STREAM);
  FileInfoRecord record;
  const int32_t result = probeStream(fltInfo, stream, &record);
  // The probe starts from offset 0, so a second call sees the same stream.
  FileInfoRecord again;
  FUZZ_CHECK(probeStream(fltInfo, stream, &again) == result);
  FUZZ_CHECK(std::memcmp(&again, &record, sizeof(record)) == 0);
  krnClose(stream);

  FUZZ_CHECK(result == expectedProbeResult(file));
  // The record holds the state the host left, or the whole description.
  if (file.headerResult != FLT_OK) {
    FUZZ_CHECK(recordUntouched(record));
  } else {
    FUZZ_CHECK(recordDescribes(record, file));
  }
}

const uint32_t kUnsetColor = 0x123456;

// Every row the callback got: its arguments, flags and index, and all its
// bytes as the file holds them (the host copies the whole row, so a buffer
// shorter than a row shows up as an overflow).
void checkRows(const LoadHost& host, const uint8_t* data, const FileModel& file, uint64_t rowBytes) {
  for (size_t i = 0; i < host.calls.size(); ++i) {
    const RowCall& call = host.calls[i];
    FUZZ_CHECK(rowBytes != 0);
    FUZZ_CHECK(call.context == host.context());
    FUZZ_CHECK(call.bitmap == host.request.bitmap);
    FUZZ_CHECK(call.data == kLoadCallbackData);
    FUZZ_CHECK(call.rowCount == 1);
    FUZZ_CHECK(call.rowIndex == static_cast<int32_t>(i));
    uint32_t expectedFlags = ROWFLAG_A | ROWFLAG_B;
    if (call.rowIndex == 0) expectedFlags |= ROWFLAG_FIRST;
    if (call.rowIndex + 1 == host.bitmap->height) expectedFlags |= ROWFLAG_LAST;
    FUZZ_CHECK(call.flags == expectedFlags);
    const uint64_t offset = file.headerLength + static_cast<uint64_t>(call.rowIndex) * rowBytes;
    FUZZ_CHECK(offset + rowBytes <= file.size);
    FUZZ_CHECK(std::memcmp(call.row.data(), data + offset, static_cast<size_t>(rowBytes)) == 0);
  }
}

// Loads into a bitmap of the given height with a callback that always gives
// answer (1 or 105), and checks the result, the palette and the rows.
void checkLoad(const std::string& path, const uint8_t* data, const FileModel& file, int32_t bitmapHeight,
               int32_t answer) {
  const bool hasRows = file.headerResult == FLT_OK && file.width != 0 && file.height != 0;
  uint64_t rowBytes = 0;
  if (hasRows) {
    // The bytes after the header are sliced into height rows, so trailing
    // bytes widen every row; but a row is never shorter than the width
    // needs, which the callback may read in full.
    const uint64_t sliced = (file.size - file.headerLength) / file.height;
    const uint64_t fullRow = packedRowBytes(file.width);
    rowBytes = sliced < fullRow ? fullRow : sliced;
  }
  LoadHost host(bitmapHeight, static_cast<size_t>(rowBytes));
  FUZZ_CHECK(host.bitmap != nullptr);
  host.bitmap->palette[0] = kUnsetColor;
  host.bitmap->palette[1] = kUnsetColor;
  host.answer = [answer](int32_t) { return answer; };
  const std::u16string name = fuzzWide(path);
  const int32_t result = host.load(fltLoad, name.c_str());

  FUZZ_CHECK(kctlCallCount(KCTL_OPEN) == 1 && kctlCallCount(KCTL_CLOSE) == 1);
  // Black at index 0 and white at index 1, once the header is accepted.
  FUZZ_CHECK(kctlCallCount(KCTL_SET_COLORS) == (hasRows ? 1 : 0));
  if (hasRows) {
    FUZZ_CHECK(host.bitmap->paletteCount == 2 && host.bitmap->palette[0] == 0x000000 &&
               host.bitmap->palette[1] == 0xFFFFFF);
  } else {
    FUZZ_CHECK(host.bitmap->paletteCount == 0 && host.bitmap->palette[0] == kUnsetColor);
  }
  checkRows(host, data, file, rowBytes);
  const int32_t calls = static_cast<int32_t>(host.calls.size());
  if (!hasRows) {
    FUZZ_CHECK(result == (file.headerResult != FLT_OK ? file.headerResult : FLT_ERR_FORMAT));
    FUZZ_CHECK(calls == 0);
    return;
  }
  // The bitmap's height, not the header's, ends the load; every complete
  // row of a file that ends first reaches the callback before the failure.
  const uint64_t completeRows = (file.size - file.headerLength) / rowBytes;
  if (answer == 1 && bitmapHeight >= 1 && completeRows >= static_cast<uint64_t>(bitmapHeight)) {
    FUZZ_CHECK(result == FLT_OK);
    FUZZ_CHECK(calls == bitmapHeight);
  } else {
    FUZZ_CHECK(result == FLT_ERR_READ);
    FUZZ_CHECK(static_cast<uint64_t>(calls) == completeRows);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzScratchFile("input.wbmp");
  fuzzWriteFile(path, data, size);
  const FileModel file = readFile(data, size);

  checkProbe(path, file);
  fuzzCheckKernelClean();

  // The kernel sizes the bitmap from the header; then a bitmap with no rows,
  // which reads on until the file ends, the case that must not loop forever.
  const int32_t headerHeight = file.headerResult == FLT_OK ? static_cast<int32_t>(file.height) : 1;
  checkLoad(path, data, file, headerHeight, 1);
  fuzzCheckKernelClean();
  checkLoad(path, data, file, 0, ROWCALLBACK_CONTINUE);
  fuzzCheckKernelClean();
  return 0;
}
