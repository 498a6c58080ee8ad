// PBM images: read a row at a time through the netpbm codec (plain P1 and
// raw P4), written raw, in the kernel's row layout: leftmost pixel in the
// most significant bit.
#ifndef WBMPTOOL_PBM_H
#define WBMPTOOL_PBM_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap.h"
#include "convert.h"
#include "files.h"
#include "pic_codecs.h"
#include "pixels.h"
#include "writeback.h"

// The reader's state for one conversion, freed by the source's release.
struct PbmInput {
  PicPbmReader* reader;
  int file;
  int64_t length;
  uint32_t rowBytes;
  int64_t offset;  // of the reader's next read
  bool readFailed;
  std::string readError;
  PicError rowError;
  std::string failure;  // why a row could not be read, for pbmSource
};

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
