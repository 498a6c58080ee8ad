// Shared helpers of the test programs: scratch files, byte buffers, the
// plugin loaded once per program, kernel counters, and the test host's
// operations with the checks that every one of them must pass.
#ifndef TESTS_TESTSUPPORT_H
#define TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kctl.h"
#include "plugin.h"
#include "testhost.h"

// A fresh directory for this test program's scratch files (UTF-8 path with
// a trailing separator).
const std::string& scratchDirectory();

// A scratch path for name, unique within this program.
std::string scratchPath(const std::string& name);

std::u16string wide(const std::string& utf8);

// File contents through the kernel's services, so non-ASCII names work on
// both builds. writeFile fails the test on error.
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);

// count bytes of a pattern that repeats neither at 256 nor at any buffer
// size.
Bytes pattern(size_t count);

// The real plugin, loaded once for the whole program.
const FilterPlugin& plugin();

// A WBMP stream with the shortest integers (one byte below 128).
Bytes minimalWbmp(uint32_t width, uint32_t height, uint8_t fill = 0x55);

// A WBMP stream as the save writes it (two-byte integers at least).
Bytes savedWbmp(uint32_t width, uint32_t height, uint8_t fill = 0x55);

// Rows of a recognisable pattern, different for every seed.
Bytes patternRows(int32_t width, int32_t height, uint32_t seed);

// Checks, after an operation, that the kernel holds no block and no file
// and has found no block written past its ends.
::testing::AssertionResult kernelIsClean();

// The calls of one service since the last reset, in order, from the call
// whose sequence number is above first on.
std::vector<KctlCall> kernelCalls(KctlService service, int32_t first = 0);

// The offset and origin of every seek since the last reset, from the call
// whose sequence number is above first on.
typedef std::vector<std::pair<int64_t, int64_t>> Seeks;
Seeks kernelSeeks(int32_t first = 0);

// The guard bytes of a guardedBuffer are as they were made.
::testing::AssertionResult guardIntact(const Bytes& buffer);

struct ProbeOutcome {
  int32_t result;
  FileInfoRecord record;  // filled with kUntouched before the call
  int64_t positionAfter;
  Seeks seeks;  // the probe's
  bool faultFired;
};

// Probes bytes written to a scratch file, through a stream the test opens,
// with fault armed for the probe alone.
ProbeOutcome probeBytes(const Bytes& bytes, const KernelFault& fault = KernelFault());

// True when every byte of the record outside the probe's seven fields still
// holds kUntouched.
::testing::AssertionResult otherBytesUntouched(const FileInfoRecord& record);

struct LoadOutcome {
  int32_t result;
  int32_t opens;
  int32_t closes;
  int32_t paletteCalls;
  uint32_t rowBufferBytes;  // size of the row buffer asked of krnAlloc, 0 if none
  bool rowBufferCleared;    // the row buffer held only zeros when it was freed
};

// Loads the file at path through the plugin into host, and checks the
// kernel calls' fixed arguments, the callback's, and that no block or file
// is left behind.
LoadOutcome loadFile(const std::string& path, LoadHost* host);
LoadOutcome loadBytes(const Bytes& bytes, LoadHost* host);

// Saves through the plugin with host, and checks the kernel calls' fixed
// arguments and the host's row buffer.
int32_t save(SaveHost* host);

#endif
