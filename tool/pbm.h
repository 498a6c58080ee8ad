// PBM images (plain P1 and raw P4), read and written a row at a time in
// the kernel's row layout: leftmost pixel in the most significant bit.
#ifndef WBMPTOOL_PBM_H
#define WBMPTOOL_PBM_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "files.h"
#include "bitmap.h"
#include "pixels.h"
#include "reader.h"
#include "writeback.h"

struct PbmInput {
  bool plain;  // P1 rather than P4
  int32_t width;
  int32_t height;
  uint32_t rowBytes;
  int32_t rowsRead;
  // The file's bytes; raw rows bypass the buffer once it is empty.
  FioBuffer buffer;
  FioReader reader;
  std::string failure;  // why a row could not be read, for pbmSource
};

// Reads the header of the first image in an open file of this length, from
// its start whatever its position. On failure returns false with the cause in *error: a file
// too short for the rows its header promises fails here.
bool pbmReadHeader(int file, int64_t fileLength, PbmInput* input, std::string* error);

// Reads the next row in the kernel's usual palette, index 0 black and
// index 1 white: the opposite of PBM's bits. A raw row that the buffer
// holds whole is taken in line, as most are.
bool pbmReadRowSlowly(PbmInput* input, uint8_t* row, std::string* error);
inline bool pbmReadRow(PbmInput* input, uint8_t* row, std::string* error) {
  FioReader& reader = input->reader;
  if (input->plain || reader.end - reader.start < input->rowBytes) return pbmReadRowSlowly(input, row, error);
  imgCopyInverted(row, reader.storage + reader.start, input->rowBytes);
  reader.start += input->rowBytes;
  input->rowsRead += 1;
  return true;
}

// Rows gathered into large writes.
struct PbmOutput {
  int file;
  uint32_t rowBytes;
  uint8_t lastByteMask;  // clears the bits beyond the width
  bool constant;         // both palette colours alike: every pixel the same
  bool invert;
  bool constantBlack;
  FioBuffer chunk;
  int64_t filePosition;  // where chunk.bytes[first] goes
  size_t first;
  size_t filled;
  FioWriteBack writeBack;
  std::string failure;  // why a row could not be written, for pbmSink
};

// Starts a raw PBM, whose header goes out with the first rows; a pixel
// will be black (1) when its palette colour is dark. With writeBack the
// disk is set writing as the file grows (writeback.h), for a file
// that is flushed at its end.
void pbmBeginWrite(int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
                   PbmOutput* output);
// A row that fits in what is left of the chunk, as most do, is copied in
// line.
bool pbmWriteRowSlowly(PbmOutput* output, const uint8_t* row, std::string* error);
inline bool pbmWriteRow(PbmOutput* output, const uint8_t* row, std::string* error) {
  const size_t count = output->rowBytes;
  if (output->constant || output->chunk.capacity - (output->filled - output->first) < count) {
    return pbmWriteRowSlowly(output, row, error);
  }
  uint8_t* out = output->chunk.bytes + output->filled;
  if (output->invert) {
    imgCopyInverted(out, row, count);
  } else {
    std::memcpy(out, row, count);
  }
  out[count - 1] &= output->lastByteMask;
  output->filled += count;
  return true;
}
bool pbmEndWrite(PbmOutput* output, std::string* error);

// The whole bitmap as a raw PBM.
bool pbmWrite(int file, const ImgBitmap* bitmap, std::string* error);

// Bytes after the rows its header promises up to which a PBM stream's copy
// holds it whole.
const int64_t kPbmStreamAllowance = 64 << 10;

// The PBM reader and writer as the conversions' source and sink, each on
// new state for one conversion that its release frees (options are not
// theirs to use).
ToolRowSource pbmSource(const ToolOptions& options);
ToolRowSink pbmSink(const ToolOptions& options);

#endif
