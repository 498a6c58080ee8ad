// How the tool reaches the kernel: the stand-in kernel library loaded at
// run time (not the kernel itself, which is kernel/).
#ifndef WBMPTOOL_KERNEL_LOADER_H
#define WBMPTOOL_KERNEL_LOADER_H

#include <string>

// Natively the tool does not link the kernel but loads it at run time, once
// and before the plugin: from the library folder beside the tool's own folder
// (../lib, installed and in the build tree), else wherever the system finds
// libraries. Loading it by its path spares the loader's run-path search,
// which probes the folder's hardware subfolders before the folder itself.
// The tool's own calls of kernel services go to the loaded kernel; the
// plugin finds the same kernel by itself.
// On Windows the tool imports the kernel and this only returns true.
// Returns false with a message in *error when no kernel loads or it lacks a
// service the tool calls. The kernel stays loaded until the tool exits.
bool toolLoadKernel(std::string* error);

#endif
