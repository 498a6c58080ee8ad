// The tool's commands, one row each: what it reads and writes, whether it
// takes -o DIR and the picture options, its usage and its handler. Nothing
// else names a command.
#ifndef WBMPTOOL_COMMANDS_H
#define WBMPTOOL_COMMANDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "plugin.h"
#include "tone.h"

// A file format as the command line sees it.
struct ToolFormat {
  const char* name;  // "WBMP"
  // Name endings: the first is given to a batch's outputs; any of them is
  // replaced in the name of a batch's input. Null-terminated.
  const char* const* endings;
};

// What the options of a command line ask of each conversion.
struct ToolOptions {
  PicToneOptions tone;  // for pictures in
};

struct ToolCommand {
  const char* name;
  const char* usage;          // its lines of the usage text, without "usage: "
  const ToolFormat* input;    // null: the command reads no picture
  const ToolFormat* output;   // null: its answers go to standard output
  bool takesFolder;           // -o DIR FILE...: each FILE to DIR/NAME + the output's ending
  bool takesPictureOptions;   // --dither, --threshold, --invert, --background, --size, --fit
  size_t fewest;              // operands of the form without -o
  size_t most;
  // A conversion, IN to OUT, for the plain form and for every file of a
  // batch: the exit status, the message printed.
  int (*convertOne)(const FilterPlugin& plugin, const std::string& in, const std::string& out,
                    const ToolOptions& options);
  // Any other command, on its operands.
  int (*run)(const FilterPlugin& plugin, const std::vector<std::string>& operands);
};

// The row named name, or null.
const ToolCommand* toolFindCommand(const std::string& name);

// The usage of one command, or of all (only null), with the notes that
// apply to it.
std::string toolUsageText(const ToolCommand* only);

// The bodies of the commands that are not conversions.
int toolInfo(const FilterPlugin& plugin, const std::vector<std::string>& files);
int toolDemo(const FilterPlugin& plugin, const std::vector<std::string>& operands);

#endif
