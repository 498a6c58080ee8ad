// When the writers of an output ask the disk to start writing it: a policy
// on the raw fioStartWriteBack, for outputs that are flushed at their end.
#ifndef FILEIO_WRITEBACK_H
#define FILEIO_WRITEBACK_H

#include <cstdint>

#include "files.h"

// Starts the disk writing a file as it grows, kWriteBackBytes at a time,
// without waiting, so that the fioSyncFile at its end has less to wait for.
// file FIO_NO_FILE: nothing is started, as for a copy that is read back and
// removed.
struct FioWriteBack {
  int file;
  int64_t started;  // where the disk was last asked to start writing
};
const int64_t kWriteBackBytes = 4 << 20;
inline FioWriteBack fioWriteBackOf(int file) { return FioWriteBack{file, 0}; }
// The file now holds written bytes from its start.
inline void fioWrittenUpTo(FioWriteBack* writeBack, int64_t written) {
  if (writeBack->file == FIO_NO_FILE || written - writeBack->started < kWriteBackBytes) return;
  fioStartWriteBack(writeBack->file, writeBack->started);
  writeBack->started = written;
}

#endif
