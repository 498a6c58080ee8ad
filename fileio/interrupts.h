// Files to remove when the process is interrupted: any signal whose default
// action ends the process (SIGINT, SIGTERM, SIGPIPE, SIGXFSZ, ...; all but
// SIGKILL and SIGSTOP, which cannot be caught) or Ctrl-C on Windows removes
// every file still registered, then ends the process as it would have
// ended. A signal ignored when the process started stays ignored. Knows
// nothing of what the files are for.
#ifndef FILEIO_INTERRUPTS_H
#define FILEIO_INTERRUPTS_H

#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

// Asks for the removal on interrupt. Nothing is put in place yet: a run
// that never registers a file spends no system call on it.
void fioRemoveFilesOnInterrupt();

// Puts the handlers in place, once, if the removal was asked for. Call it
// before making a file that is then registered, so that no interrupt falls
// between the two unseen. Safe from any thread.
void fioArmInterrupts();

// Registers path for removal on interrupt, or forgets it (it was renamed
// into place or removed). Any number of paths from any number of threads:
// the registry grows as they come. false, and nothing registered, only for
// a path the system cannot take or no memory to hold it.
bool fioRemoveOnInterrupt(const std::string& path);
void fioKeepOnInterrupt(const std::string& path);

// A name that exists only for an instant (an unnamed output linked to a
// scratch name, then renamed over its target), guarded against every
// ending signal for that instant: the signals are held back on the
// thread that makes the name and take effect after it (two system calls);
// a signal that reaches another thread meanwhile waits in its handler
// until every instant has ended, and no instant begins after it. Where
// signals cannot be held back, the name is registered instead.
// fioEndNameGuard ends the instant, forgetting a registered name.
// fioExpectThreads is called before the first other thread starts: it puts
// the handlers in place then, if the removal was asked for, so that no
// worker arms them (and on Windows the main thread's I/O is the one that
// Ctrl-C cancels).
struct FioNameGuard {
  std::string path;  // registered, or "" for none
  bool held;         // signals held back, saved the mask as it was
#if !defined(_WIN32)
  sigset_t saved;
#endif
};
void fioExpectThreads();
// false (nothing guarded) when the name cannot be registered, or when the
// process is ending by a signal (then only if it outlives a long wait).
bool fioGuardName(const std::string& path, FioNameGuard* guard);
void fioEndNameGuard(FioNameGuard* guard);

// Whether Ctrl-C has asked this process to stop (Windows; elsewhere the
// signal itself ends the process). Long loops look at it and give up, on
// every thread: only the main thread's blocking I/O is cancelled, so other
// threads must reach such a check to close and remove their files.
#if defined(_WIN32)
bool fioInterrupted();
#else
inline bool fioInterrupted() { return false; }
#endif

#endif
