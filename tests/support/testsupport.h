// Shared helpers of the test programs: scratch files, byte buffers, the
// plugin loaded once per program, and kernel counters.
#ifndef TESTS_TESTSUPPORT_H
#define TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kctl.h"
#include "plugin.h"

typedef std::vector<uint8_t> Bytes;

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

// The real plugin, loaded once for the whole program.
const FilterPlugin& plugin();

// A WBMP stream with the shortest integers (one byte below 128).
Bytes minimalWbmp(uint32_t width, uint32_t height, uint8_t fill = 0x55);

// A WBMP stream as the save writes it (two-byte integers at least).
Bytes savedWbmp(uint32_t width, uint32_t height, uint8_t fill = 0x55);

// The multi-byte encoding of value, in at least minBytes bytes.
Bytes encodeInt(uint32_t value, size_t minBytes);

Bytes concat(const Bytes& a, const Bytes& b);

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

// A buffer that the test hands to the filter: bytes of fill, then guard
// bytes that guardIntact checks, so that a write past the end is seen on
// every build.
const size_t kHostGuardBytes = 16;
Bytes guardedBuffer(size_t bytes, uint8_t fill);
::testing::AssertionResult guardIntact(const Bytes& buffer);

#endif
