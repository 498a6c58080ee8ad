// A WBMP input as one unchanging file for the probe and the load, which
// open it by name: a plain file is held open and the kernel opens that very
// file; anything else (standard input, a pipe, a device) is copied to a
// private scratch file first. The header is read here as well, so that the
// host sizes everything from the file that is loaded.
#ifndef IMAGING_SNAPSHOT_H
#define IMAGING_SNAPSHOT_H

#include <cstdint>
#include <string>

struct ImgSnapshot {
  std::string path;  // the name the kernel opens
  int file;          // held open for reading while the snapshot lives
  bool privateCopy;
  int64_t length;
  // What tells a changed file: identity, length and modification time.
  uint64_t device;
  uint64_t inode;
  int64_t modified;
};

// name "-" is standard input. On failure *error holds the cause.
bool imgTakeSnapshot(const std::string& name, ImgSnapshot* snapshot, std::string* error);
// Whether the file has been written, replaced or resized since it was taken.
bool imgSnapshotChanged(const ImgSnapshot& snapshot);
void imgReleaseSnapshot(ImgSnapshot* snapshot);

// The WBMP header as the host reads it, to explain what the plugin refuses
// and to take the rows apart again.
enum ImgHeaderState : int32_t {
  IMG_HEADER_OK,
  IMG_HEADER_NOT_WBMP,   // the first two bytes are not 0 0
  IMG_HEADER_CUT,        // the file ends inside the header
  IMG_HEADER_TOO_LARGE,  // an integer above 2^31 - 1
  IMG_HEADER_TOO_LONG,   // integers padded beyond 2^31 - 1 bytes
};
struct ImgHeader {
  ImgHeaderState state;
  int32_t width;
  int32_t height;
  int32_t headerLength;
  int64_t fileLength;
  int64_t rasterBytes;  // rows of the width divided by 8 and rounded up
  // fileLength - headerLength - rasterBytes: bytes after the last row, or,
  // below 0, how many are missing.
  int64_t extraBytes;
};
bool imgReadHeader(const ImgSnapshot& snapshot, ImgHeader* header, std::string* error);

#endif
