// Hosts for the hardening tests. Each request carries its own host record
// (through the load's callback context and the save's first host value), so
// that any number of operations can run at once on different threads.
#ifndef TESTS_HARDENING_HOST_H
#define TESTS_HARDENING_HOST_H

#include "testsupport.h"

const uint8_t kRecordPattern = 0xA5;

struct ProbeRun {
  int32_t result;
  FileInfoRecord record;  // filled with kRecordPattern before the probe
};

// Probes the file through a stream opened for it, as the kernel does.
ProbeRun probeFile(const std::string& path);

struct LoadRun {
  int32_t result;
  std::vector<uint32_t> flags;  // of every row delivered
  Bytes rows;                   // copyBytes bytes of every row delivered
};

// Loads the file into a bitmap of bitmapHeight rows with a callback that
// answers 1 and copies copyBytes of every row.
LoadRun loadFile(const std::string& path, int32_t bitmapHeight, uint32_t copyBytes);

struct SaveRun {
  int32_t result;
  int32_t prepareCalls;
  int32_t getRowCalls;
  int32_t cleanupCalls;
  // Whether cleanup got the very host-value cell that prepare got.
  bool cleanupGotPrepareCell;
  uint32_t cleanupSequence;  // kctlSequence() while cleanup ran
  bool rowBufferIntact;      // nothing written past the row buffer
};

// Saves a width x height bitmap whose packed rows are pixels; the row buffer
// that prepare hands out is exactly one row long, followed by guard bytes.
SaveRun saveFile(const std::string& path, int32_t width, int32_t height, const Bytes& pixels);

uint32_t rowBytesOf(int32_t width);

// A file laid out as the save writes it, with these rows.
Bytes wbmpWithRows(int32_t width, int32_t height, const Bytes& pixels);

// Rows of a recognisable pattern, different for every seed.
Bytes patternRows(int32_t width, int32_t height, uint32_t seed);

#endif
