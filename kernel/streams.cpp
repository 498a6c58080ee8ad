#include "streams.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "aligned.h"
#include "platform.h"

namespace {

const uint32_t kStreamBufferBytes = 128 * 1024;
const int32_t kBufferedStreams = 64;

enum BufferMode : int32_t { BUFFER_IDLE, BUFFER_READING, BUFFER_WRITING };

struct StreamBuffer {
  std::atomic<uint32_t> key;  // keyOf(stream) once the slot is set up; 0: free
  int32_t stream;
  bool writable;   // writes to a read-only stream go through, and fail at once
  bool failed;     // a gathered write was lost: the close reports it
  int32_t mode;
  void* storage;
  uint8_t* bytes;  // kStreamBufferBytes + kCopyAlignment, aligned (aligned.h)
  uint32_t first;  // the first byte held or gathered
  uint32_t start;  // reading: the next byte to deliver
  uint32_t end;    // one past the last byte held or gathered
  // Where the platform's stream is: reading, just past bytes[end - 1];
  // writing, where bytes[first] will go.
  int64_t position;
};

// Every read, write and seek looks its stream's buffer up, so the lookup
// takes no lock: a slot's key is published with a release store once the
// slot is set up, and found with an acquire load, starting at a slot chosen
// by the handle. Attaching and detaching, at open and close, take the lock
// among themselves.
StreamBuffer gBuffers[kBufferedStreams];

// The system's own lock rather than std::mutex: nothing in the kernel needs
// the C++ exception runtime, whose start-up leaves a thread record and an
// arena behind at every unload of the DLL.
#if defined(_WIN32)
SRWLOCK gAttachLock = SRWLOCK_INIT;
struct AttachHold {
  AttachHold() { AcquireSRWLockExclusive(&gAttachLock); }
  ~AttachHold() { ReleaseSRWLockExclusive(&gAttachLock); }
};
#else
pthread_mutex_t gAttachLock = PTHREAD_MUTEX_INITIALIZER;
struct AttachHold {
  AttachHold() { pthread_mutex_lock(&gAttachLock); }
  ~AttachHold() { pthread_mutex_unlock(&gAttachLock); }
};
#endif

// Zero, the key of a free slot, is the key of no stream the platform opens.
uint32_t keyOf(int32_t stream) { return static_cast<uint32_t>(stream) + 1u; }
static_assert(KRN_INVALID_STREAM == -1, "keyOf(KRN_INVALID_STREAM) is 0");

uint32_t homeSlot(int32_t stream) {
  // The top bits of a multiplicative hash: file descriptors count up by 1,
  // Windows handles by 4.
  return (static_cast<uint32_t>(stream) * 2654435761u) >> 26;
}
static_assert(kBufferedStreams == 64, "homeSlot gives 6 bits");

StreamBuffer* probeBuffers(int32_t stream, uint32_t home) {
  if (stream == KRN_INVALID_STREAM) return nullptr;
  for (uint32_t i = 1; i < static_cast<uint32_t>(kBufferedStreams); ++i) {
    StreamBuffer& buffer = gBuffers[(home + i) & (kBufferedStreams - 1)];
    if (buffer.key.load(std::memory_order_acquire) == keyOf(stream)) return &buffer;
  }
  return nullptr;
}

// A stream is nearly always in its home slot: one load finds it there.
inline StreamBuffer* findBuffer(int32_t stream) {
  const uint32_t home = homeSlot(stream);
  StreamBuffer& buffer = gBuffers[home];
  if (buffer.key.load(std::memory_order_acquire) == keyOf(stream) && stream != KRN_INVALID_STREAM) return &buffer;
  return probeBuffers(stream, home);
}

// A row of a few bytes is copied in line: a call of the library's copy
// would cost more than the bytes.
// Two copies of a fixed size, overlapping when count is not twice it,
// cover any count from that size to twice it.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint32_t count) {
  if (count >= 8 && count <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4 && count < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count < 4) {
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, count);
  }
}

void detachBuffer(StreamBuffer* buffer) {
  AttachHold hold;
  buffer->key.store(0, std::memory_order_release);
  std::free(buffer->storage);
  buffer->storage = nullptr;
  buffer->bytes = nullptr;
  buffer->stream = KRN_INVALID_STREAM;
}

void advance(StreamBuffer* buffer, int32_t moved) {
  if (moved > 0) buffer->position += moved;
}

void becomeIdle(StreamBuffer* buffer) {
  buffer->mode = BUFFER_IDLE;
  buffer->first = buffer->start = buffer->end = 0;
}

// Hands over what is gathered; false when not all of it reached the file.
bool flushWrites(StreamBuffer* buffer) {
  if (buffer->mode != BUFFER_WRITING) return true;
  const uint32_t first = buffer->first;
  const uint32_t pending = buffer->end - first;
  becomeIdle(buffer);
  if (pending == 0) return true;
  const int32_t put = platformWrite(buffer->stream, buffer->bytes + first, pending);
  advance(buffer, put);
  if (put == static_cast<int32_t>(pending)) return true;
  buffer->failed = true;
  return false;
}

// Gives back the bytes read ahead: the platform's position becomes the
// caller's.
void dropReadAhead(StreamBuffer* buffer) {
  if (buffer->mode != BUFFER_READING) return;
  const uint32_t unread = buffer->end - buffer->start;
  becomeIdle(buffer);
  if (unread == 0) return;
  const int64_t back = platformSeek(buffer->stream, -static_cast<int64_t>(unread), KRN_SEEK_CUR);
  if (back >= 0) buffer->position = back;
}

}  // namespace

void attachBuffer(int32_t stream, bool writable) {
  if (stream == KRN_INVALID_STREAM) return;
  AttachHold hold;
  // A slot still keyed to this handle was left by a close from outside the
  // kernel: it is taken over.
  StreamBuffer* slot = findBuffer(stream);
  const uint32_t home = homeSlot(stream);
  for (uint32_t i = 0; slot == nullptr && i < static_cast<uint32_t>(kBufferedStreams); ++i) {
    StreamBuffer& buffer = gBuffers[(home + i) & (kBufferedStreams - 1)];
    if (buffer.key.load(std::memory_order_relaxed) == 0) slot = &buffer;
  }
  if (slot == nullptr) return;  // the stream works unbuffered
  if (slot->storage == nullptr) {
    slot->storage = std::malloc(alignedStorageBytes(kStreamBufferBytes));
    if (slot->storage == nullptr) return;
    slot->bytes = alignedStart(slot->storage);
  }
  slot->stream = stream;
  slot->writable = writable;
  slot->failed = false;
  slot->mode = BUFFER_IDLE;
  slot->first = slot->start = slot->end = 0;
  slot->position = 0;
  slot->key.store(keyOf(stream), std::memory_order_release);
}

int32_t bufferedRead(int32_t stream, void* target, uint32_t count) {
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr) return platformRead(stream, target, count);
  uint8_t* out = static_cast<uint8_t*>(target);
  // Most reads are of a row the buffer holds whole.
  if (buffer->mode == BUFFER_READING && buffer->end - buffer->start >= count) {
    copyBytes(out, buffer->bytes + buffer->start, count);
    buffer->start += count;
    return static_cast<int32_t>(count);
  }
  if (!flushWrites(buffer)) return -1;
  uint32_t done = 0;
  while (done < count) {
    if (buffer->mode == BUFFER_READING && buffer->start < buffer->end) {
      const uint32_t held = buffer->end - buffer->start;
      const uint32_t taken = count - done < held ? count - done : held;
      copyBytes(out + done, buffer->bytes + buffer->start, taken);
      buffer->start += taken;
      done += taken;
      continue;
    }
    becomeIdle(buffer);
    const uint32_t wanted = count - done;
    if (wanted >= kStreamBufferBytes) {
      const int32_t got = platformRead(stream, out + done, wanted);
      advance(buffer, got);
      if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      done += static_cast<uint32_t>(got);
      break;
    }
    const uint32_t first = static_cast<uint32_t>(copyOffset(buffer->position));
    const int32_t got = platformRead(stream, buffer->bytes + first, kStreamBufferBytes);
    advance(buffer, got);
    if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (got == 0) break;
    buffer->mode = BUFFER_READING;
    buffer->first = buffer->start = first;
    buffer->end = first + static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

int32_t bufferedWrite(int32_t stream, const void* source, uint32_t count) {
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr || !buffer->writable) return platformWrite(stream, source, count);
  // Most writes are of a row that fits in what is gathered.
  if (buffer->mode == BUFFER_WRITING && count - 1 < kStreamBufferBytes - (buffer->end - buffer->first) &&
      count < kStreamBufferBytes) {
    copyBytes(buffer->bytes + buffer->end, static_cast<const uint8_t*>(source), count);
    buffer->end += count;
    return static_cast<int32_t>(count);
  }
  dropReadAhead(buffer);
  if (count >= kStreamBufferBytes) {
    if (!flushWrites(buffer)) return -1;
    const int32_t put = platformWrite(stream, source, count);
    advance(buffer, put);
    return put;
  }
  if (buffer->mode == BUFFER_WRITING && buffer->end - buffer->first + count > kStreamBufferBytes &&
      !flushWrites(buffer)) {
    return -1;
  }
  if (buffer->mode != BUFFER_WRITING) {
    buffer->mode = BUFFER_WRITING;
    buffer->first = buffer->start = buffer->end = static_cast<uint32_t>(copyOffset(buffer->position));
  }
  // A write of nothing may come without a buffer, which memcpy must not get.
  if (count > 0) copyBytes(buffer->bytes + buffer->end, static_cast<const uint8_t*>(source), count);
  buffer->end += count;
  return static_cast<int32_t>(count);
}

int64_t bufferedSeek(int32_t stream, int64_t offset, int32_t origin) {
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr) return platformSeek(stream, offset, origin);
  // A move within what was read ahead needs no system call.
  if (buffer->mode == BUFFER_READING && origin != KRN_SEEK_END) {
    const int64_t atZero = buffer->position - buffer->end;  // the file offset of bytes[0]
    const int64_t current = atZero + buffer->start;
    const int64_t wanted = origin == KRN_SEEK_SET ? offset : current + offset;
    if (wanted >= atZero + buffer->first && wanted <= buffer->position) {
      buffer->start = static_cast<uint32_t>(wanted - atZero);
      return wanted;
    }
  }
  dropReadAhead(buffer);
  flushWrites(buffer);  // a loss is reported by the close
  const int64_t position = platformSeek(stream, offset, origin);
  if (position >= 0) buffer->position = position;
  return position;
}

bool bufferedClose(int32_t stream) {
  StreamBuffer* buffer = findBuffer(stream);
  bool complete = true;
  if (buffer != nullptr) {
    complete = flushWrites(buffer) && !buffer->failed;
    detachBuffer(buffer);
  }
  platformClose(stream);
  return complete;
}

