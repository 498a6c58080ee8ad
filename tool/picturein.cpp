#include "picturein.h"

#include "files.h"

namespace {

// A picture's header says its size, not its file's length: a stream's copy
// takes what the rows could need stored plainly, twice over, and room for
// the chunks and markers beside them. A header that says nothing sensible
// keeps just the first bytes, for the decoder to name what is wrong.
const int64_t kPictureChunkRoom = int64_t(16) << 20;

uint32_t bigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

int64_t plainRoom(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
  return static_cast<int64_t>(2 * width * height * bytesPerPixel) + kPictureChunkRoom;
}

int64_t pngPromise(const uint8_t* bytes, size_t count) {
  if (count < 29) return -1;
  if (bigEndian(bytes + 12, 4) != 0x49484452u) return static_cast<int64_t>(count);  // IHDR first
  const uint64_t width = bigEndian(bytes + 16, 4);
  const uint64_t height = bigEndian(bytes + 20, 4);
  if (width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20)) return static_cast<int64_t>(count);
  return plainRoom(width, height, 8);
}

// The first frame header among the markers the head holds.
int64_t jpegPromise(const uint8_t* bytes, size_t count) {
  for (size_t i = 2; i + 9 < count;) {
    if (bytes[i] != 0xFF) return static_cast<int64_t>(count);
    const uint8_t marker = bytes[i + 1];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return plainRoom(bigEndian(bytes + i + 7, 2), bigEndian(bytes + i + 5, 2), bytes[i + 9]);
    i += 2 + bigEndian(bytes + i + 2, 2);
  }
  return count >= (64u << 10) ? static_cast<int64_t>(count) : -1;
}

int64_t picturePromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  if (count < PIC_DETECT_BYTES) return -1;
  switch (picDetect(bytes, count)) {
    case PIC_FORMAT_PNG: return pngPromise(bytes, count);
    case PIC_FORMAT_JPEG: return jpegPromise(bytes, count);
    // Samples of up to 2 bytes, 4 a pixel, as text at most 6 characters a
    // sample: the header's size bounds them all.
    case PIC_FORMAT_NETPBM: return int64_t(4) << 30;
    case PIC_FORMAT_UNKNOWN: break;
  }
  return static_cast<int64_t>(count);
}

size_t readAt(void* user, void* buffer, size_t count) {
  PictureInput* input = static_cast<PictureInput*>(user);
  const int64_t got = fioReadSomeAt(input->file, buffer, count, input->offset, &input->readError);
  if (got < 0) {
    input->readFailed = true;
    return PIC_READ_FAILED;
  }
  input->offset += got;
  return static_cast<size_t>(got);
}

// A pass of the decoder over the file from its start.
bool openPass(void* user, PicSourceFormat* format, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  input->offset = 0;
  input->readFailed = false;
  input->decoder = picDecoderOpen(readAt, input, nullptr, 0, nullptr, &input->info, &input->decodeError);
  if (input->decoder == nullptr) {
    *error = input->readFailed ? input->readError : input->decodeError.message;
    return false;
  }
  format->width = static_cast<int32_t>(input->info.width);
  format->height = static_cast<int32_t>(input->info.height);
  format->channels = static_cast<int>(input->info.channels);
  format->maxval = input->info.maxval;
  return true;
}

bool readRow(void* user, uint16_t* samples) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (picDecoderReadRow(input->decoder, samples, &input->decodeError)) return true;
  input->failure = input->readFailed ? input->readError : input->decodeError.message;
  return false;
}

void closePass(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  picDecoderClose(input->decoder);
  input->decoder = nullptr;
}

std::string passFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  (void)length;
  PictureInput* input = static_cast<PictureInput*>(user);
  input->file = file;
  const PicPassSource source = {input, openPass, readRow, closePass, passFailure};
  if (!picRowsStart(source, input->options, &input->rows, error)) return false;
  input->started = true;
  *width = input->rows.width;
  *height = input->rows.height;
  return true;
}

bool sourceRow(void* user, int32_t y, uint8_t* row) {
  PictureInput* input = static_cast<PictureInput*>(user);
  return picRowsNext(&input->rows, y, row);
}

std::string sourceFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

std::string leftOver(void* user) {
  (void)user;
  return std::string();
}

void releaseSource(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->started) picRowsEnd(&input->rows);
  delete input;
}

}  // namespace

ToolRowSource pictureSource(const ToolOptions& options) {
  PictureInput* input = new PictureInput();
  input->options = options.tone;
  input->file = FIO_NO_FILE;
  input->offset = 0;
  input->readFailed = false;
  input->decoder = nullptr;
  input->started = false;
  return ToolRowSource{"a picture", input, FioStreamLimit{picturePromise, nullptr, 0}, beginSource, sourceRow,
                       sourceFailure, leftOver, releaseSource};
}
