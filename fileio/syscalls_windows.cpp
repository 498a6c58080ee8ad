// The table of the platform's calls on Windows: the C runtime's descriptors
// and the system's own calls.
#include "syscalls.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

namespace {

// _wopen and _open are variadic: these take what fileio/ passes them.
int openWide(const wchar_t* path, int flags, int mode) { return ::_wopen(path, flags, mode); }
// As openWide, for a narrow path: the mode is always given, though the C runtime reads it only
// when the flags include _O_CREAT.
int openNarrow(const char* path, int flags, int mode) { return ::_open(path, flags, mode); }
// Not variadic: the wrapper gives the table a function of exactly the member's type, however the C
// runtime's headers declare _fstati64.
int statusOf(int file, struct _stati64* status) { return ::_fstati64(file, status); }

// The order must follow the Windows half of FioSystemCalls, since nothing here is matched by name.
// GetCurrentProcess and GetCurrentThread, for one, have the same type, and the compiler would
// accept them swapped. The entries for the system's own calls need no wrapper, because their
// members take their types, calling convention included, from the declarations by decltype.
const FioSystemCalls kSystem = {
    openWide,
    openNarrow,
    ::_dup2,
    ::_close,
    ::_setmode,
    ::_get_osfhandle,
    ::_open_osfhandle,
    statusOf,
    ::_lseeki64,
    ::_read,
    ::_write,
    ::_chsize_s,
    ::_wunlink,
    ::_getpid,
    ::GetLastError,
    ::FormatMessageA,
    ::CreateFileW,
    ::CloseHandle,
    ::GetFileType,
    ::GetFileInformationByHandle,
    ::GetFileAttributesW,
    ::FlushFileBuffers,
    ::MoveFileExW,
    ::DeleteFileW,
    ::GetTempPathW,
    ::GetCurrentProcess,
    ::GetCurrentThread,
    ::DuplicateHandle,
    ::SetConsoleCtrlHandler,
    ::CancelSynchronousIo,
    ::Sleep,
    ::LoadLibraryW,
    ::FreeLibrary,
    ::GetProcAddress,
    ::GetModuleHandleA,
    ::GetModuleFileNameW,
    ::GetProcessAffinityMask,
    ::GetActiveProcessorCount,
    ::GetConsoleScreenBufferInfo,
    ::SetConsoleOutputCP,
};

}  // namespace

// Starts with the system's calls in every member, so code that replaces nothing reaches the
// platform directly. The rows below hold the addresses of these members, not their values, which
// is how a swap by name reaches every caller at once.
FioSystemCalls fioSys = kSystem;

// clang-format off
#define FIO_ROW(call) \
  {#call, reinterpret_cast<void**>(&fioSys.call), reinterpret_cast<void* const*>(&kSystem.call)}
// clang-format on
const FioSyscall kFioSyscalls[] = {
    FIO_ROW(_wopen),
    FIO_ROW(_open),
    FIO_ROW(_dup2),
    FIO_ROW(_close),
    FIO_ROW(_setmode),
    FIO_ROW(_get_osfhandle),
    FIO_ROW(_open_osfhandle),
    FIO_ROW(_fstati64),
    FIO_ROW(_lseeki64),
    FIO_ROW(_read),
    FIO_ROW(_write),
    FIO_ROW(_chsize_s),
    FIO_ROW(_wunlink),
    FIO_ROW(_getpid),
    FIO_ROW(GetLastError),
    FIO_ROW(FormatMessageA),
    FIO_ROW(CreateFileW),
    FIO_ROW(CloseHandle),
    FIO_ROW(GetFileType),
    FIO_ROW(GetFileInformationByHandle),
    FIO_ROW(GetFileAttributesW),
    FIO_ROW(FlushFileBuffers),
    FIO_ROW(MoveFileExW),
    FIO_ROW(DeleteFileW),
    FIO_ROW(GetTempPathW),
    FIO_ROW(GetCurrentProcess),
    FIO_ROW(GetCurrentThread),
    FIO_ROW(DuplicateHandle),
    FIO_ROW(SetConsoleCtrlHandler),
    FIO_ROW(CancelSynchronousIo),
    FIO_ROW(Sleep),
    FIO_ROW(LoadLibraryW),
    FIO_ROW(FreeLibrary),
    FIO_ROW(GetProcAddress),
    FIO_ROW(GetModuleHandleA),
    FIO_ROW(GetModuleFileNameW),
    FIO_ROW(GetProcessAffinityMask),
    FIO_ROW(GetActiveProcessorCount),
    FIO_ROW(GetConsoleScreenBufferInfo),
    FIO_ROW(SetConsoleOutputCP),
    {nullptr, nullptr, nullptr},
};
#undef FIO_ROW

// With 40 calls the table must have 41 rows, the last being the empty one that ends it. Only the
// count is compared, so a new call needs its member, its place in kSystem and its own row
// together.
static_assert(sizeof(kFioSyscalls) / sizeof(kFioSyscalls[0]) == sizeof(FioSystemCalls) / sizeof(void*) + 1,
              "one row a call");
