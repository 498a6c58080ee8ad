// Shared by the fuzz targets, their replay program and the seed generator:
// the filter's entries (linked in directly), scratch files and the
// per-input check that the kernel holds nothing. The host's side of the
// operations is the test host (testhost/testhost.h). Plain C++ without
// libFuzzer, so that every build (g++, mingw-w64, clang) compiles it.
#ifndef FUZZ_FUZZ_COMMON_H
#define FUZZ_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "kctl.h"
#include "processid.h"
#include "testhost.h"

extern "C" {
int32_t FLT_CALL fltInfo(InfoRequest* request);
int32_t FLT_CALL fltLoad(LoadRequest* request);
int32_t FLT_CALL fltSave(SaveRequest* request);
}

[[noreturn]] inline void fuzzFail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)               \
  do {                                      \
    if (!(condition)) fuzzFail(#condition); \
  } while (0)

inline std::vector<std::string>& fuzzScratchFiles() {
  static std::vector<std::string> files;
  return files;
}

inline void fuzzRemoveScratchFiles() {
  for (const std::string& file : fuzzScratchFiles()) std::remove(file.c_str());
}

// A scratch file of this process, named after stem, removed when the
// process ends normally. It lives in VFWMPU_FUZZ_SCRATCH when set (the fuzz
// script points it at memory), else in the system's directory for
// temporary files.
inline std::string fuzzScratchFile(const char* stem) {
  const char* base = std::getenv("VFWMPU_FUZZ_SCRATCH");
#if defined(_WIN32)
  const char separator = '\\';
  if (base == nullptr || base[0] == 0) base = std::getenv("TEMP");
  if (base == nullptr || base[0] == 0) base = ".";
#else
  const char separator = '/';
  if (base == nullptr || base[0] == 0) base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == 0) base = "/tmp";
#endif
  // Process ids are unique among running processes, so parallel runs never
  // share a file; a file left by a dead process is simply overwritten.
  const std::string path =
      std::string(base) + separator + "vfwmpu-fuzz-" + std::to_string(currentProcessId()) + "-" + stem;
  if (fuzzScratchFiles().empty()) std::atexit(fuzzRemoveScratchFiles);
  fuzzScratchFiles().push_back(path);
  return path;
}

// ASCII paths only, so a plain widening is the UTF-16 form.
inline std::u16string fuzzWide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Plain C files, so that the kernel's counters see only the filter.
inline void fuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fuzzFail("open scratch file for writing");
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) fuzzFail("write scratch file");
}

inline Bytes fuzzReadFile(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// After every input: a block or a file left behind is a leak of the filter.
inline void fuzzCheckKernelClean() {
  if (kctlLiveBlocks() != 0) fuzzFail("a kernel block is still live");
  if (kctlOpenHandles() != 0) fuzzFail("a file is still open");
}

#endif
