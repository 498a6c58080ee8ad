// The platform's files, for the host's own files (PBM, private copies of
// inputs, outputs written beside their target), with UTF-8 names on both
// platforms: raw calls only, no policy. One source file a platform
// (files_posix.cpp, files_windows.cpp), and files.cpp for what both share.
#ifndef FILEIO_FILES_H
#define FILEIO_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aligned.h"

enum : int { FIO_NO_FILE = -1, FIO_STDIN = 0, FIO_STDOUT = 1 };

// Memory for copies to and from files, aligned as aligned.h says; users
// place bytes with fioAlignedOffset.
struct FioBuffer {
  std::vector<uint8_t> storage;
  uint8_t* bytes;  // aligned; capacity + kCopyAlignment bytes usable
  size_t capacity;
};
void fioAllocateBuffer(FioBuffer* buffer, size_t capacity);
inline size_t fioAlignedOffset(int64_t filePosition) { return copyOffset(filePosition); }

// Sets standard input and output to binary (a no-op outside Windows).
void fioUseBinaryStdio();
// Opens the null device on each of descriptors 0, 1 and 2 that is closed,
// the wrong way round (standard input for writing, the outputs for
// reading), so that no later open takes the number and every use fails.
// The three are looked at in one system call.
void fioOccupyClosedStdio();

// What the system says of an open file.
struct FioFileStatus {
  bool plain;  // a regular file, whose length is its content's
  bool directory;
  int64_t length;
  // What tells a changed file: identity, length and modification time.
  uint64_t device;
  uint64_t inode;
  int64_t modified;
};
bool fioFileStatus(int file, FioFileStatus* status);

// Each returns a descriptor, or FIO_NO_FILE with the cause in *error.
// A directory is refused. With status given, it gets the opened file's
// status, which costs no second look.
int fioOpenForReading(const std::string& path, std::string* error, FioFileStatus* status = nullptr);
// Creates a file that must not exist yet, readable and writable by this
// user only; open for writing, and with readBack for reading too.
int fioCreatePrivate(const std::string& path, std::string* error, bool readBack = false);
// Creates a file that must not exist yet as shell redirection does: 0666,
// narrowed by the umask or by the folder's default ACL, with the group the
// folder gives (on Windows the folder's inherited permissions, as above).
int fioCreateAsRedirection(const std::string& path, std::string* error);
// A new file in directory ("" is the current one) that has no name yet,
// open for writing (and with readBack for reading): nothing can leave it behind, not even SIGKILL, until
// fioLinkUnnamed names it. mode as for fioCreateAsRedirection (0666: the
// umask or the folder's default ACL narrows it) or 0600. FIO_NO_FILE with
// errno set where the system or the file system has no such files
// (Windows, some file systems): the caller then makes a named one.
int fioCreateUnnamed(const std::string& directory, uint32_t mode, bool readBack, std::string* error);
// Gives an unnamed file the name path, which must not exist. false with the
// cause and errno kept (EEXIST when something took the name meanwhile).
bool fioLinkUnnamed(int file, const std::string& path, std::string* error);
// Opens an existing file for writing without creating or replacing it.
int fioOpenForWriting(const std::string& path, std::string* error);

// A plain file held so that its name keeps leading to these bytes while it
// is open (on Windows nobody may write, rename or remove it meanwhile);
// anything else opened for reading as it is. *status is the opened file's,
// with its identity when plain. Returns FIO_NO_FILE with the cause in
// *error.
int fioOpenHeld(const std::string& name, FioFileStatus* status, std::string* error);
// The identity, length and modification time of an open plain file, as
// fioOpenHeld found them; false when it cannot be examined.
bool fioIdentify(int file, FioFileStatus* status);
// A name that opens the held file itself, whatever is renamed over name
// meanwhile: /proc/self/fd/N on Linux when it leads to that file, else name.
std::string fioHeldName(int file, const std::string& name, const FioFileStatus& status);
// A name that opens the open file itself, even once it has no other name:
// /proc/self/fd/N on Linux where /proc shows it; "" where there is none.
std::string fioDescriptorName(int file);
// The same name without asking whether /proc shows it, for a file that
// only such a system made (fioCreateUnnamed); "" on Windows.
std::string fioDescriptorLink(int file);
#if !defined(_WIN32)
// The folder of this process's descriptor links, "/proc/self/fd/".
extern const char kFioDescriptorFolder[];
#endif

// One read of up to count bytes, at the file's position or, offset 0 or
// more, at offset (the position then moves only on Windows); one write
// likewise. The platform's own calls: the bytes moved, or -1 with errno set.
int64_t fioReadOnce(int file, void* buffer, size_t count, int64_t offset);
int64_t fioWriteOnce(int file, const void* buffer, size_t count, int64_t offset = -1);

// A watch on an open file for writes by anyone, where the system keeps one
// (inotify on Linux): a write is seen even when it leaves the length and,
// within the clock's coarse tick, the modification time as they were.
// FIO_NO_FILE where there is none to be had (Windows, whose held files
// nobody may write; too many watches); the caller then has the file's
// status alone to go by. fioWritesSeen: whether a write came since the
// watch began. fioEndWatch takes FIO_NO_FILE too.
int fioWatchWrites(int file);
// Whether a write now could leave a file's modification time (modified, as
// FioFileStatus has it) as it is: the time lies within the current tick of
// the coarse clock that the file system stamps with, or later, with room to
// spare: two ticks and a second (a write stamps the time as it begins, and
// may go on long after on a busy machine), 2 s more for a time of whole
// seconds (the grain of file systems that keep no finer). true where the
// clock cannot be read or the question does not arise (Windows).
bool fioModifiedWithinTick(int64_t modified);
bool fioWritesSeen(int watch);
// Whether some process holds the open file open for writing, where the
// system tells (Linux refuses a read lease then); false where it cannot
// tell. A write in progress has stamped the file's time before its bytes
// land and its event comes only at its end: only its writer's descriptor
// shows it.
bool fioWriterPresent(int file);
void fioEndWatch(int watch);

// The identity of what path names, symlinks followed, as fioIdentify gives
// it for an open file (device and inode, or on Windows volume and index);
// false when nothing is there.
bool fioPathIdentity(const std::string& path, FioFileStatus* status);

// Reads up to count bytes, short only at the end; -1 on error.
int64_t fioReadSome(int file, void* buffer, size_t count, std::string* error);
// The same from offset, without moving the file's position where the
// system can (not on Windows).
int64_t fioReadSomeAt(int file, void* buffer, size_t count, int64_t offset, std::string* error);
// Writes all count bytes, at the file's position or, offset 0 or more, at
// offset (past the end too: the gap reads as zeros); false with the cause
// on error.
bool fioWriteAll(int file, const void* buffer, size_t count, std::string* error, int64_t offset = -1);
// Copies what is left of from into to, or with offset 0 or more all of it
// from there (without moving the position where the system can). With
// stop given, it is asked before each block, and a true answer ends the
// copy with false and the cause "interrupted".
bool fioCopyFile(int from, int to, std::string* error, int64_t offset = -1, bool (*stop)() = nullptr);
// The length of an open plain file, or -1 for a pipe, a device or an error.
int64_t fioPlainFileLength(int file);
// A buffer of up to capacity bytes for reading a file of this length (-1:
// unknown): no larger than the file needs, since fresh memory costs a page
// fault per page touched.
size_t fioBufferFor(int64_t length, size_t capacity);
// How much to ask of a file of this length (-1: unknown) at position,
// with room for count bytes: what is left of a plain file, so that no
// second read is spent on finding its end; count when nothing is known to
// be left (the file may have grown).
size_t fioReadRequest(int64_t length, int64_t position, size_t count);
// Cuts an open file to length bytes; false with the cause.
bool fioTruncate(int file, int64_t length, std::string* error);
// False when the data may not have reached the file.
bool fioClose(int file, std::string* error);
// Hands the file's data to the disk (fsync, FlushFileBuffers).
bool fioSyncFile(int file, std::string* error);
// Hands a directory's entries to the disk, so that a rename in it survives
// a crash ("" is the current one; nothing to do on Windows, whose move
// writes through).
bool fioSyncDirectory(const std::string& directory, std::string* error);

// Asks the disk to start writing a file's bytes from offset on, without
// waiting for them (Linux; elsewhere nothing): only a hint.
void fioStartWriteBack(int file, int64_t offset);

// Renames from over to, replacing to if it exists (on Windows the move
// writes through). false with the cause (errno kept on POSIX systems).
bool fioRenameOver(const std::string& from, const std::string& to, std::string* error);
void fioRemoveFile(const std::string& path);
// What is at path, symlinks followed, in one look. A special file is a
// device or a pipe (on Windows NUL, CON and the like).
enum FioPathKind { FIO_PATH_NONE, FIO_PATH_FILE, FIO_PATH_DIRECTORY, FIO_PATH_SPECIAL };
FioPathKind fioPathKind(const std::string& path);
#if defined(_WIN32)
// NUL, CON, COM1 and the like name devices in every directory and with any
// extension.
bool fioIsDeviceName(const std::string& path);
#endif
// Whether this user may create files in directory ("" is the current one).
bool fioDirectoryWritable(const std::string& directory);

// The processors this process may run on; at least 1.
unsigned fioProcessorCount();

// The columns of the terminal that file is, or 0 when it is none.
unsigned fioTerminalColumns(int file);
// Whether file is a terminal (on Windows a console), whatever its size.
bool fioIsTerminal(int file);

// Makes a console that file is show UTF-8 (Windows' consoles take the
// process's code page); elsewhere, and for any other file, nothing.
void fioUseUtf8Console(int file);

// The system's directory for temporary files, with a trailing separator.
std::string fioTempDirectory();

// The directory part of path with its trailing separator ("" for none).
std::string fioDirectoryOf(const std::string& path);
std::string fioBaseName(const std::string& path);

// The message for a C library error number.
std::string fioErrnoText(int code);

#endif
