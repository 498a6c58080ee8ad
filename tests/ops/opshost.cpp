/*
 * Runs the plugin's info, load and save entry points against a scripted host and records what
 * passes between them. The callbacks find their host through a file-level pointer that is set only
 * around the plugin call, so one load and one save can be under way at a time. Each runner fills
 * the request with a byte pattern, sets the fields the plugin is given, makes the call and then
 * reads the kernel's call log. Expectations common to every load or save sit in the runners, so a
 * test can fail there as well as in its own body.
 */
#include "opshost.h"

#include <cstring>

ProbeOutcome probeBytes(const Bytes& bytes) {
  const std::string path = scratchPath("probe.wbmp");
  writeFile(path, bytes);
  ProbeOutcome outcome;
  // Any byte the probe writes with another value than the pattern shows up later in
  // otherBytesUntouched or recordUntouched.
  std::memset(&outcome.record, kUntouched, sizeof(outcome.record));
  const int32_t stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  EXPECT_NE(stream, KRN_INVALID_STREAM);
  InfoRequest request;
  std::memset(&request, kUntouched, sizeof(request));
  request.stream = stream;
  request.fileInfo = &outcome.record;
  // The count is taken after the open and compared after the call, so blocks that were already
  // live don't disturb the check.
  const int32_t blocks = kctlLiveBlocks();
  const int32_t first = kctlSequence();
  outcome.result = plugin().info(&request);
  // The log has to be read before the position is asked for below, because that question is itself
  // a seek and would join the probe's list.
  outcome.seeks = kernelSeeks(first);
  EXPECT_EQ(kctlLiveBlocks(), blocks) << "the probe allocates nothing";
  // A seek of 0 from the current position moves nothing and returns where the probe left the
  // stream.
  outcome.positionAfter = krnSeek(stream, 0, KRN_SEEK_CUR);
  krnClose(stream);
  return outcome;
}

namespace {

struct Span {
  size_t offset, size;
};
// The span of imageSizeLow is 8 bytes long so that it takes in imageSizeHigh too, which the probe
// also writes. A field the probe newly fills must be added here, or otherBytesUntouched will
// report it.
const Span kProbeFields[] = {{offsetof(FileInfoRecord, format), 4},       {offsetof(FileInfoRecord, width), 4},
                             {offsetof(FileInfoRecord, height), 4},       {offsetof(FileInfoRecord, bitsPerPixel), 4},
                             {offsetof(FileInfoRecord, imageSizeLow), 8}, {offsetof(FileInfoRecord, hostFieldA), 4},
                             {offsetof(FileInfoRecord, hostFieldB), 4}};

bool isProbeField(size_t offset) {
  for (const Span& span : kProbeFields) {
    if (offset >= span.offset && offset < span.offset + span.size) return true;
  }
  return false;
}

}  // namespace

::testing::AssertionResult otherBytesUntouched(const FileInfoRecord& record) {
  // Looking at the record byte by byte also covers any padding between fields, and the failure
  // message can give the offset of the first stray write.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i) {
    if (!isProbeField(i) && bytes[i] != kUntouched) {
      return ::testing::AssertionFailure() << "byte " << i << " of the record was written";
    }
  }
  return ::testing::AssertionSuccess();
}

// Stricter than otherBytesUntouched: the probe's own fields must hold the pattern as well, as they
// do when it refuses before filling the record.
bool recordUntouched(const FileInfoRecord& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

namespace {

// The callback's context and data carry fixed marker values that loadFile checks, so the host has
// to reach recordRow this way.
LoadHost* gLoadHost = nullptr;

int32_t FLT_CALL recordRow(HostValue context, BitmapRecord* bitmap, uint8_t* row, uint32_t flags, int32_t rowIndex,
                           int32_t rowCount, HostValue data) {
  LoadHost* host = gLoadHost;
  RowCall call;
  call.context = context;
  call.bitmap = bitmap;
  call.flags = flags;
  call.rowIndex = rowIndex;
  call.rowCount = rowCount;
  call.data = data;
  // The bytes are copied because the load reuses the buffer and clears accepted rows. The callback
  // isn't told the buffer's length, so copyBytes must not exceed the row length; with 0 nothing is
  // read.
  call.row.assign(row, row + host->copyBytes);
  host->calls.push_back(call);
  // The call is stored before the answer is given, so a row that ends the load is still in calls.
  return host->answer ? host->answer(rowIndex) : 1;
}

}  // namespace

LoadHost::LoadHost(int32_t bitmapHeight, size_t rowBytesToCopy) : copyBytes(rowBytesToCopy) {
  bitmap = krnBitmapCreate(8, 1);
  bitmap->height = bitmapHeight;  // the load reads only the height
  // Neither entry is black or white and the count is 0, so the palette a test finds afterwards can
  // only come from the load.
  bitmap->palette[0] = bitmap->palette[1] = 0x123456;
  bitmap->paletteCount = 0;
}

LoadHost::~LoadHost() {
  // The bitmap was created one row high, and tests set heights such as 0 or -2. The original
  // height goes back before the kernel destroys it.
  bitmap->height = 1;
  krnBitmapDestroy(bitmap);
}

std::vector<uint32_t> LoadHost::flags() const {
  std::vector<uint32_t> out;
  for (const RowCall& call : calls) out.push_back(call.flags);
  return out;
}

LoadOutcome loadFile(const std::string& path, LoadHost* host) {
  const std::u16string name = wide(path);
  LoadRequest request;
  std::memset(&request, kUntouched, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = reinterpret_cast<BitmapRecord*>(host->bitmap);
  request.rowCallback = recordRow;
  request.callbackData = 0xDA7A;
  request.callbackContext = 0xC0C0;

  // The counts below have no starting sequence number, so this reset is what limits them to this
  // load. beforeLoad has to come after it and before the call.
  kctlReset();
  if (host->beforeLoad) host->beforeLoad();
  gLoadHost = host;
  LoadOutcome outcome;
  outcome.result = plugin().load(&request);
  gLoadHost = nullptr;
  outcome.opens = kctlCallCount(KCTL_OPEN);
  outcome.closes = kctlCallCount(KCTL_CLOSE);
  outcome.paletteCalls = kctlCallCount(KCTL_SET_COLORS);
  outcome.rowBufferBytes = 0;
  KctlAllocation allocation;
  // Index 0 is the load's first allocation. Its element size is checked to be 1, so the count is
  // the buffer's size in bytes; without an allocation the size stays 0.
  if (kctlAllocation(0, &allocation)) {
    EXPECT_EQ(std::u16string(allocation.source), u"wbmp");
    EXPECT_EQ(allocation.size, 1u);
    outcome.rowBufferBytes = allocation.count;
  }
  EXPECT_LE(kctlCallCount(KCTL_ALLOC), 1);
  outcome.rowBufferCleared = false;
  // At most one block is allocated and the frees must match, so the value kept is that of the row
  // buffer. It stays false when nothing was freed.
  for (const KctlCall& free : kernelCalls(KCTL_FREE)) {
    EXPECT_EQ(std::u16string(free.source), u"wbmp");
    outcome.rowBufferCleared = free.blockZeroed != 0;
  }
  EXPECT_EQ(kctlCallCount(KCTL_FREE), kctlCallCount(KCTL_ALLOC));
  for (const KctlCall& open : kernelCalls(KCTL_OPEN)) {
    // Compares addresses, not text: the load must hand the kernel the request's own name pointer.
    EXPECT_EQ(open.arguments[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(name.c_str())));
    EXPECT_EQ(open.arguments[1], int64_t(KRN_OPEN_READ));
    EXPECT_EQ(open.arguments[2], int64_t(KRN_PERM_READ));
  }
  for (const KctlCall& colors : kernelCalls(KCTL_SET_COLORS)) {
    EXPECT_EQ(colors.arguments[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(request.bitmap)));
    EXPECT_EQ(colors.arguments[2], 2) << "the palette's count";
  }
  EXPECT_TRUE(kernelIsClean());
  for (const RowCall& call : host->calls) {
    EXPECT_EQ(call.context, 0xC0C0u);
    EXPECT_EQ(call.data, 0xDA7Au);
    EXPECT_EQ(call.rowCount, 1);
    EXPECT_EQ(call.bitmap, request.bitmap);
  }
  return outcome;
}

LoadOutcome loadBytes(const Bytes& bytes, LoadHost* host) {
  const std::string path = scratchPath("load.wbmp");
  writeFile(path, bytes);
  return loadFile(path, host);
}

namespace {

SaveHost* gSaveHost = nullptr;

// The cells belong to the save, and the host fills them in. Their addresses are kept so that a
// test can check that cleanup gets the same ones.
int32_t FLT_CALL hostPrepare(BitmapRecord* bitmap, BitmapRecord** workCell, int32_t bitsPerPixel,
                             HostValue* hostCell, uint8_t** rowCell, int32_t one, HostValue value2, HostValue value3,
                             ColorRecord** colorCell) {
  SaveHost* host = gSaveHost;
  host->events.push_back({"prepare", kctlSequence()});
  host->prepareWorkCell = workCell;
  host->prepareHostCell = hostCell;
  host->prepareHostCellValue = *hostCell;
  host->prepareRowCell = rowCell;
  host->prepareColorCell = colorCell;
  // Has to be read before the stores below, which would hide what the save put in the cells.
  host->prepareCellsWereNull = *workCell == nullptr && *rowCell == nullptr && *colorCell == nullptr;
  host->prepareBitsPerPixel = bitsPerPixel;
  host->prepareOne = one;
  host->prepareValue2 = value2;
  host->prepareValue3 = value3;
  EXPECT_EQ(bitmap, &host->requestBitmap);
  *hostCell = host->prepareLeavesInHostCell;
  if (host->prepareStores) {
    *workCell = &host->workBitmap;
    *rowCell = host->rowBuffer.data();
    *colorCell = &host->color;
  }
  return host->prepareResult;
}

int32_t FLT_CALL hostGetRow(BitmapRecord* bitmap, BitmapRecord* work, uint8_t* rowBuffer, int32_t rowIndex,
                            int32_t rowCount, HostValue value1, HostValue value2, HostValue value3,
                            ColorRecord* color) {
  SaveHost* host = gSaveHost;
  host->events.push_back({"getRow", kctlSequence()});
  host->rowIndexes.push_back(rowIndex);
  const bool right = bitmap == &host->requestBitmap && work == &host->workBitmap &&
                     rowBuffer == host->rowBuffer.data() && rowCount == 1 &&
                     value1 == host->request.hostValue1 && value2 == host->request.hostValue2 &&
                     value3 == host->request.hostValue3 && color == &host->color;
  // Only ever set to false, so one wrong call stays visible however many correct rows follow.
  if (!right) host->getRowArgumentsRight = false;
  const int32_t result = host->getRowResult ? host->getRowResult(rowIndex) : 1;
  // A row is filled only when the answer is at least 1. The invert level is then set for this same
  // row, and afterGetRow runs last, when the row and the color are ready.
  if (result >= 1) host->fillRow(rowIndex, rowBuffer);
  if (host->invertLevelForRow) host->color.invertLevel = host->invertLevelForRow(rowIndex);
  if (host->afterGetRow) host->afterGetRow(rowIndex);
  return result;
}

int32_t FLT_CALL hostCleanup(BitmapRecord* bitmap, BitmapRecord** workCell, HostValue* hostCell, uint8_t** rowCell,
                             ColorRecord** colorCell) {
  SaveHost* host = gSaveHost;
  host->events.push_back({"cleanup", kctlSequence()});
  host->cleanups += 1;
  EXPECT_EQ(bitmap, &host->requestBitmap);
  host->cleanupWorkCell = workCell;
  host->cleanupHostCell = hostCell;
  host->cleanupHostCellValue = *hostCell;
  host->cleanupRowCell = rowCell;
  host->cleanupRowCellValue = *rowCell;
  host->cleanupColorCell = colorCell;
  host->cleanupWorkValue = *workCell;
  host->cleanupColorValue = *colorCell;
  return 0x5EED;  // not looked at
}

}  // namespace

// Neighbouring rows and bytes differ, so swapped rows or shifted bytes show. Row 2, byte 3 gives
// 74 + 33 + 1 = 108; larger sums wrap at 256, so row 7, byte 0 gives 260 - 256 = 4.
uint8_t SaveHost::patternByte(int32_t index, size_t i) { return static_cast<uint8_t>(index * 37 + i * 11 + 1); }

SaveHost::SaveHost(int32_t width, int32_t height, const std::string& path) {
  requestBitmap.structSize = sizeof(BitmapRecord);
  requestBitmap.width = width;
  requestBitmap.height = height;
  requestBitmap.orientation = 1;
  workBitmap = requestBitmap;
  // Rounds up to whole bytes: 10 pixels give 17 / 8 = 2. The sum is unsigned, so a width near 2^31
  // - 1 doesn't overflow.
  const size_t rowBytes = (static_cast<uint32_t>(width) + 7) / 8;
  rowBuffer = guardedBuffer(rowBytes, 0xEE);
  fileName = wide(path);
  std::memset(&request, kUntouched, sizeof(request));
  // Points into the fileName member, so that string must not be changed while the request is in
  // use.
  request.fileName = fileName.c_str();
  request.bitmap = &requestBitmap;
  request.bitsPerPixel = 1;
  request.hostValue1 = 0x11111111;
  request.hostValue2 = 0x22222222;
  request.hostValue3 = 0x33333333;
  request.prepare = hostPrepare;
  request.cleanup = hostCleanup;
  request.getRow = hostGetRow;
  // rowBytes is captured by value because the function runs long after the constructor has
  // returned.
  fillRow = [rowBytes](int32_t index, uint8_t* row) {
    for (size_t i = 0; i < rowBytes; ++i) row[i] = patternByte(index, i);
  };
}

int32_t SaveHost::save() {
  gSaveHost = this;
  // The kernel isn't reset here, so the log checks below start from this number and leave out
  // calls made before this save.
  const int32_t first = kctlSequence();
  const int32_t result = plugin().save(&request);
  gSaveHost = nullptr;
  for (const KctlCall& open : kernelCalls(KCTL_OPEN, first)) {
    EXPECT_EQ(open.arguments[0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(request.fileName)));
    EXPECT_EQ(open.arguments[1], int64_t(KRN_OPEN_READWRITE_CREATE));
    EXPECT_EQ(open.arguments[2], int64_t(KRN_PERM_WRITE));
  }
  // The count cell first, then two 14-byte buffers for each integer.
  const std::vector<KctlCall> allocations = kernelCalls(KCTL_ALLOC, first);
  for (size_t i = 0; i < allocations.size(); ++i) {
    EXPECT_EQ(allocations[i].arguments[0], i == 0 ? 1 : 14) << "allocation " << i;
    EXPECT_EQ(allocations[i].arguments[1], i == 0 ? 4 : 1) << "allocation " << i;
    EXPECT_EQ(std::u16string(allocations[i].source), u"wbmptools") << "allocation " << i;
  }
  for (const KctlCall& free : kernelCalls(KCTL_FREE, first)) EXPECT_EQ(std::u16string(free.source), u"wbmptools");
  for (const KctlCall& change : kernelCalls(KCTL_CHANGE_ORIENTATION, first)) {
    EXPECT_EQ(change.arguments[0], 0);
    EXPECT_EQ(change.arguments[1], static_cast<int64_t>(reinterpret_cast<uintptr_t>(request.bitmap)));
    EXPECT_EQ(change.arguments[2], int64_t(request.bitmap->structSize));
    EXPECT_EQ(change.arguments[3], 1) << "to top-down";
  }
  EXPECT_TRUE(guardIntact(rowBuffer)) << "the save wrote past the host's row buffer";
  return result;
}
