// Files to remove when the process is interrupted: any signal whose default
// action ends the process (SIGINT, SIGTERM, SIGPIPE, SIGXFSZ, ...; all but
// SIGKILL and SIGSTOP, which cannot be caught) or Ctrl-C on Windows removes
// every file still registered, then ends the process as it would have
// ended. A signal ignored when the process started stays ignored. Knows
// nothing of what the files are for.
#ifndef FILEIO_INTERRUPTS_H
#define FILEIO_INTERRUPTS_H

#include <string>

// Asks for the removal on interrupt. Nothing is put in place yet: a run
// that never registers a file spends no system call on it.
void fioRemoveFilesOnInterrupt();

// Puts the handlers in place, once, if the removal was asked for. Call it
// before making a file that is then registered, so that no interrupt falls
// between the two unseen.
void fioArmInterrupts();

// Registers path for removal on interrupt, or forgets it (it was renamed
// into place or removed). A few paths at a time; one that does not fit is
// not registered.
void fioRemoveOnInterrupt(const std::string& path);
void fioKeepOnInterrupt(const std::string& path);

// Whether Ctrl-C has asked this process to stop (Windows; elsewhere the
// signal itself ends the process). Long loops look at it and give up.
#if defined(_WIN32)
bool fioInterrupted();
#else
inline bool fioInterrupted() { return false; }
#endif

#endif
