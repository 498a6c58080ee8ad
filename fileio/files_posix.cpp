// The platform's files on POSIX systems.
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "syscalls.h"

const char kFioDescriptorFolder[] = "/proc/self/fd/";

std::string fioDescriptorLink(int file) { return kFioDescriptorFolder + std::to_string(file); }

namespace {

// What stat says of a file, as fioFileStatus gives it.
void takeStatus(const struct stat& found, FioFileStatus* status) {
  status->plain = S_ISREG(found.st_mode);
  status->directory = S_ISDIR(found.st_mode);
  status->modified = static_cast<int64_t>(found.st_mtim.tv_sec) * 1000000000 + found.st_mtim.tv_nsec;
  status->length = static_cast<int64_t>(found.st_size);
  status->device = static_cast<uint64_t>(found.st_dev);
  status->inode = static_cast<uint64_t>(found.st_ino);
}

// Any bytes but none make a name here: they are taken as they are.
int openFile(const std::string& path, int flags, std::string* error, int mode = 0666) {
  if (path.empty()) {
    *error = "the name is empty";
    errno = ENOENT;
    return FIO_NO_FILE;
  }
  const int file = fioSys.open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (file < 0) {
    *error = fioErrnoText(errno);
    return FIO_NO_FILE;
  }
  return file;
}

void occupy(int file) {
  const int opened = fioSys.open("/dev/null", file == FIO_STDIN ? O_WRONLY : O_RDONLY, 0);
  // The lowest free number is file itself, as the ones below are open.
  if (opened >= 0 && opened != file) {
    fioSys.dup2(opened, file);
    fioSys.close(opened);
  }
}

}  // namespace

void fioUseBinaryStdio() {}

void fioOccupyClosedStdio() {
  // A poll that waits for nothing marks each closed descriptor POLLNVAL.
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int polled;
  do {
    polled = fioSys.poll(standard, 3, 0);
  } while (polled < 0 && errno == EINTR);
  for (int file = 0; file < 3; ++file) {
    const bool closed =
        polled >= 0 ? (standard[file].revents & POLLNVAL) != 0 : fioSys.fcntl(file, F_GETFD, 0) == -1 && errno == EBADF;
    if (closed) occupy(file);
  }
}

bool fioFileStatus(int file, FioFileStatus* status) {
  struct stat found;
  if (fioSys.fstat(file, &found) != 0) return false;
  takeStatus(found, status);
  return true;
}

int fioOpenForReading(const std::string& path, std::string* error, FioFileStatus* status) {
  // Opened first and looked at after: a directory opens for reading, and
  // one look at the open file answers everything (a FIFO's open waits for
  // a writer either way).
  const int file = openFile(path, O_RDONLY, error);
  if (file == FIO_NO_FILE) return file;
  FioFileStatus found;
  if (!fioFileStatus(file, &found)) {
    found.plain = found.directory = false;
    found.length = -1;
  }
  if (found.directory) {
    fioSys.close(file);
    *error = "is a directory";
    errno = EISDIR;
    return FIO_NO_FILE;
  }
  if (status != nullptr) *status = found;
  return file;
}

int fioCreatePrivate(const std::string& path, std::string* error, bool readBack) {
  return openFile(path, (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL, error, 0600);
}

int fioCreateAsRedirection(const std::string& path, std::string* error) {
  return openFile(path, O_WRONLY | O_CREAT | O_EXCL, error, 0666);
}

int fioOpenForWriting(const std::string& path, std::string* error) { return openFile(path, O_WRONLY, error); }

int fioCreateUnnamed(const std::string& directory, uint32_t mode, bool readBack, std::string* error) {
#if defined(O_TMPFILE)
  const int file = fioSys.open(directory.empty() ? "." : directory.c_str(),
                               O_TMPFILE | (readBack ? O_RDWR : O_WRONLY) | O_CLOEXEC, static_cast<mode_t>(mode));
  if (file >= 0) return file;
  *error = fioErrnoText(errno);
#else
  (void)directory;
  (void)mode;
  (void)readBack;
  errno = EOPNOTSUPP;
  *error = fioErrnoText(errno);
#endif
  return FIO_NO_FILE;
}

bool fioLinkUnnamed(int file, const std::string& path, std::string* error) {
  const std::string held = fioDescriptorLink(file);
  if (fioSys.linkat(AT_FDCWD, held.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  const int code = errno;
  *error = fioErrnoText(code);
  errno = code;
  return false;
}

int fioOpenHeld(const std::string& name, FioFileStatus* status, std::string* error) {
  // The open's own look at the file tells a plain one and identifies it.
  status->plain = false;
  return fioOpenForReading(name, error, status);
}

bool fioIdentify(int file, FioFileStatus* status) { return fioFileStatus(file, status); }

std::string fioHeldName(int file, const std::string& name, const FioFileStatus& status) {
  // The kernel opens the held file itself through the process's descriptor
  // link, so that a rename over the name in between changes nothing.
  const std::string link = fioDescriptorLink(file);
  struct stat found;
  if (fioSys.stat(link.c_str(), &found) == 0 && static_cast<uint64_t>(found.st_ino) == status.inode &&
      static_cast<uint64_t>(found.st_dev) == status.device) {
    return link;
  }
  return name;
}

int fioWatchWrites(int file) {
#if defined(__linux__)
  const int watch = fioSys.inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return FIO_NO_FILE;
  // Through the descriptor's own name: the watch is on the held file,
  // whatever is renamed over the name it was opened by.
  if (fioSys.inotify_add_watch(watch, fioDescriptorLink(file).c_str(), IN_MODIFY) < 0) {
    fioSys.close(watch);
    return FIO_NO_FILE;
  }
  return watch;
#else
  (void)file;
  return FIO_NO_FILE;
#endif
}

bool fioModifiedWithinTick(int64_t modified) {
  struct timespec now;
  struct timespec tick;
  if (fioSys.clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
      fioSys.clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) {
    return true;
  }
  // A write stamps the time as it begins, and a writer that a busy machine
  // holds up in the middle of its copy goes on later: a second of room.
  const int64_t second = 1000000000;
  const int64_t grain = modified % second == 0 ? 2 * second : 0;
  const int64_t room = 2 * (static_cast<int64_t>(tick.tv_sec) * second + tick.tv_nsec) + second + grain;
  return modified >= static_cast<int64_t>(now.tv_sec) * second + now.tv_nsec - room;
}

bool fioWritesSeen(int watch) {
  if (watch == FIO_NO_FILE) return false;
  // Only IN_MODIFY was asked for; any event queued is a write.
  alignas(struct inotify_event) char events[4096];
  ssize_t got;
  do {
    got = fioSys.read(watch, events, sizeof(events));
  } while (got < 0 && errno == EINTR);
  return got > 0;
}

bool fioWriterPresent(int file) {
#if defined(__linux__)
  // The lease lasts two calls. A writer that opens the file meanwhile breaks
  // it, which signals its holder: SIGURG, which nobody here handles, instead
  // of SIGIO, which would end the process as an interrupt.
  if (fioSys.fcntl(file, F_SETSIG, SIGURG) != 0) return false;
  if (fioSys.fcntl(file, F_SETLEASE, F_RDLCK) == 0) {
    fioSys.fcntl(file, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
#else
  (void)file;
  return false;
#endif
}

unsigned fioProcessorCount() {
  cpu_set_t allowed;
  unsigned count = 0;
  if (fioSys.sched_getaffinity(0, sizeof(allowed), &allowed) == 0) count = static_cast<unsigned>(CPU_COUNT(&allowed));
  if (count == 0) {
    const long online = fioSys.sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<unsigned>(online) : 1;
  }
  return count;
}

unsigned fioTerminalColumns(int file) {
  struct winsize size = {};
  return fioSys.ioctl(file, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool fioIsTerminal(int file) { return fioSys.isatty(file) == 1; }

void fioUseUtf8Console(int file) { (void)file; }

void fioEndWatch(int watch) {
  if (watch != FIO_NO_FILE) fioSys.close(watch);
}

bool fioPathIdentity(const std::string& path, FioFileStatus* status) {
  struct stat found;
  if (fioSys.stat(path.c_str(), &found) != 0) return false;
  takeStatus(found, status);
  return true;
}

std::string fioDescriptorName(int file) {
#if defined(__linux__)
  const std::string link = fioDescriptorLink(file);
  if (fioSys.access(link.c_str(), F_OK) == 0) return link;
#else
  (void)file;
#endif
  return std::string();
}

int64_t fioReadOnce(int file, void* buffer, size_t count, int64_t offset) {
  if (offset < 0) return fioSys.read(file, buffer, count);
  return fioSys.pread(file, buffer, count, static_cast<off_t>(offset));
}

int64_t fioWriteOnce(int file, const void* buffer, size_t count, int64_t offset) {
  if (offset < 0) return fioSys.write(file, buffer, count);
  return fioSys.pwrite(file, buffer, count, static_cast<off_t>(offset));
}

bool fioTruncate(int file, int64_t length, std::string* error) {
  if (fioSys.ftruncate(file, static_cast<off_t>(length)) != 0) {
    *error = fioErrnoText(errno);
    return false;
  }
  return true;
}

bool fioClose(int file, std::string* error) {
  if (fioSys.close(file) != 0) {
    *error = fioErrnoText(errno);
    return false;
  }
  return true;
}

bool fioSyncFile(int file, std::string* error) {
  // Devices and pipes cannot be synced and need not be.
  if (fioSys.fsync(file) != 0 && errno != EINVAL && errno != EROFS) {
    *error = fioErrnoText(errno);
    return false;
  }
  return true;
}

bool fioSyncDirectory(const std::string& directory, std::string* error) {
  const int folder = fioSys.open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // A directory this user cannot open cannot be flushed by this user either.
  if (folder < 0) return true;
  const bool synced = fioSyncFile(folder, error);
  fioSys.close(folder);
  return synced;
}

void fioStartWriteBack(int file, int64_t offset) {
#if defined(__linux__)
  // Only a hint: whatever it cannot start, the fsync does.
  fioSys.sync_file_range(file, static_cast<off64_t>(offset), 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
#endif
}

bool fioRenameOver(const std::string& from, const std::string& to, std::string* error) {
  if (fioSys.rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    *error = fioErrnoText(code);
    errno = code;  // kept for the caller's explanation
    return false;
  }
  return true;
}

void fioRemoveFile(const std::string& path) { fioSys.unlink(path.c_str()); }

FioPathKind fioPathKind(const std::string& path) {
  struct stat status;
  if (fioSys.stat(path.c_str(), &status) != 0) return FIO_PATH_NONE;
  if (S_ISDIR(status.st_mode)) return FIO_PATH_DIRECTORY;
  return S_ISREG(status.st_mode) ? FIO_PATH_FILE : FIO_PATH_SPECIAL;
}

bool fioDirectoryWritable(const std::string& directory) {
  return fioSys.access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0;
}

std::string fioTempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}
