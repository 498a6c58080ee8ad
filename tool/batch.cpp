#include "batch.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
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

namespace {

// The identity of the folder that holds path ("" and "." the current one);
// false when it cannot be had.
bool folderIdentity(const std::string& path, std::pair<uint64_t, uint64_t>* identity) {
  const std::string folder = fioDirectoryOf(path);
  FioFileStatus status;
  if (!fioPathIdentity(folder.empty() ? "." : folder, &status)) return false;
  *identity = std::make_pair(status.device, status.inode);
  return true;
}

// An input that does not exist yet but that the batch would make as
// another input's output: read while that one is written, it would fail
// or not by the threads' timing, so the run is refused as -j 1 would
// refuse an existing one. Matched by the folder's identity and the name.
int refuseInputsMadeHere(const ToolBatch& batch, const std::vector<bool>& exists) {
  std::pair<uint64_t, uint64_t> folder;
  if (!folderIdentity(batch.outputs.empty() ? "" : batch.outputs[0], &folder)) return 0;
  std::map<std::string, size_t> outputs;
  for (size_t i = 0; i < batch.outputs.size(); ++i) outputs.emplace(clashKey(fioBaseName(batch.outputs[i])), i);
  for (size_t i = 0; i < batch.inputs.size(); ++i) {
    if (exists[i]) continue;
    const auto output = outputs.find(clashKey(fioBaseName(batch.inputs[i])));
    std::pair<uint64_t, uint64_t> inputFolder;
    if (output == outputs.end() || !folderIdentity(batch.inputs[i], &inputFolder) || inputFolder != folder) continue;
    std::fprintf(stderr, "%s: %s, one of the inputs, would be made by this run from %s; nothing was converted\n",
                 kToolName, toolQuoteName(batch.inputs[i]).c_str(),
                 toolQuoteName(batch.inputs[output->second]).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int toolCheckBatchInputs(const ToolBatch& batch) {
  std::map<std::pair<uint64_t, uint64_t>, size_t> inputs;
  std::vector<bool> exists(batch.inputs.size(), false);
  for (size_t i = 0; i < batch.inputs.size(); ++i) {
    FioFileStatus status;
    exists[i] = fioPathIdentity(batch.inputs[i], &status);
    if (exists[i]) inputs.emplace(std::make_pair(status.device, status.inode), i);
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
  return refuseInputsMadeHere(batch, exists);
}

int toolCheckBatchFolder(const std::string& directory) {
  const std::string folder = toolQuoteName(directory);
  const FioPathKind kind = fioPathKind(directory);
  if (kind == FIO_PATH_NONE) return toolFail(folder, "cannot write into it: no such directory; nothing was converted");
  if (kind != FIO_PATH_DIRECTORY)
    return toolFail(folder, "cannot write into it: not a directory; nothing was converted");
  if (!fioDirectoryWritable(directory)) {
    return toolFail(folder, "cannot write into it: the directory is not writable for you; nothing was converted");
  }
  return 0;
}

unsigned toolDefaultJobs() {
  const unsigned count = fioProcessorCount();
  return count > kToolDefaultMostJobs ? kToolDefaultMostJobs : count;
}

namespace {

struct BatchFile {
  std::string messages;
  int status;
  bool done;
};

// What the threads of one batch share. The next file to take is counted
// without a lock; a file's result, done and running change under lock.
struct BatchRun {
  const FilterPlugin* plugin;
  const ToolCommand* command;
  const ToolBatch* batch;
  const ToolOptions* options;
  std::atomic<size_t> next;
  std::vector<BatchFile> files;
  unsigned running;
  std::mutex lock;
  std::condition_variable changed;
};

// A thread's work: file after file, until none is left or the run is
// interrupted, each file's messages held in its own record.
void convertFiles(BatchRun* run) {
  const size_t count = run->batch->inputs.size();
  for (size_t i = run->next.fetch_add(1); i < count && !fioInterrupted(); i = run->next.fetch_add(1)) {
    std::string messages;
    toolSendMessagesTo(&messages);
    const int status =
        toolConvert(*run->plugin, *run->command, run->batch->inputs[i], run->batch->outputs[i], *run->options);
    toolSendMessagesTo(nullptr);
    std::lock_guard<std::mutex> hold(run->lock);
    run->files[i].messages.swap(messages);
    run->files[i].status = status;
    run->files[i].done = true;
    run->changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(run->lock);
  --run->running;
  run->changed.notify_all();
}

// Prints each file's messages once it and all before it are done; stops at
// the first file that no thread will convert (the run was interrupted).
// 1 when a printed file failed.
int printInOrder(BatchRun* run) {
  int status = 0;
  std::unique_lock<std::mutex> hold(run->lock);
  for (BatchFile& file : run->files) {
    run->changed.wait(hold, [&] { return file.done || run->running == 0; });
    if (!file.done) break;
    if (!file.messages.empty()) {
      std::fflush(stdout);
      std::fputs(file.messages.c_str(), stderr);
    }
    if (file.status != 0) status = 1;
  }
  return status;
}

}  // namespace

int toolRunBatch(const FilterPlugin& plugin, const ToolCommand& command, const ToolBatch& batch,
                 const ToolOptions& options) {
  const size_t count = batch.inputs.size();
  const size_t threads = batch.jobs < count ? batch.jobs : count;
  // One at a time, on this thread, with messages printed as they come.
  if (threads <= 1) {
    int status = 0;
    for (size_t i = 0; i < count && !fioInterrupted(); ++i) {
      if (toolConvert(plugin, command, batch.inputs[i], batch.outputs[i], options) != 0) status = 1;
    }
    return fioInterrupted() ? 1 : status;
  }
  BatchRun run;
  run.plugin = &plugin;
  run.command = &command;
  run.batch = &batch;
  run.options = &options;
  run.next.store(0);
  run.files.assign(count, BatchFile{std::string(), 0, false});
  run.running = 0;
  // A signal held back on one thread would end the process through another;
  // the handlers go in place now, before any worker, which never arms them.
  fioExpectThreads();
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    std::lock_guard<std::mutex> hold(run.lock);
    try {
      workers.emplace_back(convertFiles, &run);
    } catch (const std::system_error&) {
      break;  // the threads already started take every file
    }
    ++run.running;
  }
  // With no thread at all, this one converts, its messages held alike.
  if (workers.empty()) {
    run.running = 1;
    convertFiles(&run);
  }
  const int status = printInOrder(&run);
  for (std::thread& worker : workers) worker.join();
  return fioInterrupted() ? 1 : status;
}
