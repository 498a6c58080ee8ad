/*
 * Drives the plugin's info, load and save entries for one file at a time and returns what came
 * back, together with what the callbacks saw. The load and save runners build a host record on
 * their own stack, pass its address through the request as an integer, and the callbacks turn it
 * back into a pointer to fill the run record. Those addresses hold only until the runner returns,
 * so the plugin call must finish with them by then. The last functions compute row sizes and build
 * the pixel rows and files that tests compare against.
 */
#include "hardening_host.h"

#include <cstring>

namespace {

HostValue asHostValue(void* pointer) { return static_cast<HostValue>(reinterpret_cast<uintptr_t>(pointer)); }

template <typename T>
T* fromHostValue(HostValue value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

struct LoadHost {
  uint32_t copyBytes;
  LoadRun* run;
};

// Appends copyBytes from each row to one flat vector, in delivery order, so row must point to at
// least that many readable bytes.
int32_t FLT_CALL copyRow(HostValue context, BitmapRecord*, uint8_t* row, uint32_t flags, int32_t, int32_t,
                         HostValue) {
  LoadHost* host = fromHostValue<LoadHost>(context);
  host->run->flags.push_back(flags);
  host->run->rows.insert(host->run->rows.end(), row, row + host->copyBytes);
  return 1;
}

struct SaveHost {
  BitmapRecord bitmap;
  BitmapRecord work;
  ColorRecord color;
  Bytes rowBuffer;
  const Bytes* pixels;
  uint32_t rowBytes;
  HostValue* prepareCell;
  SaveRun* run;
};

// The first host value is the host record's address; every service can
// reach it, cleanup through the cell it is given.
int32_t FLT_CALL hostPrepare(BitmapRecord*, BitmapRecord** workCell, int32_t, HostValue* hostValueCell,
                             uint8_t** rowBufferCell, int32_t, HostValue, HostValue, ColorRecord** colorCell) {
  SaveHost* host = fromHostValue<SaveHost>(*hostValueCell);
  host->run->prepareCalls += 1;
  // Kept so that cleanup can compare the address of its cell with this one; equal contents in
  // another cell would not count.
  host->prepareCell = hostValueCell;
  *workCell = &host->work;
  *rowBufferCell = host->rowBuffer.data();
  *colorCell = &host->color;
  return 1;
}

int32_t FLT_CALL hostGetRow(BitmapRecord*, BitmapRecord*, uint8_t* rowBuffer, int32_t rowIndex, int32_t,
                            HostValue hostValue1, HostValue, HostValue, ColorRecord*) {
  SaveHost* host = fromHostValue<SaveHost>(hostValue1);
  host->run->getRowCalls += 1;
  if (host->rowBytes == 0) return 1;  // no buffer for rows of no bytes
  // Widening rowIndex first keeps the offset from being computed in 32 bits. With 2-byte rows, row
  // 3 starts at byte 6 of the packed pixels.
  std::memcpy(rowBuffer, host->pixels->data() + static_cast<size_t>(rowIndex) * host->rowBytes, host->rowBytes);
  return 1;
}

int32_t FLT_CALL hostCleanup(BitmapRecord*, BitmapRecord**, HostValue* hostValueCell, uint8_t**, ColorRecord**) {
  SaveHost* host = fromHostValue<SaveHost>(*hostValueCell);
  host->run->cleanupCalls += 1;
  host->run->cleanupGotPrepareCell = hostValueCell == host->prepareCell;
  host->run->cleanupSequence = kctlSequence();
  return 1;
}

}  // namespace

// Rounds up to whole bytes: width 10 gives 17 / 8 = 2, width 8 gives 1, and width 0 gives 0.
uint32_t rowBytesOf(int32_t width) { return (static_cast<uint32_t>(width) + 7) / 8; }

ProbeRun probeFile(const std::string& path) {
  ProbeRun run;
  std::memset(&run.record, kRecordPattern, sizeof(run.record));
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) {
    run.result = FLT_ERR_OPEN;
    // The record still holds the pattern throughout, since info was not called.
    return run;
  }
  InfoRequest request;
  std::memset(&request, 0, sizeof(request));
  request.stream = stream;
  request.fileInfo = &run.record;
  run.result = plugin().info(&request);
  krnClose(stream);
  return run;
}

LoadRun loadFile(const std::string& path, int32_t bitmapHeight, uint32_t copyBytes) {
  LoadRun run;
  LoadHost host = {copyBytes, &run};
  BitmapRecord bitmap;
  std::memset(&bitmap, 0, sizeof(bitmap));
  bitmap.height = bitmapHeight;
  // Must outlive the load, because the request holds only a pointer into it.
  const std::u16string name = wide(path);
  LoadRequest request;
  std::memset(&request, 0, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = &bitmap;
  request.rowCallback = copyRow;
  request.callbackContext = asHostValue(&host);
  run.result = plugin().load(&request);
  return run;
}

SaveRun saveFile(const std::string& path, int32_t width, int32_t height, const Bytes& pixels) {
  SaveRun run = {0, 0, 0, 0, false, 0, false};
  SaveHost host;
  std::memset(&host.bitmap, 0, sizeof(host.bitmap));
  host.bitmap.width = width;
  host.bitmap.height = height;
  host.bitmap.orientation = 1;
  // Copied after the dimensions are set, so the work bitmap handed out by prepare starts out the
  // same as the source.
  host.work = host.bitmap;
  std::memset(&host.color, 0, sizeof(host.color));
  host.rowBytes = rowBytesOf(width);
  host.rowBuffer = guardedBuffer(host.rowBytes, 0);
  host.pixels = &pixels;
  host.prepareCell = nullptr;
  host.run = &run;

  const std::u16string name = wide(path);
  SaveRequest request;
  std::memset(&request, 0, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = &host.bitmap;
  request.bitsPerPixel = 1;
  request.hostValue1 = asHostValue(&host);
  request.prepare = hostPrepare;
  request.cleanup = hostCleanup;
  request.getRow = hostGetRow;
  run.result = plugin().save(&request);
  run.rowBufferIntact = guardIntact(host.rowBuffer);
  return run;
}

// For 10 x 5 that is 2 zero bytes, 2 for each dimension and 10 of rows, 16 in all.
Bytes wbmpWithRows(int32_t width, int32_t height, const Bytes& pixels) {
  Bytes file = {0, 0};
  file = concat(file, encodeInt(static_cast<uint32_t>(width), 2));
  file = concat(file, encodeInt(static_cast<uint32_t>(height), 2));
  return concat(file, pixels);
}

Bytes patternRows(int32_t width, int32_t height, uint32_t seed) {
  Bytes rows(static_cast<size_t>(rowBytesOf(width)) * static_cast<uint32_t>(height));
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : rows) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the lowest bits of such a generator repeat after very few steps.
    byte = static_cast<uint8_t>(state >> 16);
  }
  return rows;
}
