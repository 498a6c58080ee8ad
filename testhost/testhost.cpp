/*
 * Plays the host's part in a filter call: it fills a request, hands it to the filter's entry point
 * and logs each callback that comes back. The callbacks are free functions, so each finds its
 * LoadHost or SaveHost by casting a host value or the bitmap it receives; the host must therefore
 * stay at one address while the entry runs. load and save clear the logs of the previous run, then
 * bracket the entry with HostKernel's begin and end. The results stay in the host until its next
 * run.
 */
#include "testhost.h"

#include <algorithm>
#include <cstring>

#include "packed.h"

namespace {

// fromHostValue reverses this; the round trip gives back the same pointer as long as HostValue is
// at least as wide as a pointer.
HostValue asHostValue(const void* pointer) { return static_cast<HostValue>(reinterpret_cast<uintptr_t>(pointer)); }

template <typename T>
T* fromHostValue(HostValue value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// overwrittenGuard compares with this value, so a stray write shows when it stores something else.
const uint8_t kHostGuardByte = 0x6B;

int32_t FLT_CALL recordRow(HostValue context, BitmapRecord* bitmap, uint8_t* row, uint32_t flags, int32_t rowIndex,
                           int32_t rowCount, HostValue data) {
  LoadHost* host = fromHostValue<LoadHost>(context);
  RowCall call;
  call.sequence = kctlSequence();
  call.context = context;
  call.bitmap = bitmap;
  call.flags = flags;
  call.rowIndex = rowIndex;
  call.rowCount = rowCount;
  call.data = data;
  // The bytes are copied now because the log outlives the callback while the buffer is the
  // caller's; row must have copyBytes readable bytes.
  call.row.assign(row, row + host->copyBytes);
  host->calls.push_back(call);
  // Calling an empty std::function throws, so the unset case is answered here.
  return host->answer ? host->answer(rowIndex) : 1;
}

int32_t FLT_CALL hostPrepare(BitmapRecord* bitmap, BitmapRecord** workCell, int32_t bitsPerPixel, HostValue* hostCell,
                             uint8_t** rowCell, int32_t one, HostValue value2, HostValue value3,
                             ColorRecord** colorCell) {
  SaveHost* host = fromHostValue<SaveHost>(value2);
  // Logged before the cells are written below, so the four value fields show what the filter
  // passed in. All four cell pointers are dereferenced and must not be null.
  const PrepareCall call = {kctlSequence(), bitmap,   workCell, *workCell, bitsPerPixel, hostCell,  *hostCell,
                            rowCell,        *rowCell, one,      value2,    value3,       colorCell, *colorCell};
  host->prepares.push_back(call);
  *hostCell = host->prepareLeavesInHostCell;
  // With prepareStores false these three cells keep the filter's own values, while the host cell
  // is changed either way.
  if (host->prepareStores) {
    *workCell = &host->workBitmap;
    *rowCell = host->rowBuffer.data();
    *colorCell = &host->color;
  }
  // Independent of the stores, so a test can have prepare fail with the cells filled, or succeed
  // with them left alone.
  return host->prepareResult;
}

int32_t FLT_CALL hostGetRow(BitmapRecord* bitmap, BitmapRecord* work, uint8_t* rowBuffer, int32_t rowIndex,
                            int32_t rowCount, HostValue value1, HostValue value2, HostValue value3,
                            ColorRecord* color) {
  SaveHost* host = fromHostValue<SaveHost>(value2);
  // save empties the cleanup log first, so cleanups.size() is 0 here unless cleanup has already
  // run in this save. request.hostValue1 is read afresh at each call for getRowArgumentsRight.
  const GetRowCall call = {kctlSequence(), host->cleanups.size(),    bitmap, work,   rowBuffer, rowIndex, rowCount,
                           value1,         host->request.hostValue1, value2, value3, color};
  host->getRows.push_back(call);
  return host->getRow(rowIndex, rowBuffer);
}

int32_t FLT_CALL hostCleanup(BitmapRecord* bitmap, BitmapRecord** workCell, HostValue* hostCell, uint8_t** rowCell,
                             ColorRecord** colorCell) {
  // The cast holds because request.bitmap is the address of source.bitmap, the first member of
  // SaveBitmap, and so of source itself.
  SaveHost* host = reinterpret_cast<SaveBitmap*>(bitmap)->host;
  const CleanupCall call = {kctlSequence(), bitmap,  workCell, *workCell, hostCell,
                            *hostCell,      rowCell, *rowCell, colorCell, *colorCell};
  host->cleanups.push_back(call);
  return 0x5EED;  // not looked at
}

}  // namespace

bool isPrefix(const Bytes& prefix, const Bytes& whole) {
  // The size test must come first, since std::equal reads prefix.size() bytes from whole. An empty
  // prefix matches anything.
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes encodeInt(uint32_t value, size_t minBytes) {
  Bytes out;
  appendMultiByteInt(&out, value, minBytes);
  return out;
}

Bytes wbmpWithRows(int32_t width, int32_t height, const Bytes& pixels) {
  // The two zero bytes are the type and the fixed header. With two bytes at least for each
  // dimension, 1 x 92 gives 00 00 80 01 80 5C before the pixels.
  Bytes file = {0, 0};
  file = concat(file, encodeInt(static_cast<uint32_t>(width), 2));
  file = concat(file, encodeInt(static_cast<uint32_t>(height), 2));
  return concat(file, pixels);
}

bool recordUntouched(const FileInfoRecord& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i) {
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

uint32_t rowBytesOf(int32_t width) { return packedRowBytes(static_cast<uint32_t>(width)); }

Bytes guardedBuffer(size_t bytes, uint8_t fill) {
  Bytes buffer(bytes, fill);
  // resize leaves the first bytes as they are and gives only the added ones the guard value.
  buffer.resize(bytes + kHostGuardBytes, kHostGuardByte);
  return buffer;
}

int32_t overwrittenGuard(const Bytes& buffer) {
  // The guards are the last 16 bytes, so the buffer must be at least that long. For a 3-byte row
  // it has 19 bytes, and a write to byte 5 returns 2.
  const size_t first = buffer.size() - kHostGuardBytes;
  for (size_t i = first; i < buffer.size(); ++i) {
    if (buffer[i] != kHostGuardByte) return static_cast<int32_t>(i - first);
  }
  return -1;
}

int32_t saveResultForFault(int32_t fault) {
  switch (fault) {
    case KCTL_FAULT_ALLOC_NULL: return FLT_ERR_NOMEM;
    case KCTL_FAULT_WRITE_SHORT:
    case KCTL_FAULT_WRITE_FAIL: return FLT_ERR_WRITE;
    case KCTL_FAULT_OPEN_FAIL: return FLT_ERR_CREATE;
    // KCTL_FAULT_COUNT ends here too, so a run with no fault armed is expected to give 0.
    default: return 0;
  }
}

void HostKernel::begin() {
  faultFired = false;
  if (resetKernel) kctlReset();
  if (fault.fault != KCTL_FAULT_COUNT) kctlInjectFault(fault.fault, fault.nth, fault.value);
}

void HostKernel::end() {
  // faultFired keeps the false that begin gave it.
  if (fault.fault == KCTL_FAULT_COUNT) return;
  // Asked before the fault is injected again with nth 0, so the answer belongs to the operation
  // just ended.
  faultFired = kctlFaultFired(fault.fault) != 0;
  kctlInjectFault(fault.fault, 0, 0);
}

int32_t probeStream(FltInfoEntry info, int32_t stream, FileInfoRecord* record) {
  std::memset(record, kUntouched, sizeof(*record));
  InfoRequest request;
  std::memset(&request, kUntouched, sizeof(request));
  request.stream = stream;
  request.fileInfo = record;
  return info(&request);
}

LoadHost::LoadHost(int32_t bitmapHeight, size_t rowBytesToCopy) : copyBytes(rowBytesToCopy) {
  bitmap = krnBitmapCreate(8, 1);
  // The height never reaches krnBitmapCreate, so an extreme one can be tried without asking for
  // storage to match.
  bitmap->height = bitmapHeight;
  bitmap->palette[0] = bitmap->palette[1] = 0x123456;
  bitmap->paletteCount = 0;
  std::memset(&request, kUntouched, sizeof(request));
}

LoadHost::~LoadHost() { krnBitmapDestroy(bitmap); }

int32_t LoadHost::load(FltLoadEntry entry, const FltChar* fileName) {
  calls.clear();
  // Refilled for every load, so a reused host passes on nothing from the load before; fields not
  // set below stay kUntouched.
  std::memset(&request, kUntouched, sizeof(request));
  request.fileName = fileName;
  request.bitmap = reinterpret_cast<BitmapRecord*>(bitmap);
  request.rowCallback = recordRow;
  request.callbackData = kLoadCallbackData;
  request.callbackContext = context();
  kernel.begin();
  const int32_t result = entry(&request);
  kernel.end();
  return result;
}

HostValue LoadHost::context() const { return asHostValue(this); }

std::vector<uint32_t> LoadHost::flags() const {
  std::vector<uint32_t> out;
  for (const RowCall& call : calls) out.push_back(call.flags);
  return out;
}

Bytes LoadHost::rows() const {
  Bytes out;
  for (const RowCall& call : calls) out.insert(out.end(), call.row.begin(), call.row.end());
  return out;
}

// Taken modulo 256: row 6, byte 4 gives 222 + 44 + 1 = 267, stored as 11. Neighbouring rows differ
// by 37 and neighbouring bytes by 11, so a swapped or shifted row shows.
uint8_t SaveHost::patternByte(int32_t index, size_t i) { return static_cast<uint8_t>(index * 37 + i * 11 + 1); }

SaveHost::SaveHost(int32_t width, int32_t height, const std::u16string& name) : fileName(name) {
  const uint32_t stride = rowBytesOf(width);
  // A height of 0 or less gives no rows, while bitmap->height below still carries the value as
  // given.
  bitmapRows.assign(static_cast<size_t>(stride) * static_cast<uint32_t>(height > 0 ? height : 0), 0);
  std::memset(&source, 0, sizeof(source));
  source.host = this;
  bitmap = &source.bitmap;
  bitmap->structSize = sizeof(KrnBitmap);
  bitmap->bitsPerPixel = 1;
  bitmap->stride = stride;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->palette[0] = 0x000000;
  bitmap->palette[1] = 0xFFFFFF;
  bitmap->paletteCount = 2;
  // Points into bitmapRows, as request.fileName points into the fileName member; changing either
  // container later means setting its pointer again.
  bitmap->rows = bitmapRows.data();
  bitmap->orientation = KRN_ORIENTATION_TOP_DOWN;

  std::memset(&workBitmap, 0, sizeof(workBitmap));
  workBitmap.structSize = sizeof(BitmapRecord);
  workBitmap.width = width;
  workBitmap.height = height;
  workBitmap.orientation = KRN_ORIENTATION_TOP_DOWN;
  std::memset(&color, 0, sizeof(color));
  rowBuffer = guardedBuffer(stride, 0xEE);

  std::memset(&request, kUntouched, sizeof(request));
  request.fileName = fileName.c_str();
  request.bitmap = reinterpret_cast<BitmapRecord*>(bitmap);
  request.bitsPerPixel = 1;
  request.hostValue1 = kSaveHostValue1;
  request.hostValue2 = asHostValue(this);
  request.hostValue3 = kSaveHostValue3;
  request.prepare = hostPrepare;
  request.cleanup = hostCleanup;
  request.getRow = hostGetRow;
  // stride is captured by value because the local is gone when getRow runs.
  getRow = [stride](int32_t index, uint8_t* row) {
    for (size_t i = 0; i < stride; ++i) row[i] = patternByte(index, i);
    return 1;
  };
}

void SaveHost::takeRowsFrom(const Bytes& pixels) {
  const uint32_t stride = bitmap->stride;
  getRow = [&pixels, stride](int32_t index, uint8_t* row) {
    // There is no bounds check: pixels needs stride bytes for every row asked for. At width 10 the
    // stride is 2 and row 3 starts at byte 6.
    std::copy_n(pixels.begin() + static_cast<size_t>(index) * stride, stride, row);
    return 1;
  };
}

// Unlike load, this does not refill the request, so changes a test makes to it after construction
// reach the filter.
int32_t SaveHost::save(FltSaveEntry entry) {
  prepares.clear();
  getRows.clear();
  cleanups.clear();
  kernel.begin();
  const int32_t result = entry(&request);
  kernel.end();
  return result;
}

std::vector<int32_t> SaveHost::rowIndexes() const {
  std::vector<int32_t> out;
  for (const GetRowCall& call : getRows) out.push_back(call.rowIndex);
  return out;
}

// An empty log passes too, so the number of rows needs a check of its own. value1 is compared with
// the copy taken at the call, the other values with the request as it stands now.
bool SaveHost::getRowArgumentsRight() const {
  for (const GetRowCall& call : getRows) {
    const bool right = call.bitmap == request.bitmap && call.work == &workBitmap &&
                       call.rowBuffer == rowBuffer.data() && call.rowCount == 1 && call.value1 == call.requestValue1 &&
                       call.value2 == request.hostValue2 && call.value3 == request.hostValue3 && call.color == &color;
    if (!right) return false;
  }
  return true;
}
