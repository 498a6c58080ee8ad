// Swapping a row of the table of the platform's calls (syscalls.h).
#include "syscalls.h"

#include <cstring>

bool fioSetSyscall(const char* name, void* call) {
  bool found = false;
  for (const FioSyscall* row = kFioSyscalls; row->name != nullptr; ++row) {
    if (name != nullptr && std::strcmp(row->name, name) != 0) continue;
    *row->current = call != nullptr ? call : *row->standard;
    found = true;
  }
  return found;
}
