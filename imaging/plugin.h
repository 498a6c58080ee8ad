// Loads a filter plugin at run time, as the imaging kernel does, and finds
// its four entries.
#ifndef IMAGING_PLUGIN_H
#define IMAGING_PLUGIN_H

#include <string>

#include "../api/filters/wmp/hostapi/fltapi.h"

struct FilterPlugin {
  void* module = nullptr;
  FltInfoEntry info = nullptr;
  FltLoadEntry load = nullptr;
  FltSaveEntry save = nullptr;
  FltLoadHookEntry loadHook = nullptr;
};

// The plugin's file name on this platform: Vfwmpu.dll or libVfwmpu.so.
const char* imgPluginFileName();

// The kernel's file name on this platform: Vxkrnu.dll or libVxkrnu.so.
const char* imgKernelFileName();

// The directory of the running program, with a trailing separator.
std::string imgProgramDirectory();

// The directory the kernel was loaded from, with a trailing separator;
// empty when the kernel is not loaded.
std::string imgKernelDirectory();

// The path in VFWMPU_PLUGIN, or the plugin beside the loaded kernel (beside
// the running program when the kernel's place is unknown).
std::string imgDefaultPluginPath();

// Loads the plugin at path (UTF-8) and resolves every entry. On failure
// returns false with a message in *error and nothing loaded.
bool imgLoadPlugin(const std::string& path, FilterPlugin* plugin, std::string* error);

void imgUnloadPlugin(FilterPlugin* plugin);

#endif
