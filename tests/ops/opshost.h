// A scripted host for the three operations: it records every callback with
// its arguments and the kernel's sequence number, and answers as told.
#ifndef TESTS_OPSHOST_H
#define TESTS_OPSHOST_H

#include <functional>

#include "testsupport.h"

const uint8_t kUntouched = 0xA5;

struct ProbeOutcome {
  int32_t result;
  FileInfoRecord record;  // filled with kUntouched before the call
  int64_t positionAfter;
  Seeks seeks;  // the probe's
};

// Probes bytes written to a scratch file, through a stream the test opens.
ProbeOutcome probeBytes(const Bytes& bytes);

// True when every byte of the record outside the probe's seven fields still
// holds kUntouched.
::testing::AssertionResult otherBytesUntouched(const FileInfoRecord& record);
bool recordUntouched(const FileInfoRecord& record);

struct RowCall {
  HostValue context;
  BitmapRecord* bitmap;
  uint32_t flags;
  int32_t rowIndex;
  int32_t rowCount;
  HostValue data;
  Bytes row;  // the first copyBytes bytes of the buffer
};

struct LoadHost {
  KrnBitmap* bitmap = nullptr;
  size_t copyBytes = 0;
  // The answer for a row index; 1 when not set.
  std::function<int32_t(int32_t)> answer;
  // Called after the kernel's reset, right before the load (to arm faults).
  std::function<void()> beforeLoad;
  std::vector<RowCall> calls;
  LoadHost(int32_t bitmapHeight, size_t rowBytesToCopy);
  ~LoadHost();
  LoadHost(const LoadHost&) = delete;
  LoadHost& operator=(const LoadHost&) = delete;
  std::vector<uint32_t> flags() const;
};

struct LoadOutcome {
  int32_t result;
  int32_t opens;
  int32_t closes;
  int32_t paletteCalls;
  uint32_t rowBufferBytes;  // size of the row buffer asked of krnAlloc, 0 if none
  bool rowBufferCleared;    // the row buffer held only zeros when it was freed
};

// Loads the file at path into host; checks no block or file is left behind.
LoadOutcome loadFile(const std::string& path, LoadHost* host);
LoadOutcome loadBytes(const Bytes& bytes, LoadHost* host);

struct SaveEvent {
  std::string what;  // "prepare", "getRow", "cleanup"
  uint32_t sequence;  // kctlSequence() when the host was called
};

struct SaveHost {
  BitmapRecord requestBitmap = {};
  BitmapRecord workBitmap = {};
  ColorRecord color = {};
  Bytes rowBuffer;
  SaveRequest request = {};
  std::u16string fileName;

  int32_t prepareResult = 1;
  bool prepareStores = true;
  HostValue prepareLeavesInHostCell = 0x77777777;
  // Fills a row for an index; the default is a pattern of index and byte.
  std::function<void(int32_t, uint8_t*)> fillRow;
  std::function<int32_t(int32_t)> getRowResult;
  std::function<uint8_t(int32_t)> invertLevelForRow;  // set after each getRow
  std::function<void(int32_t)> afterGetRow;

  std::vector<SaveEvent> events;
  std::vector<int32_t> rowIndexes;
  int32_t cleanups = 0;
  // What prepare and cleanup saw.
  BitmapRecord** prepareWorkCell = nullptr;
  HostValue* prepareHostCell = nullptr;
  HostValue prepareHostCellValue = 0;
  uint8_t** prepareRowCell = nullptr;
  ColorRecord** prepareColorCell = nullptr;
  bool prepareCellsWereNull = false;
  int32_t prepareBitsPerPixel = 0;
  int32_t prepareOne = 0;
  HostValue prepareValue2 = 0, prepareValue3 = 0;
  BitmapRecord** cleanupWorkCell = nullptr;
  HostValue* cleanupHostCell = nullptr;
  HostValue cleanupHostCellValue = 0;
  uint8_t** cleanupRowCell = nullptr;
  uint8_t* cleanupRowCellValue = nullptr;
  ColorRecord** cleanupColorCell = nullptr;
  BitmapRecord* cleanupWorkValue = nullptr;
  ColorRecord* cleanupColorValue = nullptr;
  bool getRowArgumentsRight = true;

  SaveHost(int32_t width, int32_t height, const std::string& path);
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;
  int32_t save();
  // The bytes the default fillRow puts in row index's byte i.
  static uint8_t patternByte(int32_t index, size_t i);
};

#endif
