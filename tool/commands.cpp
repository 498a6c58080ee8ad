/*
 * Holds the command table and answers three questions from it: which row a name selects, how a
 * conversion row is carried out, and what usage text a row or the whole table gives. A conversion
 * row carries a maker, either a source that reads some format into WBMP or a sink that writes WBMP
 * out as some format; the other rows carry a run handler. toolFindCommand hands out a pointer into
 * the table, and toolUsageText recognises its row by that same address. toolConvert calls the
 * row's maker anew for each conversion and passes the result to convert.cpp, which releases it.
 */
#include "commands.h"

#include <cstdint>

#include "args.h"
#include "arrayfile.h"
#include "braille.h"
#include "deviceout.h"
#include "pbm.h"
#include "picturein.h"
#include "pngout.h"

namespace {

// folderNote reads endings[0] and endings[1] without a check, so a format used by a batch needs at
// least one ending before the null.
const char* const kWbmpEndings[] = {".wbmp", nullptr};
const char* const kPbmEndings[] = {".pbm", nullptr};
const char* const kPngEndings[] = {".png", nullptr};
const char* const kHeaderEndings[] = {".h", nullptr};
const ToolFormat kWbmp = {"WBMP", kWbmpEndings};
const ToolFormat kPbm = {"PBM", kPbmEndings};
const ToolFormat kPng = {"PNG", kPngEndings};
const ToolFormat kHeader = {"C header", kHeaderEndings};
const char* const kXbmEndings[] = {".xbm", nullptr};
const char* const kBmpEndings[] = {".bmp", nullptr};
const ToolFormat kXbm = {"XBM", kXbmEndings};
const ToolFormat kBmp = {"BMP", kBmpEndings};
// Whatever the picture codecs read, by the endings their registry gives.
const ToolFormat kPicture = {"picture", picNameEndings()};

// Row order is the order of the full usage text. A row that sets takesFolder must set both input
// and output, since folderNote dereferences them. With most left at 0, as for panels, the row
// allows no operands.
const ToolCommand kCommands[] = {
    {.name = "info",
     .usage = "wbmptool info FILE...        whether each file is WBMP, its size and\n"
              "    its length",
     .input = &kWbmp,
     .fewest = 1,
     .most = SIZE_MAX,
     .run = toolInfo},
    {.name = "topbm",
     .usage = "wbmptool topbm [IN [OUT]]    WBMP to raw PBM\n"
              "wbmptool topbm -o DIR FILE...  each FILE to DIR/NAME.pbm",
     .input = &kWbmp,
     .output = &kPbm,
     .takesFolder = true,
     .most = 2,
     .sink = pbmSink},
    {.name = "frompbm",
     .usage = "wbmptool frompbm [IN [OUT]]  PBM (plain or raw) to WBMP\n"
              "wbmptool frompbm -o DIR FILE...  each FILE to DIR/NAME.wbmp",
     .input = &kPbm,
     .output = &kWbmp,
     .takesFolder = true,
     .most = 2,
     .source = pbmSource},
    {.name = "fromimage",
     .usage = "wbmptool fromimage [OPTIONS] [IN [OUT]]  a picture to WBMP (see below)\n"
              "wbmptool fromimage [OPTIONS] -o DIR FILE...  each FILE to DIR/NAME.wbmp\n"
              "wbmptool fromimage --show [--width COLS] ...  also shown as braille\n"
              "    (on standard error when OUT is standard output)\n"
              "wbmptool fromimage --palette bwr [OPTIONS] IN BLACK.wbmp RED.wbmp\n"
              "    two planes, each black where its ink is (grey4: HIGH.wbmp LOW.wbmp,\n"
              "    a level's two bits); -o DIR: DIR/NAME.black.wbmp and NAME.red.wbmp",
     .input = &kPicture,
     .output = &kWbmp,
     .takesFolder = true,
     .takesPictureOptions = true,
     .takesShow = true,
     .takesWidth = true,
     .most = 2,
     .source = pictureSource},
    {.name = "topng",
     .usage = "wbmptool topng [IN [OUT]]    WBMP to a 1-bit greyscale PNG\n"
              "wbmptool topng -o DIR FILE...  each FILE to DIR/NAME.png",
     .input = &kWbmp,
     .output = &kPng,
     .takesFolder = true,
     .most = 2,
     .sink = pngSink},
    {.name = "toc",
     .usage = "wbmptool toc [ARRAY OPTIONS] [IN [OUT]]  WBMP to a C header: N_width,\n"
              "    N_height, N_bits[]\n"
              "wbmptool toc [ARRAY OPTIONS] -o DIR FILE...  each FILE to DIR/NAME.h",
     .input = &kWbmp,
     .output = &kHeader,
     .takesFolder = true,
     .takesArrayOptions = true,
     .most = 2,
     .sink = arraySink},
    {.name = "fromc",
     .usage = "wbmptool fromc [IN [OUT]]    a header that toc wrote to WBMP\n"
              "wbmptool fromc --as raw --size WxH --layout L --ink I [IN [OUT]]\n"
              "    toc's raw bytes to WBMP\n"
              "wbmptool fromc [OPTIONS] -o DIR FILE...  each FILE to DIR/NAME.wbmp",
     .input = &kHeader,
     .output = &kWbmp,
     .takesFolder = true,
     .takesArrayOptions = true,
     .most = 2,
     .source = arraySource},
    {.name = "toxbm",
     .usage = "wbmptool toxbm [IN [OUT]]    WBMP to X11 XBM, named after OUT\n"
              "wbmptool toxbm -o DIR FILE...  each FILE to DIR/NAME.xbm",
     .input = &kWbmp,
     .output = &kXbm,
     .takesFolder = true,
     .most = 2,
     .sink = xbmSink},
    {.name = "tobmp",
     .usage = "wbmptool tobmp [IN [OUT]]    WBMP to a 1-bit black-and-white BMP\n"
              "wbmptool tobmp -o DIR FILE...  each FILE to DIR/NAME.bmp",
     .input = &kWbmp,
     .output = &kBmp,
     .takesFolder = true,
     .most = 2,
     .sink = bmpSink},
    {.name = "show",
     .usage = "wbmptool show [--width COLS] [FILE]  the picture as braille on standard\n"
              "    output, COLS characters wide at most (the terminal's width, or 80)",
     .input = &kWbmp,
     .takesWidth = true,
     .most = 1,
     .sink = brailleSink},
    {.name = "panels",
     .usage = "wbmptool panels              the panels of fromimage --panel: name, kind,\n"
              "    size seen and stored, rotation (degrees clockwise) and toc's layout",
     .run = toolPanels},
    {.name = "demo",
     .usage = "wbmptool demo [DIR]          saves, probes and reloads a test image",
     .most = 1,
     .run = toolDemo},
};

const char* const kConversionNote = "A missing IN or OUT, or '-', is standard input or output.\n";
const char* const kGeneralNote =
    "'--' ends the options, so that a file name may begin with '-'. The filter\n"
    "plugin is the one beside the kernel, or the file that VFWMPU_PLUGIN names.\n"
    "wbmptool --version prints the release.\n";

// The batch note, worded for one command or, when only is null, for all of them. For topbm the
// endings come from its row: "its .wbmp ending replaced by .pbm (or that added)". A row given here
// must have an input and an output format.
std::string folderNote(const ToolCommand* only) {
  if (only == nullptr) {
    return "With -o each output is named after its input, its ending replaced\n"
           "(or the new one added); a file that fails is reported and the others\n"
           "are still converted. Two inputs that would give the same output are\n"
           "refused before any is converted. -j N converts N files at a time (1 to\n"
           "256; by default one a processor), the outputs and messages as one at a\n"
           "time gives them.\n";
  }
  // A second ending in the input's list adds "(or like)", because the note names just the first
  // one.
  return std::string("With -o each output is named after its input, its ") + only->input->endings[0] +
         (only->input->endings[1] != nullptr ? " (or like)" : "") + " ending replaced\nby " + only->output->endings[0] +
         " (or that added); a file that fails is reported and the others\n"
         "are still converted. Two inputs that would give the same output are\n"
         "refused before any is converted. -j N converts N files at a time (1 to\n"
         "256; by default one a processor), the outputs and messages as one at a\n"
         "time gives them.\n";
}

}  // namespace

// The match is exact, case included. The pointer stays valid for the whole run, as the table is
// static; null means no row has that name.
const ToolCommand* toolFindCommand(const std::string& name) {
  for (const ToolCommand& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

bool toolConverts(const ToolCommand& command) { return command.source != nullptr || command.sink != nullptr; }

// Call it only for a row that toolConverts accepts: with neither maker set, the last line would
// call a null sink.
int toolConvert(const FilterPlugin& plugin, const ToolCommand& command, const std::string& in, const std::string& out,
                const ToolOptions& options) {
  // The makers see one options object, so this file's names go into a copy of it. toolShownSource,
  // for one, reads out to choose standard error when the WBMP goes to standard output. The
  // caller's options stay unchanged for the next file of a batch.
  ToolOptions named = options;
  named.in = in;
  named.out = out;
  if (command.source != nullptr) {
    const ToolRowSource source = command.source(named);
    // A second row reader marks a two-plane source. This is tested before the braille wrapper is
    // considered, as the wrapper passes on a null secondRow and a single plane.
    if (source.secondRow != nullptr) return toolSourceToPlanes(plugin, in, out, named.secondOut, source);
    // The wrapper's release also releases the source it wraps, so source must not be released here
    // as well.
    return toolSourceToWbmp(plugin, in, out, named.show ? toolShownSource(source, named) : source);
  }
  return toolWbmpToSink(plugin, in, out, command.sink(named));
}

// The flags gather what the chosen rows take, so each note appears once however many rows call for
// it, and after all the usage lines.
std::string toolUsageText(const ToolCommand* only) {
  std::string text;
  bool converts = false;
  bool takesFolder = false;
  bool takesPictureOptions = false;
  bool takesArrayOptions = false;
  for (const ToolCommand& command : kCommands) {
    // Compares addresses, not names: only has to come from toolFindCommand, for a copy of a row
    // would match nothing and leave just the general note.
    if (only != nullptr && only != &command) continue;
    converts = converts || toolConverts(command);
    takesFolder = takesFolder || command.takesFolder;
    takesPictureOptions = takesPictureOptions || command.takesPictureOptions;
    takesArrayOptions = takesArrayOptions || command.takesArrayOptions;
    // Every line of a command's usage after the first is indented alike.
    const std::string usage = command.usage;
    // Splits at newlines. For "a\nb" the passes take 0 to 1 and then 2 to 3, and start becomes 4,
    // past the size of 3, which ends the loop. A newline at the very end would add no empty line.
    for (size_t start = 0; start < usage.size();) {
      const size_t end = usage.find('\n', start) == std::string::npos ? usage.size() : usage.find('\n', start);
      // The text is empty only before the first line of the first chosen row; later lines get
      // seven spaces, the width of "usage: ".
      text += (text.empty() ? "usage: " : "       ") + usage.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  if (converts) text += kConversionNote;
  if (takesPictureOptions) text += toolPictureOptionsNote();
  if (takesArrayOptions) text += toolArrayOptionsNote();
  // With a single command, takesFolder is that row's own flag, so folderNote gets either null or a
  // row with both formats.
  if (takesFolder) text += folderNote(only);
  return text + kGeneralNote;
}
