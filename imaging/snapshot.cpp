#include "snapshot.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "files.h"
#include "packed.h"
#include "scratch.h"
#include "text.h"

namespace {

#if defined(_WIN32)
bool identify(int file, ImgSnapshot* snapshot) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(file)), &info)) return false;
  snapshot->device = info.dwVolumeSerialNumber;
  snapshot->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  snapshot->length = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  snapshot->modified = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                            info.ftLastWriteTime.dwLowDateTime);
  return true;
}

// A plain file opened so that nobody may write, rename or remove it while
// the snapshot holds it: the name stays bound to these bytes.
int openHeld(const std::string& name, bool* plain, ImgSnapshot* snapshot, std::string* error) {
  const std::u16string wide = imgUtf8ToUtf16(name);
  HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      *error = "another program has it open for writing";
    } else {
      // The C library's words for the common causes.
      const int file = imgOpenForReading(name, error);
      if (file != IMG_NO_FILE) {
        imgClose(file, error);
        *error = "Windows error " + std::to_string(code);
      }
    }
    return IMG_NO_FILE;
  }
  *plain = GetFileType(handle) == FILE_TYPE_DISK;
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (*plain && file != IMG_NO_FILE && !identify(file, snapshot)) {
    _close(file);
    *error = "the file cannot be examined";
    return IMG_NO_FILE;
  }
  return file;
}
#else
void takeIdentity(const ImgFileStatus& status, ImgSnapshot* snapshot) {
  snapshot->device = status.device;
  snapshot->inode = status.inode;
  snapshot->length = status.length;
  snapshot->modified = status.modified;
}

bool identify(int file, ImgSnapshot* snapshot) {
  ImgFileStatus status;
  if (!imgFileStatus(file, &status)) return false;
  takeIdentity(status, snapshot);
  return true;
}

// The open's own look at the file tells a plain one and identifies it.
int openHeld(const std::string& name, bool* plain, ImgSnapshot* snapshot, std::string* error) {
  ImgFileStatus status;
  const int file = imgOpenForReading(name, error, &status);
  *plain = file != IMG_NO_FILE && status.plain;
  if (*plain) takeIdentity(status, snapshot);
  return file;
}

// The kernel opens the held file itself through the process's descriptor
// link, so that a rename over the name in between changes nothing.
std::string heldName(int file, const std::string& name, const ImgSnapshot& snapshot) {
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  struct stat status;
  if (::stat(link.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_ino) == snapshot.inode &&
      static_cast<uint64_t>(status.st_dev) == snapshot.device) {
    return link;
  }
  return name;
}
#endif

bool takePrivateCopy(int source, ImgSnapshot* snapshot, std::string* error) {
  int copy = IMG_NO_FILE;
  snapshot->path = imgCreateScratchFile(imgTempDirectory(), &copy, error);
  if (snapshot->path.empty()) {
    *error = "cannot make a private copy in " + imgTempDirectory() + ": " + *error;
    return false;
  }
  snapshot->privateCopy = true;
  const bool copied = imgCopyFile(source, copy, error);
  const bool closed = imgClose(copy, error);
  if (!copied || !closed) {
    *error = "cannot make a private copy: " + *error;
    return false;
  }
  snapshot->file = imgOpenForReading(snapshot->path, error);
  if (snapshot->file == IMG_NO_FILE || !identify(snapshot->file, snapshot)) {
    *error = "cannot read the private copy: " + *error;
    return false;
  }
  return true;
}

}  // namespace

bool imgTakeSnapshot(const std::string& name, ImgSnapshot* snapshot, std::string* error) {
  snapshot->file = IMG_NO_FILE;
  snapshot->privateCopy = false;
  snapshot->length = 0;
  if (name == "-") {
    if (takePrivateCopy(IMG_STDIN, snapshot, error)) return true;
    imgReleaseSnapshot(snapshot);
    return false;
  }
  bool plain = false;
  const int source = openHeld(name, &plain, snapshot, error);
  if (source == IMG_NO_FILE) {
    *error = "cannot open: " + *error;
    return false;
  }
  if (plain) {
    snapshot->file = source;
#if defined(_WIN32)
    snapshot->path = name;
#else
    snapshot->path = heldName(source, name, *snapshot);
#endif
    return true;
  }
  // A pipe or a device: read once, as standard input is.
  const bool taken = takePrivateCopy(source, snapshot, error);
  std::string ignored;
  imgClose(source, &ignored);
  if (!taken) imgReleaseSnapshot(snapshot);
  return taken;
}

bool imgSnapshotChanged(const ImgSnapshot& snapshot) {
  ImgSnapshot now = snapshot;
  if (!identify(snapshot.file, &now)) return true;
  // Not the status change time: a rename over the name or a chmod changes
  // it but not the bytes.
  return now.length != snapshot.length || now.modified != snapshot.modified || now.inode != snapshot.inode ||
         now.device != snapshot.device;
}

void imgReleaseSnapshot(ImgSnapshot* snapshot) {
  std::string ignored;
  if (snapshot->file != IMG_NO_FILE) imgClose(snapshot->file, &ignored);
  snapshot->file = IMG_NO_FILE;
  if (snapshot->privateCopy) imgRemoveScratch(snapshot->path);
  snapshot->privateCopy = false;
}

namespace {

// Bytes of the held file from its start, a buffer at a time, read at their
// offset (the file's position is not the reader's) and no more than the
// file's length says are there. The header is a few bytes: a small buffer,
// never cleared, costs no fresh pages.
struct HeaderReader {
  int file;
  int64_t length;
  uint8_t buffer[4096];
  size_t start;
  size_t end;
  int64_t offset;  // of the next byte
  bool failed;
  std::string error;
};

// The next byte, or -1 at the end of the file or on a read error.
int nextByte(HeaderReader* reader) {
  if (reader->start == reader->end) {
    const size_t count = imgReadRequest(reader->length, reader->offset, sizeof(reader->buffer));
    const int64_t got = imgReadSomeAt(reader->file, reader->buffer, count, reader->offset, &reader->error);
    if (got <= 0) {
      reader->failed = got < 0;
      return -1;
    }
    reader->start = 0;
    reader->end = static_cast<size_t>(got);
  }
  reader->offset += 1;
  return reader->buffer[reader->start++];
}

ImgHeaderState readInteger(HeaderReader* reader, int32_t* value) {
  int64_t number = 0;
  for (;;) {
    if (reader->offset >= INT32_MAX) return IMG_HEADER_TOO_LONG;
    const int byte = nextByte(reader);
    if (byte < 0) return IMG_HEADER_CUT;
    number = number * 128 + (byte & 0x7F);
    if (number > INT32_MAX) return IMG_HEADER_TOO_LARGE;
    if ((byte & 0x80) == 0) break;
  }
  *value = static_cast<int32_t>(number);
  return IMG_HEADER_OK;
}

}  // namespace

bool imgReadHeader(const ImgSnapshot& snapshot, ImgHeader* header, std::string* error) {
  std::memset(header, 0, sizeof(*header));
  header->fileLength = snapshot.length;
  HeaderReader reader;
  reader.file = snapshot.file;
  reader.length = snapshot.length;
  reader.start = reader.end = 0;
  reader.offset = 0;
  reader.failed = false;
  const int type = nextByte(&reader);
  const int fixed = nextByte(&reader);
  if (type < 0 || fixed < 0) {
    header->state = IMG_HEADER_CUT;
  } else if (type != 0 || fixed != 0) {
    header->state = IMG_HEADER_NOT_WBMP;
  } else {
    header->state = readInteger(&reader, &header->width);
    if (header->state == IMG_HEADER_OK) header->state = readInteger(&reader, &header->height);
  }
  if (reader.failed) {
    *error = reader.error;
    return false;
  }
  header->headerLength = static_cast<int32_t>(reader.offset);
  header->rasterBytes = static_cast<int64_t>(packedRowBytes(static_cast<uint32_t>(header->width))) * header->height;
  header->extraBytes = header->fileLength - header->headerLength - header->rasterBytes;
  return true;
}
