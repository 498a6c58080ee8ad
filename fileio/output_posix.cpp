// An output's target on POSIX systems: links followed, mode, owner, ACL
// and extended attributes.
#include "output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "syscalls.h"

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
  } else if (startsWith(path, kFioDescriptorFolder)) {
    number = path.substr(std::strlen(kFioDescriptorFolder));
  } else if (startsWith(path, "/proc/thread-self/fd/")) {
    number = path.substr(21);
  } else if (startsWith(path, "/proc/")) {
    const size_t slash = path.find('/', 6);
    if (slash == std::string::npos || !startsWith(path.substr(slash), "/fd/")) return FIO_NO_FILE;
    const int process = wholeNumber(path.substr(6, slash - 6));
    if (process < 0 || static_cast<unsigned long>(process) != fioProcessId()) return FIO_NO_FILE;
    number = path.substr(slash + 4);
  } else {
    return FIO_NO_FILE;
  }
  const int descriptor = wholeNumber(number);
  if (descriptor < 0) return FIO_NO_FILE;
  const int flags = fioSys.fcntl(descriptor, F_GETFL, 0);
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
    *found = fioSys.lstat(current.c_str(), status) == 0;
    if (!*found || !S_ISLNK(status->st_mode)) {
      *reached = current;
      return true;
    }
    char link[4096];
    const ssize_t length = fioSys.readlink(current.c_str(), link, sizeof(link) - 1);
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

// The kernel drops a file capability on any write to the file, so a
// replace drops it as well.
bool carriedOver(const char* name) { return std::strcmp(name, "security.capability") != 0; }

// What a privilege-holding attribute's refusal means: this user may not
// give it, which is no reason to fail the output.
bool mayLeaveOff(const std::string& name, int code) {
  const bool privileged = name.compare(0, 9, "security.") == 0 || name.compare(0, 8, "trusted.") == 0;
  return privileged && (code == EPERM || code == EACCES || code == ENOTSUP);
}

// Reads one attribute's value; false with errno set.
bool readValue(int file, const char* name, std::string* value) {
  char small[256];
  ssize_t length = fioSys.fgetxattr(file, name, small, sizeof(small));
  if (length >= 0) {
    value->assign(small, static_cast<size_t>(length));
    return true;
  }
  // Larger than the first guess: asked for its length, which may grow again.
  while (errno == ERANGE) {
    length = fioSys.fgetxattr(file, name, nullptr, 0);
    if (length < 0) return false;
    value->resize(static_cast<size_t>(length) + 1);
    length = fioSys.fgetxattr(file, name, &(*value)[0], value->size());
    if (length >= 0) {
      value->resize(static_cast<size_t>(length));
      return true;
    }
  }
  return false;
}

// The open file's extended attributes, in one listing; a file system that
// has none gives none. false with the reason.
bool readAttributes(int file, std::vector<FioAttribute>* attributes, FioOutputFailure* failure) {
  char small[1024];
  std::vector<char> large;
  ssize_t length = fioSys.flistxattr(file, small, sizeof(small));
  while (length < 0 && errno == ERANGE) {
    length = fioSys.flistxattr(file, nullptr, 0);
    if (length < 0) break;
    large.resize(static_cast<size_t>(length) + 1);
    length = fioSys.flistxattr(file, large.data(), large.size());
  }
  if (length < 0) {
    if (errno == ENOTSUP) return true;
    failure->reason = FIO_OUTPUT_ATTRIBUTES_UNREAD;
    failure->cause = fioErrnoText(errno);
    return false;
  }
  const char* names = large.empty() ? small : large.data();
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    const char* name = names + at;
    if (!carriedOver(name)) continue;
    FioAttribute attribute{name, std::string()};
    if (readValue(file, name, &attribute.value)) {
      attributes->push_back(attribute);
    } else if (errno != ENODATA) {  // ENODATA: removed since the listing
      failure->reason = FIO_OUTPUT_ATTRIBUTE_UNREAD;
      failure->cause = fioErrnoText(errno);
      failure->name = attribute.name;
      return false;
    }
  }
  return true;
}

// The kernel's refusal to open the target for writing, as a reason.
// EACCES where the file (or, for a new one, its folder) is writable by its
// bits is the link protection: the kernel does not follow for this user a
// link that another user owns in a sticky, world-writable folder.
void refuse(int code, FioTarget* target, bool throughLink) {
  target->refusedCode = code;
  if (code != EACCES) {
    target->refused = FIO_OUTPUT_REFUSED;
    return;
  }
  const std::string folder = fioDirectoryOf(target->path);
  const bool bitsAllow = target->exists ? fioSys.access(target->path.c_str(), W_OK) == 0
                                        : fioSys.access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
  target->refused = throughLink && bitsAllow ? FIO_OUTPUT_LINK_NOT_FOLLOWED : FIO_OUTPUT_READ_ONLY;
}

}  // namespace

bool fioInspectTarget(const std::string& target, FioTarget* inspected, FioOutputFailure* failure) {
  inspected->owner = -1;
  inspected->group = -1;
  inspected->mode = 0666;
  inspected->refused = FIO_OUTPUT_OK;
  inspected->refusedCode = 0;
  inspected->attributes.clear();
  inspected->identified = false;
  struct stat status;
  bool descriptorWritable = true;
  if (!followLinks(target, &inspected->path, &inspected->descriptor, &descriptorWritable, &inspected->exists, &status,
                   &failure->cause)) {
    failure->reason = FIO_OUTPUT_LINKS;
    return false;
  }
  if (inspected->descriptor != FIO_NO_FILE) {
    inspected->kind = FIO_PATH_SPECIAL;
    if (!descriptorWritable) inspected->refused = FIO_OUTPUT_DESCRIPTOR_READ_ONLY;
    return true;
  }
  const bool throughLink = inspected->path != target;
  if (!inspected->exists) {
    inspected->kind = FIO_PATH_NONE;
    // Reached through a link, the file is made only if the kernel follows
    // the link for this user, as redirection's open would. O_PATH follows
    // it without making anything.
    if (throughLink) {
      const int reached = fioSys.open(target.c_str(), O_PATH | O_CLOEXEC, 0);
      if (reached >= 0) {
        fioSys.close(reached);
      } else if (errno != ENOENT) {
        refuse(errno, inspected, throughLink);
      }
    }
    return true;
  }
  inspected->kind = S_ISDIR(status.st_mode)   ? FIO_PATH_DIRECTORY
                    : S_ISREG(status.st_mode) ? FIO_PATH_FILE
                                              : FIO_PATH_SPECIAL;
  // Only a plain file is replaced: the rest needs nothing more.
  if (inspected->kind != FIO_PATH_FILE) return true;
  inspected->mode = static_cast<uint32_t>(status.st_mode) & 07777;
  inspected->owner = static_cast<int64_t>(status.st_uid);
  inspected->group = static_cast<int64_t>(status.st_gid);
  inspected->identified = true;
  inspected->device = static_cast<uint64_t>(status.st_dev);
  inspected->inode = static_cast<uint64_t>(status.st_ino);
  // The kernel answers whether this user may write it through this name:
  // the bits, the ACL, the link protection, a read-only mount, a running
  // program. Nothing is truncated or created, and no open waits.
  const int file = fioSys.open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (file < 0) {
    refuse(errno, inspected, throughLink);
    return true;
  }
  const bool read = readAttributes(file, &inspected->attributes, failure);
  fioSys.close(file);
  return read;
}

bool fioTakeOverMode(int file, const FioTarget& target, FioOutputFailure* failure) {
  // A new file has what the system gave the scratch file, as redirection's.
  if (!target.exists) return true;
  if (target.owner >= 0 &&
      fioSys.fchown(file, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0) {
    // Not the owner's to give away: keep at least the group if we are in it.
    if (fioSys.fchown(file, static_cast<uid_t>(-1), static_cast<gid_t>(target.group)) != 0) errno = 0;
  }
  // After the owner, whose change may clear the set-id bits; before the
  // ACL, whose mask would otherwise become the group bits.
  if (fioSys.fchmod(file, static_cast<mode_t>(target.mode)) != 0) {
    failure->reason = FIO_OUTPUT_WRITE;
    failure->cause = fioErrnoText(errno);
    return false;
  }
  // The ACL and the user's attributes must come along, else the new file
  // is open to others or loses what was kept with it.
  for (const FioAttribute& attribute : target.attributes) {
    if (fioSys.fsetxattr(file, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0)
      continue;
    if (mayLeaveOff(attribute.name, errno)) continue;
    failure->reason = FIO_OUTPUT_ATTRIBUTE_NOT_GIVEN;
    failure->cause = fioErrnoText(errno);
    failure->name = attribute.name;
    return false;
  }
  return true;
}

FioOutputReason fioWhyNotReplaced(const FioTarget& target, int code) {
  if (code == EBUSY) return FIO_OUTPUT_MOUNT_POINT;
  if (code != EPERM && code != EACCES) return FIO_OUTPUT_WRITE;
  const std::string folder = fioDirectoryOf(target.path);
  struct stat status;
  if (fioSys.stat(folder.empty() ? "." : folder.c_str(), &status) != 0 || (status.st_mode & S_ISVTX) == 0) {
    return FIO_OUTPUT_WRITE;
  }
  return FIO_OUTPUT_STICKY_FOLDER;
}
