#include "commands.h"

#include <cstdint>

#include "convert.h"
#include "pbm.h"
#include "picturein.h"
#include "pngout.h"

namespace {

const char* const kWbmpEndings[] = {".wbmp", nullptr};
const char* const kPbmEndings[] = {".pbm", nullptr};
const char* const kPngEndings[] = {".png", nullptr};
const ToolFormat kWbmp = {"WBMP", kWbmpEndings};
const ToolFormat kPbm = {"PBM", kPbmEndings};
const ToolFormat kPng = {"PNG", kPngEndings};
// Whatever the picture codecs read, by the endings their registry gives.
const ToolFormat kPicture = {"picture", picNameEndings()};

// The conversions' readers and writers live for one file.
int wbmpToPbm(const FilterPlugin& plugin, const std::string& in, const std::string& out, const ToolOptions& options) {
  (void)options;
  PbmOutput pbm;
  return toolWbmpToSink(plugin, in, out, pbmSink(&pbm));
}

int pbmToWbmp(const FilterPlugin& plugin, const std::string& in, const std::string& out, const ToolOptions& options) {
  (void)options;
  PbmInput pbm;
  const int status = toolSourceToWbmp(plugin, in, out, pbmSource(&pbm));
  pbmInputEnd(&pbm);
  return status;
}

int pictureToWbmp(const FilterPlugin& plugin, const std::string& in, const std::string& out,
                  const ToolOptions& options) {
  PictureInput picture;
  const int status = toolSourceToWbmp(plugin, in, out, pictureSource(&picture, options.tone));
  pictureInputEnd(&picture);
  return status;
}

int wbmpToPng(const FilterPlugin& plugin, const std::string& in, const std::string& out, const ToolOptions& options) {
  (void)options;
  PngOutput png;
  const int status = toolWbmpToSink(plugin, in, out, pngSink(&png));
  pngOutputEnd(&png);
  return status;
}

const ToolCommand kCommands[] = {
    {"info", "wbmptool info FILE...        whether each file is WBMP, its size and its length", &kWbmp, nullptr,
     false, false, 1, SIZE_MAX, nullptr, toolInfo},
    {"topbm",
     "wbmptool topbm [IN [OUT]]    WBMP to raw PBM\n"
     "wbmptool topbm -o DIR FILE...  each FILE to DIR/NAME.pbm",
     &kWbmp, &kPbm, true, false, 0, 2, wbmpToPbm, nullptr},
    {"frompbm",
     "wbmptool frompbm [IN [OUT]]  PBM (plain or raw) to WBMP\n"
     "wbmptool frompbm -o DIR FILE...  each FILE to DIR/NAME.wbmp",
     &kPbm, &kWbmp, true, false, 0, 2, pbmToWbmp, nullptr},
    {"fromimage",
     "wbmptool fromimage [OPTIONS] [IN [OUT]]  PNG, JPEG or netpbm to WBMP\n"
     "wbmptool fromimage [OPTIONS] -o DIR FILE...  each FILE to DIR/NAME.wbmp",
     &kPicture, &kWbmp, true, true, 0, 2, pictureToWbmp, nullptr},
    {"topng",
     "wbmptool topng [IN [OUT]]    WBMP to a 1-bit greyscale PNG\n"
     "wbmptool topng -o DIR FILE...  each FILE to DIR/NAME.png",
     &kWbmp, &kPng, true, false, 0, 2, wbmpToPng, nullptr},
    {"demo", "wbmptool demo [DIR]          saves, probes and reloads a test image", nullptr, nullptr, false, false, 0,
     1, nullptr, toolDemo},
};

const char* const kConversionNote = "A missing IN or OUT, or '-', is standard input or output.\n";
const char* const kPictureNote =
    "Picture options: --dither floyd|atkinson|bayer|none (floyd), --threshold\n"
    "PERCENT (50, for none), --invert, --background white|black (white, under\n"
    "transparency), --size WxH with --fit contain|cover|fill (contain). A\n"
    "picture of two colours converts exactly, darker to black.\n";
const char* const kGeneralNote =
    "'--' ends the options, so that a file name may begin with '-'. The filter\n"
    "plugin is the one beside the kernel, or the file that VFWMPU_PLUGIN names.\n"
    "wbmptool --version prints the release.\n";

std::string folderNote(const ToolCommand* only) {
  if (only == nullptr) {
    return "With -o each output is named after its input, its ending replaced\n"
           "(or the new one added); a file that fails is reported and the others\n"
           "are still converted. Two inputs that would give the same output are\n"
           "refused before any is converted. -j N converts N files at a time (1 to\n"
           "256; by default one a processor), the outputs and messages as one at a\n"
           "time gives them.\n";
  }
  return std::string("With -o each output is named after its input, its ") + only->input->endings[0] +
         (only->input->endings[1] != nullptr ? " (or like)" : "") + " ending replaced\nby " +
         only->output->endings[0] +
         " (or that added); a file that fails is reported and the others\n"
         "are still converted. Two inputs that would give the same output are\n"
         "refused before any is converted. -j N converts N files at a time (1 to\n"
         "256; by default one a processor), the outputs and messages as one at a\n"
         "time gives them.\n";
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
  bool takesPictureOptions = false;
  for (const ToolCommand& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    converts = converts || command.convertOne != nullptr;
    takesFolder = takesFolder || command.takesFolder;
    takesPictureOptions = takesPictureOptions || command.takesPictureOptions;
    // Every line of a command's usage after the first is indented alike.
    const std::string usage = command.usage;
    for (size_t start = 0; start < usage.size();) {
      const size_t end = usage.find('\n', start) == std::string::npos ? usage.size() : usage.find('\n', start);
      text += (text.empty() ? "usage: " : "       ") + usage.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  if (converts) text += kConversionNote;
  if (takesPictureOptions) text += kPictureNote;
  if (takesFolder) text += folderNote(only);
  return text + kGeneralNote;
}
