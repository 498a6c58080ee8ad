// The command line, parsed apart from the commands' bodies: which command,
// its options and its operands, or why they make no sense.
#ifndef WBMPTOOL_ARGS_H
#define WBMPTOOL_ARGS_H

#include <string>
#include <vector>

#include "commands.h"

enum ToolAction { TOOL_RUN, TOOL_SHOW_USAGE, TOOL_SHOW_VERSION, TOOL_USAGE_ERROR };

struct ToolArguments {
  ToolAction action;
  const ToolCommand* command;  // null: the tool as a whole
  bool batched;                // -o DIR was given
  std::string folder;
  unsigned jobs;  // -j N: conversions at a time; 0 when not given
  std::vector<std::string> operands;
  ToolOptions options;
  std::string usageError;  // for TOOL_USAGE_ERROR
};

// Parses the arguments after the program's name. "--" ends the options and
// "-" alone is standard input or output. Never fails: a usage error is an
// action, with its reason.
void toolParseArguments(const std::vector<std::string>& args, ToolArguments* parsed);

// The usage's note on the picture options, their names and defaults from
// the tables that the parser reads (choices.h).
std::string toolPictureOptionsNote();
// The same for the C arrays' options.
std::string toolArrayOptionsNote();

#endif
