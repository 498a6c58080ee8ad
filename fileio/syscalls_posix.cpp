// The table of the platform's calls on POSIX systems.
#include "syscalls.h"

#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// open, fcntl and ioctl are variadic: these take what fileio/ passes them.
int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// The member of FioSystemCalls is a plain three-argument pointer, and calling a variadic function
// through one is undefined, so the table holds this wrapper. The argument is always an int: a
// command that takes a pointer, such as F_SETLK, cannot go through it.
int controlFile(int file, int command, int argument) { return ::fcntl(file, command, argument); }
// The third argument is always a pointer here, as for requests that fill in a structure.
int controlDevice(int file, unsigned long request, void* argument) { return ::ioctl(file, request, argument); }
// The mode is always passed on; the system reads it only when the flags can create a file.
int openInFolder(int folder, const char* path, int flags, mode_t mode) { return ::openat(folder, path, flags, mode); }

// Filled by position, so the order must be that of the members in FioSystemCalls. Neighbours of
// one type, such as stat and lstat, would compile when swapped and then answer for each other.
// Being const, it keeps the system's own calls for fioSetSyscall to put back.
const FioSystemCalls kSystem = {
    openFile,
    ::close,
    ::read,
    ::pread,
    ::write,
    ::pwrite,
    ::fstat,
    ::stat,
    ::lstat,
    controlFile,
    ::dup2,
    ::poll,
    ::access,
    ::readlink,
    ::linkat,
    ::rename,
    ::unlink,
    ::ftruncate,
    ::fsync,
    ::sync_file_range,
    ::fchmod,
    ::fchown,
    ::flistxattr,
    ::fgetxattr,
    ::fsetxattr,
    openInFolder,
    ::fstatat,
    ::unlinkat,
    ::opendir,
    ::readdir,
    ::closedir,
    ::dirfd,
    ::flock,
    ::kill,
    ::geteuid,
    ::clock_gettime,
    ::clock_getres,
    ::inotify_init1,
    ::inotify_add_watch,
    ::sigaction,
    ::pthread_sigmask,
    ::signal,
    ::raise,
    ::getcwd,
    ::getpid,
    ::getauxval,
    ::dlopen,
    ::dlsym,
    ::dlclose,
    ::dlerror,
    ::dlinfo,
    ::sched_getaffinity,
    ::sysconf,
    controlDevice,
    ::isatty,
};

}  // namespace

// A writable copy, so replacing a call changes only this one. Setting "fsync" writes the new
// pointer to fioSys.fsync, and setting it to null later copies kSystem.fsync back.
FioSystemCalls fioSys = kSystem;

// clang-format off
#define FIO_ROW(call) \
  {#call, reinterpret_cast<void**>(&fioSys.call), reinterpret_cast<void* const*>(&kSystem.call)}
// clang-format on
const FioSyscall kFioSyscalls[] = {
    FIO_ROW(open),
    FIO_ROW(close),
    FIO_ROW(read),
    FIO_ROW(pread),
    FIO_ROW(write),
    FIO_ROW(pwrite),
    FIO_ROW(fstat),
    FIO_ROW(stat),
    FIO_ROW(lstat),
    FIO_ROW(fcntl),
    FIO_ROW(dup2),
    FIO_ROW(poll),
    FIO_ROW(access),
    FIO_ROW(readlink),
    FIO_ROW(linkat),
    FIO_ROW(rename),
    FIO_ROW(unlink),
    FIO_ROW(ftruncate),
    FIO_ROW(fsync),
    FIO_ROW(sync_file_range),
    FIO_ROW(fchmod),
    FIO_ROW(fchown),
    FIO_ROW(flistxattr),
    FIO_ROW(fgetxattr),
    FIO_ROW(fsetxattr),
    FIO_ROW(openat),
    FIO_ROW(fstatat),
    FIO_ROW(unlinkat),
    FIO_ROW(opendir),
    FIO_ROW(readdir),
    FIO_ROW(closedir),
    FIO_ROW(dirfd),
    FIO_ROW(flock),
    FIO_ROW(kill),
    FIO_ROW(geteuid),
    FIO_ROW(clock_gettime),
    FIO_ROW(clock_getres),
    FIO_ROW(inotify_init1),
    FIO_ROW(inotify_add_watch),
    FIO_ROW(sigaction),
    FIO_ROW(pthread_sigmask),
    FIO_ROW(signal),
    FIO_ROW(raise),
    FIO_ROW(getcwd),
    FIO_ROW(getpid),
    FIO_ROW(getauxval),
    FIO_ROW(dlopen),
    FIO_ROW(dlsym),
    FIO_ROW(dlclose),
    FIO_ROW(dlerror),
    FIO_ROW(dlinfo),
    FIO_ROW(sched_getaffinity),
    FIO_ROW(sysconf),
    FIO_ROW(ioctl),
    FIO_ROW(isatty),
    {nullptr, nullptr, nullptr},
};
#undef FIO_ROW

// Each member is one pointer, so the structure's size over a pointer's gives the number of calls:
// 55 here, plus the nameless row that ends the walk in fioSetSyscall, makes 56. A member added
// without its row stops the build.
static_assert(sizeof(kFioSyscalls) / sizeof(kFioSyscalls[0]) == sizeof(FioSystemCalls) / sizeof(void*) + 1,
              "one row a call");
