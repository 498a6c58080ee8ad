#include "streams.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "aligned.h"
#include "control.h"
#include "platform.h"

StreamBuffer gBuffers[kBufferedStreams];

namespace {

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

// One buffer in the library's own zero-filled data, for one stream at a
// time: the usual program opens its streams one after another, and each
// then costs no allocation, which for a buffer this large would be a
// mapping of its own and its removal at the close. Taken and given back
// under the attach lock: threads that open streams at once never share it.
// Sized as alignedStorageBytes reserves.
alignas(kCopyAlignment) uint8_t gSpareStorage[kStreamBufferBytes + 2 * kCopyAlignment];
bool gSpareTaken = false;

void* takeStorage() {
  if (!gSpareTaken) {
    gSpareTaken = true;
    return gSpareStorage;
  }
  return std::malloc(alignedStorageBytes(kStreamBufferBytes));
}

void giveBackStorage(void* storage) {
  if (storage == gSpareStorage) {
    gSpareTaken = false;
  } else {
    std::free(storage);
  }
}

StreamBuffer* probeBuffers(int32_t stream, uint32_t home) {
  if (stream == KRN_INVALID_STREAM) return nullptr;
  for (uint32_t i = 1; i < static_cast<uint32_t>(kBufferedStreams); ++i) {
    StreamBuffer& buffer = gBuffers[(home + i) & (kBufferedStreams - 1)];
    if (buffer.key.load(std::memory_order_acquire) == keyOf(stream)) return &buffer;
  }
  return nullptr;
}

StreamBuffer* findBuffer(int32_t stream) {
  StreamBuffer* buffer = homeBuffer(stream);
  return buffer != nullptr ? buffer : probeBuffers(stream, homeSlot(stream));
}

void detachBuffer(StreamBuffer* buffer) {
  AttachHold hold;
  buffer->key.store(0, std::memory_order_release);
  giveBackStorage(buffer->storage);
  buffer->storage = nullptr;
  buffer->bytes = nullptr;
  buffer->stream = KRN_INVALID_STREAM;
  buffer->mode = BUFFER_IDLE;
}

// Where the caller is.
int64_t positionOf(const StreamBuffer* buffer) {
  return buffer->atZero + (buffer->mode == BUFFER_WRITING ? buffer->end : buffer->start);
}

void becomeIdle(StreamBuffer* buffer, int64_t position) {
  buffer->mode = BUFFER_IDLE;
  buffer->first = buffer->start = buffer->end = 0;
  buffer->atZero = position;
}

// Places the buffer's first byte for the caller's position, where the
// system copies fastest.
void beginAt(StreamBuffer* buffer, BufferMode mode, int64_t position) {
  const uint32_t first = static_cast<uint32_t>(copyOffset(position));
  buffer->mode = mode;
  buffer->first = buffer->start = buffer->end = first;
  buffer->atZero = position - first;
}

// Brings the platform's stream to position; false when it cannot go there.
bool moveSystemTo(StreamBuffer* buffer, int64_t position) {
  if (buffer->system == position) return true;
  const int64_t moved = platformSeek(buffer->stream, position, KRN_SEEK_SET);
  if (moved != position) return false;
  buffer->system = position;
  return true;
}

void advanceSystem(StreamBuffer* buffer, int32_t moved) {
  if (moved > 0) buffer->system += moved;
}

// Hands over what is gathered; false when not all of it reached the file.
// The caller's position is then the platform's.
bool flushWrites(StreamBuffer* buffer) {
  if (buffer->mode != BUFFER_WRITING) return true;
  const uint32_t pending = buffer->end - buffer->first;
  bool complete = true;
  if (pending > 0) {
    complete = moveSystemTo(buffer, buffer->atZero + buffer->first);
    if (complete) {
      const int32_t put = platformWrite(buffer->stream, buffer->bytes + buffer->first, pending);
      advanceSystem(buffer, put);
      complete = put == static_cast<int32_t>(pending);
    }
  }
  becomeIdle(buffer, buffer->system);
  if (!complete) buffer->failed = true;
  return complete;
}

// The bytes read ahead are let go; the platform's stream stays where it
// is until a call needs it elsewhere.
void dropReadAhead(StreamBuffer* buffer) {
  if (buffer->mode == BUFFER_READING) becomeIdle(buffer, positionOf(buffer));
}

// Whether position is among the bytes read ahead, or just past them.
bool holds(const StreamBuffer* buffer, int64_t position) {
  return buffer->mode == BUFFER_READING && position >= buffer->atZero + buffer->first &&
         position <= buffer->atZero + buffer->end;
}

}  // namespace

int32_t countedByStreams(KctlService service) {
  uint32_t counted = 0;  // wraps as the counts themselves do
  for (const StreamBuffer& buffer : gBuffers) {
    if (service == KCTL_READ) counted += static_cast<uint32_t>(buffer.reads.load());
    if (service == KCTL_WRITE) counted += static_cast<uint32_t>(buffer.writes.load());
  }
  return static_cast<int32_t>(counted);
}

void clearStreamCounts() {
  for (StreamBuffer& buffer : gBuffers) {
    buffer.reads.store(0);
    buffer.writes.store(0);
  }
}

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
    slot->storage = takeStorage();
    if (slot->storage == nullptr) return;
    slot->bytes = alignedStart(slot->storage);
  }
  slot->stream = stream;
  slot->writable = writable;
  slot->failed = false;
  becomeIdle(slot, 0);
  slot->system = 0;  // a stream the platform has just opened is at its start
  slot->key.store(keyOf(stream), std::memory_order_release);
}

int32_t readThroughBuffer(int32_t stream, void* target, uint32_t count) {
  if (count > 0x7FFFFFFFu) return -1;  // more than the answer can count
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr) return platformRead(stream, target, count);
  uint8_t* out = static_cast<uint8_t*>(target);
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
    const int64_t position = positionOf(buffer);
    const uint32_t wanted = count - done;
    if (!moveSystemTo(buffer, position)) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (wanted >= kStreamBufferBytes) {
      const int32_t got = platformRead(stream, out + done, wanted);
      advanceSystem(buffer, got);
      becomeIdle(buffer, buffer->system);
      if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      done += static_cast<uint32_t>(got);
      break;
    }
    // One read: what a short one left out is read only if it is wanted.
    beginAt(buffer, BUFFER_READING, position);
    const int32_t got = platformReadOnce(stream, buffer->bytes + buffer->first, kStreamBufferBytes);
    advanceSystem(buffer, got);
    if (got <= 0) {
      becomeIdle(buffer, position);
      if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      break;
    }
    buffer->end = buffer->first + static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

int32_t writeThroughBuffer(int32_t stream, const void* source, uint32_t count) {
  if (count > 0x7FFFFFFFu) return -1;  // more than the answer can count
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr || !buffer->writable) return platformWrite(stream, source, count);
  dropReadAhead(buffer);
  if (count >= kStreamBufferBytes) {
    if (!flushWrites(buffer) || !moveSystemTo(buffer, positionOf(buffer))) return -1;
    const int32_t put = platformWrite(stream, source, count);
    advanceSystem(buffer, put);
    becomeIdle(buffer, buffer->system);
    return put;
  }
  if (buffer->mode == BUFFER_WRITING && buffer->end - buffer->first + count > kStreamBufferBytes &&
      !flushWrites(buffer)) {
    return -1;
  }
  if (buffer->mode != BUFFER_WRITING) beginAt(buffer, BUFFER_WRITING, positionOf(buffer));
  // A write of nothing may come without a buffer, which memcpy must not get.
  if (count > 0) copyBytes(buffer->bytes + buffer->end, static_cast<const uint8_t*>(source), count);
  buffer->end += count;
  return static_cast<int32_t>(count);
}

int64_t bufferedSeek(int32_t stream, int64_t offset, int32_t origin) {
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr) return platformSeek(stream, offset, origin);
  if (origin != KRN_SEEK_END) {
    const int64_t current = positionOf(buffer);
    int64_t wanted = offset;
    // Past what a position can hold the platform would refuse too.
    if (origin == KRN_SEEK_CUR && __builtin_add_overflow(current, offset, &wanted)) return -1;
    if (holds(buffer, wanted)) {
      buffer->start = static_cast<uint32_t>(wanted - buffer->atZero);
      return wanted;
    }
    if (wanted == current) return wanted;  // idle, or gathering: nothing moves
    flushWrites(buffer);                   // a loss is reported by the close
    const int64_t position = platformSeek(stream, wanted, KRN_SEEK_SET);
    if (position < 0) return position;
    buffer->system = position;
    becomeIdle(buffer, position);
    return position;
  }
  // Only the platform knows where the end is; what is gathered goes first,
  // and the bytes read ahead stay when the end is among them.
  flushWrites(buffer);
  const int64_t position = platformSeek(stream, offset, KRN_SEEK_END);
  if (position < 0) return position;
  buffer->system = position;
  if (holds(buffer, position)) {
    buffer->start = static_cast<uint32_t>(position - buffer->atZero);
  } else {
    becomeIdle(buffer, position);
  }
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
