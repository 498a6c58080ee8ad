// The test host: the host's side of the probe, the load and the save, for
// the test programs and the fuzz targets alike, so without GoogleTest. Each
// operation carries its host in the request: the load's callback context,
// the save's second host value, which prepare and getRow receive, and the
// save's bitmap, through which cleanup finds it (its host-value cell holds
// the first host value, or what prepare left there). So any number of
// operations can run at once. Every call the filter makes to the
// host is recorded with its arguments, for the caller to check afterwards.
//
// An operation resets the kernel's counters and logs first, then arms the
// host's fault, and disarms it when the filter returns, so that nothing is
// left armed for whatever comes next. Hosts on threads that share the
// kernel leave the kernel alone (resetKernel false).
#ifndef TESTHOST_TESTHOST_H
#define TESTHOST_TESTHOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kctl.h"

typedef std::vector<uint8_t> Bytes;

// What the host fills its records and requests with before a call, so that
// any byte the filter writes, or reads as if it were set, shows.
const uint8_t kUntouched = 0xA5;

bool isPrefix(const Bytes& prefix, const Bytes& whole);
Bytes concat(const Bytes& a, const Bytes& b);

// The multi-byte encoding of value, in at least minBytes bytes.
Bytes encodeInt(uint32_t value, size_t minBytes);

// Bytes of a packed row of width pixels.
uint32_t rowBytesOf(int32_t width);

// A file laid out as the save writes it, with these rows.
Bytes wbmpWithRows(int32_t width, int32_t height, const Bytes& pixels);

// True when every byte of the record still holds kUntouched.
bool recordUntouched(const FileInfoRecord& record);

// A buffer that the host hands to the filter: bytes of fill, then guard
// bytes, so that a write past the end is seen on every build.
const size_t kHostGuardBytes = 16;
Bytes guardedBuffer(size_t bytes, uint8_t fill);
// The first guard byte found written, counting from 0; -1 when none was.
int32_t overwrittenGuard(const Bytes& buffer);

// The result a save gives when a fault of this kind fires in it; 0 for a
// fault that no call of a save meets.
int32_t saveResultForFault(int32_t fault);

// A kernel fault armed after the host's reset of the kernel.
struct KernelFault {
  int32_t fault = KCTL_FAULT_COUNT;  // none
  int32_t nth = 0;
  int64_t value = 0;
};

// How an operation treats the kernel, and whether its fault fired.
struct HostKernel {
  bool resetKernel = true;
  KernelFault fault;
  bool faultFired = false;
  void begin();
  void end();
};

// Probes an open stream; the record and the request hold kUntouched in
// every byte that the probe has no business with.
int32_t probeStream(FltInfoEntry info, int32_t stream, FileInfoRecord* record);

struct RowCall {
  uint32_t sequence;  // kctlSequence() when the callback ran
  HostValue context;
  BitmapRecord* bitmap;
  uint32_t flags;
  int32_t rowIndex;
  int32_t rowCount;
  HostValue data;
  Bytes row;  // the first copyBytes bytes of the buffer
};

const HostValue kLoadCallbackData = 0xDA7A;

struct LoadHost {
  // A kernel bitmap of width 8 whose height is bitmapHeight (the load reads
  // only the height), palette unset, and a callback that copies the first
  // copyBytes bytes of every row.
  LoadHost(int32_t bitmapHeight, size_t copyBytes);
  ~LoadHost();
  LoadHost(const LoadHost&) = delete;
  LoadHost& operator=(const LoadHost&) = delete;

  // Loads fileName (null is passed on as it is) and records every row.
  int32_t load(FltLoadEntry entry, const FltChar* fileName);
  // The callback context that finds this host.
  HostValue context() const;
  std::vector<uint32_t> flags() const;
  Bytes rows() const;  // the copied bytes of every row, in order

  KrnBitmap* bitmap;
  size_t copyBytes;
  // The answer for a row index; 1 when not set.
  std::function<int32_t(int32_t)> answer;
  HostKernel kernel;
  LoadRequest request;  // as the last load got it
  std::vector<RowCall> calls;
};

const HostValue kSaveHostValue1 = 0x11111111;
const HostValue kSaveHostValue3 = 0x33333333;

struct PrepareCall {
  uint32_t sequence;
  BitmapRecord* bitmap;
  BitmapRecord** workCell;
  BitmapRecord* workValue;  // what the cell held on entry
  int32_t bitsPerPixel;
  HostValue* hostCell;
  HostValue hostCellValue;
  uint8_t** rowCell;
  uint8_t* rowValue;
  int32_t one;
  HostValue value2;
  HostValue value3;
  ColorRecord** colorCell;
  ColorRecord* colorValue;
};

struct GetRowCall {
  uint32_t sequence;
  size_t cleanupsBefore;
  BitmapRecord* bitmap;
  BitmapRecord* work;
  uint8_t* rowBuffer;
  int32_t rowIndex;
  int32_t rowCount;
  HostValue value1;
  HostValue requestValue1;  // what the request held when getRow ran
  HostValue value2;
  HostValue value3;
  ColorRecord* color;
};

struct CleanupCall {
  uint32_t sequence;
  BitmapRecord* bitmap;
  BitmapRecord** workCell;
  BitmapRecord* workValue;
  HostValue* hostCell;
  HostValue hostCellValue;
  uint8_t** rowCell;
  uint8_t* rowValue;
  ColorRecord** colorCell;
  ColorRecord* colorValue;
};

struct SaveHost;

// The request's bitmap, through which cleanup finds its host.
struct SaveBitmap {
  KrnBitmap bitmap;
  SaveHost* host;
};

struct SaveHost {
  // A width x height kernel bitmap with rows of its own, top-down; a working
  // bitmap of the same size; a row buffer of one row followed by guard
  // bytes; a request for fileName with the host values 0x11111111, this
  // host and 0x33333333.
  SaveHost(int32_t width, int32_t height, const std::u16string& fileName);
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;

  int32_t save(FltSaveEntry entry);
  // getRow copies row index from pixels (rows of rowBytesOf(width) bytes,
  // top-down, which must outlive the save) and answers 1.
  void takeRowsFrom(const Bytes& pixels);
  // The byte the default getRow puts in row index's byte i.
  static uint8_t patternByte(int32_t index, size_t i);
  std::vector<int32_t> rowIndexes() const;
  // Every getRow got the request's bitmap, the working bitmap, the row
  // buffer, one row, the request's host values as they were at the call,
  // and the colour record.
  bool getRowArgumentsRight() const;

  SaveBitmap source;
  KrnBitmap* bitmap;  // &source.bitmap, the request's
  Bytes bitmapRows;
  BitmapRecord workBitmap;
  ColorRecord color;
  Bytes rowBuffer;
  std::u16string fileName;
  SaveRequest request;

  int32_t prepareResult = 1;
  bool prepareStores = true;  // the working bitmap, the row buffer and the colour record
  HostValue prepareLeavesInHostCell = 0x77777777;
  // Fills a row and answers for it; the default fills patternByte and
  // answers 1.
  std::function<int32_t(int32_t, uint8_t*)> getRow;
  HostKernel kernel;

  std::vector<PrepareCall> prepares;
  std::vector<GetRowCall> getRows;
  std::vector<CleanupCall> cleanups;
};

#endif
