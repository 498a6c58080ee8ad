#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text.h"

std::u16string wide(const std::string& utf8) { return imgUtf8ToUtf16(utf8); }

namespace {

std::string gScratchToRemove;

// Sparse multi-gigabyte files and the rest go when the program ends.
void removeScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::u8path(gScratchToRemove), ignored);
}

}  // namespace

const std::string& scratchDirectory() {
  static const std::string directory = [] {
#if defined(_WIN32)
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::string path = imgUtf16ToUtf8(reinterpret_cast<const char16_t*>(base));
    // A directory that did not exist before: process ids repeat across runs.
    for (unsigned attempt = 0;; ++attempt) {
      const std::string candidate = path + "vfwmpu-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(GetTickCount64()) + "-" + std::to_string(attempt) + "\\";
      if (CreateDirectoryW(reinterpret_cast<const wchar_t*>(wide(candidate).c_str()), nullptr)) {
        path = candidate;
        break;
      }
      if (attempt > 1000) std::abort();
    }
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/vfwmpu-test-XXXXXX";
    if (mkdtemp(&path[0]) == nullptr) std::abort();
    path += "/";
#endif
    gScratchToRemove = path;
    std::atexit(removeScratchDirectory);
    return path;
  }();
  return directory;
}

std::string scratchPath(const std::string& name) {
  static int counter = 0;
  return scratchDirectory() + std::to_string(++counter) + "-" + name;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
  ASSERT_NE(stream, KRN_INVALID_STREAM) << path;
  const int32_t written = krnWrite(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
  krnClose(stream);
  ASSERT_EQ(written, static_cast<int32_t>(bytes.size())) << path;
}

Bytes readFile(const std::string& path) {
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) return Bytes();
  Bytes bytes;
  uint8_t chunk[65536];
  for (;;) {
    const int32_t got = krnRead(stream, chunk, sizeof(chunk));
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  krnClose(stream);
  return bytes;
}

bool fileExists(const std::string& path) {
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) return false;
  krnClose(stream);
  return true;
}

const FilterPlugin& plugin() {
  static const FilterPlugin loaded = [] {
    FilterPlugin p;
    std::string error;
    if (!imgLoadPlugin(imgDefaultPluginPath(), &p, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return p;
  }();
  return loaded;
}

Bytes encodeInt(uint32_t value, size_t minBytes) {
  Bytes groups;
  do {
    groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  } while (value != 0);
  while (groups.size() < minBytes) groups.insert(groups.begin(), 0);
  for (size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
  return groups;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

static Bytes wbmpWith(uint32_t width, uint32_t height, size_t minBytes, uint8_t fill) {
  Bytes out = {0, 0};
  out = concat(out, encodeInt(width, minBytes));
  out = concat(out, encodeInt(height, minBytes));
  const size_t rowBytes = (width + 7) / 8;
  out.resize(out.size() + rowBytes * height, fill);
  return out;
}

Bytes minimalWbmp(uint32_t width, uint32_t height, uint8_t fill) { return wbmpWith(width, height, 1, fill); }
Bytes savedWbmp(uint32_t width, uint32_t height, uint8_t fill) { return wbmpWith(width, height, 2, fill); }

::testing::AssertionResult kernelIsClean() {
  const int32_t blocks = kctlLiveBlocks();
  const int32_t handles = kctlOpenHandles();
  if (blocks == 0 && handles == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << blocks << " live block(s), " << handles << " open handle(s)";
}
