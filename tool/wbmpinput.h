// A WBMP input: one unchanging snapshot of the file, which the probe and
// the load both read, its header as the host reads it, and the words for
// what is wrong with it.
#ifndef WBMPTOOL_WBMPINPUT_H
#define WBMPTOOL_WBMPINPUT_H

#include <cstdint>
#include <string>

#include "header.h"
#include "messages.h"
#include "plugin.h"
#include "snapshot.h"

struct WbmpInput {
  std::string name;
  FioSnapshot snapshot;
  ImgHeader header;
  bool open;
  int openError;  // why the kernel could not open it, when it could not
};
// Takes the snapshot and reads the header; a failure names the cause.
// toolCloseWbmpInput releases it either way.
ToolStep toolOpenWbmpInput(const std::string& name, WbmpInput* input);
void toolCloseWbmpInput(WbmpInput* input);

// The plugin's probe of the input, held to what a load needs, and the
// header that the rows are sized from: a file shorter than its header
// promises fails here.
ToolStep toolProbeWbmp(const FilterPlugin& plugin, WbmpInput* input);

// Why the plugin's probe or load refused or failed an input, in plain words
// first, with the result code after them.
std::string toolWhyNotWbmp(const WbmpInput& input, int32_t result);
// What a probed file holds beyond its image, for info and warnings: "" when
// the file is exactly as long as its header promises.
std::string toolLengthNote(const WbmpInput& input);

#endif
