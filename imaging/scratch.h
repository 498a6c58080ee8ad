// Scratch files of this process: created private (0600) with short names,
// and removed on every exit, an interrupting signal (SIGINT, SIGTERM,
// SIGHUP) or Ctrl-C on Windows included.
#ifndef IMAGING_SCRATCH_H
#define IMAGING_SCRATCH_H

#include <string>

// Removes every scratch file still known when the process is interrupted,
// then lets the signal end the process as it would have. The handlers are
// put in place when the first scratch file is about to be made.
void imgRemoveScratchOnInterrupt();

// Whether Ctrl-C has asked this process to stop (Windows; elsewhere the
// signal itself ends the process). Long loops look at it and give up.
#if defined(_WIN32)
bool imgInterrupted();
#else
inline bool imgInterrupted() { return false; }
#endif

// A new, empty file in directory (with its trailing separator), readable
// and writable by this user only, under a short name that does not grow
// with any target's. Returns its path, or an empty string with the cause
// in *error (errno kept). With file given, the file stays open for writing
// there; otherwise it is closed.
std::string imgCreateScratchFile(const std::string& directory, int* file, std::string* error);

// The scratch file at path is no longer this process's: it was renamed
// into place or removed.
void imgForgetScratch(const std::string& path);

// Removes the scratch file and forgets it.
void imgRemoveScratch(const std::string& path);

#endif
