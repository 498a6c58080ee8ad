// Shared by the fuzz targets and their seed generator: the filter's entries
// (linked in directly), a RAM-backed scratch directory and the per-input
// check that the kernel holds nothing.
#ifndef FUZZ_FUZZ_COMMON_H
#define FUZZ_FUZZ_COMMON_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kctl.h"

extern "C" {
int32_t FLT_CALL fltInfo(InfoRequest* request);
int32_t FLT_CALL fltLoad(LoadRequest* request);
int32_t FLT_CALL fltSave(SaveRequest* request);
}

typedef std::vector<uint8_t> FuzzBytes;

[[noreturn]] inline void fuzzFail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)              \
  do {                                     \
    if (!(condition)) fuzzFail(#condition); \
  } while (0)

// One directory per process, in memory when /dev/shm exists, so that the
// file work of every input costs no disk.
inline const std::string& fuzzScratchDirectory() {
  static const std::string directory = [] {
    const char* base = std::getenv("VFWMPU_FUZZ_SCRATCH");
    if (base == nullptr || base[0] == 0) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/vfwmpu-fuzz-XXXXXX";
    if (mkdtemp(&path[0]) == nullptr) fuzzFail("mkdtemp");
    return path + "/";
  }();
  return directory;
}

// ASCII paths only, so a plain widening is the UTF-16 form.
inline std::u16string fuzzWide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Plain POSIX I/O, so that the kernel's counters see only the filter.
inline void fuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fuzzFail("open scratch file for writing");
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) fuzzFail("write scratch file");
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

inline FuzzBytes fuzzReadFile(const std::string& path) {
  FuzzBytes bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

// After every input: a block or a file left behind is a leak of the filter.
inline void fuzzCheckKernelClean() {
  if (kctlLiveBlocks() != 0) fuzzFail("a kernel block is still live");
  if (kctlOpenHandles() != 0) fuzzFail("a file is still open");
}

// The multi-byte integer as the save writes it: at least two groups.
inline void fuzzAppendInt(FuzzBytes* out, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0 || count < 2);
  while (count > 0) {
    --count;
    out->push_back(static_cast<uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
  }
}

#endif
