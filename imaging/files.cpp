#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "scratch.h"
#include "text.h"

namespace {

std::string errnoText(int code) { return std::strerror(code); }

#if defined(_WIN32)
std::wstring wideName(const std::string& path) {
  const std::u16string name = imgUtf8ToUtf16(path);
  return std::wstring(name.begin(), name.end());
}

std::string windowsErrorText(DWORD code) {
  char buffer[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof(buffer), nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}
#endif

int openFile(const std::string& path, int flags, std::string* error, int mode = 0666) {
  if (imgUtf8ToUtf16(path).empty()) {
    *error = path.empty() ? "the name is empty" : "the name is not valid UTF-8";
    errno = EINVAL;
    return IMG_NO_FILE;
  }
#if defined(_WIN32)
  (void)mode;
  const int file = _wopen(wideName(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
  const int file = ::open(path.c_str(), flags | O_CLOEXEC, mode);
#endif
  if (file < 0) {
    *error = errnoText(errno);
    return IMG_NO_FILE;
  }
  return file;
}

}  // namespace

void imgAllocateBuffer(ImgBuffer* buffer, size_t capacity) {
  buffer->storage.assign(alignedStorageBytes(capacity), 0);
  buffer->bytes = alignedStart(buffer->storage.data());
  buffer->capacity = capacity;
}

void imgUseBinaryStdio() {
#if defined(_WIN32)
  _setmode(IMG_STDIN, _O_BINARY);
  _setmode(IMG_STDOUT, _O_BINARY);
#endif
}

void imgOccupyIfClosed(int file) {
#if defined(_WIN32)
  if (_get_osfhandle(file) != -1) return;
  const int opened = _open("NUL", file == IMG_STDIN ? _O_WRONLY : _O_RDONLY);
#else
  if (::fcntl(file, F_GETFD) != -1 || errno != EBADF) return;
  const int opened = ::open("/dev/null", file == IMG_STDIN ? O_WRONLY : O_RDONLY);
#endif
  // The lowest free number is file itself, as the ones below are open.
  if (opened >= 0 && opened != file) {
#if defined(_WIN32)
    _dup2(opened, file);
    _close(opened);
#else
    ::dup2(opened, file);
    ::close(opened);
#endif
  }
}

int imgOpenForReading(const std::string& path, std::string* error) {
  if (imgIsDirectory(path)) {
    *error = "is a directory";
    return IMG_NO_FILE;
  }
  return openFile(path, O_RDONLY, error);
}

int imgCreatePrivate(const std::string& path, std::string* error) {
  return openFile(path, O_WRONLY | O_CREAT | O_EXCL, error, 0600);
}

int64_t imgReadSome(int file, void* buffer, size_t count, std::string* error) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = count - done < (1u << 30) ? count - done : (1u << 30);
#if defined(_WIN32)
    const int got = _read(file, bytes + done, static_cast<unsigned>(chunk));
#else
    const ssize_t got = ::read(file, bytes + done, chunk);
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errnoText(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool imgWriteAll(int file, const void* buffer, size_t count, std::string* error) {
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t chunk = count - done < (1u << 30) ? count - done : (1u << 30);
#if defined(_WIN32)
    const int put = _write(file, bytes + done, static_cast<unsigned>(chunk));
#else
    const ssize_t put = ::write(file, bytes + done, chunk);
#endif
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = put < 0 ? errnoText(errno) : "nothing could be written";
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

int64_t imgPlainFileLength(int file) {
#if defined(_WIN32)
  struct _stati64 status;
  if (_fstati64(file, &status) != 0 || (status.st_mode & _S_IFREG) == 0) return -1;
#else
  struct stat status;
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
#endif
  return static_cast<int64_t>(status.st_size);
}

size_t imgBufferFor(int file, size_t capacity) {
  const int64_t length = imgPlainFileLength(file);
  // One byte more than the file holds: the read that finds its end needs no
  // second buffer's worth.
  if (length >= 0 && static_cast<uint64_t>(length) < capacity) return static_cast<size_t>(length) + 1;
  return capacity;
}

bool imgCopyFile(int from, int to, std::string* error) {
  ImgBuffer buffer;
  imgAllocateBuffer(&buffer, imgBufferFor(from, 1 << 20));
  for (;;) {
    if (imgInterrupted()) {
      *error = "interrupted";
      return false;
    }
    const int64_t got = imgReadSome(from, buffer.bytes, buffer.capacity, error);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!imgWriteAll(to, buffer.bytes, static_cast<size_t>(got), error)) return false;
  }
}

bool imgClose(int file, std::string* error) {
#if defined(_WIN32)
  const int closed = _close(file);
#else
  const int closed = ::close(file);
#endif
  if (closed != 0) {
    *error = errnoText(errno);
    return false;
  }
  return true;
}

bool imgSyncFile(int file, std::string* error) {
#if defined(_WIN32)
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file)))) {
    *error = windowsErrorText(GetLastError());
    return false;
  }
#else
  // Devices and pipes cannot be synced and need not be.
  if (::fsync(file) != 0 && errno != EINVAL && errno != EROFS) {
    *error = errnoText(errno);
    return false;
  }
#endif
  return true;
}

bool imgReplaceFile(const std::string& from, const std::string& to, std::string* error) {
#if defined(_WIN32)
  if (!MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = windowsErrorText(GetLastError());
    return false;
  }
#else
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *error = errnoText(errno);
    return false;
  }
  // The rename is in the directory: flushed, it survives a crash.
  const std::string directory = imgDirectoryOf(to);
  const int folder = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    const bool synced = imgSyncFile(folder, error);
    ::close(folder);
    if (!synced) {
      *error = "the new content is in place, but the directory could not be flushed: " + *error;
      return false;
    }
  }
#endif
  return true;
}

void imgRemoveFile(const std::string& path) {
#if defined(_WIN32)
  _wunlink(wideName(path).c_str());
#else
  ::unlink(path.c_str());
#endif
}

bool imgIsDirectory(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesW(wideName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

#if defined(_WIN32)
namespace {

// NUL, CON, COM1 and the like name devices in every directory and with any
// extension.
bool isDeviceName(const std::string& path) {
  if (path.compare(0, 4, "\\\\.\\") == 0) return true;
  std::string base = imgBaseName(path);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

}  // namespace
#endif

ImgPathKind imgPathKind(const std::string& path) {
#if defined(_WIN32)
  if (isDeviceName(path)) return IMG_PATH_SPECIAL;
  const DWORD attributes = GetFileAttributesW(wideName(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IMG_PATH_NONE;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? IMG_PATH_DIRECTORY : IMG_PATH_FILE;
#else
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return IMG_PATH_NONE;
  if (S_ISDIR(status.st_mode)) return IMG_PATH_DIRECTORY;
  return S_ISREG(status.st_mode) ? IMG_PATH_FILE : IMG_PATH_SPECIAL;
#endif
}

int imgOpenForWriting(const std::string& path, std::string* error) { return openFile(path, O_WRONLY, error); }

std::string imgTempDirectory() {
#if defined(_WIN32)
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) return ".\\";
  std::string path = imgUtf16ToUtf8(std::u16string(base, base + length));
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string path = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
#endif
}

std::string imgDirectoryOf(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("\\/:");
#else
  const size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string imgBaseName(const std::string& path) { return path.substr(imgDirectoryOf(path).size()); }

namespace {

#if !defined(_WIN32)
// Follows the symlinks at path to the file that a write through it reaches,
// which need not exist yet.
// *found tells whether anything is there; *status is then what stat would
// say of it, since it is no link.
bool followLinks(const std::string& path, std::string* reached, bool* found, struct stat* status,
                 std::string* error) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    *found = ::lstat(current.c_str(), status) == 0;
    if (!*found || !S_ISLNK(status->st_mode)) {
      *reached = current;
      return true;
    }
    char link[4096];
    const ssize_t length = ::readlink(current.c_str(), link, sizeof(link) - 1);
    if (length < 0) {
      *error = errnoText(errno);
      return false;
    }
    const std::string next(link, static_cast<size_t>(length));
    current = next[0] == '/' ? next : imgDirectoryOf(current) + next;
  }
  *error = errnoText(ELOOP);
  return false;
}
#endif

}  // namespace

bool imgInspectTarget(const std::string& target, ImgTarget* inspected, std::string* error) {
  inspected->owner = -1;
  inspected->group = -1;
#if defined(_WIN32)
  inspected->path = target;
  const DWORD attributes = GetFileAttributesW(wideName(target).c_str());
  inspected->exists = attributes != INVALID_FILE_ATTRIBUTES;
  inspected->writable = !inspected->exists || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  inspected->mode = 0666;
  (void)error;
  return true;
#else
  struct stat status;
  if (!followLinks(target, &inspected->path, &inspected->exists, &status, error)) return false;
  if (!inspected->exists) {
    // A new file gets what redirection would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    inspected->writable = true;
    inspected->mode = 0666 & ~static_cast<uint32_t>(mask);
    return true;
  }
  inspected->writable = ::access(inspected->path.c_str(), W_OK) == 0;
  inspected->mode = static_cast<uint32_t>(status.st_mode) & 07777;
  inspected->owner = static_cast<int64_t>(status.st_uid);
  inspected->group = static_cast<int64_t>(status.st_gid);
  return true;
#endif
}

bool imgTakeOverMode(int file, const ImgTarget& target, std::string* error) {
#if defined(_WIN32)
  (void)file;
  (void)target;
  (void)error;
  return true;
#else
  if (target.owner >= 0 && ::fchown(file, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0) {
    // Not the owner's to give away: keep at least the group if we are in it.
    if (::fchown(file, static_cast<uid_t>(-1), static_cast<gid_t>(target.group)) != 0) errno = 0;
  }
  // After the owner, whose change may clear the set-id bits.
  if (::fchmod(file, static_cast<mode_t>(target.mode)) != 0) {
    *error = errnoText(errno);
    return false;
  }
  return true;
#endif
}

bool imgDirectoryWritable(const std::string& directory) {
#if defined(_WIN32)
  (void)directory;
  return true;
#else
  return ::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0;
#endif
}
