#include "output.h"

#include <cerrno>
#include <cstring>

#include "interrupts.h"
#include "scratch.h"
#include "text.h"

namespace {

bool fail(FioOutputFailure* failure, FioOutputReason reason, const std::string& cause = std::string()) {
  failure->reason = reason;
  failure->cause = cause;
  return false;
}

// A failure of a raw call, whose words *cause already holds.
bool failedCall(FioOutputFailure* failure, FioOutputReason reason = FIO_OUTPUT_WRITE) {
  failure->reason = reason;
  return false;
}

bool begun(const FioOutput& output) { return output.state != FIO_OUTPUT_IDLE; }

void clearFailure(FioOutputFailure* failure) {
  failure->reason = FIO_OUTPUT_OK;
  failure->cause.clear();
  failure->name.clear();
}

// Closes the scratch file; false with the cause if its data may be
// incomplete.
bool closeScratchChecked(FioOutput* output, std::string* error) {
  if (output->file == FIO_NO_FILE) return true;
  const int file = output->file;
  output->file = FIO_NO_FILE;
  return fioClose(file, error);
}

// The scratch file gets the target's mode and owner and reaches the disk
// before it is renamed over the target; a scratch file that was written by
// name elsewhere is opened again for it. An unnamed one stays open, to be
// linked into place through its descriptor (keepOpen).
bool finishScratch(FioOutput* output, bool keepOpen, FioOutputFailure* failure) {
  const int file = output->file != FIO_NO_FILE ? output->file : fioOpenForWriting(output->scratchPath, &failure->cause);
  output->file = FIO_NO_FILE;
  if (file == FIO_NO_FILE) return failedCall(failure);
  const bool done =
      fioTakeOverMode(file, output->into, failure) && (fioSyncFile(file, &failure->cause) || failedCall(failure));
  if (done && keepOpen) {
    output->file = file;
    return true;
  }
  std::string ignored;
  if (!fioClose(file, done ? &failure->cause : &ignored)) return done ? failedCall(failure) : false;
  return done;
}

// The rename over the target; one the system refuses says why, where the
// user can do something about it.
bool renameOver(const std::string& from, const FioTarget& into, FioOutputFailure* failure) {
  if (fioRenameOver(from, into.path, &failure->cause)) return true;
  return failedCall(failure, fioWhyNotReplaced(into, errno));
}

// The rename or link is in the directory: flushed, it survives a crash.
bool syncDirectoryOf(const std::string& path, FioOutputFailure* failure) {
  if (fioSyncDirectory(fioDirectoryOf(path), &failure->cause)) return true;
  return failedCall(failure, FIO_OUTPUT_UNFLUSHED);
}

// An unnamed scratch file into place: a new target is the link itself; an
// existing one is replaced by a scratch name renamed over it, the name
// guarded for the instant it exists.
bool linkIntoPlace(const FioOutput& output, FioOutputFailure* failure) {
  const std::string& to = output.into.path;
  if (!output.into.exists) {
    if (fioLinkUnnamed(output.file, to, &failure->cause)) return true;
    if (errno != EEXIST) return failedCall(failure);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = fioScratchName(fioDirectoryOf(to), output.prefix);
    FioNameGuard guard;
    if (!fioGuardName(name, &guard)) return fail(failure, FIO_OUTPUT_NO_MEMORY);
    const bool linked = fioLinkUnnamed(output.file, name, &failure->cause);
    const int code = errno;
    const bool placed = linked && renameOver(name, output.into, failure);
    if (linked && !placed) fioRemoveFile(name);
    fioEndNameGuard(&guard);
    if (placed) return true;
    if (code != EEXIST) return linked ? false : failedCall(failure);
  }
  return failure->reason != FIO_OUTPUT_OK ? false : failedCall(failure);
}

// The copy is read back through its descriptor from the start, whatever a
// writer left the position at; one that was closed for a writer (Windows)
// is opened again by name. Closes the scratch file either way.
bool copyInto(FioOutput* output, FioOutputFailure* failure) {
  std::string* cause = &failure->cause;
  const int from = output->file != FIO_NO_FILE ? output->file : fioOpenForReading(output->scratchPath, cause);
  output->file = FIO_NO_FILE;
  if (from == FIO_NO_FILE) return failedCall(failure);
  const int to = output->copyTo != FIO_NO_FILE ? output->copyTo : fioOpenForWriting(output->into.path, cause);
  bool done = to != FIO_NO_FILE && fioCopyFile(from, to, cause, 0, fioInterrupted);
  if (to != FIO_NO_FILE && to != output->copyTo && !fioClose(to, cause)) done = false;
  std::string ignored;
  fioClose(from, &ignored);
  return done || failedCall(failure);
}

// A copy's scratch file is only read back: it goes where temporary files
// go, unlinked at once where it can be.
bool beginCopy(const std::string& prefix, FioOutput* output, FioOutputFailure* failure) {
  output->scratch =
      fioCreateUnlinkedScratch(fioTempDirectory(), prefix, &output->file, &output->scratchPath, &failure->cause);
  if (output->scratch.empty()) return failedCall(failure, FIO_OUTPUT_NO_COPY_SCRATCH);
  output->state = FIO_OUTPUT_COPY;
  return true;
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

// Makes the scratch file beside the target: unnamed where the system has
// such files, else named.
bool beginBeside(const std::string& prefix, FioOutput* output, FioOutputFailure* failure) {
  const std::string directory = fioDirectoryOf(output->into.path);
  output->prefix = prefix;
  // What a killed run left here goes first, as this run's will once it is done.
  fioClearLeftScratch(directory, prefix);
  // A new target's file is made as redirection makes one; a replacement
  // stays private until it takes the old file's mode.
  output->file = fioCreateUnnamed(directory, output->into.exists ? 0600 : 0666, false, &failure->cause);
  if (output->file != FIO_NO_FILE) {
    fioHoldScratch(output->file);
    output->scratch = fioDescriptorLink(output->file);
    output->scratchPath.clear();
    output->state = FIO_OUTPUT_UNNAMED;
    return true;
  }
  output->scratchPath = fioCreateScratchFile(directory, prefix, &output->file, &failure->cause,
                                             output->into.exists ? FIO_SCRATCH_PRIVATE : FIO_SCRATCH_AS_NEW_FILE);
  if (output->scratchPath.empty()) {
    const bool unwritable = errno != ENOENT && !fioDirectoryWritable(directory);
    return failedCall(failure, unwritable ? FIO_OUTPUT_FOLDER_NOT_WRITABLE : FIO_OUTPUT_NOT_CREATED);
  }
  fioHoldScratch(output->file);
  output->scratch = writerName(*output);
  output->state = FIO_OUTPUT_NAMED;
  return true;
}

}  // namespace

bool fioBeginOutput(const std::string& target, const std::string& prefix, FioOutput* output,
                    FioOutputFailure* failure) {
  clearFailure(failure);
  if (begun(*output)) return fail(failure, FIO_OUTPUT_WRONG_STATE);
  output->target = target;
  output->file = FIO_NO_FILE;
  output->scratchPath.clear();
  output->copyTo = FIO_STDOUT;
  if (target == "-") return beginCopy(prefix, output, failure);
  if (!fioInspectTarget(target, &output->into, failure)) return false;
  if (output->into.descriptor != FIO_NO_FILE) {
    if (output->into.refused != FIO_OUTPUT_OK) return fail(failure, output->into.refused);
    output->copyTo = output->into.descriptor;
    return beginCopy(prefix, output, failure);
  }
  if (output->into.kind == FIO_PATH_SPECIAL) {
    output->copyTo = FIO_NO_FILE;
    return beginCopy(prefix, output, failure);
  }
  if (output->into.kind == FIO_PATH_DIRECTORY) return fail(failure, FIO_OUTPUT_DIRECTORY);
  if (output->into.refused != FIO_OUTPUT_OK) {
    return fail(failure, output->into.refused, fioErrnoText(output->into.refusedCode));
  }
  return beginBeside(prefix, output, failure);
}

bool fioLendScratch(FioOutput* output, FioOutputFailure* failure) {
  clearFailure(failure);
  if (!begun(*output)) return fail(failure, FIO_OUTPUT_WRONG_STATE);
#if defined(_WIN32)
  if (!closeScratchChecked(output, &failure->cause)) return failedCall(failure);
#endif
  return true;
}

bool fioCommitOutput(FioOutput* output, FioOutputFailure* failure) {
  clearFailure(failure);
  const FioOutputState state = output->state;
  output->state = FIO_OUTPUT_IDLE;  // committed or removed, either way done with
  switch (state) {
    case FIO_OUTPUT_IDLE: return fail(failure, FIO_OUTPUT_WRONG_STATE);
    case FIO_OUTPUT_COPY: {
      const bool copied = copyInto(output, failure);
      fioRemoveScratch(output->scratchPath);
      return copied;
    }
    case FIO_OUTPUT_UNNAMED: {
      if (!finishScratch(output, true, failure)) return false;
      const bool placed = linkIntoPlace(*output, failure);
      std::string ignored;
      fioClose(output->file, &ignored);
      output->file = FIO_NO_FILE;
      return placed && syncDirectoryOf(output->into.path, failure);
    }
    case FIO_OUTPUT_NAMED: {
      if (!finishScratch(output, false, failure)) {
        fioRemoveScratch(output->scratchPath);
        return false;
      }
      const bool replaced =
          renameOver(output->scratchPath, output->into, failure) && syncDirectoryOf(output->into.path, failure);
      if (!replaced && failure->reason != FIO_OUTPUT_UNFLUSHED) fioRemoveFile(output->scratchPath);
      fioForgetScratch(output->scratchPath);
      return replaced;
    }
  }
  return fail(failure, FIO_OUTPUT_WRONG_STATE);
}

void fioAbandonOutput(FioOutput* output) {
  if (!begun(*output)) return;
  output->state = FIO_OUTPUT_IDLE;
  std::string ignored;
  closeScratchChecked(output, &ignored);
  fioRemoveScratch(output->scratchPath);
}
