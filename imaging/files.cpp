/*
 * Wraps the file calls of POSIX and the Windows C runtime, so that the host reads, copies and
 * replaces files in one way on both. A failure comes back in the return value, mostly with its
 * cause in *error. Replacing a file takes several calls in order: imgInspectTarget finds the file
 * that gets the content, a new file beside it is filled, given the old mode, synced and closed,
 * and imgReplaceFile moves it into place. imgOccupyClosedStdio belongs before the other opens,
 * which could otherwise be given descriptor 0, 1 or 2.
 */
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
#include <poll.h>
#include <unistd.h>
#endif

#include "scratch.h"
#include "text.h"

namespace {

std::string errnoText(int code) { return std::strerror(code); }

#if defined(_WIN32)
// wchar_t has 16 bits on Windows, so each UTF-16 unit becomes one wide character and surrogate
// pairs stay intact.
std::wstring wideName(const std::string& path) {
  const std::u16string name = imgUtf8ToUtf16(path);
  return std::wstring(name.begin(), name.end());
}

// System messages end with a period and a line break, which are cut so that the text fits inside a
// longer message. FormatMessageA returns 0 when it has no text, and the number is then shown
// instead.
std::string windowsErrorText(DWORD code) {
  char buffer[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof(buffer), nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}
#endif

// The conversion to UTF-16 serves as the name check on both platforms, although POSIX is then
// given the original bytes. errno is set as well, for a caller that looks at it rather than at the
// text.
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
  // O_CLOEXEC, like _O_NOINHERIT on Windows, keeps the descriptor out of programs this process
  // starts. The mode matters only with O_CREAT, and the umask still takes bits from it.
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
  // bytes points into storage, so allocating again invalidates the old pointer, and a copied
  // ImgBuffer would still point into the storage of the first.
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

namespace {

// Expects file to be closed. If an earlier number could not be filled, the open lands there
// instead, and dup2 then moves it to file.
void occupy(int file) {
#if defined(_WIN32)
  const int opened = _open("NUL", file == IMG_STDIN ? _O_WRONLY : _O_RDONLY);
#else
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

}  // namespace

void imgOccupyClosedStdio() {
  bool closed[3];
#if defined(_WIN32)
  for (int file = 0; file < 3; ++file) closed[file] = _get_osfhandle(file) == -1;
#else
  // A poll that waits for nothing marks each closed descriptor POLLNVAL.
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int polled;
  do {
    polled = ::poll(standard, 3, 0);
  } while (polled < 0 && errno == EINTR);
  for (int file = 0; file < 3; ++file) {
    // If poll itself fails, each descriptor is asked singly: F_GETFD fails with EBADF only on a
    // closed one.
    closed[file] = polled >= 0 ? (standard[file].revents & POLLNVAL) != 0
                               : ::fcntl(file, F_GETFD) == -1 && errno == EBADF;
  }
#endif
  // Ascending order matters, since an open takes the lowest free number. With 0 and 2 closed, the
  // first open gets 0 and the next gets 2.
  for (int file = 0; file < 3; ++file) {
    if (closed[file]) occupy(file);
  }
}

bool imgFileStatus(int file, ImgFileStatus* status) {
#if defined(_WIN32)
  struct _stati64 found;
  if (_fstati64(file, &found) != 0) return false;
  status->plain = (found.st_mode & _S_IFREG) != 0;
  status->directory = (found.st_mode & _S_IFDIR) != 0;
  status->modified = static_cast<int64_t>(found.st_mtime);
#else
  struct stat found;
  if (::fstat(file, &found) != 0) return false;
  status->plain = S_ISREG(found.st_mode);
  status->directory = S_ISDIR(found.st_mode);
  // Nanoseconds since 1970, so 1.5 seconds gives 1500000000. The Windows branch stores whole
  // seconds, so values compare only within one platform.
  status->modified = static_cast<int64_t>(found.st_mtim.tv_sec) * 1000000000 + found.st_mtim.tv_nsec;
#endif
  status->length = static_cast<int64_t>(found.st_size);
  status->device = static_cast<uint64_t>(found.st_dev);
  status->inode = static_cast<uint64_t>(found.st_ino);
  return true;
}

int imgOpenForReading(const std::string& path, std::string* error, ImgFileStatus* status) {
#if defined(_WIN32)
  // Windows does not open a directory as a file: asked first, it is named.
  if (imgIsDirectory(path)) {
    *error = "is a directory";
    return IMG_NO_FILE;
  }
  const int file = openFile(path, O_RDONLY, error);
  if (file == IMG_NO_FILE || status == nullptr) return file;
#else
  // Opened first and looked at after: a directory opens for reading, and
  // one look at the open file answers everything (a FIFO's open waits for
  // a writer either way).
  const int file = openFile(path, O_RDONLY, error);
  if (file == IMG_NO_FILE) return file;
#endif
  ImgFileStatus found;
  if (!imgFileStatus(file, &found)) {
    // A failed look does not fail the open. The file counts as neither plain nor a directory, and
    // length -1 makes imgReadRequest ask for full-sized reads.
    found.plain = found.directory = false;
    found.length = -1;
  }
#if !defined(_WIN32)
  if (found.directory) {
    ::close(file);
    *error = "is a directory";
    // Set after the close, which may change errno itself.
    errno = EISDIR;
    return IMG_NO_FILE;
  }
#endif
  if (status != nullptr) *status = found;
  return file;
}

// With O_EXCL the open fails if the name exists in any form, even as a dangling symlink, so
// nothing is written through a link. Mode 0600 applies from the moment of creation, and
// imgTakeOverMode can widen it later.
int imgCreatePrivate(const std::string& path, std::string* error) {
  return openFile(path, O_WRONLY | O_CREAT | O_EXCL, error, 0600);
}

namespace {

// Reads until count bytes are in or the file ends: at the file's position,
// or at offset where one is given (never on Windows).
int64_t readFully(int file, void* buffer, size_t count, int64_t offset, std::string* error) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // At most 1 GiB a call, because the Windows calls take an unsigned count and return an int. A
    // request for 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const size_t chunk = count - done < (1u << 30) ? count - done : (1u << 30);
#if defined(_WIN32)
    (void)offset;
    const int got = _read(file, bytes + done, static_cast<unsigned>(chunk));
#else
    const ssize_t got = offset < 0 ? ::read(file, bytes + done, chunk)
                                   : ::pread(file, bytes + done, chunk, static_cast<off_t>(offset + static_cast<int64_t>(done)));
#endif
    if (got < 0) {
      // A signal arrived before any byte was read, so the same chunk is asked for again.
      if (errno == EINTR) continue;
      *error = errnoText(errno);
      return -1;
    }
    // Zero means the end of the file, so the result may be less than count, and is 0 when nothing
    // was left.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t imgReadSome(int file, void* buffer, size_t count, std::string* error) {
  return readFully(file, buffer, count, -1, error);
}

int64_t imgReadSomeAt(int file, void* buffer, size_t count, int64_t offset, std::string* error) {
#if defined(_WIN32)
  if (_lseeki64(file, offset, SEEK_SET) != offset) {
    *error = errnoText(errno);
    return -1;
  }
  // The seek has already placed the file, and a negative offset tells readFully to read from its
  // position.
  offset = -1;
#endif
  return readFully(file, buffer, count, offset, error);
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
    // Tested before the general failure below, which would otherwise report an interrupted write
    // as an error. A write that takes no bytes counts as a failure, since retrying it could loop
    // forever.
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
  ImgFileStatus status;
  return imgFileStatus(file, &status) && status.plain ? status.length : -1;
}

size_t imgBufferFor(int64_t length, size_t capacity) {
  // A read of a plain file asks for what is left of it (imgReadRequest), so
  // its length is enough; one byte for an empty one.
  if (length >= 0 && static_cast<uint64_t>(length) < capacity) return length > 0 ? static_cast<size_t>(length) : 1;
  return capacity;
}

// For a file of length 10 and a count of 4096, position 8 asks for 2 bytes, while position 10 asks
// for all 4096, so that growth or the end is noticed.
size_t imgReadRequest(int64_t length, int64_t position, size_t count) {
  if (length < 0 || position >= length) return count;
  return static_cast<uint64_t>(length - position) < count ? static_cast<size_t>(length - position) : count;
}

bool imgCopyFile(int from, int to, std::string* error) {
  const int64_t length = imgPlainFileLength(from);
  ImgBuffer buffer;
  imgAllocateBuffer(&buffer, imgBufferFor(length, 1 << 20));
  for (int64_t position = 0;;) {
    if (imgInterrupted()) {
      *error = "interrupted";
      return false;
    }
    // A plain file ends where its length says, with no read to find it
    // (one that starts further in still ends at a read that gets nothing).
    if (length >= 0 && position >= length) return true;
    const int64_t got = imgReadSome(from, buffer.bytes, imgReadRequest(length, position, buffer.capacity), error);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!imgWriteAll(to, buffer.bytes, static_cast<size_t>(got), error)) return false;
    position += got;
  }
}

bool imgClose(int file, std::string* error) {
#if defined(_WIN32)
  const int closed = _close(file);
#else
  const int closed = ::close(file);
#endif
  // Some file systems report a failed write only here. The descriptor must not be used or closed
  // again even after a failure, as its number may already belong to another file.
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

// A length of 0 means from offset to the end of the file. The call does not write the file's
// metadata, so imgSyncFile is still needed for durability.
void imgStartWriteBack(int file, int64_t offset) {
#if defined(__linux__)
  // Only a hint: whatever it cannot start, the fsync does.
  ::sync_file_range(file, static_cast<off64_t>(offset), 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
#endif
}

// Neither branch copies between volumes, so from has to be on the same file system as to. The
// content of from must be synced before the call, since only the move is flushed here.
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
  // A directory that cannot be opened for reading is no failure, as the rename has already
  // succeeded.
  if (folder >= 0) {
    const bool synced = imgSyncFile(folder, error);
    ::close(folder);
    // False here differs from the false above: to already has the new content and from is gone.
    if (!synced) {
      *error = "the new content is in place, but the directory could not be flushed: " + *error;
      return false;
    }
  }
#endif
  return true;
}

// The result is ignored, so removing a file that is not there does nothing.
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
  // Cut at the first dot, so "aux .txt" becomes "aux ", then "aux", then "AUX", and counts as a
  // device.
  base = base.substr(0, base.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  // Exactly four characters, so COM1 to COM9 match but COM0 and COM10 do not.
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
  // Any failure counts as nothing there, including a dangling symlink or a folder that may not be
  // searched.
  if (::stat(path.c_str(), &status) != 0) return IMG_PATH_NONE;
  if (S_ISDIR(status.st_mode)) return IMG_PATH_DIRECTORY;
  return S_ISREG(status.st_mode) ? IMG_PATH_FILE : IMG_PATH_SPECIAL;
#endif
}

// Without O_TRUNC, a plain file would keep its old bytes beyond those written.
int imgOpenForWriting(const std::string& path, std::string* error) { return openFile(path, O_WRONLY, error); }

std::string imgTempDirectory() {
#if defined(_WIN32)
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // A length above MAX_PATH means the buffer was too small and holds no path, so the current
  // directory is used.
  if (length == 0 || length > MAX_PATH) return ".\\";
  std::string path = imgUtf16ToUtf8(std::u16string(base, base + length));
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
#else
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps path non-empty for back().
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
  // "a/b.pbm" gives "a/" and "b.pbm" gives "". The separator stays, so this part and imgBaseName
  // joined give the path again.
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
  // The limit ends a cycle of links, which is then reported as ELOOP.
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
    // A relative link counts from the folder that holds it: "/out/x" linking to "../y" leads to
    // "/out/../y".
    current = next[0] == '/' ? next : imgDirectoryOf(current) + next;
  }
  *error = errnoText(ELOOP);
  return false;
}
#endif

}  // namespace

bool imgInspectTarget(const std::string& target, ImgTarget* inspected, std::string* error) {
  // An owner of -1 makes imgTakeOverMode skip the change of owner, as for a new file.
  inspected->owner = -1;
  inspected->group = -1;
  inspected->mode = 0666;
  inspected->writable = true;
#if defined(_WIN32)
  (void)error;
  inspected->path = target;
  if (isDeviceName(target)) {
    inspected->kind = IMG_PATH_SPECIAL;
    inspected->exists = true;
    return true;
  }
  const DWORD attributes = GetFileAttributesW(wideName(target).c_str());
  inspected->exists = attributes != INVALID_FILE_ATTRIBUTES;
  inspected->kind = !inspected->exists                               ? IMG_PATH_NONE
                    : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? IMG_PATH_DIRECTORY
                                                                     : IMG_PATH_FILE;
  inspected->writable = !inspected->exists || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  return true;
#else
  struct stat status;
  if (!followLinks(target, &inspected->path, &inspected->exists, &status, error)) return false;
  if (!inspected->exists) {
    inspected->kind = IMG_PATH_NONE;
    // A new file gets what redirection would give it. The mask is asked
    // once: nothing in this process sets it.
    static const mode_t mask = [] {
      // The mask can be read only by setting it, so it is 0 for a moment and then put back.
      const mode_t found = ::umask(0);
      ::umask(found);
      return found;
    }();
    // With a mask of 022 a new file gets 0644.
    inspected->mode = 0666 & ~static_cast<uint32_t>(mask);
    return true;
  }
  inspected->kind = S_ISDIR(status.st_mode) ? IMG_PATH_DIRECTORY : S_ISREG(status.st_mode) ? IMG_PATH_FILE : IMG_PATH_SPECIAL;
  // Only a plain file is replaced: the rest needs nothing more.
  if (inspected->kind != IMG_PATH_FILE) return true;
  inspected->writable = ::access(inspected->path.c_str(), W_OK) == 0;
  // Keeps the set-id and sticky bits with the permissions and drops the file type.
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
  // Creating a file in a directory takes both write and search permission.
  return ::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0;
#endif
}
