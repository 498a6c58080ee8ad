#include "args.h"

namespace {

void refuse(ToolArguments* parsed, const std::string& why) {
  parsed->action = TOOL_USAGE_ERROR;
  parsed->usageError = why;
}

// The operands' count for the form given, once the options are read.
void checkOperands(ToolArguments* parsed) {
  const ToolCommand* command = parsed->command;
  const std::string name = command->name;
  for (const std::string& operand : parsed->operands) {
    if (operand.empty()) return refuse(parsed, "an empty file name");
  }
  if (parsed->batched && parsed->operands.empty()) return refuse(parsed, name + " -o needs at least one file");
  if (parsed->operands.size() < command->fewest) return refuse(parsed, name + " needs at least one file");
  if (!parsed->batched && parsed->operands.size() > command->most) {
    return refuse(parsed, command->input == nullptr ? name + " takes at most a directory" : "too many files");
  }
}

}  // namespace

void toolParseArguments(const std::vector<std::string>& args, ToolArguments* parsed) {
  parsed->action = TOOL_RUN;
  parsed->command = nullptr;
  parsed->batched = false;
  parsed->folder.clear();
  parsed->operands.clear();
  if (args.empty()) return refuse(parsed, "no command given");
  // Options before the command: help and the version.
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "help") {
    parsed->action = TOOL_SHOW_USAGE;
    return;
  }
  if (first == "--version") {
    parsed->action = TOOL_SHOW_VERSION;
    return;
  }
  parsed->command = toolFindCommand(first);
  if (parsed->command == nullptr) return refuse(parsed, "unknown command '" + first + "'");

  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      parsed->action = TOOL_SHOW_USAGE;
      return;
    } else if (!optionsEnded && parsed->command->takesFolder && arg == "-o") {
      if (parsed->batched) return refuse(parsed, "-o is given twice: one run writes into one folder");
      if (i + 1 == args.size()) return refuse(parsed, "-o needs a directory");
      parsed->folder = args[++i];
      if (parsed->folder.empty()) return refuse(parsed, "an empty directory name after -o");
      parsed->batched = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return refuse(parsed, "unknown option '" + arg + "'");
    } else {
      parsed->operands.push_back(arg);
    }
  }
  checkOperands(parsed);
}
