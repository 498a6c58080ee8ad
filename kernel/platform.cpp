/*
 * Turns the kernel's stream calls into Win32 file calls or POSIX descriptor calls, chosen at
 * compile time. A stream number is the system's own handle or descriptor, so no table or other
 * state is kept here, and position lives in the system. platformOpen yields the number that the
 * other functions take until platformClose ends it. Whole reads and writes loop through moveAll,
 * while platformReadOnce makes a single system read.
 */
#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf.h"
#endif

namespace {

#if defined(_WIN32)
// Widening through intptr_t extends the sign, which undoes the narrowing in platformOpen; Windows
// handles carry only 32 significant bits.
HANDLE handleOf(int32_t stream) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(stream)); }
#endif

// Calls move(done) for what is left until count bytes are moved; move
// answers the bytes it moved, 0 at the end, or below 0 on an error.
template <typename Move>
int32_t moveAll(uint32_t count, Move move) {
  // The answer is an int32_t, so count must not exceed 0x7FFFFFFF; the stream layer refuses larger
  // ones.
  uint32_t done = 0;
  while (done < count) {
    const int64_t moved = move(done);
    // Bytes already moved win over the error: if 100 of 250 moved before a failure, the answer is
    // 100, and callers notice by comparing it with count.
    if (moved < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (moved == 0) break;
    done += static_cast<uint32_t>(moved);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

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
  // The read-only attribute marks the newly created file for later opens; this handle can still
  // write to it.
  const DWORD attributes =
      (permission & KRN_PERM_WRITE) || flags == KRN_OPEN_READ ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(name), access, FILE_SHARE_READ, nullptr, disposition,
                            attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return KRN_INVALID_STREAM;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
#else
  size_t length = 0;
  while (name[length] != 0) ++length;
  char path[4096 * 4];
  size_t used = 0;
  // An empty name, or one whose UTF-8 form doesn't fit in path, fails like a file that can't be
  // opened.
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
  // The mode matters only when the file is created, and the process's umask narrows it further.
  const int fd = ::open(path, mode | O_CLOEXEC, fileMode);
  return fd < 0 ? KRN_INVALID_STREAM : fd;
#endif
}

void platformClose(int32_t stream) {
#if defined(_WIN32)
  CloseHandle(handleOf(stream));
#else
  ::close(stream);
#endif
}

int32_t platformReadOnce(int32_t stream, void* buffer, uint32_t count) {
#if defined(_WIN32)
  DWORD got = 0;
  // At the end of a file ReadFile succeeds with got at 0, which keeps the end distinct from an
  // error.
  return ReadFile(handleOf(stream), buffer, count, &got, nullptr) ? static_cast<int32_t>(got) : -1;
#else
  return static_cast<int32_t>(::read(stream, buffer, count));
#endif
}

int32_t platformRead(int32_t stream, void* buffer, uint32_t count) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  return moveAll(count, [&](uint32_t done) -> int64_t { return platformReadOnce(stream, bytes + done, count - done); });
}

int32_t platformWrite(int32_t stream, const void* buffer, uint32_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  return moveAll(count, [&](uint32_t done) -> int64_t {
#if defined(_WIN32)
    DWORD put = 0;
    return WriteFile(handleOf(stream), bytes + done, count - done, &put, nullptr) ? int64_t(put) : -1;
#else
    return ::write(stream, bytes + done, count - done);
#endif
  });
}

int64_t platformSeek(int32_t stream, int64_t offset, int32_t origin) {
#if defined(_WIN32)
  // Whatever is neither set nor current counts from the end, so krnSeek checks the range of origin
  // first.
  DWORD method = origin == KRN_SEEK_SET ? FILE_BEGIN : origin == KRN_SEEK_CUR ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(handleOf(stream), distance, &position, method)) return -1;
  return position.QuadPart;
#else
  const int whence = origin == KRN_SEEK_SET ? SEEK_SET : origin == KRN_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return static_cast<int64_t>(::lseek64(stream, static_cast<off64_t>(offset), whence));
#endif
}
