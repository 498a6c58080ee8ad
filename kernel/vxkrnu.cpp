// The stand-in imaging kernel: real files, real memory, bitmaps, and a
// control surface for tests.
#define VXKRNU_BUILD 1
#include "kctl.h"

#include "aligned.h"
#include "packed.h"
#include "utf.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Indexed by service. A call counts as soon as it enters, so calls that a fault or a bad argument
// turns away are in here too.
std::atomic<int32_t> gCalls[KCTL_SERVICE_COUNT];
// 0 means the service has not been called since the last reset, because sequence numbers start at
// 1.
std::atomic<uint32_t> gLastSequence[KCTL_SERVICE_COUNT];
std::atomic<uint32_t> gSequence{0};  // unsigned: wraps after 2^32 calls, never overflows
// Raised by newBlock and lowered by krnFree. Growing or shrinking an existing block leaves it
// alone, and so does kctlReset, since blocks outlive a reset.
std::atomic<int32_t> gLiveBlocks{0};
std::atomic<int32_t> gOpenHandles{0};
std::atomic<int32_t> gCorruptBlocks{0};

// One fault that fires once: the countdown drops with each matching call and the call that takes
// it from 1 to 0 fires. What value means depends on the fault: a byte count for the short reads
// and writes, a position for the seek reports.
struct ArmedFault {
  std::atomic<int32_t> countdown;  // 0: not armed
  std::atomic<int32_t> fired;
  std::atomic<int64_t> value;
};
ArmedFault gFaults[KCTL_FAULT_COUNT];

// The log keeps the first entries and drops later ones. The counter beside it runs on past this
// size, so readers must check an index against both.
const int32_t kAllocLogSize = 256;
KctlAllocation gAllocLog[kAllocLogSize];
std::atomic<int32_t> gAllocLogCount{0};

const int32_t kCallLogSize = 512;
KctlCall gCallLog[kCallLogSize];
std::atomic<int32_t> gCallLogCount{0};

std::atomic<void*> gLoadNotifyAddress{nullptr};
std::atomic<int64_t> gLoadNotifyResult{1};

const size_t kSourceChars = sizeof(KctlCall::source) / sizeof(KctlCall::source[0]);

// Cuts a long name to fit and ends it with a zero in every case; a null source gives an empty
// string.
void copySource(FltChar* target, const FltChar* source) {
  size_t i = 0;
  for (; source != nullptr && source[i] != 0 && i + 1 < kSourceChars; ++i) target[i] = source[i];
  target[i] = 0;
}

int64_t address(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Counts and logs a call; the log entry, or null past the log's end.
KctlCall* count(KctlService service, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0,
                const FltChar* source = nullptr) {
  gCalls[service].fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the number before the increment, so the + 1 makes the first call number 1
  // and leaves 0 free for "not called".
  gLastSequence[service].store(gSequence.fetch_add(1) + 1);
  // Claiming the index atomically gives each caller its own entry, so the fields below can be
  // filled without a lock.
  const int32_t index = gCallLogCount.fetch_add(1);
  if (index >= kCallLogSize) return nullptr;
  KctlCall& entry = gCallLog[index];
  entry.service = service;
  entry.arguments[0] = a0;
  entry.arguments[1] = a1;
  entry.arguments[2] = a2;
  entry.arguments[3] = a3;
  copySource(entry.source, source);
  // krnFree overwrites this through the returned pointer once it has looked at the block.
  entry.blockZeroed = 0;
  return &entry;
}

// True when the armed fault of this kind fires on this call.
bool faultFires(KctlFault fault) {
  ArmedFault& armed = gFaults[fault];
  int32_t remaining = armed.countdown.load();
  while (remaining > 0) {
    // On failure the exchange reloads remaining, so the loop retries with the current value and
    // two threads cannot both take the same step. With a countdown of 3, two calls take it to 2
    // and 1 and return false, the third takes it to 0 and fires, and later calls skip the loop.
    if (armed.countdown.compare_exchange_weak(remaining, remaining - 1)) {
      if (remaining == 1) {
        armed.fired.store(1);
        return true;
      }
      return false;
    }
  }
  return false;
}

// The count a short transfer should report, kept below the one asked for. For 100 bytes a value of
// 40 gives 40, a value of 500 gives 99 and a negative one gives 0. Nothing is shorter than a
// request for 0 bytes, so that one becomes an error.
int32_t shortCount(uint32_t count, KctlFault fault) {
  if (count == 0) return -1;
  const int64_t wanted = gFaults[fault].value.load();
  if (wanted < 0) return 0;
  return static_cast<int32_t>(wanted < static_cast<int64_t>(count) - 1 ? wanted : count - 1);
}

// Blocks carry a header so that a free can be checked and counted, and
// guard bytes on both sides of the user area, so that a write past either
// end is seen on every build when the block is freed or reallocated.
const uint32_t kGuardBytes = 16;
const uint8_t kGuardByte = 0xB6;
// A block is laid out as this header, the user's bytes, then the back guard. The front guard is
// the last field so that it touches the user's first byte and a write just before the block lands
// in it.
struct BlockHeader {
  uint32_t magic;
  uint32_t size;
  uint32_t padding[2];
  uint8_t front[kGuardBytes];
};
const uint32_t kBlockMagic = 0x4B524E42;  // "KRNB"
static_assert(sizeof(BlockHeader) % 16 == 0, "keeps blocks 16-byte aligned");
// 32 bytes of header and 16 of back guard, 48 in all, added to each allocation.
const uint32_t kBlockOverhead = sizeof(BlockHeader) + kGuardBytes;

// Found from header->size, so the size must be set before the guards are written or checked.
uint8_t* backGuard(BlockHeader* header) { return reinterpret_cast<uint8_t*>(header + 1) + header->size; }

void setGuards(BlockHeader* header) {
  std::memset(header->front, kGuardByte, kGuardBytes);
  std::memset(backGuard(header), kGuardByte, kGuardBytes);
}

bool guardIntact(const uint8_t* guard) {
  for (uint32_t i = 0; i < kGuardBytes; ++i) {
    if (guard[i] != kGuardByte) return false;
  }
  return true;
}

// The header of a block handed out; aborts on anything else.
BlockHeader* checkedHeader(void* block) {
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kBlockMagic) std::abort();  // not ours, or freed twice
  // A damaged guard is only counted, and the caller goes on with the block. Only a wrong magic
  // number stops the program.
  if (!guardIntact(header->front) || !guardIntact(backGuard(header))) gCorruptBlocks.fetch_add(1);
  return header;
}

// Records the request and not its outcome: the callers log before they try, so a request that ends
// in null has an entry as well.
void logAllocation(uint32_t countFactor, uint32_t size, int32_t line, const FltChar* source) {
  const int32_t index = gAllocLogCount.fetch_add(1);
  if (index >= kAllocLogSize) return;
  KctlAllocation& entry = gAllocLog[index];
  entry.count = countFactor;
  entry.size = size;
  entry.line = line;
  copySource(entry.source, source);
}


int32_t platformOpen(const FltChar* name, uint32_t flags, uint32_t permission) {
#if defined(_WIN32)
  DWORD access = 0;
  DWORD disposition = 0;
  if (flags == KRN_OPEN_READ) {
    access = GENERIC_READ;
    disposition = OPEN_EXISTING;
  } else if (flags == KRN_OPEN_READWRITE_CREATE) {
    // Always truncate: no byte of a longer earlier file may remain.
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  } else {
    return KRN_INVALID_STREAM;
  }
  // The read-only attribute is given only to a file being created without write permission;
  // opening for reading asks for no special attribute.
  const DWORD attributes = (permission & KRN_PERM_WRITE) || flags == KRN_OPEN_READ ? FILE_ATTRIBUTE_NORMAL
                                                                                   : FILE_ATTRIBUTE_READONLY;
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(name), access, FILE_SHARE_READ, nullptr, disposition,
                            attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return KRN_INVALID_STREAM;
  // Windows handles carry no more than 32 significant bits, so one survives the trip through
  // int32_t. Going back through intptr_t extends the sign and restores the same handle.
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
#else
  size_t length = 0;
  while (name[length] != 0) ++length;
  char path[4096 * 4];
  size_t used = 0;
  // A name that cannot be converted, does not fit the path buffer or is empty fails like a missing
  // file.
  if (!utf16ToUtf8(name, length, path, sizeof(path), &used) || used == 0) return KRN_INVALID_STREAM;
  int mode = 0;
  if (flags == KRN_OPEN_READ) {
    mode = O_RDONLY;
  } else if (flags == KRN_OPEN_READWRITE_CREATE) {
    mode = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    return KRN_INVALID_STREAM;
  }
  // The permission says what the owner may do, as a file attribute would.
  const mode_t fileMode = (permission & KRN_PERM_WRITE) ? 0666 : 0444;
  // The mode matters only when the file is created, and the process's umask still takes bits away
  // from it. The descriptor works for this open even when the file itself becomes read-only.
  const int fd = ::open(path, mode | O_CLOEXEC, fileMode);
  return fd < 0 ? KRN_INVALID_STREAM : fd;
#endif
}

void platformClose(int32_t stream) {
#if defined(_WIN32)
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(stream)));
#else
  ::close(stream);
#endif
}

// Reads until count bytes or the end; -1 when nothing could be read.
int32_t platformRead(int32_t stream, void* buffer, uint32_t count) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
#if defined(_WIN32)
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(stream)), bytes + done, count - done, &got,
                  nullptr)) {
      // Bytes that arrived before the error are reported as a short count, so they are not lost to
      // the caller.
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
#else
    const ssize_t got = ::read(stream, bytes + done, count - done);
    if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
#endif
    // Zero bytes mean the end of the file. A smaller count than asked for does not, which is why
    // the loop asks again for the rest.
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

// Repeats until everything is written, since one system call may take only a part. An error after
// some progress gives the bytes written so far, and -1 is left for an error before the first byte.
int32_t platformWrite(int32_t stream, const void* buffer, uint32_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
#if defined(_WIN32)
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(stream)), bytes + done, count - done, &put,
                   nullptr)) {
      return done > 0 ? static_cast<int32_t>(done) : -1;
    }
#else
    const ssize_t put = ::write(stream, bytes + done, count - done);
    if (put < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
#endif
    if (put == 0) break;
    done += static_cast<uint32_t>(put);
  }
  return static_cast<int32_t>(done);
}

int64_t platformSeek(int32_t stream, int64_t offset, int32_t origin) {
#if defined(_WIN32)
  // krnSeek has already refused other origins, so whatever is neither the start nor the current
  // position is the end.
  DWORD method = origin == KRN_SEEK_SET ? FILE_BEGIN : origin == KRN_SEEK_CUR ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(static_cast<intptr_t>(stream)), distance, &position, method)) {
    return -1;
  }
  return position.QuadPart;
#else
  const int whence = origin == KRN_SEEK_SET ? SEEK_SET : origin == KRN_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return static_cast<int64_t>(::lseek64(stream, static_cast<off64_t>(offset), whence));
#endif
}

// Streams are buffered, so that the filter's row per call and byte per call
// cost a copy instead of a system call. Reads fill the buffer ahead; writes
// gather in it until it is full or the stream is read, repositioned or
// closed. Counts, positions and the file's bytes after close are those of
// the unbuffered calls; a gathered write that fails is reported by the call
// that hands it over (a later write, or the close).
const uint32_t kStreamBufferBytes = 128 * 1024;
const int32_t kBufferedStreams = 64;

enum BufferMode : int32_t { BUFFER_IDLE, BUFFER_READING, BUFFER_WRITING };

// The buffer of one open stream. Idle means nothing is held and all three indices are 0; reading
// keeps first <= start <= end, with start to end still undelivered; writing keeps first to end as
// bytes the file does not have yet. The modes exclude each other, so a switch has to drop or flush
// first.
struct StreamBuffer {
  int32_t stream;  // KRN_INVALID_STREAM: the slot is free
  bool writable;   // writes to a read-only stream go through, and fail at once
  bool failed;     // a gathered write was lost: the close reports it
  int32_t mode;
  void* storage;   // null: the slot is free
  uint8_t* bytes;  // kStreamBufferBytes + kCopyAlignment, aligned (aligned.h)
  uint32_t first;  // the first byte held or gathered
  uint32_t start;  // reading: the next byte to deliver
  uint32_t end;    // one past the last byte held or gathered
  // Where the platform's stream is: reading, just past bytes[end - 1];
  // writing, where bytes[first] will go.
  int64_t position;
};

StreamBuffer gBuffers[kBufferedStreams];
std::mutex gBuffersLock;

void attachBuffer(int32_t stream, bool writable) {
  std::lock_guard<std::mutex> hold(gBuffersLock);
  StreamBuffer* slot = nullptr;
  for (StreamBuffer& buffer : gBuffers) {
    // The system hands out closed stream numbers again. A slot still bearing this number is taken
    // over with its storage, or findBuffer could return the old slot with its old contents.
    if (buffer.storage != nullptr && buffer.stream == stream) slot = &buffer;  // left by an outside close
  }
  for (int32_t i = 0; slot == nullptr && i < kBufferedStreams; ++i) {
    if (gBuffers[i].storage == nullptr) slot = &gBuffers[i];
  }
  if (slot == nullptr) return;  // the stream works unbuffered
  if (slot->storage == nullptr) {
    slot->storage = std::malloc(alignedStorageBytes(kStreamBufferBytes));
    if (slot->storage == nullptr) return;
    slot->bytes = alignedStart(slot->storage);
  }
  // All state is set anew, because a slot that was taken over may still hold bytes, a position or
  // a failure of the earlier stream.
  slot->stream = stream;
  slot->writable = writable;
  slot->failed = false;
  slot->mode = BUFFER_IDLE;
  slot->first = slot->start = slot->end = 0;
  slot->position = 0;
}

// The lock covers the search and not the use of the slot afterwards, so calls on one stream must
// not overlap. Different streams have different slots.
StreamBuffer* findBuffer(int32_t stream) {
  std::lock_guard<std::mutex> hold(gBuffersLock);
  for (StreamBuffer& buffer : gBuffers) {
    if (buffer.storage != nullptr && buffer.stream == stream) return &buffer;
  }
  return nullptr;
}

void detachBuffer(StreamBuffer* buffer) {
  std::lock_guard<std::mutex> hold(gBuffersLock);
  std::free(buffer->storage);
  buffer->storage = nullptr;
  buffer->bytes = nullptr;
  buffer->stream = KRN_INVALID_STREAM;
}

// A failed transfer gives -1 and must not move the position back.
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
  // The range is saved here because becomeIdle clears the indices.
  const uint32_t first = buffer->first;
  const uint32_t pending = buffer->end - first;
  // Going idle before the write means bytes that fail are given up and not written a second time
  // by the next flush.
  becomeIdle(buffer);
  if (pending == 0) return true;
  const int32_t put = platformWrite(buffer->stream, buffer->bytes + first, pending);
  advance(buffer, put);
  if (put == static_cast<int32_t>(pending)) return true;
  // Stays set until the stream is closed, so a loss during a seek, which does not report it, still
  // reaches the close.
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
  // After 131072 bytes were read ahead and 100 delivered, this moves the platform's stream back by
  // 130972, to where the caller believes it is.
  const int64_t back = platformSeek(buffer->stream, -static_cast<int64_t>(unread), KRN_SEEK_CUR);
  if (back >= 0) buffer->position = back;
}

int32_t bufferedRead(int32_t stream, void* target, uint32_t count) {
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr) return platformRead(stream, target, count);
  // Gathered writes go out first, so that the read starts at the caller's position and sees the
  // file with those bytes in it.
  if (!flushWrites(buffer)) return -1;
  uint8_t* out = static_cast<uint8_t*>(target);
  uint32_t done = 0;
  while (done < count) {
    if (buffer->mode == BUFFER_READING && buffer->start < buffer->end) {
      const uint32_t held = buffer->end - buffer->start;
      const uint32_t taken = count - done < held ? count - done : held;
      std::memcpy(out + done, buffer->bytes + buffer->start, taken);
      buffer->start += taken;
      done += taken;
      continue;
    }
    // Everything held has been delivered by now, so the buffer can be emptied without moving the
    // platform's stream back.
    becomeIdle(buffer);
    const uint32_t wanted = count - done;
    // A request as large as the buffer goes straight to the caller's memory and saves a copy.
    // platformRead has then already tried to the end, so the loop stops even if it got less.
    if (wanted >= kStreamBufferBytes) {
      const int32_t got = platformRead(stream, out + done, wanted);
      advance(buffer, got);
      if (got < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
      done += static_cast<uint32_t>(got);
      break;
    }
    // The data starts at an offset worked out from the file position, not at bytes[0], and the
    // storage has room for that offset on top of a full buffer. The indices therefore have to be
    // set from first.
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
  // Without this the write would land after the bytes read ahead instead of at the caller's
  // position.
  dropReadAhead(buffer);
  if (count >= kStreamBufferBytes) {
    if (!flushWrites(buffer)) return -1;
    const int32_t put = platformWrite(stream, source, count);
    advance(buffer, put);
    return put;
  }
  // A write is not split over two buffers. With 131000 bytes gathered, another 100 would make
  // 131100, more than 131072, so the 131000 go out first and the 100 start a new batch.
  if (buffer->mode == BUFFER_WRITING && buffer->end - buffer->first + count > kStreamBufferBytes &&
      !flushWrites(buffer)) {
    return -1;
  }
  // Also reached after the flush above, which leaves the buffer idle and its position moved on, so
  // the offset is worked out again for the new place.
  if (buffer->mode != BUFFER_WRITING) {
    buffer->mode = BUFFER_WRITING;
    buffer->first = buffer->start = buffer->end = static_cast<uint32_t>(copyOffset(buffer->position));
  }
  // A write of nothing may come without a buffer, which memcpy must not get.
  if (count > 0) std::memcpy(buffer->bytes + buffer->end, source, count);
  buffer->end += count;
  // Reports success for bytes that are only gathered.
  return static_cast<int32_t>(count);
}

int64_t bufferedSeek(int32_t stream, int64_t offset, int32_t origin) {
  StreamBuffer* buffer = findBuffer(stream);
  if (buffer == nullptr) return platformSeek(stream, offset, origin);
  // A move within what was read ahead needs no system call.
  if (buffer->mode == BUFFER_READING && origin != KRN_SEEK_END) {
    // With position and end both 131072, bytes[0] is at file offset 0. If start is 4096, a move of
    // -1000 from the current position wants offset 3096, and start simply becomes 3096.
    const int64_t atZero = buffer->position - buffer->end;  // the file offset of bytes[0]
    const int64_t current = atZero + buffer->start;
    const int64_t wanted = origin == KRN_SEEK_SET ? offset : current + offset;
    // The offset just past the held bytes counts as inside: start then equals end and the next
    // read refills the buffer.
    if (wanted >= atZero + buffer->first && wanted <= buffer->position) {
      buffer->start = static_cast<uint32_t>(wanted - atZero);
      return wanted;
    }
  }
  // The order matters for a move from the current position or the end: the platform must first
  // stand where the caller does, and the file must first have its gathered bytes.
  dropReadAhead(buffer);
  flushWrites(buffer);  // a loss is reported by the close
  const int64_t position = platformSeek(stream, offset, origin);
  if (position >= 0) buffer->position = position;
  return position;
}

// Closes the stream; false when gathered writes were lost.
bool bufferedClose(int32_t stream) {
  StreamBuffer* buffer = findBuffer(stream);
  bool complete = true;
  if (buffer != nullptr) {
    // The flush comes first in the condition so that it runs even when an earlier one has failed;
    // the flag then adds those earlier losses.
    complete = flushWrites(buffer) && !buffer->failed;
    // The slot is given up before the stream is closed. The other way round, a new open could get
    // the same number and take over this slot, and its buffer would be freed here.
    detachBuffer(buffer);
  }
  platformClose(stream);
  return complete;
}

// A counted block of bytes, or null when it cannot be had.
void* newBlock(uint64_t bytes) {
  // Keeps the size with its overhead within 31 bits. The callers multiply in 64 bits, so 65536
  // times 65536 arrives as 4294967296 and is refused, where 32 bits would have wrapped to 0.
  if (bytes > 0x7FFFFFFFu - kBlockOverhead) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(std::malloc(kBlockOverhead + static_cast<size_t>(bytes)));
  if (header == nullptr) return nullptr;
  header->magic = kBlockMagic;
  header->size = static_cast<uint32_t>(bytes);
  setGuards(header);
  // Gives a new block known contents that do not depend on what the heap held before.
  std::memset(header + 1, KCTL_FRESH_BYTE, static_cast<size_t>(bytes));
  gLiveBlocks.fetch_add(1);
  return header + 1;
}

// The size field tells a bitmap made by krnBitmapCreate from other records, and the casts to
// KrnBitmap rely on this test.
bool isKernelBitmap(const BitmapRecord* bitmap) {
  return bitmap != nullptr && bitmap->structSize == sizeof(KrnBitmap);
}

}  // namespace

extern "C" {

int32_t FLT_CALL krnOpen(const FltChar* fileName, uint32_t flags, uint32_t permission) {
  count(KCTL_OPEN, address(fileName), flags, permission);
  // The fault is asked first, so a call with a null name also counts towards it.
  if (faultFires(KCTL_FAULT_OPEN_FAIL) || fileName == nullptr) return KRN_INVALID_STREAM;
  const int32_t stream = platformOpen(fileName, flags, permission);
  if (stream == KRN_INVALID_STREAM) return stream;
  attachBuffer(stream, flags == KRN_OPEN_READWRITE_CREATE);
  gOpenHandles.fetch_add(1);
  return stream;
}

int32_t FLT_CALL krnClose(int32_t stream) {
  count(KCTL_CLOSE, stream);
  // Such a close is logged but leaves the count of open handles alone, as no open had raised it.
  if (stream == KRN_INVALID_STREAM) return 0;
  const bool complete = bufferedClose(stream);
  // Lowered even when writes were lost, because the stream is closed either way.
  gOpenHandles.fetch_sub(1);
  return complete ? 1 : 0;
}

// The count parameter hides the counting function, which is why that call is written with a
// leading ::.
int32_t FLT_CALL krnRead(int32_t stream, void* buffer, uint32_t count) {
  ::count(KCTL_READ, stream, address(buffer), count);
  if (faultFires(KCTL_FAULT_READ_FAIL)) return -1;
  // Asked only when the failing fault has not answered, so a read that fails by injection does not
  // use up a step of this one.
  if (faultFires(KCTL_FAULT_READ_SHORT)) {
    const int32_t delivered = shortCount(count, KCTL_FAULT_READ_SHORT);
    return delivered > 0 ? bufferedRead(stream, buffer, static_cast<uint32_t>(delivered)) : delivered;
  }
  // A larger count could not be returned as an int32_t.
  if (count > 0x7FFFFFFFu) return -1;
  return bufferedRead(stream, buffer, count);
}

int32_t FLT_CALL krnWrite(int32_t stream, const void* buffer, uint32_t count) {
  ::count(KCTL_WRITE, stream, address(buffer), count);
  if (faultFires(KCTL_FAULT_WRITE_FAIL)) return -1;
  if (faultFires(KCTL_FAULT_WRITE_SHORT)) {
    const int32_t written = shortCount(count, KCTL_FAULT_WRITE_SHORT);
    return written > 0 ? bufferedWrite(stream, buffer, static_cast<uint32_t>(written)) : written;
  }
  if (count > 0x7FFFFFFFu) return -1;
  return bufferedWrite(stream, buffer, count);
}

int64_t FLT_CALL krnSeek(int32_t stream, int64_t offset, int32_t origin) {
  count(KCTL_SEEK, stream, offset, origin);
  if (faultFires(KCTL_FAULT_SEEK_FAIL)) return -1;
  if (origin < KRN_SEEK_SET || origin > KRN_SEEK_END) return -1;
  const int64_t position = bufferedSeek(stream, offset, origin);
  // The stream really moves; only the reported position is chosen. Both
  // faults count every seek they apply to, whichever answers.
  const bool endReport = origin == KRN_SEEK_END && faultFires(KCTL_FAULT_SEEK_END_REPORT);
  const bool anyReport = faultFires(KCTL_FAULT_SEEK_REPORT);
  // When both faults fire on one seek to the end, the more specific one gives the answer.
  if (endReport) return gFaults[KCTL_FAULT_SEEK_END_REPORT].value.load();
  if (anyReport) return gFaults[KCTL_FAULT_SEEK_REPORT].value.load();
  return position;
}

void* FLT_CALL krnAlloc(uint32_t countFactor, uint32_t size, int32_t line, const FltChar* source) {
  count(KCTL_ALLOC, countFactor, size, line, 0, source);
  logAllocation(countFactor, size, line, source);
  if (faultFires(KCTL_FAULT_ALLOC_NULL)) return nullptr;
  return newBlock(static_cast<uint64_t>(countFactor) * size);
}

int32_t FLT_CALL krnFree(void* block, int32_t line, const FltChar* source) {
  KctlCall* entry = count(KCTL_FREE, address(block), line, 0, 0, source);
  if (block == nullptr) return 0;
  BlockHeader* header = checkedHeader(block);
  // Past the end of the log there is nowhere to note the result, so the bytes are not scanned. The
  // scan must come before the free, and a block of 0 bytes counts as zeroed.
  if (entry != nullptr) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    uint32_t i = 0;
    while (i < header->size && bytes[i] == 0) ++i;
    entry->blockZeroed = i == header->size ? 1 : 0;
  }
  // Cleared while the memory is still ours, so that the header no longer passes for a live block.
  header->magic = 0;
  std::free(header);
  gLiveBlocks.fetch_sub(1);
  return 1;
}

// On null the old block stays valid and still belongs to the caller. Bytes gained by growing are
// not filled as newBlock fills them.
void* FLT_CALL krnRealloc(void* block, uint32_t size, int32_t line, const FltChar* source) {
  count(KCTL_REALLOC, address(block), size, line, 0, source);
  logAllocation(1, size, line, source);
  if (faultFires(KCTL_FAULT_ALLOC_NULL)) return nullptr;
  if (size > 0x7FFFFFFFu - kBlockOverhead) return nullptr;
  if (block == nullptr) return newBlock(size);
  // The old guards are checked before the move, as the old size is needed to find the back one.
  BlockHeader* header = checkedHeader(block);
  BlockHeader* grown = static_cast<BlockHeader*>(std::realloc(header, kBlockOverhead + size));
  if (grown == nullptr) return nullptr;
  // The new size moves the back guard, so it is stored before the guards are written again.
  grown->size = size;
  setGuards(grown);
  return grown + 1;
}

// The bitmap has one bit per pixel, so only the first two colors are kept; five colors still
// succeed and leave a palette of two. No colors at all is accepted and sets the palette count to
// 0.
int32_t FLT_CALL krnSetColors(BitmapRecord* bitmap, const uint32_t* colors, int32_t colorCount) {
  count(KCTL_SET_COLORS, address(bitmap), address(colors), colorCount);
  if (!isKernelBitmap(bitmap) || colors == nullptr || colorCount < 0) return 0;
  KrnBitmap* own = reinterpret_cast<KrnBitmap*>(bitmap);
  const int32_t kept = colorCount < 2 ? colorCount : 2;
  for (int32_t i = 0; i < kept; ++i) own->palette[i] = colors[i];
  own->paletteCount = static_cast<uint32_t>(kept);
  return 1;
}

int32_t FLT_CALL krnChangeOrientation(int32_t reserved, BitmapRecord* bitmap, uint32_t structSize,
                                      int32_t orientation) {
  count(KCTL_CHANGE_ORIENTATION, reserved, address(bitmap), structSize, orientation);
  if (!isKernelBitmap(bitmap) || structSize != sizeof(KrnBitmap)) return 0;
  KrnBitmap* own = reinterpret_cast<KrnBitmap*>(bitmap);
  if (own->orientation == orientation) return 1;
  // Top-down and bottom-up differ by the order of the rows.
  for (int32_t top = 0, bottom = own->height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = own->rows + static_cast<size_t>(top) * own->stride;
    uint8_t* b = own->rows + static_cast<size_t>(bottom) * own->stride;
    // Rows are swapped whole and in place. With height 5, rows 0 and 4 and rows 1 and 3 change
    // places and row 2 stays.
    for (uint32_t i = 0; i < own->stride; ++i) {
      const uint8_t t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
  own->orientation = orientation;
  return 1;
}

int64_t FLT_CALL krnLoadNotify(void* hookAddress) {
  count(KCTL_LOAD_NOTIFY, address(hookAddress));
  gLoadNotifyAddress.store(hookAddress);
  return gLoadNotifyResult.load();
}

KrnBitmap* FLT_CALL krnBitmapCreate(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  const uint64_t stride = packedRowBytes(static_cast<uint32_t>(width));
  // Multiplied in 64 bits so that the limit below sees the true size.
  const uint64_t bytes = stride * static_cast<uint64_t>(height);
  if (bytes > 0x7FFFFFFFu) return nullptr;
  KrnBitmap* bitmap = new (std::nothrow) KrnBitmap();
  if (bitmap == nullptr) return nullptr;
  // A bitmap with a zero side still gets one byte, so that null means only that memory ran out.
  // The rows start as zeros, which is palette entry 0, black.
  bitmap->rows = static_cast<uint8_t*>(std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1));
  if (bitmap->rows == nullptr) {
    delete bitmap;
    return nullptr;
  }
  bitmap->structSize = sizeof(KrnBitmap);
  bitmap->bitsPerPixel = 1;
  bitmap->stride = static_cast<uint32_t>(stride);
  bitmap->width = width;
  bitmap->height = height;
  bitmap->palette[0] = 0x000000;
  bitmap->palette[1] = 0xFFFFFF;
  bitmap->paletteCount = 2;
  bitmap->orientation = KRN_ORIENTATION_TOP_DOWN;
  return bitmap;
}

void FLT_CALL krnBitmapDestroy(KrnBitmap* bitmap) {
  if (bitmap == nullptr) return;
  std::free(bitmap->rows);
  delete bitmap;
}

uint8_t* FLT_CALL krnBitmapRow(KrnBitmap* bitmap, int32_t y) {
  if (bitmap == nullptr || y < 0 || y >= bitmap->height) return nullptr;
  return bitmap->rows + static_cast<size_t>(y) * bitmap->stride;
}

// Clears counts, faults and logs between tests. Live blocks, open handles and corrupt blocks keep
// their counts, so a caller compares those with an earlier reading. Old log entries stay in memory
// but are out of reach while the log counts are 0.
void FLT_CALL kctlReset(void) {
  for (int32_t i = 0; i < KCTL_SERVICE_COUNT; ++i) {
    gCalls[i].store(0);
    gLastSequence[i].store(0);
  }
  for (int32_t i = 0; i < KCTL_FAULT_COUNT; ++i) {
    gFaults[i].countdown.store(0);
    gFaults[i].fired.store(0);
    gFaults[i].value.store(0);
  }
  gSequence.store(0);
  gAllocLogCount.store(0);
  gCallLogCount.store(0);
  gLoadNotifyAddress.store(nullptr);
  gLoadNotifyResult.store(1);
}

// -1 marks an unknown service, since 0 is a real count.
int32_t FLT_CALL kctlCallCount(int32_t service) {
  return service >= 0 && service < KCTL_SERVICE_COUNT ? gCalls[service].load() : -1;
}

uint32_t FLT_CALL kctlSequence(void) { return gSequence.load(); }

uint32_t FLT_CALL kctlLastCallSequence(int32_t service) {
  return service >= 0 && service < KCTL_SERVICE_COUNT ? gLastSequence[service].load() : 0;
}

int32_t FLT_CALL kctlLiveBlocks(void) { return gLiveBlocks.load(); }
int32_t FLT_CALL kctlOpenHandles(void) { return gOpenHandles.load(); }
int32_t FLT_CALL kctlCorruptBlocks(void) { return gCorruptBlocks.load(); }

void FLT_CALL kctlInjectFault(int32_t fault, int32_t nth, int64_t value) {
  if (fault < 0 || fault >= KCTL_FAULT_COUNT) return;
  gFaults[fault].value.store(value);
  gFaults[fault].fired.store(0);
  // Stored last because this is what arms the fault: a call that sees the countdown must find the
  // new value in place. An nth of 1 fires on the next matching call, and 0 or less disarms.
  gFaults[fault].countdown.store(nth > 0 ? nth : 0);
}

int32_t FLT_CALL kctlFaultFired(int32_t fault) {
  return fault >= 0 && fault < KCTL_FAULT_COUNT ? gFaults[fault].fired.load() : 0;
}

int32_t FLT_CALL kctlAllocation(int32_t index, KctlAllocation* out) {
  // The counter includes requests that no longer fitted the log, so the index is held against the
  // log's size as well.
  if (index < 0 || index >= gAllocLogCount.load() || index >= kAllocLogSize || out == nullptr) return 0;
  *out = gAllocLog[index];
  return 1;
}

int32_t FLT_CALL kctlCall(int32_t index, KctlCall* out) {
  if (index < 0 || index >= gCallLogCount.load() || index >= kCallLogSize || out == nullptr) return 0;
  *out = gCallLog[index];
  return 1;
}

void* FLT_CALL kctlLastLoadNotifyAddress(void) { return gLoadNotifyAddress.load(); }
void FLT_CALL kctlSetLoadNotifyResult(int64_t result) { gLoadNotifyResult.store(result); }

}  // extern "C"
