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

// The directory of the running program, with a trailing separator.
std::string imgProgramDirectory();

// The plugin beside the running program, or the path in VFWMPU_PLUGIN.
std::string imgDefaultPluginPath();

// Loads the plugin at path (UTF-8) and resolves every entry. On failure
// returns false with a message in *error and nothing loaded.
bool imgLoadPlugin(const std::string& path, FilterPlugin* plugin, std::string* error);

void imgUnloadPlugin(FilterPlugin* plugin);

#endif
