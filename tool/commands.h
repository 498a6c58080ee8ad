// The tool's commands, one row each: what it reads and writes, whether it
// takes -o DIR and the picture options, its usage, and the reader or writer
// of its conversion or its handler. Nothing else names a command. Rows name
// their fields; a field left out keeps its default here.
#ifndef WBMPTOOL_COMMANDS_H
#define WBMPTOOL_COMMANDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "convert.h"
#include "plugin.h"

// A file format as the command line sees it.
struct ToolFormat {
  const char* name;  // "WBMP"
  // Name endings: the first is given to a batch's outputs; any of them is
  // replaced in the name of a batch's input. Null-terminated.
  const char* const* endings;
};

struct ToolCommand {
  const char* name = nullptr;
  const char* usage = nullptr;         // its lines of the usage text, without "usage: "
  const ToolFormat* input = nullptr;   // null: the command reads no picture
  const ToolFormat* output = nullptr;  // null: its answers go to standard output
  bool takesFolder = false;            // -o DIR FILE...: each FILE to DIR/NAME + the output's ending
  bool takesPictureOptions = false;    // those of args.cpp's table
  bool takesArrayOptions = false;      // --layout, --ink, --as; --name out, --size in
  bool takesShow = false;              // --show: the WBMP written is shown too
  bool takesWidth = false;             // --width COLS: of show, or of --show
  size_t fewest = 0;                   // operands of the form without -o
  size_t most = 0;
  // A conversion, IN to OUT, for the plain form and for every file of a
  // batch: into WBMP from what source makes, or out of WBMP into what sink
  // makes.
  ToolSourceMaker source = nullptr;
  ToolSinkMaker sink = nullptr;
  // Any other command, on its operands.
  int (*run)(const FilterPlugin& plugin, const std::vector<std::string>& operands) = nullptr;
};

// The row named name, or null.
const ToolCommand* toolFindCommand(const std::string& name);

// Whether command is a conversion, run by toolConvert rather than its run.
bool toolConverts(const ToolCommand& command);

// One conversion of command, in to out: the exit status, the message
// printed.
int toolConvert(const FilterPlugin& plugin, const ToolCommand& command, const std::string& in, const std::string& out,
                const ToolOptions& options);

// The usage of one command, or of all (only null), with the notes that
// apply to it.
std::string toolUsageText(const ToolCommand* only);

// The bodies of the commands that are not conversions.
int toolInfo(const FilterPlugin& plugin, const std::vector<std::string>& files);
int toolPanels(const FilterPlugin& plugin, const std::vector<std::string>& operands);
int toolDemo(const FilterPlugin& plugin, const std::vector<std::string>& operands);

#endif
