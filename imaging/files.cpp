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

int openFile(const std::string& path, int flags, std::string* error) {
  if (imgUtf8ToUtf16(path).empty()) {
    *error = path.empty() ? "the name is empty" : "the name is not valid UTF-8";
    errno = EINVAL;
    return IMG_NO_FILE;
  }
#if defined(_WIN32)
  const int file = _wopen(wideName(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
  const int file = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
#endif
  if (file < 0) {
    *error = errnoText(errno);
    return IMG_NO_FILE;
  }
  return file;
}

}  // namespace

void imgAllocateBuffer(ImgBuffer* buffer, size_t capacity) {
  buffer->storage.assign(capacity + 2 * kImgCopyAlignment, 0);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(buffer->storage.data());
  buffer->bytes = reinterpret_cast<uint8_t*>((raw + kImgCopyAlignment - 1) & ~uintptr_t(kImgCopyAlignment - 1));
  buffer->capacity = capacity;
}

void imgUseBinaryStdio() {
#if defined(_WIN32)
  _setmode(IMG_STDIN, _O_BINARY);
  _setmode(IMG_STDOUT, _O_BINARY);
#endif
}

int imgOpenForReading(const std::string& path, std::string* error) {
  if (imgIsDirectory(path)) {
    *error = "is a directory";
    return IMG_NO_FILE;
  }
  return openFile(path, O_RDONLY, error);
}

int imgCreateNew(const std::string& path, std::string* error) {
  return openFile(path, O_WRONLY | O_CREAT | O_EXCL, error);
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

bool imgReplaceFile(const std::string& from, const std::string& to, std::string* error) {
#if defined(_WIN32)
  if (!MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = windowsErrorText(GetLastError());
    return false;
  }
#else
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *error = errnoText(errno);
    return false;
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

bool imgIsSpecialFile(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
#endif
}

int imgOpenForWriting(const std::string& path, std::string* error) { return openFile(path, O_WRONLY, error); }

std::string imgWhyNotReadable(const std::string& path) {
  std::string error;
  const int file = imgOpenForReading(path, &error);
  if (file == IMG_NO_FILE) return error;
  imgClose(file, &error);
  return "the kernel could not open it";
}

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

std::string imgCreateScratchFile(const std::string& directory, const std::string& stem, int* file,
                                 std::string* error) {
#if defined(_WIN32)
  const long process = static_cast<long>(_getpid());
#else
  const long process = static_cast<long>(::getpid());
#endif
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        directory + "." + stem + ".tmp-" + std::to_string(process) + "-" + std::to_string(++serial);
    const int created = imgCreateNew(path, error);
    if (created != IMG_NO_FILE) {
      if (file != nullptr) {
        *file = created;
      } else {
        imgClose(created, error);
      }
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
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
