// An input as one unchanging file for readers that open it by name: a plain
// file is held open and its held name leads to that very file; anything
// else (standard input, a pipe, a device) is copied to a private scratch
// file first.
#ifndef FILEIO_SNAPSHOT_H
#define FILEIO_SNAPSHOT_H

#include <cstdint>
#include <string>

struct FioSnapshot {
  std::string path;  // the name that opens the snapshot
  int file;          // held open for reading while the snapshot lives
  bool privateCopy;
  int64_t length;
  // What tells a changed file: identity, length and modification time.
  uint64_t device;
  uint64_t inode;
  int64_t modified;
};

// name "-" is standard input; a private copy is named with scratchPrefix
// (fioCreateScratchFile). On failure *error holds the cause and nothing is
// left open or made.
bool fioTakeSnapshot(const std::string& name, const std::string& scratchPrefix, FioSnapshot* snapshot,
                     std::string* error);
// Whether the file has been written, replaced or resized since it was taken.
bool fioSnapshotChanged(const FioSnapshot& snapshot);
// Closes the file and removes a private copy; a released snapshot may be
// released again.
void fioReleaseSnapshot(FioSnapshot* snapshot);

#endif
