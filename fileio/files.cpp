// What both platforms share: buffers, read sizes, copies and names.
#include "files.h"

#include <cerrno>
#include <cstring>

void fioAllocateBuffer(FioBuffer* buffer, size_t capacity) {
  buffer->storage.assign(alignedStorageBytes(capacity), 0);
  buffer->bytes = alignedStart(buffer->storage.data());
  buffer->capacity = capacity;
}

// strerror may share one buffer among threads.
std::string fioErrnoText(int code) {
  char text[256];
#if defined(_WIN32)
  if (strerror_s(text, sizeof(text), code) != 0) return "error " + std::to_string(code);
  return text;
#else
  return strerror_r(code, text, sizeof(text));  // the GNU form returns the text
#endif
}

namespace {

// Blocks of at most 1 GiB: the platform's calls take no more at once.
size_t chunkOf(size_t count) { return count < (1u << 30) ? count : (1u << 30); }

// Reads until count bytes are in or the file ends: at the file's position,
// or at offset where one is given.
int64_t readFully(int file, void* buffer, size_t count, int64_t offset, std::string* error) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t got =
        fioReadOnce(file, bytes + done, chunkOf(count - done), offset < 0 ? -1 : offset + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = fioErrnoText(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t fioReadSome(int file, void* buffer, size_t count, std::string* error) {
  return readFully(file, buffer, count, -1, error);
}

int64_t fioReadSomeAt(int file, void* buffer, size_t count, int64_t offset, std::string* error) {
  return readFully(file, buffer, count, offset, error);
}

bool fioWriteAll(int file, const void* buffer, size_t count, std::string* error, int64_t offset) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const int64_t put =
        fioWriteOnce(file, bytes + done, chunkOf(count - done), offset < 0 ? -1 : offset + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = put < 0 ? fioErrnoText(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

int64_t fioPlainFileLength(int file) {
  FioFileStatus status;
  return fioFileStatus(file, &status) && status.plain ? status.length : -1;
}

size_t fioBufferFor(int64_t length, size_t capacity) {
  // A read of a plain file asks for what is left of it (fioReadRequest), so
  // its length is enough; one byte for an empty one.
  if (length >= 0 && static_cast<uint64_t>(length) < capacity) return length > 0 ? static_cast<size_t>(length) : 1;
  return capacity;
}

size_t fioReadRequest(int64_t length, int64_t position, size_t count) {
  if (length < 0 || position >= length) return count;
  return static_cast<uint64_t>(length - position) < count ? static_cast<size_t>(length - position) : count;
}

bool fioCopyFile(int from, int to, std::string* error, int64_t offset, bool (*stop)()) {
  const int64_t length = fioPlainFileLength(from);
  FioBuffer buffer;
  fioAllocateBuffer(&buffer, fioBufferFor(length, 1 << 20));
  for (int64_t position = offset < 0 ? 0 : offset;;) {
    if (stop != nullptr && stop()) {
      *error = "interrupted";
      return false;
    }
    // A plain file ends where its length says, with no read to find it
    // (one that starts further in still ends at a read that gets nothing).
    if (length >= 0 && position >= length) return true;
    const size_t request = fioReadRequest(length, position, buffer.capacity);
    const int64_t got = offset < 0 ? fioReadSome(from, buffer.bytes, request, error)
                                   : fioReadSomeAt(from, buffer.bytes, request, position, error);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!fioWriteAll(to, buffer.bytes, static_cast<size_t>(got), error)) return false;
    position += got;
  }
}

std::string fioDirectoryOf(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("\\/:");
#else
  const size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fioBaseName(const std::string& path) { return path.substr(fioDirectoryOf(path).size()); }
