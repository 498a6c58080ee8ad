#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "files.h"
#include "text.h"

std::u16string wide(const std::string& utf8) { return imgUtf8ToUtf16(utf8); }

namespace {

std::string gScratchToRemove;

long currentProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// Sparse multi-gigabyte files and the rest go when the program ends.
void removeScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::u8path(gScratchToRemove), ignored);
}

}  // namespace

const std::string& scratchDirectory() {
  static const std::string directory = [] {
    const std::string temp = imgTempDirectory();
    const std::string base = temp + "vfwmpu-test-" + std::to_string(currentProcessId()) + "-";
    // A directory that did not exist before: process ids repeat across runs.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      const std::string candidate = base + std::to_string(attempt);
      std::error_code error;
      if (std::filesystem::create_directory(std::filesystem::u8path(candidate), error)) {
        gScratchToRemove = candidate;
        std::atexit(removeScratchDirectory);
        return candidate + temp.back();
      }
    }
    std::abort();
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
  const int32_t corrupt = kctlCorruptBlocks();
  if (blocks == 0 && handles == 0 && corrupt == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << blocks << " live block(s), " << handles << " open handle(s), " << corrupt
                                       << " block(s) written past their ends";
}

std::vector<KctlCall> kernelCalls(KctlService service, int32_t first) {
  std::vector<KctlCall> calls;
  KctlCall call;
  for (int32_t i = first; kctlCall(i, &call); ++i) {
    if (call.service == service) calls.push_back(call);
  }
  return calls;
}

Seeks kernelSeeks(int32_t first) {
  Seeks seeks;
  for (const KctlCall& call : kernelCalls(KCTL_SEEK, first)) seeks.push_back({call.arguments[1], call.arguments[2]});
  return seeks;
}

const uint8_t kHostGuardByte = 0x6B;

Bytes guardedBuffer(size_t bytes, uint8_t fill) {
  Bytes buffer(bytes, fill);
  buffer.resize(bytes + kHostGuardBytes, kHostGuardByte);
  return buffer;
}

::testing::AssertionResult guardIntact(const Bytes& buffer) {
  for (size_t i = buffer.size() - kHostGuardBytes; i < buffer.size(); ++i) {
    if (buffer[i] != kHostGuardByte) return ::testing::AssertionFailure() << "guard byte " << i + kHostGuardBytes - buffer.size() << " was written";
  }
  return ::testing::AssertionSuccess();
}
