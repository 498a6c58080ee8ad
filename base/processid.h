// The running process's id, which scratch names use to stay apart from
// other runs.
#ifndef VFWMPU_BASE_PROCESSID_H
#define VFWMPU_BASE_PROCESSID_H

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

inline unsigned long currentProcessId() {
#if defined(_WIN32)
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

#endif
