// An input as one unchanging file for readers that open it by name: a plain
// file is held open and its held name leads to that very file; anything
// else (standard input, a pipe, a device) is copied to a private scratch
// file first.
#ifndef FILEIO_SNAPSHOT_H
#define FILEIO_SNAPSHOT_H

#include <cstddef>
#include <cstdint>
#include <string>

// How much of a stream (standard input, a pipe, a device) to copy: promise
// gives, from its first count bytes, the length that its own header
// promises, or -1 when more bytes are needed to tell. A stream that holds
// up to allowance bytes more is copied whole, as its file would be read;
// one that holds more is copied up to its promise only, so that an endless
// stream costs neither disk nor time.
struct FioStreamLimit {
  int64_t (*promise)(void* user, const uint8_t* bytes, size_t count);
  void* user;
  int64_t allowance;
};

struct FioSnapshot {
  std::string path;  // the name that opens the snapshot
  int file;          // held open while the snapshot lives: read it at offsets
  int watch;         // for writes to a plain file, or FIO_NO_FILE (files.h)
  bool privateCopy;
  std::string copyName;  // the private copy's name while it has one
  int64_t length;
  // Bytes of a stream left out of the copy after what its header promised:
  // counted up to about kFioUncountedBytes, beyond which the stream was not
  // read.
  int64_t droppedBytes;
  bool droppedUncounted;
  // What tells a changed file: identity, length and modification time.
  uint64_t device;
  uint64_t inode;
  int64_t modified;
};

// Plain files longer than this, modified within the clock's current tick
// (fioModifiedWithinTick), are watched for writes while a snapshot holds
// them (fioWatchWrites): they take more than one read, and a rewrite could
// leave their length and time as they were.
const int64_t kFioWatchedLength = 128 << 10;

// How far the bytes after a stream's promise are counted before reading
// stops.
const int64_t kFioUncountedBytes = 64 << 20;

// name "-" is standard input; a private copy is named with scratchPrefix
// (fioCreateScratchFile) and holds no more of a stream than limit says (all
// of it when limit.promise is null). Where the platform lets a file live on
// through its descriptors, the copy loses its name as soon as it is open,
// so that nothing can leave it behind. On failure *error holds the cause and
// nothing is left open or made.
bool fioTakeSnapshot(const std::string& name, const std::string& scratchPrefix, const FioStreamLimit& limit,
                     FioSnapshot* snapshot, std::string* error);
// Whether the file has been written, replaced or resized since it was taken.
bool fioSnapshotChanged(const FioSnapshot& snapshot);
// Closes the file and removes a private copy; a released snapshot may be
// released again.
void fioReleaseSnapshot(FioSnapshot* snapshot);

#endif
