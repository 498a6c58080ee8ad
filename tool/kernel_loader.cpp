#include "kernel_loader.h"

#if defined(_WIN32)

bool toolLoadKernel(std::string*) { return true; }

#else

#include <dlfcn.h>
#include <unistd.h>

#include "../api/filters/wmp/hostapi/krnapi.h"
#include "plugin.h"
#include "syscalls.h"

namespace {

// The services the tool calls itself, from the kernel it loaded.
struct KernelServices {
  decltype(&krnOpen) open = nullptr;
  decltype(&krnClose) close = nullptr;
  decltype(&krnSeek) seek = nullptr;
  decltype(&krnAlloc) alloc = nullptr;
  decltype(&krnFree) free = nullptr;
};

KernelServices gKernel;

template <typename Service>
bool resolve(void* kernel, const char* name, Service* service, std::string* error) {
  *service = reinterpret_cast<Service>(fioSys.dlsym(kernel, name));
  if (*service != nullptr) return true;
  *error = std::string("the kernel ") + imgKernelFileName() + " has no service " + name;
  return false;
}

void* openKernel(std::string* error) {
  const std::string beside = imgProgramDirectory() + "../" VFWMPU_LIBDIR "/" + imgKernelFileName();
  // Global: the plugin's undefined services resolve against it.
  void* kernel = fioSys.dlopen(beside.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (kernel != nullptr) return kernel;
  const char* why = fioSys.dlerror();
  // A kernel that is there but does not load is an error, not a reason to
  // take another one.
  if (fioSys.access(beside.c_str(), F_OK) == 0) {
    *error = std::string("cannot load the kernel: ") + (why != nullptr ? why : beside.c_str());
    return nullptr;
  }
  kernel = fioSys.dlopen(imgKernelFileName(), RTLD_LAZY | RTLD_GLOBAL);
  if (kernel != nullptr) return kernel;
  why = fioSys.dlerror();
  *error = std::string("cannot load the kernel: ") + (why != nullptr ? why : imgKernelFileName());
  return nullptr;
}

}  // namespace

bool toolLoadKernel(std::string* error) {
  if (gKernel.open != nullptr) return true;
  void* kernel = openKernel(error);
  if (kernel == nullptr) return false;
  KernelServices found;
  const bool complete =
      resolve(kernel, "krnOpen", &found.open, error) && resolve(kernel, "krnClose", &found.close, error) &&
      resolve(kernel, "krnSeek", &found.seek, error) && resolve(kernel, "krnAlloc", &found.alloc, error) &&
      resolve(kernel, "krnFree", &found.free, error);
  if (!complete) {
    fioSys.dlclose(kernel);
    return false;
  }
  gKernel = found;
  return true;
}

// The tool's calls land here (the program exports none of these, so the
// plugin binds to the kernel itself), and are called only after
// toolLoadKernel succeeded.
extern "C" {
int32_t FLT_CALL krnOpen(const FltChar* fileName, uint32_t flags, uint32_t permission) {
  return gKernel.open(fileName, flags, permission);
}
int32_t FLT_CALL krnClose(int32_t stream) { return gKernel.close(stream); }
int64_t FLT_CALL krnSeek(int32_t stream, int64_t offset, int32_t origin) {
  return gKernel.seek(stream, offset, origin);
}
void* FLT_CALL krnAlloc(uint32_t count, uint32_t size, int32_t line, const FltChar* source) {
  return gKernel.alloc(count, size, line, source);
}
int32_t FLT_CALL krnFree(void* block, int32_t line, const FltChar* source) { return gKernel.free(block, line, source); }
}

#endif
