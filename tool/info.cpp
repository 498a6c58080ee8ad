// info: whether each file is WBMP, and why not.
#include <cstdio>

#include "commands.h"
#include "image.h"
#include "messages.h"
#include "wbmpinput.h"

namespace {

// One file's answer on standard output; 1 for anything but a WBMP image
// that topbm can read.
int infoOne(const FilterPlugin& plugin, const std::string& name) {
  WbmpInput input;
  const ToolStep opened = toolOpenWbmpInput(name, &input);
  ImgProbe probe;
  const int32_t result = opened.ok ? imgProbeFile(plugin, input.snapshot.path, &probe) : FLT_ERR_OPEN;
  if (opened.ok) input.openError = probe.openError;
  int status = 0;
  if (!opened.ok) {
    status = toolReport(opened);
  } else if (result == FLT_OK) {
    // The probe's image size counts rows raised to a multiple of 4 bytes,
    // as the kernel holds them; the file's rows are not raised.
    const std::string note = toolLengthNote(input);
    std::printf(
        "%s: WBMP, %d x %d, %u bit per pixel, image size %llu bytes (rows of 4-byte multiples, as the "
        "kernel holds them), file %lld bytes%s%s\n",
        toolInputName(name).c_str(), probe.width, probe.height, probe.bitsPerPixel,
        static_cast<unsigned long long>(probe.imageSize), static_cast<long long>(input.header.fileLength),
        note.empty() ? "" : "; ", note.c_str());
    status = input.header.extraBytes < 0 ? 1 : 0;
  } else if (result == FLT_ERR_OPEN) {
    status = toolFail(toolInputName(name), "cannot open: " + toolWhyNotWbmp(input, result));
  } else {
    std::printf("%s: not WBMP: %s\n", toolInputName(name).c_str(), toolWhyNotWbmp(input, result).c_str());
    status = 1;
  }
  toolCloseWbmpInput(&input);
  return status;
}

}  // namespace

int toolInfo(const FilterPlugin& plugin, const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& name : files) {
    if (infoOne(plugin, name) != 0) status = 1;
  }
  return status;
}
