/*
 * Feeds 1-bit rows to a PNG writer through callbacks that share one PngOutput. The sink begins by
 * opening the writer, passes it each row, and ends by closing it; release frees the state whether
 * or not the end was reached. Encoded bytes come back through writeBytes, whose file error is kept
 * beside the writer's own.
 */
#include "pngout.h"

#include <string>
#include <vector>

#include "files.h"
#include "packed.h"
#include "pic_codecs.h"
#include "pixels.h"
#include "tone.h"

namespace {

struct PngOutput {
  int file;
  PicPngWriter* writer;
  bool invert;  // the palette's index 0 is light
  std::vector<uint8_t> flipped;
  std::string writeError;
  std::string failure;  // why a row could not be written, for the sink
};

bool writeBytes(void* user, const void* bytes, size_t count) {
  PngOutput* output = static_cast<PngOutput*>(user);
  return fioWriteAll(output->file, bytes, count, &output->writeError);
}

// A failed write also makes the writer fail, so the file's error, being the real cause, goes
// before the writer's message.
std::string causeOf(const PngOutput* output, const PicError& error) {
  return output->writeError.empty() ? std::string(error.message) : output->writeError;
}

bool beginSink(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
               std::string* error) {
  (void)writeBack;
  PngOutput* output = static_cast<PngOutput*>(user);
  output->file = file;
  // PNG's 1-bit grey is 1 white: a stored bit indexes palette.
  output->invert = picBrightness(palette[0]) >= 128;
  // Sized once here; sinkRow takes the length of a row from it.
  if (output->invert) output->flipped.resize(packedRowBytes(static_cast<uint32_t>(width)));
  PicError failed;
  output->writer =
      picPngWriterOpen(static_cast<uint32_t>(width), static_cast<uint32_t>(height), writeBytes, output, &failed);
  if (output->writer == nullptr) *error = causeOf(output, failed);
  return output->writer != nullptr;
}

bool sinkRow(void* user, int32_t y, const uint8_t* row) {
  (void)y;
  PngOutput* output = static_cast<PngOutput*>(user);
  const uint8_t* bits = row;
  if (output->invert) {
    // The caller's row is const, so the bits are turned over in a copy.
    imgCopyInverted(output->flipped.data(), row, output->flipped.size());
    bits = output->flipped.data();
  }
  PicError failed;
  if (picPngWriterRow(output->writer, bits, &failed)) return true;
  output->failure = causeOf(output, failed);
  return false;
}

bool endSink(void* user, std::string* error) {
  PngOutput* output = static_cast<PngOutput*>(user);
  PicError failed;
  const bool closed = picPngWriterClose(output->writer, &failed);
  // Cleared even when closing failed, so that releaseSink does not close the writer twice.
  output->writer = nullptr;
  if (!closed) *error = causeOf(output, failed);
  return closed;
}

std::string sinkFailure(void* user) { return static_cast<PngOutput*>(user)->failure; }

// A conversion that stopped before the end leaves the writer open.
void releaseSink(void* user) {
  PngOutput* output = static_cast<PngOutput*>(user);
  PicError ignored;
  if (output->writer != nullptr) picPngWriterClose(output->writer, &ignored);
  delete output;
}

}  // namespace

ToolRowSink pngSink(const ToolOptions& options) {
  (void)options;
  // The parentheses zero the plain members: releaseSink needs a null writer if beginSink never
  // ran.
  PngOutput* output = new PngOutput();
  output->file = FIO_NO_FILE;
  return ToolRowSink{"PNG", output, beginSink, sinkRow, endSink, sinkFailure, releaseSink};
}
