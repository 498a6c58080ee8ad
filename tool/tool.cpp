/*
 * Helpers shared by the tool's commands: messages and exit statuses, opening an input as a
 * snapshot with its header read, wording why an input was refused, and writing an output by way of
 * a scratch file. An output starts with toolBeginOutput, is filled through its scratch file, and
 * finishes with toolCommitOutput, which renames or copies it to the target, or with
 * toolAbandonOutput, which drops it. PendingOutput carries the open file and the scratch name
 * between these calls.
 */
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "image.h"
#include "results.h"
#include "scratch.h"

const char* const kToolName = "wbmptool";

// Returns 1 so that a caller can hand the result straight on as its exit status.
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

ToolStep toolOpenWbmpInput(const std::string& name, WbmpInput* input) {
  input->name = name;
  input->open = false;
  std::string error;
  if (!imgTakeSnapshot(name, &input->snapshot, &error)) return toolFailed(toolInputName(name), error);
  // Set before the header is read: when that fails the snapshot is still held, and
  // toolCloseWbmpInput has to release it.
  input->open = true;
  if (!imgReadHeader(input->snapshot, &input->header, &error)) {
    return toolFailed(toolInputName(name), "cannot read: " + error);
  }
  return toolDone();
}

void toolCloseWbmpInput(WbmpInput* input) {
  if (input->open) imgReleaseSnapshot(&input->snapshot);
  input->open = false;
}

namespace {

std::string bytes(int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string size(const ImgHeader& header) {
  return std::to_string(header.width) + " x " + std::to_string(header.height);
}

// The order of the tests matters: results that the header cannot explain come first, then a header
// that could not be parsed, whose sizes are not used, then an empty image, then the length. The
// result's general text is left for what none of these covers.
std::string plainWords(const WbmpInput& input, int32_t result) {
  const ImgHeader& header = input.header;
  if (result == IMG_ERR_CHANGED) return "the file changed while it was read; nothing was written";
  if (result == FLT_ERR_OPEN) return "the kernel cannot open it";
  switch (header.state) {
    case IMG_HEADER_NOT_WBMP: return "not a WBMP image: it does not begin with the two zero bytes of a WBMP header";
    case IMG_HEADER_CUT:
      return header.fileLength == 0 ? "the file is empty" : "the file ends inside its WBMP header";
    case IMG_HEADER_TOO_LARGE: return "a width or height above 2^31 - 1: the dimension is too large";
    case IMG_HEADER_TOO_LONG: return "the header's integers are padded beyond 2^31 - 1 bytes";
    case IMG_HEADER_OK: break;
  }
  if (header.width == 0 || header.height == 0) return "the image is " + size(header) + ": it has no pixels";
  // A negative extraBytes counts the missing bytes. A 16 x 2 image needs 4 raster bytes; with 3
  // after the header extraBytes is -1, and the text says "1 byte shorter".
  if (header.extraBytes < 0) {
    return "the file is " + bytes(-header.extraBytes) + " shorter than its header promises (" + size(header) +
           " needs " + bytes(header.rasterBytes) + " after the " + std::to_string(header.headerLength) + "-byte header)";
  }
  // Trailing bytes are blamed just when the result is a format error; with another result they are
  // not the reason.
  if (result == FLT_ERR_FORMAT && header.extraBytes > 0) {
    return bytes(header.extraBytes) + " follow the last row, and the plugin refuses the file for them";
  }
  if (result == FLT_ERR_FORMAT) {
    return "the plugin refuses this header (" + size(header) + " in " + bytes(header.headerLength) +
           "), although the file is well formed";
  }
  return imgResultText(result);
}

}  // namespace

std::string toolWhyNotWbmp(const WbmpInput& input, int32_t result) {
  return plainWords(input, result) + " (" + imgResultName(result) + ", " + std::to_string(result) + ")";
}

// Empty when the file is exactly as long as its header says.
std::string toolLengthNote(const ImgHeader& header) {
  if (header.extraBytes < 0) {
    return "the file is " + bytes(-header.extraBytes) + " shorter than its header promises";
  }
  if (header.extraBytes > 0) return bytes(header.extraBytes) + " follow the last row";
  return std::string();
}

namespace {

std::string directoryName(const std::string& directory) { return directory.empty() ? "." : directory; }

// The scratch file gets the target's mode and owner and reaches the disk
// before it is renamed over the target; a scratch file that the kernel
// wrote by name is opened again for it.
bool finishScratch(PendingOutput* output, std::string* error) {
  const int file = output->file != IMG_NO_FILE ? output->file : imgOpenForWriting(output->scratch, error);
  // The handle now belongs to this function, which closes it below; clearing the field keeps
  // toolCloseScratch from closing it again.
  output->file = IMG_NO_FILE;
  if (file == IMG_NO_FILE) return false;
  // A copy for standard output or a device is read back and removed: it
  // needs neither.
  const bool done = output->copyInto || (imgTakeOverMode(file, output->into, error) && imgSyncFile(file, error));
  std::string ignored;
  // The close stands before done so that it runs after a failure too; its own error is then
  // dropped, and the first cause stays in error.
  return imgClose(file, done ? error : &ignored) && done;
}

}  // namespace

bool toolBeginOutput(const std::string& target, PendingOutput* output, std::string* error) {
  output->target = target;
  output->file = IMG_NO_FILE;
  output->copyInto = target == "-";
  if (!output->copyInto) {
    if (!imgInspectTarget(target, &output->into, error)) {
      *error = "cannot write: " + *error;
      return false;
    }
    // A special file, such as a device, must be written into; a rename would put a regular file in
    // its place.
    output->copyInto = output->into.kind == IMG_PATH_SPECIAL;
  }
  if (output->copyInto) {
    output->scratch = imgCreateScratchFile(imgTempDirectory(), &output->file, error);
    if (output->scratch.empty()) *error = "cannot create a scratch file in " + imgTempDirectory() + ": " + *error;
    return !output->scratch.empty();
  }
  if (output->into.kind == IMG_PATH_DIRECTORY) {
    *error = "cannot write: is a directory";
    return false;
  }
  // A rename needs write permission on the directory, not on the file, so without this test a
  // read-only target would be replaced.
  if (output->into.exists && !output->into.writable) {
    *error = "cannot write: " + std::string(std::strerror(EACCES)) + " (the file is read-only for you; it is left as it is)";
    return false;
  }
  // The scratch file is made beside the target because a rename cannot cross file systems.
  const std::string directory = imgDirectoryOf(output->into.path);
  output->scratch = imgCreateScratchFile(directory, &output->file, error);
  if (output->scratch.empty()) {
    // With ENOENT the directory itself is missing, so the message does not speak of its
    // permissions.
    if (errno != ENOENT && !imgDirectoryWritable(directory)) {
      *error = "cannot write: the directory " + directoryName(directory) + " is not writable for you (" + *error +
               "), and the output is made there as a new file that is then renamed over " + output->into.path;
    } else {
      *error = "cannot create: " + *error;
    }
    return false;
  }
  return true;
}

// Does nothing when the file is already closed, so it may be called again.
bool toolCloseScratch(PendingOutput* output, std::string* error) {
  if (output->file == IMG_NO_FILE) return true;
  const int file = output->file;
  output->file = IMG_NO_FILE;
  return imgClose(file, error);
}

bool toolLendScratch(PendingOutput* output, std::string* error) {
#if defined(_WIN32)
  // Here the handle is given up before others use the file by name; finishScratch sees IMG_NO_FILE
  // and opens it again. Elsewhere it stays open.
  return toolCloseScratch(output, error);
#else
  (void)output;
  (void)error;
  return true;
#endif
}

bool toolCommitOutput(PendingOutput* output, std::string* error) {
  if (!finishScratch(output, error)) {
    imgRemoveScratch(output->scratch);
    return false;
  }
  if (!output->copyInto) {
    const bool replaced = imgReplaceFile(output->scratch, output->into.path, error);
    // A failed rename leaves the scratch file behind, so it is removed; its name is forgotten
    // either way, since after a successful rename nothing is left under it.
    if (!replaced) imgRemoveFile(output->scratch);
    imgForgetScratch(output->scratch);
    return replaced;
  }

  const int from = imgOpenForReading(output->scratch, error);
  if (from == IMG_NO_FILE) {
    imgRemoveScratch(output->scratch);
    return false;
  }
  // Standard output is already open, and it is not closed below either.
  const int to = output->target == "-" ? IMG_STDOUT : imgOpenForWriting(output->target, error);
  bool done = to != IMG_NO_FILE && imgCopyFile(from, to, error);
  // The system may report a failed write as late as the close, so a failure here fails the commit.
  if (to != IMG_NO_FILE && to != IMG_STDOUT && !imgClose(to, error)) done = false;
  std::string ignored;
  // This file was just read, so an error in closing it loses no data.
  imgClose(from, &ignored);
  imgRemoveScratch(output->scratch);
  return done;
}

void toolAbandonOutput(PendingOutput* output) {
  std::string ignored;
  toolCloseScratch(output, &ignored);
  imgRemoveScratch(output->scratch);
}

int toolFinishStandardOutput(int status) {
  // Output is buffered, so a full disk may show first at this flush; ferror also catches an
  // earlier write that failed. In both cases the given status, even 0, gives way to 1.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // errno may be zero when the failure was an earlier one; EIO then supplies a text.
  const std::string cause = std::strerror(errno != 0 ? errno : EIO);
  std::fprintf(stderr, "%s: standard output: cannot write: %s\n", kToolName, cause.c_str());
  return 1;
}
