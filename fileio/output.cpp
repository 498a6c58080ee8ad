#include "output.h"

#include <cerrno>
#include <cstring>

#include "interrupts.h"
#include "scratch.h"
#include "text.h"

namespace {

std::string directoryName(const std::string& directory) { return directory.empty() ? "." : directory; }

// The scratch file gets the target's mode and owner and reaches the disk
// before it is renamed over the target; a scratch file that was written by
// name elsewhere is opened again for it. An unnamed one stays open, to be
// linked into place through its descriptor.
bool finishScratch(FioOutput* output, std::string* error) {
  const int file = output->file != FIO_NO_FILE ? output->file : fioOpenForWriting(output->scratchPath, error);
  output->file = FIO_NO_FILE;
  if (file == FIO_NO_FILE) return false;
  const bool done = fioTakeOverMode(file, output->into, error) && fioSyncFile(file, error);
  if (done && output->unnamed) {
    output->file = file;
    return true;
  }
  std::string ignored;
  return fioClose(file, done ? error : &ignored) && done;
}

// The rename over the target; one the system refuses says why and what
// the user can do.
bool renameOver(const std::string& from, const FioTarget& into, std::string* error) {
  if (fioRenameOver(from, into.path, error)) return true;
  const std::string why = fioWhyNotReplaced(into, errno);
  if (!why.empty()) *error += " (" + why + ")";
  return false;
}

// The rename or link is in the directory: flushed, it survives a crash.
bool syncDirectoryOf(const std::string& path, std::string* error) {
  if (fioSyncDirectory(fioDirectoryOf(path), error)) return true;
  *error = "the new content is in place, but the directory could not be flushed: " + *error;
  return false;
}

// An unnamed scratch file into place: a new target is the link itself; an
// existing one is replaced by a scratch name renamed over it, the name
// guarded for the instant it exists.
bool linkIntoPlace(const FioOutput& output, std::string* error) {
  const std::string& to = output.into.path;
  if (!output.into.exists) {
    if (fioLinkUnnamed(output.file, to, error)) return true;
    if (errno != EEXIST) return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = fioScratchName(fioDirectoryOf(to), output.prefix);
    FioNameGuard guard;
    if (!fioGuardName(name, &guard)) {
      *error = "no memory to note a name for removal on interrupt";
      return false;
    }
    const bool linked = fioLinkUnnamed(output.file, name, error);
    const int code = errno;
    const bool placed = linked && renameOver(name, output.into, error);
    if (linked && !placed) fioRemoveFile(name);
    fioEndNameGuard(&guard);
    if (placed || code != EEXIST) return placed;
  }
  return false;
}

// The copy is read back through its descriptor from the start, whatever a
// writer left the position at; one that was closed for a writer (Windows)
// is opened again by name. Closes the scratch file either way.
bool copyInto(FioOutput* output, std::string* error) {
  const int from = output->file != FIO_NO_FILE ? output->file : fioOpenForReading(output->scratchPath, error);
  output->file = FIO_NO_FILE;
  if (from == FIO_NO_FILE) return false;
  const int to = output->copyTo != FIO_NO_FILE ? output->copyTo : fioOpenForWriting(output->into.path, error);
  bool done = to != FIO_NO_FILE && fioCopyFile(from, to, error, 0, fioInterrupted);
  if (to != FIO_NO_FILE && to != output->copyTo && !fioClose(to, error)) done = false;
  std::string ignored;
  fioClose(from, &ignored);
  return done;
}

// A copy's scratch file is only read back: it goes where temporary files
// go, unlinked at once where it can be.
bool beginCopy(const std::string& prefix, FioOutput* output, std::string* error) {
  output->scratch = fioCreateUnlinkedScratch(fioTempDirectory(), prefix, &output->file, &output->scratchPath, error);
  if (output->scratch.empty()) *error = "cannot create a scratch file in " + fioTempDirectory() + ": " + *error;
  return !output->scratch.empty();
}

// The name the kernel can take for the scratch file beside the target.
std::string writerName(const FioOutput& output) {
#if !defined(_WIN32)
  if (fioUtf8ToUtf16(output.scratchPath).empty()) {
    const std::string name = fioDescriptorName(output.file);
    if (!name.empty()) return name;
  }
#endif
  return output.scratchPath;
}

}  // namespace

bool fioBeginOutput(const std::string& target, const std::string& prefix, FioOutput* output, std::string* error) {
  output->target = target;
  output->file = FIO_NO_FILE;
  output->unnamed = false;
  output->copyInto = true;
  output->copyTo = FIO_STDOUT;
  if (target == "-") return beginCopy(prefix, output, error);
  if (!fioInspectTarget(target, &output->into, error)) {
    *error = "cannot write: " + *error;
    return false;
  }
  if (output->into.descriptor != FIO_NO_FILE) {
    if (!output->into.refused.empty()) {
      *error = "cannot write: " + output->into.refused;
      return false;
    }
    output->copyTo = output->into.descriptor;
    return beginCopy(prefix, output, error);
  }
  if (output->into.kind == FIO_PATH_SPECIAL) {
    output->copyTo = FIO_NO_FILE;
    return beginCopy(prefix, output, error);
  }
  output->copyInto = false;
  if (output->into.kind == FIO_PATH_DIRECTORY) {
    *error = "cannot write: is a directory";
    return false;
  }
  if (!output->into.refused.empty()) {
    *error = "cannot write: " + output->into.refused;
    return false;
  }
  const std::string directory = fioDirectoryOf(output->into.path);
  output->prefix = prefix;
  // A new target's file is made as redirection makes one; a replacement
  // stays private until it takes the old file's mode.
  output->file = fioCreateUnnamed(directory, output->into.exists ? 0600 : 0666, false, error);
  if (output->file != FIO_NO_FILE) {
    // Only a system with such files names them by their descriptors.
    output->scratch = fioDescriptorLink(output->file);
    output->unnamed = true;
    output->scratchPath.clear();
    return true;
  }
  output->scratchPath = fioCreateScratchFile(directory, prefix, &output->file, error,
                                             output->into.exists ? FIO_SCRATCH_PRIVATE : FIO_SCRATCH_AS_NEW_FILE);
  if (output->scratchPath.empty()) {
    if (errno != ENOENT && !fioDirectoryWritable(directory)) {
      *error = "cannot write: the directory " + directoryName(directory) + " is not writable for you (" + *error +
               "), and the output is made there as a new file that is then renamed over " + output->into.path;
    } else {
      *error = "cannot create: " + *error;
    }
    return false;
  }
  output->scratch = writerName(*output);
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
  if (output->copyInto) {
    const bool copied = copyInto(output, error);
    fioRemoveScratch(output->scratchPath);
    return copied;
  }
  if (!finishScratch(output, error)) {
    fioRemoveScratch(output->scratchPath);
    return false;
  }
  if (output->unnamed) {
    const bool placed = linkIntoPlace(*output, error);
    std::string ignored;
    fioClose(output->file, &ignored);
    output->file = FIO_NO_FILE;
    return placed && syncDirectoryOf(output->into.path, error);
  }
  const bool replaced =
      renameOver(output->scratchPath, output->into, error) && syncDirectoryOf(output->into.path, error);
  if (!replaced) fioRemoveFile(output->scratchPath);
  fioForgetScratch(output->scratchPath);
  return replaced;
}

void fioAbandonOutput(FioOutput* output) {
  std::string ignored;
  fioCloseScratch(output, &ignored);
  fioRemoveScratch(output->scratchPath);
}
