#include "output.h"

#include <cerrno>
#include <cstring>

#include "scratch.h"

namespace {

std::string directoryName(const std::string& directory) { return directory.empty() ? "." : directory; }

// The scratch file gets the target's mode and owner and reaches the disk
// before it is renamed over the target; a scratch file that was written by
// name elsewhere is opened again for it.
bool finishScratch(FioOutput* output, std::string* error) {
  const int file = output->file != FIO_NO_FILE ? output->file : fioOpenForWriting(output->scratch, error);
  output->file = FIO_NO_FILE;
  if (file == FIO_NO_FILE) return false;
  // A copy for standard output or a device is read back and removed: it
  // needs neither.
  const bool done = output->copyInto || (fioTakeOverMode(file, output->into, error) && fioSyncFile(file, error));
  std::string ignored;
  return fioClose(file, done ? error : &ignored) && done;
}

// The rename is in the directory: flushed, it survives a crash. A rename
// the system refuses says why and what the user can do.
bool replaceDurably(const std::string& from, const FioTarget& into, std::string* error) {
  const std::string& to = into.path;
  if (!fioRenameOver(from, to, error)) {
    const std::string why = fioWhyNotReplaced(into, errno);
    if (!why.empty()) *error += " (" + why + ")";
    return false;
  }
  if (!fioSyncDirectory(fioDirectoryOf(to), error)) {
    *error = "the new content is in place, but the directory could not be flushed: " + *error;
    return false;
  }
  return true;
}

bool copyInto(FioOutput* output, std::string* error) {
  const int from = fioOpenForReading(output->scratch, error);
  if (from == FIO_NO_FILE) return false;
  const int to = output->target == "-" ? FIO_STDOUT : fioOpenForWriting(output->target, error);
  bool done = to != FIO_NO_FILE && fioCopyFile(from, to, error);
  if (to != FIO_NO_FILE && to != FIO_STDOUT && !fioClose(to, error)) done = false;
  std::string ignored;
  fioClose(from, &ignored);
  return done;
}

}  // namespace

bool fioBeginOutput(const std::string& target, const std::string& prefix, FioOutput* output, std::string* error) {
  output->target = target;
  output->file = FIO_NO_FILE;
  output->copyInto = target == "-";
  if (!output->copyInto) {
    if (!fioInspectTarget(target, &output->into, error)) {
      *error = "cannot write: " + *error;
      return false;
    }
    output->copyInto = output->into.kind == FIO_PATH_SPECIAL;
  }
  if (output->copyInto) {
    output->scratch = fioCreateScratchFile(fioTempDirectory(), prefix, &output->file, error);
    if (output->scratch.empty()) *error = "cannot create a scratch file in " + fioTempDirectory() + ": " + *error;
    return !output->scratch.empty();
  }
  if (output->into.kind == FIO_PATH_DIRECTORY) {
    *error = "cannot write: is a directory";
    return false;
  }
  if (!output->into.refused.empty()) {
    *error = "cannot write: " + output->into.refused;
    return false;
  }
  const std::string directory = fioDirectoryOf(output->into.path);
  output->scratch = fioCreateScratchFile(directory, prefix, &output->file, error,
                                         output->into.exists ? FIO_SCRATCH_PRIVATE : FIO_SCRATCH_AS_NEW_FILE);
  if (output->scratch.empty()) {
    if (errno != ENOENT && !fioDirectoryWritable(directory)) {
      *error = "cannot write: the directory " + directoryName(directory) + " is not writable for you (" + *error +
               "), and the output is made there as a new file that is then renamed over " + output->into.path;
    } else {
      *error = "cannot create: " + *error;
    }
    return false;
  }
  return true;
}

bool fioCloseScratch(FioOutput* output, std::string* error) {
  if (output->file == FIO_NO_FILE) return true;
  const int file = output->file;
  output->file = FIO_NO_FILE;
  return fioClose(file, error);
}

bool fioLendScratch(FioOutput* output, std::string* error) {
#if defined(_WIN32)
  return fioCloseScratch(output, error);
#else
  (void)output;
  (void)error;
  return true;
#endif
}

bool fioCommitOutput(FioOutput* output, std::string* error) {
  if (!finishScratch(output, error)) {
    fioRemoveScratch(output->scratch);
    return false;
  }
  if (output->copyInto) {
    const bool copied = copyInto(output, error);
    fioRemoveScratch(output->scratch);
    return copied;
  }
  const bool replaced = replaceDurably(output->scratch, output->into, error);
  if (!replaced) fioRemoveFile(output->scratch);
  fioForgetScratch(output->scratch);
  return replaced;
}

void fioAbandonOutput(FioOutput* output) {
  std::string ignored;
  fioCloseScratch(output, &ignored);
  fioRemoveScratch(output->scratch);
}
