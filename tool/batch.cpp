#include "batch.h"

#include <cstdio>
#include <map>
#include <utility>

#include "files.h"
#include "interrupts.h"
#include "messages.h"
#include "text.h"

namespace {

// DIR/x.wbmp for x.pbm, DIR/x.bin.wbmp for x.bin.
std::string outputFor(const std::string& folder, const std::string& input, const char* const* from,
                      const std::string& to) {
  std::string base = fioBaseName(input);
  for (const char* const* ending = from; *ending != nullptr; ++ending) {
    if (!fioEndsWithIgnoringCase(base, *ending)) continue;
    base.erase(base.size() - std::string(*ending).size());
    break;
  }
  const bool separated = fioDirectoryOf(folder).size() == folder.size();
  return folder + (separated ? "" : "/") + base + to;
}

// The key under which two outputs name the same file: Windows folds case.
std::string clashKey(const std::string& output) {
  std::string key = output;
#if defined(_WIN32)
  for (char& c : key) c = fioAsciiLower(c);
#endif
  return key;
}

}  // namespace

int toolPlanBatch(const ToolCommand& command, ToolBatch* batch) {
  std::map<std::string, size_t> taken;
  for (size_t i = 0; i < batch->inputs.size(); ++i) {
    const std::string& input = batch->inputs[i];
    if (input == "-") {
      std::fprintf(stderr, "%s: standard input has no name to give its output in %s\n%s", kToolName,
                   toolQuoteName(batch->folder).c_str(), toolUsageText(&command).c_str());
      return 2;
    }
    batch->outputs.push_back(outputFor(batch->folder, input, command.input->endings, command.output->endings[0]));
    const auto placed = taken.emplace(clashKey(batch->outputs.back()), i);
    if (!placed.second) {
      std::fprintf(stderr, "%s: %s and %s would both be written to %s; nothing was converted\n", kToolName,
                   toolQuoteName(batch->inputs[placed.first->second]).c_str(), toolQuoteName(input).c_str(),
                   toolQuoteName(batch->outputs.back()).c_str());
      return 2;
    }
  }
  return 0;
}

int toolCheckBatchInputs(const ToolBatch& batch) {
  std::map<std::pair<uint64_t, uint64_t>, size_t> inputs;
  for (size_t i = 0; i < batch.inputs.size(); ++i) {
    FioFileStatus status;
    if (fioPathIdentity(batch.inputs[i], &status)) inputs.emplace(std::make_pair(status.device, status.inode), i);
  }
  for (const std::string& output : batch.outputs) {
    FioFileStatus status;
    if (!fioPathIdentity(output, &status)) continue;
    const auto input = inputs.find(std::make_pair(status.device, status.inode));
    if (input == inputs.end()) continue;
    std::fprintf(stderr, "%s: %s would be written over %s, one of the inputs; nothing was converted\n", kToolName,
                 toolQuoteName(output).c_str(), toolQuoteName(batch.inputs[input->second]).c_str());
    return 1;
  }
  return 0;
}

int toolCheckBatchFolder(const std::string& directory) {
  const std::string folder = toolQuoteName(directory);
  const FioPathKind kind = fioPathKind(directory);
  if (kind == FIO_PATH_NONE) return toolFail(folder, "cannot write into it: no such directory; nothing was converted");
  if (kind != FIO_PATH_DIRECTORY) return toolFail(folder, "cannot write into it: not a directory; nothing was converted");
  if (!fioDirectoryWritable(directory)) {
    return toolFail(folder, "cannot write into it: the directory is not writable for you; nothing was converted");
  }
  return 0;
}

int toolRunBatch(const FilterPlugin& plugin, const ToolCommand& command, const ToolBatch& batch,
                 const ToolOptions& options) {
  int status = 0;
  for (size_t i = 0; i < batch.inputs.size() && !fioInterrupted(); ++i) {
    if (command.convertOne(plugin, batch.inputs[i], batch.outputs[i], options) != 0) status = 1;
  }
  return fioInterrupted() ? 1 : status;
}
