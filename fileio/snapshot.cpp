#include "snapshot.h"

#include "files.h"
#include "scratch.h"

namespace {

void takeIdentity(const FioFileStatus& status, FioSnapshot* snapshot) {
  snapshot->device = status.device;
  snapshot->inode = status.inode;
  snapshot->length = status.length;
  snapshot->modified = status.modified;
}

bool identify(int file, FioSnapshot* snapshot) {
  FioFileStatus status;
  if (!fioIdentify(file, &status)) return false;
  takeIdentity(status, snapshot);
  return true;
}

bool takePrivateCopy(int source, const std::string& prefix, FioSnapshot* snapshot, std::string* error) {
  int copy = FIO_NO_FILE;
  snapshot->path = fioCreateScratchFile(fioTempDirectory(), prefix, &copy, error);
  if (snapshot->path.empty()) {
    *error = "cannot make a private copy in " + fioTempDirectory() + ": " + *error;
    return false;
  }
  snapshot->privateCopy = true;
  const bool copied = fioCopyFile(source, copy, error);
  const bool closed = fioClose(copy, error);
  if (!copied || !closed) {
    *error = "cannot make a private copy: " + *error;
    return false;
  }
  snapshot->file = fioOpenForReading(snapshot->path, error);
  if (snapshot->file == FIO_NO_FILE || !identify(snapshot->file, snapshot)) {
    *error = "cannot read the private copy: " + *error;
    return false;
  }
  return true;
}

}  // namespace

bool fioTakeSnapshot(const std::string& name, const std::string& scratchPrefix, FioSnapshot* snapshot,
                     std::string* error) {
  snapshot->file = FIO_NO_FILE;
  snapshot->privateCopy = false;
  snapshot->length = 0;
  if (name == "-") {
    if (takePrivateCopy(FIO_STDIN, scratchPrefix, snapshot, error)) return true;
    fioReleaseSnapshot(snapshot);
    return false;
  }
  FioFileStatus status;
  const int source = fioOpenHeld(name, &status, error);
  if (source == FIO_NO_FILE) {
    *error = "cannot open: " + *error;
    return false;
  }
  if (status.plain) {
    snapshot->file = source;
    takeIdentity(status, snapshot);
    snapshot->path = fioHeldName(source, name, status);
    return true;
  }
  // A pipe or a device: read once, as standard input is.
  const bool taken = takePrivateCopy(source, scratchPrefix, snapshot, error);
  std::string ignored;
  fioClose(source, &ignored);
  if (!taken) fioReleaseSnapshot(snapshot);
  return taken;
}

bool fioSnapshotChanged(const FioSnapshot& snapshot) {
  FioSnapshot now = snapshot;
  if (!identify(snapshot.file, &now)) return true;
  // Not the status change time: a rename over the name or a chmod changes
  // it but not the bytes.
  return now.length != snapshot.length || now.modified != snapshot.modified || now.inode != snapshot.inode ||
         now.device != snapshot.device;
}

void fioReleaseSnapshot(FioSnapshot* snapshot) {
  std::string ignored;
  if (snapshot->file != FIO_NO_FILE) fioClose(snapshot->file, &ignored);
  snapshot->file = FIO_NO_FILE;
  if (snapshot->privateCopy) fioRemoveScratch(snapshot->path);
  snapshot->privateCopy = false;
}
