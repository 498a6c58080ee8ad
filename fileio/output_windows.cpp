// An output's target on Windows: devices by name, read-only files by their
// attribute; the new file keeps the folder's inherited permissions.
#include "output.h"

#include <cerrno>

#include <windows.h>

#include "syscalls.h"
#include "text.h"

bool fioInspectTarget(const std::string& target, FioTarget* inspected, FioOutputFailure* failure) {
  (void)failure;
  inspected->owner = -1;
  inspected->group = -1;
  inspected->mode = 0666;
  inspected->refused = FIO_OUTPUT_OK;
  inspected->refusedCode = 0;
  inspected->attributes.clear();
  inspected->identified = false;
  // No name is looked up as an open descriptor and no link is followed here, so path stays the
  // name as given.
  inspected->descriptor = FIO_NO_FILE;
  inspected->path = target;
  if (fioIsDeviceName(target)) {
    inspected->kind = FIO_PATH_SPECIAL;
    inspected->exists = true;
    return true;
  }
  // Any failure of this query, not just a missing file, counts as no target.
  const DWORD attributes = fioSys.GetFileAttributesW(fioSystemName(target).c_str());
  inspected->exists = attributes != INVALID_FILE_ATTRIBUTES;
  inspected->kind = !inspected->exists                             ? FIO_PATH_NONE
                    : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FIO_PATH_DIRECTORY
                                                                   : FIO_PATH_FILE;
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the exists test a missing file would
  // look read-only and be refused.
  if (inspected->exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    inspected->refused = FIO_OUTPUT_READ_ONLY;
    inspected->refusedCode = EACCES;
  }
  return true;
}

// Succeeds without touching the file: the inspection above gathers no owner or attributes to carry
// over.
bool fioTakeOverMode(int file, const FioTarget& target, FioOutputFailure* failure) {
  (void)file;
  (void)target;
  (void)failure;
  return true;
}

// No error code is told apart here, so the caller has just the system's words.
FioOutputReason fioWhyNotReplaced(const FioTarget& target, int code) {
  (void)target;
  (void)code;
  return FIO_OUTPUT_WRITE;
}
