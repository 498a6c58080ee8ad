// The WBMP header as the host reads it from a snapshot, to size everything
// from the file that is loaded, to explain what the plugin refuses and to
// take the rows apart again.
#ifndef IMAGING_HEADER_H
#define IMAGING_HEADER_H

#include <cstdint>
#include <string>

#include "snapshot.h"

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

// Reads the header from the snapshot's start, whatever the file's position.
// false with the cause only when the file cannot be read; a header that is
// not WBMP is a state.
bool imgReadHeader(const FioSnapshot& snapshot, ImgHeader* header, std::string* error);

// How much of a WBMP stream to copy into a snapshot: the header and the
// rows it promises, and up to kImgStreamAllowance bytes after them, which
// the plugin's size test looks at as it would in a file.
const int64_t kImgStreamAllowance = 64 << 10;
FioStreamLimit imgWbmpStreamLimit();

#endif
