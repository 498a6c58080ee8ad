#include "header.h"

#include <cstring>

#include "packed.h"
#include "reader.h"

namespace {

ImgHeaderState readInteger(FioReader* reader, int32_t* value) {
  int64_t number = 0;
  for (;;) {
    if (fioReaderPosition(reader) >= INT32_MAX) return IMG_HEADER_TOO_LONG;
    const int byte = fioReaderNextByte(reader);
    if (byte < 0) return IMG_HEADER_CUT;
    number = number * 128 + (byte & 0x7F);
    if (number > INT32_MAX) return IMG_HEADER_TOO_LARGE;
    if ((byte & 0x80) == 0) break;
  }
  *value = static_cast<int32_t>(number);
  return IMG_HEADER_OK;
}

// The header from the reader's first byte on. The reader's failure is the
// caller's to look at.
void parseHeader(FioReader* reader, ImgHeader* header) {
  const int type = fioReaderNextByte(reader);
  const int fixed = fioReaderNextByte(reader);
  if (type < 0 || fixed < 0) {
    header->state = IMG_HEADER_CUT;
  } else if (type != 0 || fixed != 0) {
    header->state = IMG_HEADER_NOT_WBMP;
  } else {
    header->state = readInteger(reader, &header->width);
    if (header->state == IMG_HEADER_OK) header->state = readInteger(reader, &header->height);
  }
  header->headerLength = static_cast<int32_t>(fioReaderPosition(reader));
  header->rasterBytes = static_cast<int64_t>(packedRowBytes(static_cast<uint32_t>(header->width))) * header->height;
}

// A stream's promise from its first count bytes, or -1 for more bytes.
int64_t wbmpPromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  FioReader reader;
  fioStartMemoryReader(&reader, bytes, count);
  ImgHeader header;
  std::memset(&header, 0, sizeof(header));
  parseHeader(&reader, &header);
  if (header.state == IMG_HEADER_CUT) return -1;
  // Not WBMP, or an integer too large: the first bytes tell the reader why.
  if (header.state != IMG_HEADER_OK) return static_cast<int64_t>(count);
  return header.headerLength + header.rasterBytes;
}

}  // namespace

bool imgReadHeader(const FioSnapshot& snapshot, ImgHeader* header, std::string* error) {
  std::memset(header, 0, sizeof(*header));
  header->fileLength = snapshot.length;
  // Read at offsets: the file's position is not the reader's. The header is
  // a few bytes: a small buffer, never cleared, costs no fresh pages.
  uint8_t buffer[4096];
  FioReader reader;
  fioStartReader(&reader, snapshot.file, snapshot.length, buffer, sizeof(buffer), true, false);
  parseHeader(&reader, header);
  if (reader.failed) {
    *error = reader.error;
    return false;
  }
  header->extraBytes = header->fileLength - header->headerLength - header->rasterBytes;
  return true;
}

FioStreamLimit imgWbmpStreamLimit() { return FioStreamLimit{wbmpPromise, nullptr, kImgStreamAllowance}; }
