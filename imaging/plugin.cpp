/*
 * Finds the filter plugin on disk, loads it as a shared library and binds its four entry points,
 * with a Windows and a POSIX branch for each system call. The default path is built from the
 * environment, then the folder of the already loaded kernel, then the program's own folder.
 * Loading is all or nothing, and it only looks the load hook up: imgStartPlugin calls the hook
 * afterwards and unloads the plugin when the hook refuses.
 */
#include "plugin.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"
#include "syscalls.h"
#include "text.h"

const char* imgPluginFileName() {
#if defined(_WIN32)
  return "Vfwmpu.dll";
#else
  return "libVfwmpu.so";
#endif
}

const char* imgKernelFileName() {
#if defined(_WIN32)
  return "Vxkrnu.dll";
#else
  return "libVxkrnu.so";
#endif
}

std::string imgProgramDirectory() {
#if defined(_WIN32)
  wchar_t buffer[4096];
  const DWORD length = fioSys.GetModuleFileNameW(nullptr, buffer, 4096);
  return fioDirectoryOf(fioFromSystemName(buffer, length));
#else
  // The name the program was started by, unless it is a symbolic link: the
  // same folder as /proc/self/exe gives (the kernel resolves a linked folder
  // on the way), without a walk of /proc.
  const char* started = reinterpret_cast<const char*>(fioSys.getauxval(AT_EXECFN));
  struct stat status;
  if (started != nullptr && started[0] != 0 && fioSys.lstat(started, &status) == 0 && !S_ISLNK(status.st_mode)) {
    if (started[0] == '/') return fioDirectoryOf(started);
    while (started[0] == '.' && started[1] == '/') started += 2;
    char here[4096];
    // A relative name counts from the current directory, so this holds only while that is still
    // the one the program was started in. Started as ./bin/tool in /opt, the path becomes
    // /opt/bin/tool.
    if (fioSys.getcwd(here, sizeof(here)) != nullptr) return fioDirectoryOf(std::string(here) + "/" + started);
  }
  char buffer[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = fioSys.readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  return fioDirectoryOf(std::string(buffer, static_cast<size_t>(length)));
#endif
}

std::string imgKernelDirectory() {
#if defined(_WIN32)
  HMODULE kernel = fioSys.GetModuleHandleA(imgKernelFileName());
  if (kernel == nullptr) return std::string();
  wchar_t buffer[4096];
  const DWORD length = fioSys.GetModuleFileNameW(kernel, buffer, 4096);
  // A full buffer means the path was cut short, and a cut path would name the wrong folder.
  if (length == 0 || length >= 4096) return std::string();
  return fioDirectoryOf(fioFromSystemName(buffer, length));
#else
  // RTLD_NOLOAD only finds a kernel that is already in the process and never brings one in. A
  // handle found this way still counts as a reference, which the dlclose below gives back.
  void* kernel = fioSys.dlopen(imgKernelFileName(), RTLD_LAZY | RTLD_NOLOAD);
  if (kernel == nullptr) return std::string();
  struct link_map* loaded = nullptr;
  std::string directory;
  if (fioSys.dlinfo(kernel, RTLD_DI_LINKMAP, &loaded) == 0 && loaded != nullptr && loaded->l_name != nullptr) {
    directory = fioDirectoryOf(loaded->l_name);
  }
  fioSys.dlclose(kernel);
  return directory;
#endif
}

std::string imgDefaultPluginPath() {
  const char* chosen = std::getenv("VFWMPU_PLUGIN");
  if (chosen != nullptr && chosen[0] != 0) return chosen;
  // A filter is installed with the kernel it extends, wherever the program
  // that loaded the kernel lives.
  const std::string kernel = imgKernelDirectory();
  // The parts are joined without a separator, so the directory has to end in its own.
  return (kernel.empty() ? imgProgramDirectory() : kernel) + imgPluginFileName();
}

namespace {

void* findEntry(void* module, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(fioSys.GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return fioSys.dlsym(module, name);
#endif
}

void closeModule(void* module) {
#if defined(_WIN32)
  fioSys.FreeLibrary(static_cast<HMODULE>(module));
#else
  fioSys.dlclose(module);
#endif
}

}  // namespace

bool imgLoadPlugin(const std::string& path, FilterPlugin* plugin, std::string* error) {
  *plugin = FilterPlugin();
#if defined(_WIN32)
  void* module = fioSys.LoadLibraryW(fioSystemName(path).c_str());
  if (module == nullptr) {
    *error = "cannot load the filter plugin " + path + " (Windows error " + std::to_string(fioSys.GetLastError()) + ")";
    return false;
  }
  const char* hookName = "_VORN_Load@0";
#else
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call
  // in the middle of a load or save.
  void* module = fioSys.dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = fioSys.dlerror();
    *error = "cannot load the filter plugin " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  const char* hookName = "VORN_Load";
#endif
  // The order is fixed: the casts below pick each entry by its index here.
  const char* names[4] = {"fltInfo", "fltLoad", "fltSave", hookName};
  void* entries[4];
  for (int i = 0; i < 4; ++i) {
    entries[i] = findEntry(module, names[i]);
    if (entries[i] == nullptr) {
      *error = "the filter plugin " + path + " has no entry " + names[i];
      closeModule(module);
      return false;
    }
  }
  plugin->module = module;
  plugin->info = reinterpret_cast<FltInfoEntry>(entries[0]);
  plugin->load = reinterpret_cast<FltLoadEntry>(entries[1]);
  plugin->save = reinterpret_cast<FltSaveEntry>(entries[2]);
  plugin->loadHook = reinterpret_cast<FltLoadHookEntry>(entries[3]);
  return true;
}

// The entry pointers lead into the module, so they are reset together with it; copies of them must
// not be called afterwards.
void imgUnloadPlugin(FilterPlugin* plugin) {
  if (plugin->module != nullptr) closeModule(plugin->module);
  *plugin = FilterPlugin();
}
