// An output's target on POSIX systems: links followed, mode and owner.
#include "output.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows the symlinks at path to the file that a write through it reaches,
// which need not exist yet. *found tells whether anything is there;
// *status is then what stat would say of it, since it is no link.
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
  if (!followLinks(target, &inspected->path, &inspected->exists, &status, error)) return false;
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
