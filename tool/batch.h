// Many files in one run: each input's output in one folder, named after the
// input, every file converted as the single-file form converts it.
#ifndef WBMPTOOL_BATCH_H
#define WBMPTOOL_BATCH_H

#include <string>
#include <vector>

#include "commands.h"

struct ToolBatch {
  std::string folder;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Names every output. 0, or 2 (a usage error, printed) when an input has
// no name or two inputs would be written to one output, so that neither
// silently replaces the other.
int toolPlanBatch(const ToolCommand& command, ToolBatch* batch);
// 0, or 1 (printed) when an output is one of the inputs, by name or
// through a link: converting it would destroy an input not yet read.
int toolCheckBatchInputs(const ToolBatch& batch);
// 0, or 1 (printed) when the folder cannot take the outputs: every file
// would fail alike.
int toolCheckBatchFolder(const std::string& folder);
// Converts every file; 1 when any failed or the run was interrupted.
int toolRunBatch(const FilterPlugin& plugin, const ToolCommand& command, const ToolBatch& batch,
                 const ToolOptions& options);

#endif
