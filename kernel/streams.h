// Buffered streams over the platform's files, so that the filter's row per
// call and byte per call cost a copy instead of a system call. Reads fill
// the buffer ahead; writes gather in it until it is full or the stream is
// read, repositioned or closed. Counts, positions and the file's bytes after
// the close are those of the unbuffered calls; a gathered write that fails
// is reported by the call that hands it over (a later write, or the close).
//
// System calls are few: a fill reads once and reads again only while the
// caller still wants bytes; a seek to what the buffer holds, or to where the
// stream already is, stays in the buffer; the platform's position is brought
// to the caller's only when the next read, write or seek reaches the
// platform.
#ifndef VXKRNU_STREAMS_H
#define VXKRNU_STREAMS_H

#include <atomic>
#include <cstring>

#include "kctl.h"

// Gives a stream the platform has just opened its buffer; without a free
// one the stream works unbuffered.
void attachBuffer(int32_t stream, bool writable);
inline int32_t bufferedRead(int32_t stream, void* target, uint32_t count);
inline int32_t bufferedWrite(int32_t stream, const void* source, uint32_t count);
int64_t bufferedSeek(int32_t stream, int64_t offset, int32_t origin);
// Closes the stream; false when gathered writes were lost.
bool bufferedClose(int32_t stream);

// What the calls below look at in line; the rest is in streams.cpp.
const uint32_t kStreamBufferBytes = 128 * 1024;
const int32_t kBufferedStreams = 64;

enum BufferMode : int32_t { BUFFER_IDLE, BUFFER_READING, BUFFER_WRITING };

// A slot a cache line: streams on different threads share none, and a slot
// is found with a shift.
struct alignas(64) StreamBuffer {
  std::atomic<uint32_t> key;  // keyOf(stream) once the slot is set up; 0: free
  int32_t mode;
  uint32_t first;  // the first byte held or gathered
  uint32_t start;  // reading: the next byte to deliver
  uint32_t end;    // one past the last byte held or gathered
  uint8_t* bytes;  // kStreamBufferBytes + kCopyAlignment, aligned (aligned.h)
  int32_t stream;
  bool writable;  // writes to a read-only stream go through, and fail at once
  bool failed;    // a gathered write was lost: the close reports it
  void* storage;
  // The file offset of bytes[0]; idle, the caller's position.
  int64_t atZero;
  // Where the platform's stream is, which may differ from the caller's
  // position until the next call that reaches the platform.
  int64_t system;
  // The reads and writes of the slot's streams: shares of the call counts
  // (control.h) that cost no locked addition, as only the one thread that
  // uses the slot's stream adds to them.
  std::atomic<int32_t> reads;
  std::atomic<int32_t> writes;
};
static_assert(sizeof(StreamBuffer) == 64, "a slot a cache line");

// Every read, write and seek looks its stream's buffer up, so the lookup
// takes no lock: a slot's key is published with a release store once the
// slot is set up, and found with an acquire load, starting at a slot chosen
// by the handle. Attaching and detaching, at open and close, take a lock
// among themselves.
extern StreamBuffer gBuffers[kBufferedStreams];

// Zero, the key of a free slot, is the key of no stream the platform opens.
inline uint32_t keyOf(int32_t stream) { return static_cast<uint32_t>(stream) + 1u; }
static_assert(KRN_INVALID_STREAM == -1, "keyOf(KRN_INVALID_STREAM) is 0");

inline uint32_t homeSlot(int32_t stream) {
  // The top bits of a multiplicative hash: file descriptors count up by 1,
  // Windows handles by 4.
  return (static_cast<uint32_t>(stream) * 2654435761u) >> 26;
}
static_assert(kBufferedStreams == 64, "homeSlot gives 6 bits");

// The stream's buffer when it sits in its home slot, as it nearly always
// does; null otherwise.
inline StreamBuffer* homeBuffer(int32_t stream) {
  StreamBuffer& buffer = gBuffers[homeSlot(stream)];
  if (buffer.key.load(std::memory_order_acquire) != keyOf(stream) || stream == KRN_INVALID_STREAM) return nullptr;
  return &buffer;
}

// A row of a few bytes is copied in line: a call of the library's copy
// would cost more than the bytes.
// Two copies of a fixed size, overlapping when count is not twice it,
// cover any count from that size to twice it.
// One to three bytes are the first, the middle and the last.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count < 4) {
    if (count == 0) return;
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  } else if (count < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else {
    std::memcpy(to, from, count);
  }
}

// Everything but a read or write that the buffer serves at once.
int32_t readThroughBuffer(int32_t stream, void* target, uint32_t count);
int32_t writeThroughBuffer(int32_t stream, const void* source, uint32_t count);

// Most reads are of a row the buffer holds whole, most writes of a row
// that fits beside what is gathered: those cost a copy. home is
// homeBuffer(stream), which the caller has looked up already.
inline int32_t readFrom(StreamBuffer* home, int32_t stream, void* target, uint32_t count) {
  if (home != nullptr && home->mode == BUFFER_READING && home->end - home->start >= count) {
    const uint32_t start = home->start;
    home->start = start + count;
    copyBytes(static_cast<uint8_t*>(target), home->bytes + start, count);
    return static_cast<int32_t>(count);
  }
  return readThroughBuffer(stream, target, count);
}

inline int32_t writeTo(StreamBuffer* home, int32_t stream, const void* source, uint32_t count) {
  // A write of nothing goes the long way: it may come without a buffer.
  if (home != nullptr && home->mode == BUFFER_WRITING && count - 1 < kStreamBufferBytes - 1 &&
      count <= kStreamBufferBytes - (home->end - home->first)) {
    const uint32_t end = home->end;
    home->end = end + count;
    copyBytes(home->bytes + end, static_cast<const uint8_t*>(source), count);
    return static_cast<int32_t>(count);
  }
  return writeThroughBuffer(stream, source, count);
}

inline int32_t bufferedRead(int32_t stream, void* target, uint32_t count) {
  return readFrom(homeBuffer(stream), stream, target, count);
}

inline int32_t bufferedWrite(int32_t stream, const void* source, uint32_t count) {
  return writeTo(homeBuffer(stream), stream, source, count);
}

#endif
