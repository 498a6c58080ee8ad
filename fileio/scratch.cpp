#include "scratch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#endif

#include "files.h"
#include "interrupts.h"
#include "syscalls.h"

std::string fioScratchName(const std::string& directory, const std::string& prefix) {
  // Asked once: the process never forks.
  static const unsigned long process = fioProcessId();
  // Threads of one process name scratch files at once.
  static std::atomic<unsigned> serial{0};
  return directory + prefix + std::to_string(process) + "-" + std::to_string(serial.fetch_add(1) + 1) + ".tmp";
}

namespace {

std::string createScratch(const std::string& directory, const std::string& prefix, bool readBack, FioScratchMode mode,
                          int* file, std::string* error) {
  fioArmInterrupts();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = fioScratchName(directory, prefix);
    const int created =
        mode == FIO_SCRATCH_PRIVATE ? fioCreatePrivate(path, error, readBack) : fioCreateAsRedirection(path, error);
    if (created != FIO_NO_FILE) {
      // A file that an interrupt would leave behind is not made at all.
      if (!fioRemoveOnInterrupt(path)) {
        fioClose(created, error);
        fioRemoveFile(path);
        *error = "no memory to note it for removal on interrupt";
        errno = ENOMEM;
        return std::string();
      }
      if (file != nullptr) {
        *file = created;
      } else {
        fioClose(created, error);
      }
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

}  // namespace

std::string fioCreateScratchFile(const std::string& directory, const std::string& prefix, int* file, std::string* error,
                                 FioScratchMode mode) {
  return createScratch(directory, prefix, false, mode, file, error);
}

std::string fioCreateUnlinkedScratch(const std::string& directory, const std::string& prefix, int* file,
                                     std::string* path, std::string* error) {
  // Made without a name where the system can: nothing to register, no
  // handler to put in place.
  *file = fioCreateUnnamed(directory, 0600, true, error);
  if (*file != FIO_NO_FILE) {
    // Only a system with such files names them by their descriptors.
    path->clear();
    return fioDescriptorLink(*file);
  }
  *path = createScratch(directory, prefix, true, FIO_SCRATCH_PRIVATE, file, error);
  if (path->empty()) return std::string();
  const std::string name = fioDescriptorName(*file);
  // Without a name for the descriptor a writer could not reach it: it keeps
  // its path and is removed as any other scratch file.
  if (name.empty()) return *path;
  fioRemoveScratch(*path);
  path->clear();
  return name;
}

void fioForgetScratch(const std::string& path) { fioKeepOnInterrupt(path); }

void fioRemoveScratch(const std::string& path) {
  if (path.empty()) return;
  fioRemoveFile(path);
  fioKeepOnInterrupt(path);
}

void fioHoldScratch(int file) {
#if defined(_WIN32)
  (void)file;
#else
  // Ours alone: nobody else locks it, so the lock cannot wait.
  fioSys.flock(file, LOCK_EX | LOCK_NB);
#endif
}

#if defined(_WIN32)
void fioClearLeftScratch(const std::string& directory, const std::string& prefix) {
  (void)directory;
  (void)prefix;
}
#else
namespace {

// The largest folder, as the system gives its size, looked through: about
// 400 entries on ext4 (some 0.2 ms), 800 on tmpfs.
const off_t kMostScannedFolderBytes = 16 << 10;

// A decimal number of 1 to 9 digits without a leading zero at *text, which
// moves past it; 0 when there is none.
long leadingNumber(const char** text) {
  const char* start = *text;
  long number = 0;
  while (**text >= '0' && **text <= '9' && *text - start < 9) number = number * 10 + (*(*text)++ - '0');
  return *start == '0' ? 0 : number;
}

// The process that a scratch name of prefix names (prefix, the id, "-", a
// serial, ".tmp"), or 0 for any other name.
long scratchProcess(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* at = name + prefix.size();
  const long process = leadingNumber(&at);
  if (process == 0 || *at++ != '-' || leadingNumber(&at) == 0 || std::strcmp(at, ".tmp") != 0) return 0;
  return process;
}

// Whether the file at name in folder is a scratch file that its process
// left: this user's plain file with one link, reached by no link, whose
// process is gone and which nobody holds. The look, the open and the lock
// are all of the file that name gives, never through a link.
bool leftBehind(int folder, const char* name, long process) {
  struct stat seen;
  if (fioSys.fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != fioSys.geteuid() || seen.st_nlink != 1) {
    return false;
  }
  // A process id that lives on may be another process's by now: the file
  // is left to a later run rather than taken from a live one.
  if (fioSys.kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) return false;
  const int file = fioSys.openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (file < 0) return false;
  struct stat opened;
  // A process of another machine or of another process-id space that still
  // writes it holds its lock.
  const bool left = fioSys.fstat(file, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
                    fioSys.flock(file, LOCK_EX | LOCK_NB) == 0;
  fioSys.close(file);
  return left;
}

}  // namespace

void fioClearLeftScratch(const std::string& directory, const std::string& prefix) {
  static std::mutex lock;
  static std::set<std::string> looked;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!looked.insert(directory).second) return;
  }
  DIR* folder = fioSys.opendir(directory.empty() ? "." : directory.c_str());
  if (folder == nullptr) return;
  // A look through a folder of thousands of entries would cost more than
  // the conversion: such a folder keeps what it holds.
  struct stat status;
  if (fioSys.fstat(fioSys.dirfd(folder), &status) != 0 || status.st_size > kMostScannedFolderBytes) {
    fioSys.closedir(folder);
    return;
  }
  const long self = static_cast<long>(fioProcessId());
  for (const struct dirent* entry = fioSys.readdir(folder); entry != nullptr; entry = fioSys.readdir(folder)) {
    const long process = scratchProcess(entry->d_name, prefix);
    if (process == 0 || process == self || !leftBehind(fioSys.dirfd(folder), entry->d_name, process)) continue;
    fioSys.unlinkat(fioSys.dirfd(folder), entry->d_name, 0);
  }
  fioSys.closedir(folder);
}
#endif
