// A host that loads and unloads the plugin many times, the kernel held, and
// the kernel itself: neither may leave a handle, a heap block or a page
// behind. This program does not link the kernel, so that it can unload it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fltapi.h"
#include "kctl.h"

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#endif

namespace {

struct Footprint {
  int64_t handles;    // open handles (Windows) or file descriptors
  int64_t heapBytes;  // bytes in use on the C runtime's heap
  int64_t pageBytes;  // committed private pages (Windows) or mapped bytes
};

#if defined(_WIN32)

const char* const kPlugin = "Vfwmpu.dll";
const char* const kKernel = "Vxkrnu.dll";
const char* const kHook = "_VORN_Load@0";

void* openModule(const char* name, bool) { return LoadLibraryA(name); }
void closeModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
void* findEntry(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

Footprint measure() {
  Footprint now = {0, 0, 0};
  // Wine reports no handle count, so the handle table is probed: handles
  // are multiples of 4 and reused lowest first.
  DWORD flags = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++now.handles;
  }
  _HEAPINFO entry = {};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) now.heapBytes += static_cast<int64_t>(entry._size);
  }
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) now.pageBytes += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return now;
}

#else

const char* const kPlugin = "libVfwmpu.so";
const char* const kKernel = "libVxkrnu.so";
const char* const kHook = "VORN_Load";

// The modules beside this program, by full path: a dlopen through the
// sanitizers' interceptor would not search the program's run path. The
// plugin takes the kernel's services from the global scope.
void* openModule(const char* name, bool global) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string program(self, length > 0 ? static_cast<size_t>(length) : 0);
  const std::string path = program.substr(0, program.rfind('/') + 1) + name;
  void* module = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (module == nullptr) ADD_FAILURE() << dlerror();
  return module;
}
void closeModule(void* module) { dlclose(module); }
void* findEntry(void* module, const char* name) { return dlsym(module, name); }

Footprint measure() {
  Footprint now = {0, 0, 0};
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors != nullptr) {
    while (readdir(descriptors) != nullptr) ++now.handles;
    closedir(descriptors);
  }
  now.heapBytes = static_cast<int64_t>(mallinfo2().uordblks);
  FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  now.pageBytes = static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
  return now;
}

#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator holds freed memory back (its quarantine) and
// stands in for the C runtime's heap; its leak check covers the heap at
// exit. Handles are still counted.
const bool kMemoryIsMeasured = false;
#else
const bool kMemoryIsMeasured = true;
#endif

const int kCycles = 1000;
// Far below one lost block or page a cycle; room for a page the system
// commits once.
const int64_t kAllowedBytes = 16 * 1024;

// Loads and unloads module kCycles times, calling entry in each cycle when
// given; the footprint is taken after a few cycles, so that what the
// system keeps after the first load is not counted.
void expectNoGrowth(const char* module, const char* entry) {
  auto cycle = [&] {
    void* loaded = openModule(module, false);
    ASSERT_NE(loaded, nullptr) << module;
    if (entry != nullptr) {
      FltLoadHookEntry hook = reinterpret_cast<FltLoadHookEntry>(findEntry(loaded, entry));
      ASSERT_NE(hook, nullptr) << entry;
      EXPECT_EQ(hook(), 1) << "the kernel's load notify answers 1 unless told otherwise";
    }
    closeModule(loaded);
  };
  for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const Footprint before = measure();
  for (int i = 0; i < kCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const Footprint after = measure();
  EXPECT_EQ(after.handles, before.handles) << kCycles << " loads of " << module;
  if (kMemoryIsMeasured) {
    EXPECT_LE(after.heapBytes - before.heapBytes, kAllowedBytes) << kCycles << " loads of " << module;
    EXPECT_LE(after.pageBytes - before.pageBytes, kAllowedBytes) << kCycles << " loads of " << module;
  }
}

}  // namespace

// A kernel just loaded logs no call and no allocation until a reset starts
// its logs, and its logs read as empty: a host that never resets it (the
// tool) spends nothing on them.
TEST(Unload, AFreshKernelLogsOnlyAfterAReset) {
  void* kernel = openModule(kKernel, false);
  ASSERT_NE(kernel, nullptr);
  auto alloc = reinterpret_cast<decltype(&krnAlloc)>(findEntry(kernel, "krnAlloc"));
  auto release = reinterpret_cast<decltype(&krnFree)>(findEntry(kernel, "krnFree"));
  auto reset = reinterpret_cast<decltype(&kctlReset)>(findEntry(kernel, "kctlReset"));
  auto loggedCall = reinterpret_cast<decltype(&kctlCall)>(findEntry(kernel, "kctlCall"));
  auto loggedAllocation = reinterpret_cast<decltype(&kctlAllocation)>(findEntry(kernel, "kctlAllocation"));
  ASSERT_TRUE(alloc && release && reset && loggedCall && loggedAllocation);
  KctlCall call;
  KctlAllocation allocation;
  EXPECT_EQ(release(alloc(1, 8, __LINE__, u"fresh"), __LINE__, u"fresh"), 1);
  EXPECT_EQ(loggedCall(0, &call), 0);
  EXPECT_EQ(loggedAllocation(0, &allocation), 0);
  reset();
  EXPECT_EQ(release(alloc(1, 8, __LINE__, u"fresh"), __LINE__, u"fresh"), 1);
  ASSERT_EQ(loggedCall(0, &call), 1);
  EXPECT_EQ(call.service, KCTL_ALLOC);
  ASSERT_EQ(loggedCall(1, &call), 1);
  EXPECT_EQ(call.service, KCTL_FREE);
  EXPECT_EQ(loggedCall(2, &call), 0);
  ASSERT_EQ(loggedAllocation(0, &allocation), 1);
  EXPECT_EQ(allocation.size, 8u);
  closeModule(kernel);
}

TEST(Unload, OfThePluginWithTheKernelHeldLeavesNothingBehind) {
  void* kernel = openModule(kKernel, true);
  ASSERT_NE(kernel, nullptr);
  expectNoGrowth(kPlugin, kHook);
  closeModule(kernel);
}

TEST(Unload, OfTheKernelLeavesNothingBehind) { expectNoGrowth(kKernel, nullptr); }
