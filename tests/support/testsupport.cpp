/*
 * Shared helpers for testing the WBMP plugin: scratch files, sample data, and runs of its probe,
 * load and save entry points. Each run helper calls the plugin through a host object, then reads
 * the kernel's call log to check which files were opened, what was allocated and freed, and with
 * which arguments. Log positions matter: a sequence number taken before a run separates its calls
 * from earlier ones. Failed expectations are reported inside the helpers, while the returned
 * outcomes hold what each test checks for itself.
 */
#include "testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "files.h"
#include "packed.h"
#include "processid.h"
#include "text.h"

std::u16string wide(const std::string& utf8) { return fioUtf8ToUtf16(utf8); }

namespace {

// A copy apart from scratchDirectory's own static, which is destroyed before the exit handler
// runs: its construction finishes after the handler is registered, and exit goes in reverse order.
std::string gScratchToRemove;

// Sparse multi-gigabyte files and the rest go when the program ends.
void removeScratchDirectory() {
  // With an error code the removal reports failure instead of throwing, which at exit would end
  // the program abnormally.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::u8path(gScratchToRemove), ignored);
}

}  // namespace

const std::string& scratchDirectory() {
  static const std::string directory = [] {
    const std::string temp = fioTempDirectory();
    const std::string base = temp + "vfwmpu-test-" + std::to_string(currentProcessId()) + "-";
    // A directory that did not exist before: process ids repeat across runs.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      const std::string candidate = base + std::to_string(attempt);
      std::error_code error;
      // Returns false for a directory that already exists, so the loop moves on to the next
      // number; after 1000 failures the program aborts.
      if (std::filesystem::create_directory(std::filesystem::u8path(candidate), error)) {
        gScratchToRemove = candidate;
        std::atexit(removeScratchDirectory);
        // Reuses the last character of temp as the separator, so temp has to end in one: "/tmp/"
        // gives a path ending in "-0/".
        return candidate + temp.back();
      }
    }
    std::abort();
  }();
  return directory;
}

std::string scratchPath(const std::string& name) {
  // The counter keeps names apart when tests ask for the same one: "1-probe.wbmp", then
  // "2-probe.wbmp".
  static int counter = 0;
  return scratchDirectory() + std::to_string(++counter) + "-" + name;
}

// A failed ASSERT returns from this function only; the caller carries on with the failure
// recorded. The stream is closed before the length is checked, so a short write does not leak the
// handle.
void writeFile(const std::string& path, const Bytes& bytes) {
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
  ASSERT_NE(stream, KRN_INVALID_STREAM) << path;
  const int32_t written = krnWrite(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
  krnClose(stream);
  ASSERT_EQ(written, static_cast<int32_t>(bytes.size())) << path;
}

// A file that cannot be opened gives the same empty result as an empty file, and a read error ends
// the loop with the bytes gathered so far.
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

// Existing here means that it can be opened for reading.
bool fileExists(const std::string& path) {
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) return false;
  krnClose(stream);
  return true;
}

// Loaded on first use and shared by later calls. Without the plugin no test can run, so a failed
// load prints the reason and aborts.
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

// Two zero bytes, width and height of at least minBytes each, then rows of packedRowBytes with
// every byte set to fill. The two callers below differ only in minBytes.
static Bytes wbmpWith(uint32_t width, uint32_t height, size_t minBytes, uint8_t fill) {
  Bytes out = {0, 0};
  out = concat(out, encodeInt(width, minBytes));
  out = concat(out, encodeInt(height, minBytes));
  const size_t rowBytes = packedRowBytes(width);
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

// Walks the log from sequence number first until kctlCall finds no further entry, keeping the
// order of the calls.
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

::testing::AssertionResult guardIntact(const Bytes& buffer) {
  const int32_t written = overwrittenGuard(buffer);
  if (written < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "guard byte " << written << " was written";
}

Bytes patternRows(int32_t width, int32_t height, uint32_t seed) {
  Bytes rows(static_cast<size_t>(rowBytesOf(width)) * static_cast<uint32_t>(height));
  // The same seed gives the same rows. Unsigned arithmetic wraps by definition, and bits 16 to 23
  // are used because the low bits of such a generator repeat after short cycles.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : rows) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return rows;
}

ProbeOutcome probeBytes(const Bytes& bytes, const KernelFault& fault) {
  const std::string path = scratchPath("probe.wbmp");
  writeFile(path, bytes);
  ProbeOutcome outcome;
  kctlReset();  // the call log starts here
  const int32_t stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  EXPECT_NE(stream, KRN_INVALID_STREAM);
  // Both baselines are taken after the open, so the test's own open counts neither as a block nor
  // as a call of the probe.
  const int32_t blocks = kctlLiveBlocks();
  const int32_t first = kctlSequence();
  HostKernel kernel;
  kernel.resetKernel = false;
  kernel.fault = fault;
  kernel.begin();
  outcome.result = probeStream(plugin().info, stream, &outcome.record);
  kernel.end();
  outcome.faultFired = kernel.faultFired;
  // Collected before the position query below, which is itself a seek and must not appear among
  // the probe's.
  outcome.seeks = kernelSeeks(first);
  EXPECT_EQ(kctlLiveBlocks(), blocks) << "the probe allocates nothing";
  // Seeking by 0 from the current position reports where the probe left the stream without moving
  // it.
  outcome.positionAfter = krnSeek(stream, 0, KRN_SEEK_CUR);
  krnClose(stream);
  return outcome;
}

namespace {

struct Span {
  size_t offset, size;
};
// The parts of the record a probe may write. Any other byte, padding included, must keep the
// kUntouched value it was filled with before the call.
const Span kProbeFields[] = {{offsetof(FileInfoRecord, format), 4},       {offsetof(FileInfoRecord, width), 4},
                             {offsetof(FileInfoRecord, height), 4},       {offsetof(FileInfoRecord, bitsPerPixel), 4},
                             {offsetof(FileInfoRecord, imageSizeLow), 8}, {offsetof(FileInfoRecord, hostFieldA), 4},
                             {offsetof(FileInfoRecord, hostFieldB), 4}};

bool isProbeField(size_t offset) {
  for (const Span& span : kProbeFields) {
    if (offset >= span.offset && offset < span.offset + span.size) return true;
  }
  return false;
}

// Brings a pointer to the 64-bit form of the logged arguments, so that the two can be compared.
int64_t address(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

::testing::AssertionResult otherBytesUntouched(const FileInfoRecord& record) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i) {
    if (!isProbeField(i) && bytes[i] != kUntouched) {
      return ::testing::AssertionFailure() << "byte " << i << " of the record was written";
    }
  }
  return ::testing::AssertionSuccess();
}

LoadOutcome loadFile(const std::string& path, LoadHost* host) {
  // Kept for the whole function because the logged open is compared by address, not by text; a
  // second conversion would have another address.
  const std::u16string name = wide(path);
  LoadOutcome outcome;
  outcome.result = host->load(plugin().load, name.c_str());
  const LoadRequest& request = host->request;
  outcome.opens = kctlCallCount(KCTL_OPEN);
  outcome.closes = kctlCallCount(KCTL_CLOSE);
  outcome.paletteCalls = kctlCallCount(KCTL_SET_COLORS);
  outcome.rowBufferBytes = 0;
  KctlAllocation allocation;
  // Looks at the first allocation only, which is enough as at most one is allowed below. Its
  // element size is 1, so the count is the size in bytes.
  if (kctlAllocation(0, &allocation)) {
    EXPECT_EQ(std::u16string(allocation.source), u"wbmp");
    EXPECT_EQ(allocation.size, 1u);
    outcome.rowBufferBytes = allocation.count;
  }
  EXPECT_LE(kctlCallCount(KCTL_ALLOC), 1);
  // Stays false when nothing is freed.
  outcome.rowBufferCleared = false;
  for (const KctlCall& free : kernelCalls(KCTL_FREE)) {
    EXPECT_EQ(std::u16string(free.source), u"wbmp");
    outcome.rowBufferCleared = free.blockZeroed != 0;
  }
  // A refused allocation is still counted as a call but leaves nothing to free: one refused call
  // means 1 allocation and 0 frees.
  const bool refused = host->kernel.fault.fault == KCTL_FAULT_ALLOC_NULL && host->kernel.faultFired;
  EXPECT_EQ(kctlCallCount(KCTL_FREE), kctlCallCount(KCTL_ALLOC) - (refused ? 1 : 0)) << "every block had is freed";
  for (const KctlCall& open : kernelCalls(KCTL_OPEN)) {
    EXPECT_EQ(open.arguments[0], address(name.c_str()));
    EXPECT_EQ(open.arguments[1], int64_t(KRN_OPEN_READ));
    EXPECT_EQ(open.arguments[2], int64_t(KRN_PERM_READ));
  }
  for (const KctlCall& colors : kernelCalls(KCTL_SET_COLORS)) {
    EXPECT_EQ(colors.arguments[0], address(request.bitmap));
    EXPECT_EQ(colors.arguments[2], 2) << "the palette's count";
  }
  // Checks the totals, not just this load's share, so the caller must not hold a stream or block
  // open across the call.
  EXPECT_TRUE(kernelIsClean());
  for (const RowCall& call : host->calls) {
    EXPECT_EQ(call.context, host->context());
    EXPECT_EQ(call.data, kLoadCallbackData);
    EXPECT_EQ(call.rowCount, 1);
    EXPECT_EQ(call.bitmap, request.bitmap);
  }
  return outcome;
}

LoadOutcome loadBytes(const Bytes& bytes, LoadHost* host) {
  const std::string path = scratchPath("load.wbmp");
  writeFile(path, bytes);
  return loadFile(path, host);
}

int32_t save(SaveHost* host) {
  // With a kernel reset the log is read from 0; otherwise only from the current number, which
  // leaves out calls made before this save.
  const int32_t first = host->kernel.resetKernel ? 0 : kctlSequence();
  const int32_t result = host->save(plugin().save);
  const SaveRequest& request = host->request;
  for (const PrepareCall& prepare : host->prepares) EXPECT_EQ(prepare.bitmap, request.bitmap);
  for (const CleanupCall& cleanup : host->cleanups) EXPECT_EQ(cleanup.bitmap, request.bitmap);
  for (const KctlCall& open : kernelCalls(KCTL_OPEN, first)) {
    EXPECT_EQ(open.arguments[0], address(request.fileName));
    EXPECT_EQ(open.arguments[1], int64_t(KRN_OPEN_READWRITE_CREATE));
    EXPECT_EQ(open.arguments[2], int64_t(KRN_PERM_WRITE));
  }
  // The count cell first, then two 14-byte buffers for each integer.
  const std::vector<KctlCall> allocations = kernelCalls(KCTL_ALLOC, first);
  // Checks the shape of each allocation but not how many there are, so a save that stops early
  // passes with a shorter list.
  for (size_t i = 0; i < allocations.size(); ++i) {
    EXPECT_EQ(allocations[i].arguments[0], i == 0 ? 1 : 14) << "allocation " << i;
    EXPECT_EQ(allocations[i].arguments[1], i == 0 ? 4 : 1) << "allocation " << i;
    EXPECT_EQ(std::u16string(allocations[i].source), u"wbmptools") << "allocation " << i;
  }
  for (const KctlCall& free : kernelCalls(KCTL_FREE, first)) EXPECT_EQ(std::u16string(free.source), u"wbmptools");
  for (const KctlCall& change : kernelCalls(KCTL_CHANGE_ORIENTATION, first)) {
    EXPECT_EQ(change.arguments[0], 0);
    EXPECT_EQ(change.arguments[1], address(request.bitmap));
    EXPECT_EQ(change.arguments[2], int64_t(request.bitmap->structSize));
    EXPECT_EQ(change.arguments[3], 1) << "to top-down";
  }
  // Runs after the save, when any write beyond the rows has already changed a guard byte.
  EXPECT_TRUE(guardIntact(host->rowBuffer)) << "the save wrote past the host's row buffer";
  return result;
}

Bytes pattern(size_t count) {
  Bytes bytes(count);
  // Since 131 is odd, 256 consecutive bytes are all different, and i / 256 shifts the next block
  // so that it does not repeat the last: bytes 0, 1 and 2 are 0, 131 and 6, while byte 256 is 1.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 256);
  return bytes;
}
