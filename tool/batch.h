// Many files in one run: each input's output in one folder, named after the
// input, every file converted as the single-file form converts it.
#ifndef WBMPTOOL_BATCH_H
#define WBMPTOOL_BATCH_H

#include <string>
#include <vector>

#include "commands.h"

// The most conversions a batch runs at a time when asked (-j), and when
// not: the processors the process may use, up to kToolDefaultMostJobs.
const unsigned kToolMostJobs = 256;
const unsigned kToolDefaultMostJobs = 64;
unsigned toolDefaultJobs();

// The key under which two output names name the same file: Windows folds
// case.
std::string toolClashKey(const std::string& output);

struct ToolBatch {
  std::string folder;
  unsigned jobs;  // conversions at a time, at least 1
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  // A palette of two planes: outputs are the first plane's, DIR/NAME.black
  // + the ending, and secondOutputs the second's, DIR/NAME.red + the
  // ending, one each an input. Null: one output each, no second.
  const PicPalette* palette = nullptr;
  std::vector<std::string> secondOutputs;
};

// Names every output. 0, or 2 (a usage error, printed) when an input has
// no name or two inputs would be written to one output, so that neither
// silently replaces the other.
int toolPlanBatch(const ToolCommand& command, ToolBatch* batch);
// 0, or 1 (printed) when an output is one of the inputs, by name or
// through a link: converting it would destroy an input not yet read; or
// when an input not there yet would be made by the run as another's output:
// whether it was read before or after would depend on timing.
int toolCheckBatchInputs(const ToolBatch& batch);
// 0, or 1 (printed) when the folder cannot take the outputs: every file
// would fail alike.
int toolCheckBatchFolder(const std::string& folder);
// Converts every file, batch.jobs at a time, each on a thread that takes
// the next file not yet taken. Each file's messages are held until it and
// every file before it are done, then printed: standard error reads as one
// conversion at a time would leave it. When standard error is a terminal
// and the run lasts over a second, one line there shows files done, the
// rate and the time left, cleared before each message and at the end. 1
// when any failed or the run was interrupted; a thread that cannot be
// started leaves its share to the others.
int toolRunBatch(const FilterPlugin& plugin, const ToolCommand& command, const ToolBatch& batch,
                 const ToolOptions& options);

#endif
