#include "pbm.h"

#include <cstring>

#include "files.h"
#include "messages.h"
#include "packed.h"
#include "pixels.h"
#include "tone.h"

namespace {

const size_t kWriteChunkBytes = 262144;

}  // namespace

namespace {

bool flushChunk(PbmOutput* output, std::string* error) {
  const size_t pending = output->filled - output->first;
  if (!fioWriteAll(output->file, output->chunk.bytes + output->first, pending, error)) return false;
  output->filePosition += static_cast<int64_t>(pending);
  output->first = output->filled = fioAlignedOffset(output->filePosition);
  fioWrittenUpTo(&output->writeBack, output->filePosition);
  return true;
}

}  // namespace

void pbmBeginWrite(int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
                   PbmOutput* output) {
  // PBM's 1 is black: a stored bit b becomes 1 when palette[b] is dark.
  const bool black0 = picBrightness(palette[0]) < 128;
  const bool black1 = picBrightness(palette[1]) < 128;
  output->file = file;
  output->rowBytes = packedRowBytes(static_cast<uint32_t>(width));
  const uint32_t usedBits = static_cast<uint32_t>(width) % 8;
  output->lastByteMask = usedBits == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - usedBits));
  output->constant = black0 == black1;
  output->constantBlack = black0;
  output->invert = black0;
  const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  // A small image gets a chunk of its own size: fresh memory costs a page
  // fault per page.
  const uint64_t whole = header.size() + static_cast<uint64_t>(output->rowBytes) * static_cast<uint32_t>(height);
  fioAllocateBuffer(&output->chunk, whole < kWriteChunkBytes ? static_cast<size_t>(whole) : kWriteChunkBytes);
  std::memcpy(output->chunk.bytes, header.data(), header.size());
  output->filePosition = 0;
  output->first = 0;
  output->filled = header.size();
  output->writeBack = fioWriteBackOf(writeBack ? file : FIO_NO_FILE);
}

bool pbmWriteRowSlowly(PbmOutput* output, const uint8_t* row, std::string* error) {
  // A row longer than the chunk goes through it in pieces: memory does not
  // grow with the width.
  for (size_t done = 0; done < output->rowBytes;) {
    if (output->filled - output->first == output->chunk.capacity && !flushChunk(output, error)) return false;
    const size_t room = output->chunk.capacity - (output->filled - output->first);
    const size_t count = output->rowBytes - done < room ? output->rowBytes - done : room;
    uint8_t* out = output->chunk.bytes + output->filled;
    if (output->constant) {
      std::memset(out, output->constantBlack ? 0xFF : 0x00, count);
    } else if (output->invert) {
      imgCopyInverted(out, row + done, count);
    } else {
      std::memcpy(out, row + done, count);
    }
    done += count;
    if (done == output->rowBytes) out[count - 1] &= output->lastByteMask;
    output->filled += count;
  }
  return true;
}

bool pbmEndWrite(PbmOutput* output, std::string* error) { return flushChunk(output, error); }

bool pbmWrite(int file, const ImgBitmap* bitmap, std::string* error) {
  PbmOutput output;
  pbmBeginWrite(file, bitmap->width, bitmap->height, bitmap->palette, false, &output);
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (!pbmWriteRow(&output, bitmap->rows + static_cast<size_t>(y) * bitmap->stride, error)) return false;
  }
  return pbmEndWrite(&output, error);
}

namespace {

// Reads at the reader's offset, no further than the snapshot's length says
// there is.
size_t readAt(void* user, void* buffer, size_t count) {
  PbmInput* input = static_cast<PbmInput*>(user);
  const size_t asked = fioReadRequest(input->length, input->offset, count);
  const int64_t got = fioReadSomeAt(input->file, buffer, asked, input->offset, &input->readError);
  if (got < 0) {
    input->readFailed = true;
    return PIC_READ_FAILED;
  }
  input->offset += got;
  return static_cast<size_t>(got);
}

// The codec's words, or the file layer's when a read failed.
std::string causeOf(const PbmInput* input, const PicError& error) {
  return error.status == PIC_ERR_READ && input->readFailed ? input->readError : std::string(error.message);
}

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PbmInput* input = static_cast<PbmInput*>(user);
  input->file = file;
  input->length = length;
  uint32_t columns = 0;
  uint32_t rows = 0;
  PicError failed;
  input->reader = picPbmOpen(readAt, input, length, &columns, &rows, &failed);
  if (input->reader == nullptr) {
    *error = causeOf(input, failed);
    return false;
  }
  *width = static_cast<int32_t>(columns);
  *height = static_cast<int32_t>(rows);
  input->rowBytes = packedRowBytes(columns);
  return true;
}

// Out of line, so that the row's way holds nothing of the strings.
__attribute__((noinline)) bool rowFailed(PbmInput* input) {
  input->failure = causeOf(input, input->rowError);
  return false;
}

bool sourceRow(void* user, int32_t y, uint8_t* row) {
  (void)y;
  PbmInput* input = static_cast<PbmInput*>(user);
  const uint8_t* stored = picPbmNextRow(input->reader, &input->rowError);
  if (stored == nullptr) return rowFailed(input);
  // PBM's 1 is black, the load's palette's white.
  imgCopyInverted(row, stored, input->rowBytes);
  return true;
}

std::string sourceFailure(void* user) { return static_cast<PbmInput*>(user)->failure; }

void releaseSource(void* user) {
  PbmInput* input = static_cast<PbmInput*>(user);
  picPbmClose(input->reader);
  delete input;
}

bool beginSink(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
               std::string* error) {
  (void)error;
  pbmBeginWrite(file, width, height, palette, writeBack, static_cast<PbmOutput*>(user));
  return true;
}

bool sinkRow(void* user, int32_t y, const uint8_t* row) {
  (void)y;
  PbmOutput* output = static_cast<PbmOutput*>(user);
  return pbmWriteRow(output, row, &output->failure);
}

bool endSink(void* user, std::string* error) { return pbmEndWrite(static_cast<PbmOutput*>(user), error); }

std::string sinkFailure(void* user) { return static_cast<PbmOutput*>(user)->failure; }

void releaseSink(void* user) { delete static_cast<PbmOutput*>(user); }

// The bytes after the last row: white space is the usual end of a plain
// PBM, another header a second image, anything else left over.
std::string leftOver(void* user) {
  PbmInput* input = static_cast<PbmInput*>(user);
  int64_t left = 0;
  const PicPbmRest rest = picPbmRest(input->reader, input->length, &left);
  return toolRestNote(rest, left);
}

// How much of a PBM stream to copy: the codec reads its header.
int64_t pbmPromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  return picPbmStreamPromise(bytes, count);
}

}  // namespace

ToolRowSource pbmSource(const ToolOptions& options) {
  (void)options;
  PbmInput* input = new PbmInput();
  input->reader = nullptr;
  input->file = FIO_NO_FILE;
  input->length = -1;
  return ToolRowSource{"PBM",       input,     FioStreamLimit{pbmPromise, nullptr, kPbmStreamAllowance},
                       beginSource, sourceRow, sourceFailure,
                       nullptr,     leftOver,  releaseSource};
}

ToolRowSink pbmSink(const ToolOptions& options) {
  (void)options;
  return ToolRowSink{"PBM", new PbmOutput(), beginSink, sinkRow, endSink, sinkFailure, releaseSink};
}
