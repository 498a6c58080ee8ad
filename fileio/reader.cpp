/*
 * Serves bytes from a file or from memory through one window, storage[start, end). Starting leaves
 * the window empty for a file and full for memory; the header's inline calls consume it, and a
 * refill overwrites it, so it must be used up first. A failed read is final: later refills and
 * direct reads return nothing.
 */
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
  reader->ended = false;
}

void fioStartMemoryReader(FioReader* reader, const uint8_t* bytes, size_t count) {
  // The cast is harmless to the caller's bytes: a refill returns before writing when there is no
  // file.
  fioStartReader(reader, FIO_NO_FILE, static_cast<int64_t>(count), const_cast<uint8_t*>(bytes), count, true, false);
  reader->end = count;
  // Position is offset less what is buffered: for 10 bytes, 10 - (10 - 0) = 0 at the start.
  reader->offset = static_cast<int64_t>(count);
}

bool fioReaderFill(FioReader* reader) {
  if (reader->failed) return false;
  // A reader of memory has had every byte there is.
  if (reader->file == FIO_NO_FILE) {
    reader->ended = true;
    return false;
  }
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
  reader->ended = got == 0;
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
  // With the buffer empty, position equals offset, so this alone keeps it right; ended is left to
  // the refill.
  reader->offset += got;
  return static_cast<size_t>(got);
}
