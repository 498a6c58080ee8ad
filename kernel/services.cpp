// The services the filter imports: each call is recorded, meets the faults
// tests arm, and then does real work on the platform's files (through the
// buffered streams) or on the kernel's blocks and bitmaps.
#include "blocks.h"
#include "control.h"
#include "platform.h"
#include "streams.h"

namespace {

// What a short read or write fault lets through: at most count - 1 bytes,
// or -1 for a count of 0.
int32_t shortCount(uint32_t count, KctlFault fault) {
  if (count == 0) return -1;
  const int64_t wanted = faultValue(fault);
  if (wanted < 0) return 0;
  return static_cast<int32_t>(wanted < static_cast<int64_t>(count) - 1 ? wanted : count - 1);
}

// The rest of a read or write that is logged or may meet a fault, kept
// out of the calls' own short path.
__attribute__((noinline)) int32_t watchedRead(int32_t stream, void* buffer, uint32_t count) {
  logCall(KCTL_READ, stream, address(buffer), count, 0, nullptr);
  if (faultFires(KCTL_FAULT_READ_FAIL)) return -1;
  if (faultFires(KCTL_FAULT_READ_SHORT)) {
    const int32_t delivered = shortCount(count, KCTL_FAULT_READ_SHORT);
    return delivered > 0 ? bufferedRead(stream, buffer, static_cast<uint32_t>(delivered)) : delivered;
  }
  return bufferedRead(stream, buffer, count);
}

__attribute__((noinline)) int32_t watchedWrite(int32_t stream, const void* buffer, uint32_t count) {
  logCall(KCTL_WRITE, stream, address(buffer), count, 0, nullptr);
  if (faultFires(KCTL_FAULT_WRITE_FAIL)) return -1;
  if (faultFires(KCTL_FAULT_WRITE_SHORT)) {
    const int32_t written = shortCount(count, KCTL_FAULT_WRITE_SHORT);
    return written > 0 ? bufferedWrite(stream, buffer, static_cast<uint32_t>(written)) : written;
  }
  return bufferedWrite(stream, buffer, count);
}

}  // namespace

extern "C" {

int32_t FLT_CALL krnOpen(const FltChar* fileName, uint32_t flags, uint32_t permission) {
  recordCall(KCTL_OPEN, address(fileName), flags, permission);
  if (faultFires(KCTL_FAULT_OPEN_FAIL) || fileName == nullptr) return KRN_INVALID_STREAM;
  const int32_t stream = platformOpen(fileName, flags, permission);
  if (stream == KRN_INVALID_STREAM) return stream;
  attachBuffer(stream, flags == KRN_OPEN_READWRITE_CREATE);
  adjustCount(CONTROL_OPEN_HANDLES, 1);
  return stream;
}

int32_t FLT_CALL krnClose(int32_t stream) {
  recordCall(KCTL_CLOSE, stream);
  if (stream == KRN_INVALID_STREAM) return 0;
  const bool complete = bufferedClose(stream);
  adjustCount(CONTROL_OPEN_HANDLES, -1);
  return complete ? 1 : 0;
}

// Reads and writes come a row or a byte at a time: one is counted in its
// stream's buffer and, when not watched (the call log full, no fault
// armed), served in line.
int32_t FLT_CALL krnRead(int32_t stream, void* buffer, uint32_t count) {
  StreamBuffer* home = homeBuffer(stream);
  if (countCall(KCTL_READ, home != nullptr ? &home->reads : nullptr)) return watchedRead(stream, buffer, count);
  return readFrom(home, stream, buffer, count);
}

int32_t FLT_CALL krnWrite(int32_t stream, const void* buffer, uint32_t count) {
  StreamBuffer* home = homeBuffer(stream);
  if (countCall(KCTL_WRITE, home != nullptr ? &home->writes : nullptr)) return watchedWrite(stream, buffer, count);
  return writeTo(home, stream, buffer, count);
}

int64_t FLT_CALL krnSeek(int32_t stream, int64_t offset, int32_t origin) {
  recordCall(KCTL_SEEK, stream, offset, origin);
  if (faultFires(KCTL_FAULT_SEEK_FAIL)) return -1;
  if (origin < KRN_SEEK_SET || origin > KRN_SEEK_END) return -1;
  const int64_t position = bufferedSeek(stream, offset, origin);
  // The stream really moves; only the reported position is chosen. Both
  // faults count every seek they apply to, whichever answers.
  const bool endReport = origin == KRN_SEEK_END && faultFires(KCTL_FAULT_SEEK_END_REPORT);
  const bool anyReport = faultFires(KCTL_FAULT_SEEK_REPORT);
  if (endReport) return faultValue(KCTL_FAULT_SEEK_END_REPORT);
  if (anyReport) return faultValue(KCTL_FAULT_SEEK_REPORT);
  return position;
}

void* FLT_CALL krnAlloc(uint32_t countFactor, uint32_t size, int32_t line, const FltChar* source) {
  recordCall(KCTL_ALLOC, countFactor, size, line, 0, source);
  recordAllocation(countFactor, size, line, source);
  if (faultFires(KCTL_FAULT_ALLOC_NULL)) return nullptr;
  return newBlock(static_cast<uint64_t>(countFactor) * size);
}

int32_t FLT_CALL krnFree(void* block, int32_t line, const FltChar* source) {
  KctlCall* entry = recordCall(KCTL_FREE, address(block), line, 0, 0, source);
  if (block == nullptr) return 0;
  freeBlock(block, entry != nullptr ? &entry->blockZeroed : nullptr);
  return 1;
}

void* FLT_CALL krnRealloc(void* block, uint32_t size, int32_t line, const FltChar* source) {
  recordCall(KCTL_REALLOC, address(block), size, line, 0, source);
  recordAllocation(1, size, line, source);
  if (faultFires(KCTL_FAULT_ALLOC_NULL)) return nullptr;
  return resizeBlock(block, size);
}

int32_t FLT_CALL krnSetColors(BitmapRecord* bitmap, const uint32_t* colors, int32_t colorCount) {
  recordCall(KCTL_SET_COLORS, address(bitmap), address(colors), colorCount);
  return setBitmapColors(bitmap, colors, colorCount) ? 1 : 0;
}

int32_t FLT_CALL krnChangeOrientation(int32_t reserved, BitmapRecord* bitmap, uint32_t structSize,
                                      int32_t orientation) {
  recordCall(KCTL_CHANGE_ORIENTATION, reserved, address(bitmap), structSize, orientation);
  return orientBitmap(bitmap, structSize, orientation) ? 1 : 0;
}

int64_t FLT_CALL krnLoadNotify(void* hookAddress) {
  recordCall(KCTL_LOAD_NOTIFY, address(hookAddress));
  return notifyLoad(hookAddress);
}

}  // extern "C"
