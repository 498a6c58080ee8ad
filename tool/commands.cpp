#include "commands.h"

#include <cstdint>

#include "convert.h"
#include "pbm.h"

namespace {

const ToolFormat kWbmp = {"WBMP", ".wbmp"};
const ToolFormat kPbm = {"PBM", ".pbm"};

// The conversions' readers and writers live for one file.
int wbmpToPbm(const FilterPlugin& plugin, const std::string& in, const std::string& out) {
  PbmOutput pbm;
  return toolWbmpToSink(plugin, in, out, pbmSink(&pbm));
}

int pbmToWbmp(const FilterPlugin& plugin, const std::string& in, const std::string& out) {
  PbmInput pbm;
  return toolSourceToWbmp(plugin, in, out, pbmSource(&pbm));
}

const ToolCommand kCommands[] = {
    {"info", "wbmptool info FILE...        whether each file is WBMP, its size and its length", &kWbmp, nullptr,
     false, 1, SIZE_MAX, nullptr, toolInfo},
    {"topbm",
     "wbmptool topbm [IN [OUT]]    WBMP to raw PBM\n"
     "wbmptool topbm -o DIR FILE...  each FILE to DIR/NAME.pbm",
     &kWbmp, &kPbm, true, 0, 2, wbmpToPbm, nullptr},
    {"frompbm",
     "wbmptool frompbm [IN [OUT]]  PBM (plain or raw) to WBMP\n"
     "wbmptool frompbm -o DIR FILE...  each FILE to DIR/NAME.wbmp",
     &kPbm, &kWbmp, true, 0, 2, pbmToWbmp, nullptr},
    {"demo", "wbmptool demo [DIR]          saves, probes and reloads a test image", nullptr, nullptr, false, 0, 1,
     nullptr, toolDemo},
};

const char* const kConversionNote = "A missing IN or OUT, or '-', is standard input or output.\n";
const char* const kGeneralNote =
    "'--' ends the options, so that a file name may begin with '-'. The filter\n"
    "plugin is the one beside the kernel, or the file that VFWMPU_PLUGIN names.\n"
    "wbmptool --version prints the release.\n";

std::string folderNote(const ToolCommand* only) {
  if (only == nullptr) {
    return "With -o each output is named after its input, its .wbmp or .pbm\n"
           "ending replaced (or the new one added); a file that fails is reported\n"
           "and the others are still converted. Two inputs that would give the\n"
           "same output are refused before any is converted.\n";
  }
  return std::string("With -o each output is named after its input, its ") + only->input->ending +
         " ending replaced\nby " + only->output->ending +
         " (or that added); a file that fails is reported and the others\n"
         "are still converted. Two inputs that would give the same output are\n"
         "refused before any is converted.\n";
}

}  // namespace

const ToolCommand* toolFindCommand(const std::string& name) {
  for (const ToolCommand& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string toolUsageText(const ToolCommand* only) {
  std::string text;
  bool converts = false;
  bool takesFolder = false;
  for (const ToolCommand& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    converts = converts || command.convertOne != nullptr;
    takesFolder = takesFolder || command.takesFolder;
    // Every line of a command's usage after the first is indented alike.
    const std::string usage = command.usage;
    for (size_t start = 0; start < usage.size();) {
      const size_t end = usage.find('\n', start) == std::string::npos ? usage.size() : usage.find('\n', start);
      text += (text.empty() ? "usage: " : "       ") + usage.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  if (converts) text += kConversionNote;
  if (takesFolder) text += folderNote(only);
  return text + kGeneralNote;
}
