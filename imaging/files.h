// Plain file access for the host's own files (PBM, spooled standard input,
// outputs written beside their target), with UTF-8 names on both platforms.
// The WBMP files themselves go through the kernel and the filter.
#ifndef IMAGING_FILES_H
#define IMAGING_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aligned.h"

enum : int { IMG_NO_FILE = -1, IMG_STDIN = 0, IMG_STDOUT = 1 };

// Memory for copies to and from files, aligned as aligned.h says; users
// place bytes with imgAlignedOffset.
struct ImgBuffer {
  std::vector<uint8_t> storage;
  uint8_t* bytes;  // aligned; capacity + kCopyAlignment bytes usable
  size_t capacity;
};
void imgAllocateBuffer(ImgBuffer* buffer, size_t capacity);
inline size_t imgAlignedOffset(int64_t filePosition) { return copyOffset(filePosition); }

// Sets standard input and output to binary (a no-op outside Windows).
void imgUseBinaryStdio();
// Opens the null device on each of descriptors 0, 1 and 2 that is closed,
// the wrong way round (standard input for writing, the outputs for
// reading), so that no later open takes the number and every use fails.
// The three are looked at in one system call.
void imgOccupyClosedStdio();

// What the system says of an open file.
struct ImgFileStatus {
  bool plain;  // a regular file, whose length is its content's
  bool directory;
  int64_t length;
  // What tells a changed file: identity, length and modification time.
  uint64_t device;
  uint64_t inode;
  int64_t modified;
};
bool imgFileStatus(int file, ImgFileStatus* status);

// Each returns a descriptor, or IMG_NO_FILE with the cause in *error.
// A directory is refused. With status given, it gets the opened file's
// status, which costs no second look.
int imgOpenForReading(const std::string& path, std::string* error, ImgFileStatus* status = nullptr);
// Creates a file that must not exist yet, readable and writable by this
// user only.
int imgCreatePrivate(const std::string& path, std::string* error);

// Reads up to count bytes, short only at the end; -1 on error.
int64_t imgReadSome(int file, void* buffer, size_t count, std::string* error);
// The same from offset, without moving the file's position where the
// system can (not on Windows).
int64_t imgReadSomeAt(int file, void* buffer, size_t count, int64_t offset, std::string* error);
// Writes all count bytes; false with the cause on error.
bool imgWriteAll(int file, const void* buffer, size_t count, std::string* error);
// Copies what is left of from into to; gives up when interrupted.
bool imgCopyFile(int from, int to, std::string* error);
// The length of an open plain file, or -1 for a pipe, a device or an error.
int64_t imgPlainFileLength(int file);
// A buffer of up to capacity bytes for reading a file of this length (-1:
// unknown): no larger than the file needs, since fresh memory costs a page
// fault per page touched.
size_t imgBufferFor(int64_t length, size_t capacity);
// How much to ask of a file of this length (-1: unknown) at position,
// with room for count bytes: what is left of a plain file, so that no
// second read is spent on finding its end; count when nothing is known to
// be left (the file may have grown).
size_t imgReadRequest(int64_t length, int64_t position, size_t count);
// False when the data may not have reached the file.
bool imgClose(int file, std::string* error);
// Hands the file's data to the disk (fsync, FlushFileBuffers).
bool imgSyncFile(int file, std::string* error);
// Starts the disk writing a file as it grows, kWriteBackBytes at a time,
// without waiting, so that the imgSyncFile at its end has less to wait for
// (Linux; elsewhere nothing). file IMG_NO_FILE: nothing is started, as for
// a copy that is read back and removed.
struct ImgWriteBack {
  int file;
  int64_t started;  // where the disk was last asked to start writing
};
void imgStartWriteBack(int file, int64_t offset);
const int64_t kWriteBackBytes = 4 << 20;
inline ImgWriteBack imgWriteBackOf(int file) { return ImgWriteBack{file, 0}; }
// The file now holds written bytes from its start.
inline void imgWrittenUpTo(ImgWriteBack* writeBack, int64_t written) {
  if (writeBack->file == IMG_NO_FILE || written - writeBack->started < kWriteBackBytes) return;
  imgStartWriteBack(writeBack->file, writeBack->started);
  writeBack->started = written;
}

// Moves from over to, replacing to if it exists, and makes the move itself
// durable (the directory is flushed after it; on Windows the move writes
// through), so that a crash never leaves to empty or partial.
bool imgReplaceFile(const std::string& from, const std::string& to, std::string* error);
void imgRemoveFile(const std::string& path);
bool imgIsDirectory(const std::string& path);
// What is at path, symlinks followed, in one look. A special file (a
// device, a pipe, on Windows NUL or CON) is written in place, never
// replaced.
enum ImgPathKind { IMG_PATH_NONE, IMG_PATH_FILE, IMG_PATH_DIRECTORY, IMG_PATH_SPECIAL };
ImgPathKind imgPathKind(const std::string& path);

// What an output's target is before it is replaced, from one look at it
// (one per symlink followed). path is the file that gets the content: the
// target itself, or where its symlinks lead.
struct ImgTarget {
  std::string path;
  ImgPathKind kind;  // of what path names
  bool exists;
  bool writable;   // as shell redirection would find it for this user
  uint32_t mode;   // permission bits, of the file or for a new one
  int64_t owner;   // -1: none to keep
  int64_t group;
};
bool imgInspectTarget(const std::string& target, ImgTarget* inspected, std::string* error);
// Gives an open file the target's mode and, where this user may set them,
// its owner and group.
bool imgTakeOverMode(int file, const ImgTarget& target, std::string* error);
// Whether this user may create files in directory ("" is the current one).
bool imgDirectoryWritable(const std::string& directory);
// Opens an existing file for writing without creating or replacing it.
int imgOpenForWriting(const std::string& path, std::string* error);

// The system's directory for temporary files, with a trailing separator.
std::string imgTempDirectory();

// The directory part of path with its trailing separator ("" for none).
std::string imgDirectoryOf(const std::string& path);
std::string imgBaseName(const std::string& path);

#endif
