// How the tool reaches the kernel.
#ifndef TOOL_KERNEL_H
#define TOOL_KERNEL_H

#include <string>

// Natively the tool does not link the kernel but loads it at run time, once
// and before the plugin: from the library folder beside the tool's own folder
// (../lib, installed and in the build tree), else wherever the system finds
// libraries. Loading it by its path spares the loader's run-path search,
// which probes seven hardware subfolders before the folder itself, at a few
// microseconds a probe. The tool's own calls of kernel services go to the
// loaded kernel; the plugin finds the same kernel by itself.
// On Windows the tool imports the kernel and this only returns true.
// Returns false with a message in *error when no kernel loads or it lacks a
// service the tool calls. The kernel stays loaded until the tool exits.
bool toolLoadKernel(std::string* error);

#endif
