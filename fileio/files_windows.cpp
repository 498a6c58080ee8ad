// The platform's files on Windows, through the C runtime's descriptors.
#include "files.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "syscalls.h"
#include "text.h"

namespace {

// The system's own words for code, cut of their trailing line break and full stop so that they fit
// inside a longer message. A code without a message gives its number, as in "Windows error 1234".
std::string windowsErrorText(DWORD code) {
  char buffer[256];
  // No arguments are passed for placeholders such as %1 in a message, so IGNORE_INSERTS must leave
  // them as they stand.
  const DWORD length = fioSys.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                             0, buffer, sizeof(buffer), nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

// Opens by UTF-8 name for the functions that read, write and create. On failure errno is set as
// well as *error, and callers look at both.
int openFile(const std::string& path, int flags, std::string* error) {
  const FioSystemName name = fioSystemName(path);
  if (name.empty()) {
    *error = path.empty() ? "the name is empty" : "the name is not valid UTF-8";
    errno = EINVAL;
    return FIO_NO_FILE;
  }
  // Binary keeps the runtime from translating line ends and from taking Ctrl-Z as the end. Without
  // _O_NOINHERIT a child process could keep the file open and block its rename or removal.
  const int file = fioSys._wopen(name.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (file < 0) {
    *error = fioErrnoText(errno);
    return FIO_NO_FILE;
  }
  return file;
}

// Fills a closed standard descriptor with NUL, opened for the wrong direction on purpose: reading
// from standard input, or writing to the other two, still fails instead of seeming to work.
void occupy(int file) {
  const int opened = fioSys._open("NUL", file == FIO_STDIN ? _O_WRONLY : _O_RDONLY, 0);
  // The lowest free number is file itself, as the ones below are open.
  if (opened >= 0 && opened != file) {
    fioSys._dup2(opened, file);
    fioSys._close(opened);
  }
}

bool isDirectory(const std::string& path) {
  const DWORD attributes = fioSys.GetFileAttributesW(fioSystemName(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path would pass
  // for a directory without the first test.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void fioUseBinaryStdio() {
  fioSys._setmode(FIO_STDIN, _O_BINARY);
  fioSys._setmode(FIO_STDOUT, _O_BINARY);
}

// Left closed, numbers 0 to 2 would go to the next files opened, and text meant for standard
// output could land in one of them. Going upwards keeps the lower numbers open, which occupy
// relies on.
void fioOccupyClosedStdio() {
  for (int file = 0; file < 3; ++file) {
    if (fioSys._get_osfhandle(file) == -1) occupy(file);
  }
}

bool fioFileStatus(int file, FioFileStatus* status) {
  struct _stati64 found;
  if (fioSys._fstati64(file, &found) != 0) return false;
  status->plain = (found.st_mode & _S_IFREG) != 0;
  status->directory = (found.st_mode & _S_IFDIR) != 0;
  // Whole seconds here, while takeInformation stores 100-nanosecond units: compare times only when
  // they come from the same kind of call.
  status->modified = static_cast<int64_t>(found.st_mtime);
  status->length = static_cast<int64_t>(found.st_size);
  status->device = static_cast<uint64_t>(found.st_dev);
  status->inode = static_cast<uint64_t>(found.st_ino);
  return true;
}

// status may be null. When the file opens but cannot be examined, the descriptor is still
// returned, with neither kind set and a length of -1.
int fioOpenForReading(const std::string& path, std::string* error, FioFileStatus* status) {
  // Windows does not open a directory as a file: asked first, it is named.
  if (isDirectory(path)) {
    *error = "is a directory";
    return FIO_NO_FILE;
  }
  const int file = openFile(path, O_RDONLY, error);
  if (file == FIO_NO_FILE || status == nullptr) return file;
  if (!fioFileStatus(file, status)) {
    status->plain = status->directory = false;
    status->length = -1;
  }
  return file;
}

int fioCreatePrivate(const std::string& path, std::string* error, bool readBack) {
  // O_EXCL makes an existing name fail with EEXIST, so a file that is already there is neither
  // opened nor cut.
  return openFile(path, (readBack ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL, error);
}

int fioCreateAsRedirection(const std::string& path, std::string* error) { return fioCreatePrivate(path, error); }

// Neither creates nor truncates: the file must exist and keeps its bytes, which lets finishScratch
// reopen a written scratch file just to flush it.
int fioOpenForWriting(const std::string& path, std::string* error) { return openFile(path, O_WRONLY, error); }

int fioCreateUnnamed(const std::string& directory, uint32_t mode, bool readBack, std::string* error) {
  // Every file here has a name from the start.
  (void)directory;
  (void)mode;
  (void)readBack;
  // This failure sends beginBeside on to a named scratch file.
  errno = ENOSYS;
  *error = fioErrnoText(errno);
  return FIO_NO_FILE;
}

bool fioLinkUnnamed(int file, const std::string& path, std::string* error) {
  (void)file;
  (void)path;
  errno = ENOSYS;
  *error = fioErrnoText(errno);
  return false;
}

namespace {

// The identity, length and write time that tell a changed file.
void takeInformation(const BY_HANDLE_FILE_INFORMATION& info, FioFileStatus* status) {
  status->device = info.dwVolumeSerialNumber;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 2 give
  // 4294967298.
  status->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status->length = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  status->modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace

// Sets identity, length and time only; plain and directory keep what the caller had in them.
bool fioIdentify(int file, FioFileStatus* status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!fioSys.GetFileInformationByHandle(reinterpret_cast<HANDLE>(fioSys._get_osfhandle(file)), &info)) return false;
  takeInformation(info, status);
  return true;
}

int fioOpenHeld(const std::string& name, FioFileStatus* status, std::string* error) {
  status->plain = status->directory = false;
  status->length = -1;
  // Shared for reading only: nobody may write, rename or remove the file
  // while it is held, so the name stays bound to these bytes.
  HANDLE handle = fioSys.CreateFileW(fioSystemName(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Fetched at once, since the calls below may overwrite the thread's last error.
    const DWORD code = fioSys.GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      *error = "another program has it open for writing";
    } else {
      // The C library's words for the common causes.
      const int file = fioOpenForReading(name, error);
      // The second open worked, so it has no words for the first failure: it is closed again and
      // the number is reported.
      if (file != FIO_NO_FILE) {
        fioClose(file, error);
        *error = "Windows error " + std::to_string(code);
      }
    }
    return FIO_NO_FILE;
  }
  // A pipe or console is not plain: it skips fioIdentify and keeps the length of -1.
  status->plain = fioSys.GetFileType(handle) == FILE_TYPE_DISK;
  // From here the descriptor owns the handle, so closing the descriptor closes both and
  // CloseHandle must not be called.
  const int file = fioSys._open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (status->plain && file != FIO_NO_FILE && !fioIdentify(file, status)) {
    fioSys._close(file);
    *error = "the file cannot be examined";
    return FIO_NO_FILE;
  }
  return file;
}

std::string fioHeldName(int file, const std::string& name, const FioFileStatus& status) {
  // The held file cannot be renamed over: its name is enough.
  (void)file;
  (void)status;
  return name;
}

int fioWatchWrites(int file) {
  // A held file is shared for reading only: nobody writes it meanwhile.
  (void)file;
  return FIO_NO_FILE;
}

bool fioModifiedWithinTick(int64_t modified) {
  (void)modified;
  return true;
}

bool fioWritesSeen(int watch) {
  (void)watch;
  return false;
}

unsigned fioProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned count = 0;
  if (fioSys.GetProcessAffinityMask(fioSys.GetCurrentProcess(), &process, &system)) {
    // Each round clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3.
    for (; process != 0; process &= process - 1) ++count;
  }
  // The mask is zero for a process whose threads span several processor groups; the processors of
  // all groups are counted then.
  if (count == 0) count = fioSys.GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : 1;
}

unsigned fioTerminalColumns(int file) {
  CONSOLE_SCREEN_BUFFER_INFO console;
  const HANDLE handle = reinterpret_cast<HANDLE>(fioSys._get_osfhandle(file));
  if (handle == INVALID_HANDLE_VALUE || !fioSys.GetConsoleScreenBufferInfo(handle, &console)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns. The window is measured, not
  // the buffer, which may be wider.
  return static_cast<unsigned>(console.srWindow.Right - console.srWindow.Left + 1);
}

// Only a console's output side answers this call, so NUL, though a character device, is no
// terminal, and neither is console input.
bool fioIsTerminal(int file) {
  CONSOLE_SCREEN_BUFFER_INFO console;
  const HANDLE handle = reinterpret_cast<HANDLE>(fioSys._get_osfhandle(file));
  return handle != INVALID_HANDLE_VALUE && fioSys.GetConsoleScreenBufferInfo(handle, &console) != 0;
}

void fioUseUtf8Console(int file) {
  CONSOLE_SCREEN_BUFFER_INFO console;
  const HANDLE handle = reinterpret_cast<HANDLE>(fioSys._get_osfhandle(file));
  // The code page belongs to the console, which other programs may share, so it is left alone when
  // file is redirected.
  if (handle != INVALID_HANDLE_VALUE && fioSys.GetConsoleScreenBufferInfo(handle, &console)) {
    fioSys.SetConsoleOutputCP(CP_UTF8);
  }
}

// Held files are shared for reading only: nobody else writes them.
bool fioWriterPresent(int file) {
  (void)file;
  return false;
}

void fioEndWatch(int watch) { (void)watch; }

// Fills the same identity fields as fioIdentify, so a path can be compared with an open file.
// BACKUP_SEMANTICS is what lets a directory be opened.
bool fioPathIdentity(const std::string& path, FioFileStatus* status) {
  // No access asked: a file held with any sharing still answers.
  HANDLE handle =
      fioSys.CreateFileW(fioSystemName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool found = fioSys.GetFileInformationByHandle(handle, &info) != 0;
  fioSys.CloseHandle(handle);
  if (!found) return false;
  status->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status->plain = !status->directory;
  takeInformation(info, status);
  return true;
}

std::string fioDescriptorName(int file) {
  // Windows names no open file by its descriptor.
  (void)file;
  return std::string();
}

std::string fioDescriptorLink(int file) { return fioDescriptorName(file); }

// A negative offset reads at the current position. Threads sharing a descriptor would move it
// under each other. Returns the bytes read, which may be fewer than count, 0 at the end or -1.
int64_t fioReadOnce(int file, void* buffer, size_t count, int64_t offset) {
  // The C runtime reads at the position only: the position moves there.
  if (offset >= 0 && fioSys._lseeki64(file, offset, SEEK_SET) != offset) return -1;
  return fioSys._read(file, buffer, static_cast<unsigned>(count));
}

int64_t fioWriteOnce(int file, const void* buffer, size_t count, int64_t offset) {
  // The C runtime writes at the position only: the position moves there.
  if (offset >= 0 && fioSys._lseeki64(file, offset, SEEK_SET) != offset) return -1;
  // count must not exceed INT_MAX, the runtime's limit for one call. Fewer bytes than asked may be
  // written, so the result has to be checked.
  return fioSys._write(file, buffer, static_cast<unsigned>(count));
}

bool fioTruncate(int file, int64_t length, std::string* error) {
  // Lengthens too, filling with zeros. The error code is the return value.
  const errno_t failed = fioSys._chsize_s(file, length);
  if (failed != 0) {
    *error = fioErrnoText(failed);
    return false;
  }
  return true;
}

bool fioClose(int file, std::string* error) {
  if (fioSys._close(file) != 0) {
    *error = fioErrnoText(errno);
    return false;
  }
  return true;
}

bool fioSyncFile(int file, std::string* error) {
  // Needs a descriptor opened for writing; Windows refuses to flush a read-only one.
  if (!fioSys.FlushFileBuffers(reinterpret_cast<HANDLE>(fioSys._get_osfhandle(file)))) {
    *error = windowsErrorText(fioSys.GetLastError());
    return false;
  }
  return true;
}

bool fioSyncDirectory(const std::string& directory, std::string* error) {
  (void)directory;
  (void)error;
  // Nothing to flush here: MOVEFILE_WRITE_THROUGH in fioRenameOver already waits for the move to
  // reach the disk.
  return true;
}

void fioStartWriteBack(int file, int64_t offset) {
  (void)file;
  (void)offset;
}

bool fioRenameOver(const std::string& from, const std::string& to, std::string* error) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // so the scratch file must be on the target's volume.
  if (!fioSys.MoveFileExW(fioSystemName(from).c_str(), fioSystemName(to).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = windowsErrorText(fioSys.GetLastError());
    return false;
  }
  return true;
}

void fioRemoveFile(const std::string& path) { fioSys._wunlink(fioSystemName(path).c_str()); }

// Device names count with any extension and in any case: "NUL.txt" is cut to "NUL" and lowered to
// "nul". "com1" to "com9" match, "com0" and "com10" do not.
bool fioIsDeviceName(const std::string& path) {
  if (path.compare(0, 4, "\\\\.\\") == 0) return true;
  std::string base = fioBaseName(path);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.pop_back();
  for (char& c : base) c = fioAsciiLower(c);
  if (base == "nul" || base == "con" || base == "prn" || base == "aux" || base == "conin$" || base == "conout$") {
    return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

FioPathKind fioPathKind(const std::string& path) {
  // Asked before the attributes, so a device name is special whatever the file system answers for
  // it.
  if (fioIsDeviceName(path)) return FIO_PATH_SPECIAL;
  const DWORD attributes = fioSys.GetFileAttributesW(fioSystemName(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FIO_PATH_NONE;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FIO_PATH_DIRECTORY : FIO_PATH_FILE;
}

bool fioDirectoryWritable(const std::string& directory) {
  (void)directory;
  // With this answer beginBeside reports a failed creation as FIO_OUTPUT_NOT_CREATED, not as an
  // unwritable folder.
  return true;
}

std::string fioTempDirectory() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = fioSys.GetTempPathW(MAX_PATH + 1, base);
  // A length over MAX_PATH is the size needed, with base not filled in; the current directory
  // serves then, as on failure.
  if (length == 0 || length > MAX_PATH) return ".\\";
  std::string path = fioFromSystemName(base, length);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
}
