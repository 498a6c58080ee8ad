// An output's target on POSIX systems: links followed, mode and owner.
#include "output.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "processid.h"

namespace {

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The number that is all of text, or -1.
int wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The descriptor of this process that path names as /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/<this process>/fd/N or /dev/fd/N, or FIO_NO_FILE. What such a name
// leads to is the descriptor itself, at its position and in its mode, not a
// file to replace. Asks the system only of a name of that form.
int descriptorNamed(const std::string& path, bool* writable) {
  std::string number;
  if (startsWith(path, "/dev/fd/")) {
    number = path.substr(8);
  } else if (startsWith(path, "/proc/self/fd/")) {
    number = path.substr(14);
  } else if (startsWith(path, "/proc/thread-self/fd/")) {
    number = path.substr(21);
  } else if (startsWith(path, "/proc/")) {
    const size_t slash = path.find('/', 6);
    if (slash == std::string::npos || !startsWith(path.substr(slash), "/fd/")) return FIO_NO_FILE;
    const int process = wholeNumber(path.substr(6, slash - 6));
    if (process < 0 || static_cast<unsigned long>(process) != currentProcessId()) return FIO_NO_FILE;
    number = path.substr(slash + 4);
  } else {
    return FIO_NO_FILE;
  }
  const int descriptor = wholeNumber(number);
  if (descriptor < 0) return FIO_NO_FILE;
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags == -1) return FIO_NO_FILE;  // not open: the name leads nowhere
  *writable = (flags & O_ACCMODE) != O_RDONLY;
  return descriptor;
}

// Follows the symlinks at path to the file that a write through it reaches,
// which need not exist yet, or to the open descriptor it names (*descriptor,
// else FIO_NO_FILE). *found tells whether anything is there; *status is
// then what stat would say of it, since it is no link.
bool followLinks(const std::string& path, std::string* reached, int* descriptor, bool* writable, bool* found,
                 struct stat* status, std::string* error) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    *descriptor = descriptorNamed(current, writable);
    if (*descriptor != FIO_NO_FILE) {
      *reached = current;
      *found = true;
      return true;
    }
    *found = ::lstat(current.c_str(), status) == 0;
    if (!*found || !S_ISLNK(status->st_mode)) {
      *reached = current;
      return true;
    }
    char link[4096];
    const ssize_t length = ::readlink(current.c_str(), link, sizeof(link) - 1);
    if (length < 0) {
      *error = fioErrnoText(errno);
      return false;
    }
    const std::string next(link, static_cast<size_t>(length));
    current = next[0] == '/' ? next : fioDirectoryOf(current) + next;
  }
  *error = fioErrnoText(ELOOP);
  return false;
}

}  // namespace

bool fioInspectTarget(const std::string& target, FioTarget* inspected, std::string* error) {
  inspected->owner = -1;
  inspected->group = -1;
  inspected->mode = 0666;
  inspected->writable = true;
  struct stat status;
  if (!followLinks(target, &inspected->path, &inspected->descriptor, &inspected->writable, &inspected->exists, &status,
                   error)) {
    return false;
  }
  if (inspected->descriptor != FIO_NO_FILE) {
    inspected->kind = FIO_PATH_SPECIAL;
    return true;
  }
  if (!inspected->exists) {
    inspected->kind = FIO_PATH_NONE;
    // A new file gets what redirection would give it. The mask is asked
    // once: nothing in this process sets it.
    static const mode_t mask = [] {
      const mode_t found = ::umask(0);
      ::umask(found);
      return found;
    }();
    inspected->mode = 0666 & ~static_cast<uint32_t>(mask);
    return true;
  }
  inspected->kind = S_ISDIR(status.st_mode) ? FIO_PATH_DIRECTORY : S_ISREG(status.st_mode) ? FIO_PATH_FILE : FIO_PATH_SPECIAL;
  // Only a plain file is replaced: the rest needs nothing more.
  if (inspected->kind != FIO_PATH_FILE) return true;
  inspected->writable = ::access(inspected->path.c_str(), W_OK) == 0;
  inspected->mode = static_cast<uint32_t>(status.st_mode) & 07777;
  inspected->owner = static_cast<int64_t>(status.st_uid);
  inspected->group = static_cast<int64_t>(status.st_gid);
  return true;
}

bool fioTakeOverMode(int file, const FioTarget& target, std::string* error) {
  if (target.owner >= 0 && ::fchown(file, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0) {
    // Not the owner's to give away: keep at least the group if we are in it.
    if (::fchown(file, static_cast<uid_t>(-1), static_cast<gid_t>(target.group)) != 0) errno = 0;
  }
  // After the owner, whose change may clear the set-id bits.
  if (::fchmod(file, static_cast<mode_t>(target.mode)) != 0) {
    *error = fioErrnoText(errno);
    return false;
  }
  return true;
}
