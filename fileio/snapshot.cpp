#include "snapshot.h"

#include <vector>

#include "files.h"
#include "interrupts.h"
#include "scratch.h"

namespace {

// A stream's first bytes are gathered up to this many while its limit is
// not yet known; a header that says nothing by then is kept as it is.
const size_t kHeadBytes = 64 << 10;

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

// What a stream's copy has taken and left out.
struct BoundedCopy {
  int64_t promised;   // -1 until the head tells
  int64_t keepBytes;  // the promise and the allowance
  int64_t written;
  std::vector<uint8_t> head;
};

bool keepSome(int copy, BoundedCopy* state, FioSnapshot* snapshot, const uint8_t* bytes, size_t count,
              std::string* error) {
  const int64_t room = state->keepBytes - state->written;
  const size_t taken = room < static_cast<int64_t>(count) ? static_cast<size_t>(room) : count;
  if (!fioWriteAll(copy, bytes, taken, error)) return false;
  state->written += static_cast<int64_t>(taken);
  snapshot->droppedBytes += static_cast<int64_t>(count - taken);
  return true;
}

// Copies source into copy, no further than the limit: the bytes after it
// are counted, up to kFioUncountedBytes, and left out.
bool copyBounded(int source, int copy, const FioStreamLimit& limit, FioSnapshot* snapshot, std::string* error) {
  const int64_t length = fioPlainFileLength(source);
  FioBuffer buffer;
  fioAllocateBuffer(&buffer, fioBufferFor(length, 1 << 20));
  BoundedCopy state;
  state.promised = limit.promise == nullptr ? INT64_MAX : -1;
  state.keepBytes = INT64_MAX;
  state.written = 0;
  for (int64_t position = 0;;) {
    if (fioInterrupted()) {
      *error = "interrupted";
      return false;
    }
    if (snapshot->droppedBytes > kFioUncountedBytes) {
      snapshot->droppedUncounted = true;
      break;
    }
    // A plain file ends where its length says, with no read to find it.
    if (length >= 0 && position >= length) break;
    const int64_t got = fioReadSome(source, buffer.bytes, fioReadRequest(length, position, buffer.capacity), error);
    if (got < 0) return false;
    if (got == 0) break;
    position += got;
    if (state.promised >= 0) {
      if (!keepSome(copy, &state, snapshot, buffer.bytes, static_cast<size_t>(got), error)) return false;
      continue;
    }
    state.head.insert(state.head.end(), buffer.bytes, buffer.bytes + got);
    state.promised = limit.promise(limit.user, state.head.data(), state.head.size());
    // A header that says nothing by the end of the head is kept as it is.
    if (state.promised < 0 && state.head.size() >= kHeadBytes) state.promised = static_cast<int64_t>(state.head.size());
    if (state.promised < 0) continue;
    state.keepBytes = state.promised + limit.allowance;
    if (!keepSome(copy, &state, snapshot, state.head.data(), state.head.size(), error)) return false;
    state.head.clear();
  }
  if (!state.head.empty()) {
    // The stream ended before its header said anything: kept whole.
    state.keepBytes = INT64_MAX;
    return keepSome(copy, &state, snapshot, state.head.data(), state.head.size(), error);
  }
  if (snapshot->droppedBytes == 0 || state.written <= state.promised) return true;
  // More than the allowance followed: the copy ends where the promise does.
  snapshot->droppedBytes += state.written - state.promised;
  return fioTruncate(copy, state.promised, error);
}

// The copy has no name from the start where the system allows it, so that
// nothing can leave it behind; elsewhere it is read back by its name, as
// the kernel reads it.
bool takePrivateCopy(int source, const std::string& prefix, const FioStreamLimit& limit, FioSnapshot* snapshot,
                     std::string* error) {
  int copy = FIO_NO_FILE;
  std::string copyPath;
  const std::string name = fioCreateUnlinkedScratch(fioTempDirectory(), prefix, &copy, &copyPath, error);
  if (name.empty()) {
    *error = "cannot make a private copy in " + fioTempDirectory() + ": " + *error;
    return false;
  }
  snapshot->privateCopy = true;
  snapshot->copyName = copyPath;
  if (copyPath.empty()) snapshot->file = copy;
  const bool copied = copyBounded(source, copy, limit, snapshot, error);
  if (!copyPath.empty()) {
    std::string ignored;
    if (!fioClose(copy, copied ? error : &ignored) && copied) {
      *error = "cannot make a private copy: " + *error;
      return false;
    }
    if (copied) snapshot->file = fioOpenForReading(copyPath, error);
  }
  if (!copied) {
    *error = "cannot make a private copy: " + *error;
    return false;
  }
  FioFileStatus status;
  if (snapshot->file == FIO_NO_FILE || !fioIdentify(snapshot->file, &status)) {
    *error = "cannot read the private copy: " + *error;
    return false;
  }
  takeIdentity(status, snapshot);
  snapshot->path = name;
  return true;
}

}  // namespace

bool fioTakeSnapshot(const std::string& name, const std::string& scratchPrefix, const FioStreamLimit& limit,
                     FioSnapshot* snapshot, std::string* error) {
  snapshot->file = FIO_NO_FILE;
  snapshot->watch = FIO_NO_FILE;
  snapshot->privateCopy = false;
  snapshot->copyName.clear();
  snapshot->length = 0;
  snapshot->droppedBytes = 0;
  snapshot->droppedUncounted = false;
  if (name == "-") {
    if (takePrivateCopy(FIO_STDIN, scratchPrefix, limit, snapshot, error)) return true;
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
    // Watched first, then identified: no write falls between the two. A
    // file that one read takes whole is read before a rewrite could land
    // between its parts, and a watch costs a good part of a small file's
    // conversion (the system's teardown of it waits for a grace period).
    // A file last modified before the clock's current tick is not watched
    // either: any write from now on stamps a later time, which the length
    // and time check sees; only a time within the tick may stay as it is.
    if (status.length > kFioWatchedLength && fioModifiedWithinTick(status.modified)) {
      snapshot->watch = fioWatchWrites(source);
    }
    if (snapshot->watch != FIO_NO_FILE && !fioIdentify(source, &status)) {
      fioReleaseSnapshot(snapshot);
      *error = "cannot open: the file cannot be examined";
      return false;
    }
    takeIdentity(status, snapshot);
    snapshot->path = fioHeldName(source, name, status);
    return true;
  }
  // A pipe or a device: read once, as standard input is.
  const bool taken = takePrivateCopy(source, scratchPrefix, limit, snapshot, error);
  std::string ignored;
  fioClose(source, &ignored);
  if (!taken) fioReleaseSnapshot(snapshot);
  return taken;
}

bool fioSnapshotChanged(const FioSnapshot& snapshot) {
  if (fioWritesSeen(snapshot.watch)) return true;
  // A file written so lately is watched, and a write to it may still be
  // landing, its event to come.
  if (snapshot.watch != FIO_NO_FILE && fioWriterPresent(snapshot.file)) return true;
  FioSnapshot now = snapshot;
  if (!identify(snapshot.file, &now)) return true;
  // Not the status change time: a rename over the name or a chmod changes
  // it but not the bytes.
  return now.length != snapshot.length || now.modified != snapshot.modified || now.inode != snapshot.inode ||
         now.device != snapshot.device;
}

void fioReleaseSnapshot(FioSnapshot* snapshot) {
  fioEndWatch(snapshot->watch);
  snapshot->watch = FIO_NO_FILE;
  std::string ignored;
  if (snapshot->file != FIO_NO_FILE) fioClose(snapshot->file, &ignored);
  snapshot->file = FIO_NO_FILE;
  if (!snapshot->copyName.empty()) fioRemoveScratch(snapshot->copyName);
  snapshot->copyName.clear();
  snapshot->privateCopy = false;
}
