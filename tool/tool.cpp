#include "tool.h"

#include <cstdio>

#include "files.h"
#include "results.h"

const char* const kToolName = "wbmptool";

int toolFail(const std::string& file, const std::string& cause) {
  std::fflush(stdout);  // keeps the order of answers and messages on a terminal
  std::fprintf(stderr, "%s: %s: %s\n", kToolName, file.c_str(), cause.c_str());
  return 1;
}

int toolReport(const ToolStep& step) { return step.ok ? 0 : toolFail(step.file, step.cause); }

std::string toolDescribeResult(int32_t result) {
  return imgResultName(result) + " (" + std::to_string(result) + "): " + imgResultText(result);
}

std::string toolInputName(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string toolOutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

namespace {

// Copies from the start of one file to the start of another.
bool copyFileInto(int from, int to, std::string* error) {
  ImgBuffer buffer;
  imgAllocateBuffer(&buffer, 1 << 20);
  for (;;) {
    const int64_t got = imgReadSome(from, buffer.bytes, buffer.capacity, error);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!imgWriteAll(to, buffer.bytes, static_cast<size_t>(got), error)) return false;
  }
}

}  // namespace

bool toolOpenWbmpInput(const std::string& name, WbmpInput* input, std::string* error) {
  input->spooled = false;
  if (name != "-") {
    if (imgIsDirectory(name)) {
      *error = "cannot open: is a directory";
      return false;
    }
    input->path = name;
    return true;
  }
  int file = IMG_NO_FILE;
  input->path = imgCreateScratchFile(imgTempDirectory(), "wbmptool-stdin", &file, error);
  if (input->path.empty()) {
    *error = "cannot make a temporary copy: " + *error;
    return false;
  }
  input->spooled = true;
  const bool copied = copyFileInto(IMG_STDIN, file, error);
  const bool closed = imgClose(file, error);
  if (!copied || !closed) {
    *error = "cannot make a temporary copy: " + *error;
    toolCloseWbmpInput(input);
    return false;
  }
  return true;
}

void toolCloseWbmpInput(WbmpInput* input) {
  if (input->spooled) imgRemoveFile(input->path);
  input->spooled = false;
}

std::string toolWbmpReadFailure(const std::string& path, int32_t result) {
  if (result == FLT_ERR_OPEN) return "cannot open: " + imgWhyNotReadable(path);
  return "cannot read it as WBMP: " + toolDescribeResult(result);
}

bool toolBeginOutput(const std::string& target, PendingOutput* output, std::string* error) {
  output->target = target;
  output->file = IMG_NO_FILE;
  output->copyInto = target == "-" || imgIsSpecialFile(target);
  if (!output->copyInto && imgIsDirectory(target)) {
    *error = "cannot write: is a directory";
    return false;
  }
  const std::string directory = output->copyInto ? imgTempDirectory() : imgDirectoryOf(target);
  const std::string stem = output->copyInto ? std::string("wbmptool-out") : imgBaseName(target);
  output->scratch = imgCreateScratchFile(directory, stem, &output->file, error);
  if (output->scratch.empty()) {
    *error = "cannot create: " + *error;
    return false;
  }
  return true;
}

bool toolCloseScratch(PendingOutput* output, std::string* error) {
  if (output->file == IMG_NO_FILE) return true;
  const int file = output->file;
  output->file = IMG_NO_FILE;
  return imgClose(file, error);
}

bool toolCommitOutput(PendingOutput* output, std::string* error) {
  if (!toolCloseScratch(output, error)) {
    imgRemoveFile(output->scratch);
    return false;
  }
  if (!output->copyInto) {
    if (imgReplaceFile(output->scratch, output->target, error)) return true;
    imgRemoveFile(output->scratch);
    return false;
  }

  const int from = imgOpenForReading(output->scratch, error);
  if (from == IMG_NO_FILE) {
    imgRemoveFile(output->scratch);
    return false;
  }
  const int to = output->target == "-" ? IMG_STDOUT : imgOpenForWriting(output->target, error);
  bool done = to != IMG_NO_FILE && copyFileInto(from, to, error);
  if (to != IMG_NO_FILE && to != IMG_STDOUT && !imgClose(to, error)) done = false;
  std::string ignored;
  imgClose(from, &ignored);
  imgRemoveFile(output->scratch);
  return done;
}

void toolAbandonOutput(PendingOutput* output) {
  std::string ignored;
  toolCloseScratch(output, &ignored);
  imgRemoveFile(output->scratch);
}
