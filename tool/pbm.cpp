#include "pbm.h"

#include <cstring>

#include "files.h"
#include "messages.h"
#include "packed.h"
#include "pixels.h"
#include "tone.h"

namespace {

const size_t kReadBufferBytes = 131072;
const size_t kWriteChunkBytes = 262144;

// The next byte, or -1 at the end or on a read error.
int nextByte(PbmInput* input) { return fioReaderNextByte(&input->reader); }

// The next byte, with a comment read as the newline that ends it.
int nextTextByte(PbmInput* input) {
  int c = nextByte(input);
  if (c == '#') {
    do {
      c = nextByte(input);
    } while (c != '\n' && c != '\r' && c != -1);
  }
  return c;
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A header number: white space and comments, then decimal digits. The byte
// that ends the number is consumed and must be white space.
bool readNumber(PbmInput* input, const char* what, int32_t* value, std::string* error) {
  int c = nextTextByte(input);
  while (isSpace(c)) c = nextTextByte(input);
  if (c < '0' || c > '9') {
    *error = input->reader.failed ? input->reader.error
                                  : std::string("the header has no ") + what + (c == -1 ? " (the file ends)" : "");
    return false;
  }
  int64_t number = 0;
  while (c >= '0' && c <= '9') {
    number = number * 10 + (c - '0');
    if (number > INT32_MAX) {
      *error = std::string("the ") + what + " is too large";
      return false;
    }
    c = nextTextByte(input);
  }
  if (c == -1 && input->reader.failed) {
    *error = input->reader.error;
    return false;
  }
  if (c != -1 && !isSpace(c)) {
    *error = std::string("the ") + what + " is followed by junk";
    return false;
  }
  *value = static_cast<int32_t>(number);
  return true;
}

std::string endedAt(const PbmInput* input) {
  return "the raster ends early, at row " + std::to_string(input->rowsRead) + " of " + std::to_string(input->height);
}

bool readPlainRow(PbmInput* input, uint8_t* row, std::string* error) {
  std::memset(row, 0, input->rowBytes);
  for (int32_t x = 0; x < input->width; ++x) {
    int c = nextTextByte(input);
    while (isSpace(c)) c = nextTextByte(input);
    if (c != '0' && c != '1') {
      if (c == -1) {
        *error = input->reader.failed ? input->reader.error : endedAt(input);
      } else {
        *error = "the raster holds a byte other than 0, 1 or white space, at row " + std::to_string(input->rowsRead);
      }
      return false;
    }
    if (c == '0') row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
  }
  return true;
}

bool readRawRow(PbmInput* input, uint8_t* row, std::string* error) {
  FioReader& reader = input->reader;
  const size_t count = input->rowBytes;
  size_t done = reader.end - reader.start < count ? reader.end - reader.start : count;
  imgCopyInverted(row, reader.storage + reader.start, done);
  reader.start += done;
  while (done < count) {
    // Rows as large as the buffer go straight in; smaller ones through it.
    if (count - done >= reader.capacity) {
      const size_t got = fioReaderReadDirect(&reader, row + done, count - done);
      imgCopyInverted(row + done, row + done, got);
      done += got;
      break;
    }
    if (!fioReaderFill(&reader)) break;
    const size_t held = reader.end - reader.start;
    const size_t taken = held < count - done ? held : count - done;
    imgCopyInverted(row + done, reader.storage + reader.start, taken);
    reader.start += taken;
    done += taken;
  }
  if (done < count) {
    *error = reader.failed ? reader.error : endedAt(input);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The magic, the width and the height from the reader's first byte on.
bool readHeaderFields(PbmInput* input, std::string* error) {
  input->rowsRead = 0;
  const int p = nextByte(input);
  const int kind = nextByte(input);
  if (p != 'P' || (kind != '1' && kind != '4')) {
    if (input->reader.failed) {
      *error = input->reader.error;
    } else if (p == -1) {
      *error = "the file is empty";
    } else if (p == 'P' && kind >= '2' && kind <= '7') {
      *error = std::string("a P") + static_cast<char>(kind) + " image (greyscale or colour), not a PBM one";
    } else {
      *error = "not a PBM image: it does not begin with P1 or P4";
    }
    return false;
  }
  input->plain = kind == '1';
  return readNumber(input, "width", &input->width, error) && readNumber(input, "height", &input->height, error);
}

}  // namespace

bool pbmReadHeader(int file, int64_t fileLength, PbmInput* input, std::string* error) {
  fioAllocateBuffer(&input->buffer, fioBufferFor(fileLength, kReadBufferBytes));
  fioStartReader(&input->reader, file, fileLength, input->buffer.bytes, input->buffer.capacity, true, true);
  if (!readHeaderFields(input, error)) return false;
  const std::string size = std::to_string(input->width) + " x " + std::to_string(input->height);
  if (input->width < 1 || input->height < 1) {
    *error = "the image is " + size + ": it has no pixels";
    return false;
  }
  // Rows the file cannot hold are never asked for, nor memory for them: a
  // raw row is its bytes, a plain pixel at least one character.
  const int64_t headerLength = fioReaderPosition(&input->reader);
  const int64_t raster = input->plain ? static_cast<int64_t>(input->width) * input->height
                                      : static_cast<int64_t>(packedRowBytes(static_cast<uint32_t>(input->width))) *
                                            input->height;
  const int64_t missing = headerLength + raster - fileLength;
  if (missing > 0) {
    *error = input->plain ? "the file is too short for " + size + ": a plain PBM needs a character a pixel, " +
                                std::to_string(raster) + " after the " + std::to_string(headerLength) +
                                "-byte header, and the file holds " + std::to_string(fileLength - headerLength)
                          : "the file is " + std::to_string(missing) + (missing == 1 ? " byte" : " bytes") +
                                " shorter than its header promises (" + size + " needs " + std::to_string(raster) +
                                " bytes after the " + std::to_string(headerLength) + "-byte header)";
    return false;
  }
  input->rowBytes = packedRowBytes(static_cast<uint32_t>(input->width));
  return true;
}

bool pbmReadRowSlowly(PbmInput* input, uint8_t* row, std::string* error) {
  const bool read = input->plain ? readPlainRow(input, row, error) : readRawRow(input, row, error);
  if (read) input->rowsRead += 1;
  return read;
}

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

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PbmInput* input = static_cast<PbmInput*>(user);
  if (!pbmReadHeader(file, length, input, error)) return false;
  *width = input->width;
  *height = input->height;
  return true;
}

bool sourceRow(void* user, int32_t y, uint8_t* row) {
  (void)y;
  PbmInput* input = static_cast<PbmInput*>(user);
  return pbmReadRow(input, row, &input->failure);
}

std::string sourceFailure(void* user) { return static_cast<PbmInput*>(user)->failure; }

void releaseSource(void* user) { delete static_cast<PbmInput*>(user); }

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
  const int64_t left = input->reader.length - fioReaderPosition(&input->reader);
  if (left <= 0) return std::string();
  int c = nextByte(input);
  while (isSpace(c)) c = nextByte(input);
  if (c == -1) return std::string();
  const int kind = nextByte(input);
  if (c == 'P' && kind >= '1' && kind <= '7') {
    return "it holds more than one image; only the first was converted";
  }
  return toolFollowTheLastRow(left) + "; they are not part of the picture";
}

// How much of a PBM stream to copy, from its header: the rows it promises
// (a plain pixel in at most two characters, with a line end a row); -1
// while the header may not be complete yet.
int64_t pbmPromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  PbmInput input;
  fioStartMemoryReader(&input.reader, bytes, count);
  std::string error;
  const bool read = readHeaderFields(&input, &error);
  // A number that runs to the end of the bytes may go on in the next ones.
  if (input.reader.ended) return -1;
  // Not PBM: the first bytes tell the reader why.
  if (!read) return static_cast<int64_t>(count);
  const int64_t width = input.width;
  const int64_t height = input.height;
  const int64_t raster = input.plain ? 2 * width * height + 2 * height
                                     : static_cast<int64_t>(packedRowBytes(static_cast<uint32_t>(width))) * height;
  return fioReaderPosition(&input.reader) + raster;
}

}  // namespace

ToolRowSource pbmSource(const ToolOptions& options) {
  (void)options;
  return ToolRowSource{"PBM", new PbmInput(), FioStreamLimit{pbmPromise, nullptr, kPbmStreamAllowance}, beginSource, sourceRow, sourceFailure,
                       leftOver, releaseSource};
}

ToolRowSink pbmSink(const ToolOptions& options) {
  (void)options;
  return ToolRowSink{"PBM", new PbmOutput(), beginSink, sinkRow, endSink, sinkFailure, releaseSink};
}
