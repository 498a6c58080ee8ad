// wbmptool: WBMP images through the filter plugin, on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "batch.h"
#include "commands.h"
#include "files.h"
#include "image.h"
#include "interrupts.h"
#include "kernel_loader.h"
#include "messages.h"
#include "text.h"

namespace {

int usageError(const ToolArguments& parsed) {
  std::fprintf(stderr, "%s: %s\n%s", kToolName, parsed.usageError.c_str(), toolUsageText(parsed.command).c_str());
  return 2;
}

int showUsage(const ToolCommand* command) {
  std::fputs(toolUsageText(command).c_str(), stdout);
  return toolFinishStandardOutput(0);
}

// The arguments as UTF-8, whatever the platform's code page: on Windows
// the C runtime's wide arguments, which need no SHELL32 (whose import
// is a large part of a small conversion's start-up under wine).
std::vector<std::string> utf8Arguments(int argc, FioSystemChar** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(fioFromSystemName(argv[i], FioSystemName(argv[i]).size()));
  return args;
}

int run(const FilterPlugin& plugin, const ToolArguments& parsed, const ToolBatch& batch) {
  const ToolCommand& command = *parsed.command;
  if (parsed.batched) return toolRunBatch(plugin, command, batch, parsed.options);
  if (!toolConverts(command)) return command.run(plugin, parsed.operands);
  const std::string in = parsed.operands.size() > 0 ? parsed.operands[0] : "-";
  const std::string out = parsed.operands.size() > 1 ? parsed.operands[1] : "-";
  return toolConvert(plugin, command, in, out, parsed.options);
}

int runTool(int argc, FioSystemChar** argv) {
  // A closed standard descriptor gets one, so that no file the tool opens
  // takes its place; a closed output's cannot be written, and writing fails.
  fioOccupyClosedStdio();
  fioUseBinaryStdio();
  fioRemoveFilesOnInterrupt();
  ToolArguments parsed;
  toolParseArguments(utf8Arguments(argc, argv), &parsed);
  switch (parsed.action) {
    case TOOL_USAGE_ERROR: return usageError(parsed);
    case TOOL_SHOW_USAGE: return showUsage(parsed.command);
    case TOOL_SHOW_VERSION: std::printf("%s %s\n", kToolName, VFWMPU_VERSION); return toolFinishStandardOutput(0);
    case TOOL_RUN: break;
  }
  ToolBatch batch;
  batch.jobs = 1;
  if (parsed.batched) {
    batch.folder = parsed.folder;
    batch.inputs = parsed.operands;
    batch.palette = parsed.options.palette;
    batch.jobs = parsed.jobs != 0 ? parsed.jobs : toolDefaultJobs();
    const int planned = toolPlanBatch(*parsed.command, &batch);
    if (planned != 0) return planned;
    if (toolCheckBatchFolder(batch.folder) != 0 || toolCheckBatchInputs(batch) != 0) return 1;
  }

  FilterPlugin plugin;
  std::string error;
  if (!toolLoadKernel(&error) || !imgStartPlugin(imgDefaultPluginPath(), &plugin, &error)) {
    std::fprintf(stderr, "%s: %s\n", kToolName, error.c_str());
    return 1;
  }
  const int status = run(plugin, parsed, batch);
  // The plugin and the kernel stay loaded until the process ends, which
  // unmaps them anyway: an unload would be one more trip through the loader.
  return toolFinishStandardOutput(status);
}

}  // namespace

#if defined(_WIN32)
// Built with -municode: the C runtime hands over the wide arguments.
int wmain(int argc, wchar_t** argv) { return runTool(argc, argv); }
#else
int main(int argc, char** argv) { return runTool(argc, argv); }
#endif
