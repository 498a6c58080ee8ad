// Bytes of an open file through a buffer, a byte at a time or in blocks,
// with no read past what a plain file's length says is there (so that no
// read is spent on finding its end).
#ifndef FILEIO_READER_H
#define FILEIO_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"

struct FioReader {
  int file;
  int64_t length;  // of a plain file; -1 for a pipe or a device
  uint8_t* storage;
  size_t capacity;
  bool atOffset;  // reads at the reader's offset, leaving the file's position alone
  bool aligned;   // storage is a FioBuffer's: bytes land aligned as in the file
  size_t start;   // the buffered bytes are storage[start, end)
  size_t end;
  int64_t offset;  // in the file, of the byte after the buffered ones
  bool failed;
  std::string error;  // why, when failed
  bool ended;         // a refill found nothing more: the end of the file (or of the bytes)
};

// Reads file from its start (atOffset) or from its position (taken as 0)
// through storage, which the caller owns and keeps until the reader is
// done with: a FioBuffer's bytes (aligned) or any capacity bytes.
void fioStartReader(FioReader* reader, int file, int64_t length, uint8_t* storage, size_t capacity, bool atOffset,
                    bool aligned);

// Reads count bytes already in memory, which the caller keeps, as a file
// of that length: for parsing the first bytes of a stream with the parser
// of its file.
void fioStartMemoryReader(FioReader* reader, const uint8_t* bytes, size_t count);

// Refills an empty buffer; false at the end of the file or on a read error
// (failed).
bool fioReaderFill(FioReader* reader);

// The next byte, or -1 at the end of the file or on a read error.
inline int fioReaderNextByte(FioReader* reader) {
  if (reader->start == reader->end && !fioReaderFill(reader)) return -1;
  return reader->storage[reader->start++];
}

// The offset of the next byte the reader gives.
inline int64_t fioReaderPosition(const FioReader* reader) {
  return reader->offset - static_cast<int64_t>(reader->end - reader->start);
}

// Reads up to count bytes into to, past the buffer, which must be empty:
// for blocks as large as the buffer. Returns the bytes read, short at the
// end or on a read error (failed).
size_t fioReaderReadDirect(FioReader* reader, uint8_t* to, size_t count);

#endif
