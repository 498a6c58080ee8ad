#include "reader.h"

void fioStartReader(FioReader* reader, int file, int64_t length, uint8_t* storage, size_t capacity, bool atOffset,
                    bool aligned) {
  reader->file = file;
  reader->length = length;
  reader->storage = storage;
  reader->capacity = capacity;
  reader->atOffset = atOffset;
  reader->aligned = aligned;
  reader->start = reader->end = 0;
  reader->offset = 0;
  reader->failed = false;
}

bool fioReaderFill(FioReader* reader) {
  if (reader->failed) return false;
  const size_t first = reader->aligned ? fioAlignedOffset(reader->offset) : 0;
  const size_t count = fioReadRequest(reader->length, reader->offset, reader->capacity);
  const int64_t got = reader->atOffset
                          ? fioReadSomeAt(reader->file, reader->storage + first, count, reader->offset, &reader->error)
                          : fioReadSome(reader->file, reader->storage + first, count, &reader->error);
  if (got < 0) {
    reader->failed = true;
    return false;
  }
  reader->offset += got;
  reader->start = first;
  reader->end = first + static_cast<size_t>(got);
  return got > 0;
}

size_t fioReaderReadDirect(FioReader* reader, uint8_t* to, size_t count) {
  if (reader->failed) return 0;
  const int64_t got = reader->atOffset ? fioReadSomeAt(reader->file, to, count, reader->offset, &reader->error)
                                       : fioReadSome(reader->file, to, count, &reader->error);
  if (got < 0) {
    reader->failed = true;
    return 0;
  }
  reader->offset += got;
  return static_cast<size_t>(got);
}
