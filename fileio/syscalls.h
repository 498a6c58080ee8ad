// The platform's calls that fileio/ and the imaging host make, each through
// one row of a table: its name, the call in use and the system's own. No
// other file calls the platform directly, so that a test can put a failing
// call in the place of any one of them, in process, and nothing else needs
// to know. One table a platform: syscalls_posix.cpp, syscalls_windows.cpp.
#ifndef FILEIO_SYSCALLS_H
#define FILEIO_SYSCALLS_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#endif

// The calls in use, one member a call, named as the call. The CRT's
// variadic _wopen and _open take their mode always; the POSIX open and
// fcntl likewise.
struct FioSystemCalls {
#if defined(_WIN32)
  int (*_wopen)(const wchar_t* path, int flags, int mode);
  int (*_open)(const char* path, int flags, int mode);
  int (*_dup2)(int from, int to);
  int (*_close)(int file);
  int (*_setmode)(int file, int mode);
  intptr_t (*_get_osfhandle)(int file);
  int (*_open_osfhandle)(intptr_t handle, int flags);
  int (*_fstati64)(int file, struct _stati64* status);
  int64_t (*_lseeki64)(int file, int64_t offset, int origin);
  int (*_read)(int file, void* buffer, unsigned count);
  int (*_write)(int file, const void* buffer, unsigned count);
  errno_t (*_chsize_s)(int file, int64_t length);
  int (*_wunlink)(const wchar_t* path);
  int (*_getpid)();
  decltype(&::GetLastError) GetLastError;
  decltype(&::FormatMessageA) FormatMessageA;
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::GetFileType) GetFileType;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::MoveFileExW) MoveFileExW;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::GetTempPathW) GetTempPathW;
  decltype(&::GetCurrentProcess) GetCurrentProcess;
  decltype(&::GetCurrentThread) GetCurrentThread;
  decltype(&::DuplicateHandle) DuplicateHandle;
  decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
  decltype(&::CancelSynchronousIo) CancelSynchronousIo;
  decltype(&::Sleep) Sleep;
  decltype(&::LoadLibraryW) LoadLibraryW;
  decltype(&::FreeLibrary) FreeLibrary;
  decltype(&::GetProcAddress) GetProcAddress;
  decltype(&::GetModuleHandleA) GetModuleHandleA;
  decltype(&::GetModuleFileNameW) GetModuleFileNameW;
  decltype(&::GetProcessAffinityMask) GetProcessAffinityMask;
  decltype(&::GetActiveProcessorCount) GetActiveProcessorCount;
  decltype(&::GetConsoleScreenBufferInfo) GetConsoleScreenBufferInfo;
  decltype(&::SetConsoleOutputCP) SetConsoleOutputCP;
#else
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int file);
  ssize_t (*read)(int file, void* buffer, size_t count);
  ssize_t (*pread)(int file, void* buffer, size_t count, off_t offset);
  ssize_t (*write)(int file, const void* buffer, size_t count);
  ssize_t (*pwrite)(int file, const void* buffer, size_t count, off_t offset);
  int (*fstat)(int file, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  int (*fcntl)(int file, int command, int argument);
  int (*dup2)(int from, int to);
  int (*poll)(struct pollfd* files, nfds_t count, int timeout);
  int (*access)(const char* path, int mode);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*ftruncate)(int file, off_t length);
  int (*fsync)(int file);
  int (*sync_file_range)(int file, off64_t offset, off64_t count, unsigned flags);
  int (*fchmod)(int file, mode_t mode);
  int (*fchown)(int file, uid_t owner, gid_t group);
  ssize_t (*flistxattr)(int file, char* names, size_t size);
  ssize_t (*fgetxattr)(int file, const char* name, void* value, size_t size);
  int (*fsetxattr)(int file, const char* name, const void* value, size_t size, int flags);
  int (*openat)(int folder, const char* path, int flags, mode_t mode);
  int (*fstatat)(int folder, const char* path, struct stat* status, int flags);
  int (*unlinkat)(int folder, const char* path, int flags);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
  int (*dirfd)(DIR* folder);
  int (*flock)(int file, int operation);
  int (*kill)(pid_t process, int signal);
  uid_t (*geteuid)();
  int (*clock_gettime)(clockid_t clock, struct timespec* time);
  int (*clock_getres)(clockid_t clock, struct timespec* resolution);
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int watch, const char* path, uint32_t events);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* previous);
  int (*pthread_sigmask)(int how, const sigset_t* set, sigset_t* previous);
  sighandler_t (*signal)(int signal, sighandler_t handler);
  int (*raise)(int signal);
  char* (*getcwd)(char* buffer, size_t size);
  pid_t (*getpid)();
  unsigned long (*getauxval)(unsigned long type);
  void* (*dlopen)(const char* path, int flags);
  void* (*dlsym)(void* module, const char* name);
  int (*dlclose)(void* module);
  char* (*dlerror)();
  int (*dlinfo)(void* module, int request, void* answer);
  int (*sched_getaffinity)(pid_t process, size_t size, cpu_set_t* set);
  long (*sysconf)(int name);
  int (*ioctl)(int file, unsigned long request, void* argument);
  int (*isatty)(int file);
#endif
};

// What every call goes through: fioSys.fsync(file).
extern FioSystemCalls fioSys;

// This process's id, which scratch names and descriptor names use.
inline unsigned long fioProcessId() {
#if defined(_WIN32)
  return static_cast<unsigned long>(fioSys._getpid());
#else
  return static_cast<unsigned long>(fioSys.getpid());
#endif
}

// One row of the table: the call's name, its member of fioSys and where
// the system's own is kept.
struct FioSyscall {
  const char* name;
  void** current;
  void* const* standard;
};
// The rows, one a member of FioSystemCalls, ended by a row with no name.
extern const FioSyscall kFioSyscalls[];

// Puts call in place of the one named name (null: the system's own again);
// name null puts every system call back. false when no row has the name.
// For tests, while no other thread makes a call.
bool fioSetSyscall(const char* name, void* call);

#endif
