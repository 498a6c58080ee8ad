#include "batch.h"

#include <atomic>
#include <chrono>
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

}  // namespace

std::string toolClashKey(const std::string& output) {
  std::string key = output;
#if defined(_WIN32)
  for (char& c : key) c = fioAsciiLower(c);
#endif
  return key;
}

int toolPlanBatch(const ToolCommand& command, ToolBatch* batch) {
  std::map<std::string, size_t> taken;
  for (size_t i = 0; i < batch->inputs.size(); ++i) {
    const std::string& input = batch->inputs[i];
    if (input == "-") {
      std::fprintf(stderr, "%s: standard input has no name to give its output in %s\n%s", kToolName,
                   toolQuoteName(batch->folder).c_str(), toolUsageText(&command).c_str());
      return 2;
    }
    const std::string ending = command.output->endings[0];
    const PicPalette* palette = batch->palette;
    batch->outputs.push_back(
        outputFor(batch->folder, input, command.input->endings,
                  palette != nullptr ? "." + std::string(palette->planeNames[0]) + ending : ending));
    if (palette != nullptr) {
      batch->secondOutputs.push_back(
          outputFor(batch->folder, input, command.input->endings, "." + std::string(palette->planeNames[1]) + ending));
    }
    for (const std::string* output :
         {&batch->outputs.back(), palette != nullptr ? &batch->secondOutputs.back() : nullptr}) {
      if (output == nullptr) continue;
      const auto placed = taken.emplace(toolClashKey(*output), i);
      if (placed.second) continue;
      std::fprintf(stderr, "%s: %s and %s would both be written to %s; nothing was converted\n", kToolName,
                   toolQuoteName(batch->inputs[placed.first->second]).c_str(), toolQuoteName(input).c_str(),
                   toolQuoteName(*output).c_str());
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
  for (size_t i = 0; i < batch.outputs.size(); ++i) outputs.emplace(toolClashKey(fioBaseName(batch.outputs[i])), i);
  for (size_t i = 0; i < batch.secondOutputs.size(); ++i) {
    outputs.emplace(toolClashKey(fioBaseName(batch.secondOutputs[i])), i);
  }
  for (size_t i = 0; i < batch.inputs.size(); ++i) {
    if (exists[i]) continue;
    const auto output = outputs.find(toolClashKey(fioBaseName(batch.inputs[i])));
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
  std::vector<std::string> outputs = batch.outputs;
  outputs.insert(outputs.end(), batch.secondOutputs.begin(), batch.secondOutputs.end());
  for (const std::string& output : outputs) {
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

using Clock = std::chrono::steady_clock;
// A run shorter than this shows no progress; a line is redrawn no more
// often than every kProgressEvery.
const Clock::duration kProgressAfter = std::chrono::seconds(1);
const Clock::duration kProgressEvery = std::chrono::milliseconds(250);

// The line a batch keeps on standard error while it runs, when that is a
// terminal: files done of total, the rate and the time left, redrawn in
// place (a carriage return, the old line blanked with spaces, which every
// terminal and console takes). It is cleared before each file's messages and
// at the end, so that the terminal is left with what standard error holds
// without one: the failures, whole and in order; the exit status tells the
// rest. Off when standard error is no terminal: nothing is written.
struct BatchProgress {
  bool on;
  size_t total;
  unsigned columns;  // the terminal's, 0 when it does not say
  Clock::time_point start;
  Clock::time_point drawn;
  size_t shown;  // characters of the line on the terminal, 0 for none
};

BatchProgress startProgress(size_t total) {
  const bool on = fioIsTerminal(2);
  return BatchProgress{on, total, on ? fioTerminalColumns(2) : 0, Clock::now(), Clock::time_point(), 0};
}

// "2 min 5 s left"
std::string timeLeft(double seconds) {
  const unsigned long whole = static_cast<unsigned long>(seconds + 0.999);
  if (whole < 60) return std::to_string(whole) + " s left";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s left";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min left";
}

// "wbmptool: 37 of 200 files, 12.3 files/s, 13 s left"
std::string progressLine(const BatchProgress& progress, size_t done, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - progress.start).count();
  const double rate = done / seconds;
  char figures[64];
  std::snprintf(figures, sizeof(figures), "%.1f files/s", rate);
  std::string line = std::string(kToolName) + ": " + std::to_string(done) + " of " + std::to_string(progress.total) +
                     " files, " + figures + ", " +
                     (done == 0 ? std::string("time left unknown") : timeLeft((progress.total - done) / rate));
  // A line as wide as the terminal would wrap, and a carriage return then
  // redraws only its last part.
  if (progress.columns > 1 && line.size() >= progress.columns) line.resize(progress.columns - 1);
  return line;
}

// Redraws the line with done files done, once the run has lasted
// kProgressAfter and kProgressEvery has passed since the last drawing.
void drawProgress(BatchProgress* progress, size_t done) {
  if (!progress->on) return;
  const Clock::time_point now = Clock::now();
  if (now - progress->start < kProgressAfter || now - progress->drawn < kProgressEvery) return;
  std::string line = progressLine(*progress, done, now);
  const size_t width = line.size();
  if (width < progress->shown) line.append(progress->shown - width, ' ');
  std::fflush(stdout);
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  progress->shown = width;
  progress->drawn = now;
}

void clearProgress(BatchProgress* progress) {
  if (progress->shown == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(progress->shown, ' ').c_str());
  std::fflush(stderr);
  progress->shown = 0;
}

// One file's messages, whole, with the line out of their way; it comes
// back at the next drawing.
void printMessages(BatchProgress* progress, const std::string& messages) {
  if (messages.empty()) return;
  clearProgress(progress);
  std::fflush(stdout);
  std::fputs(messages.c_str(), stderr);
}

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
  size_t finished;  // files done, in any order
  unsigned running;
  std::mutex lock;
  std::condition_variable changed;
};

// File i of the batch, converted as the single-file form converts it.
int convertFile(const FilterPlugin& plugin, const ToolCommand& command, const ToolBatch& batch, size_t i,
                const ToolOptions& options) {
  if (batch.secondOutputs.empty()) return toolConvert(plugin, command, batch.inputs[i], batch.outputs[i], options);
  ToolOptions planes = options;
  planes.secondOut = batch.secondOutputs[i];
  return toolConvert(plugin, command, batch.inputs[i], batch.outputs[i], planes);
}

// A thread's work: file after file, until none is left or the run is
// interrupted, each file's messages held in its own record.
void convertFiles(BatchRun* run) {
  const size_t count = run->batch->inputs.size();
  for (size_t i = run->next.fetch_add(1); i < count && !fioInterrupted(); i = run->next.fetch_add(1)) {
    std::string messages;
    toolSendMessagesTo(&messages);
    const int status = convertFile(*run->plugin, *run->command, *run->batch, i, *run->options);
    toolSendMessagesTo(nullptr);
    std::lock_guard<std::mutex> hold(run->lock);
    run->files[i].messages.swap(messages);
    run->files[i].status = status;
    run->files[i].done = true;
    ++run->finished;
    run->changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(run->lock);
  --run->running;
  run->changed.notify_all();
}

// Prints each file's messages once it and all before it are done; stops at
// the first file that no thread will convert (the run was interrupted).
// Meanwhile it keeps the progress line, woken by every file done and at
// least every kProgressEvery. 1 when a printed file failed.
int printInOrder(BatchRun* run, BatchProgress* progress) {
  int status = 0;
  std::unique_lock<std::mutex> hold(run->lock);
  for (BatchFile& file : run->files) {
    while (!file.done && run->running != 0) {
      if (progress->on) {
        run->changed.wait_for(hold, kProgressEvery);
      } else {
        run->changed.wait(hold);
      }
      drawProgress(progress, run->finished);
    }
    if (!file.done) break;
    printMessages(progress, file.messages);
    if (file.status != 0) status = 1;
  }
  return status;
}

}  // namespace

int toolRunBatch(const FilterPlugin& plugin, const ToolCommand& command, const ToolBatch& batch,
                 const ToolOptions& options) {
  const size_t count = batch.inputs.size();
  const size_t threads = batch.jobs < count ? batch.jobs : count;
  BatchProgress progress = startProgress(count);
  // One at a time, on this thread, with messages printed as they come (with
  // the progress line, once each file is done), the line drawn between files.
  if (threads <= 1) {
    int status = 0;
    for (size_t i = 0; i < count && !fioInterrupted(); ++i) {
      std::string messages;
      if (progress.on) toolSendMessagesTo(&messages);
      if (convertFile(plugin, command, batch, i, options) != 0) status = 1;
      toolSendMessagesTo(nullptr);
      printMessages(&progress, messages);
      drawProgress(&progress, i + 1);
    }
    clearProgress(&progress);
    return fioInterrupted() ? 1 : status;
  }
  BatchRun run;
  run.plugin = &plugin;
  run.command = &command;
  run.batch = &batch;
  run.options = &options;
  run.next.store(0);
  run.files.assign(count, BatchFile{std::string(), 0, false});
  run.finished = 0;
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
  const int status = printInOrder(&run, &progress);
  clearProgress(&progress);
  for (std::thread& worker : workers) worker.join();
  return fioInterrupted() ? 1 : status;
}
