#include "scratch.h"

#include <atomic>
#include <cerrno>

#include "files.h"
#include "interrupts.h"
#include "syscalls.h"

std::string fioScratchName(const std::string& directory, const std::string& prefix) {
  // Asked once: the process never forks.
  static const unsigned long process = fioProcessId();
  // Threads of one process name scratch files at once.
  static std::atomic<unsigned> serial{0};
  return directory + prefix + std::to_string(process) + "-" + std::to_string(serial.fetch_add(1) + 1) + ".tmp";
}

namespace {

std::string createScratch(const std::string& directory, const std::string& prefix, bool readBack, FioScratchMode mode,
                          int* file, std::string* error) {
  fioArmInterrupts();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = fioScratchName(directory, prefix);
    const int created =
        mode == FIO_SCRATCH_PRIVATE ? fioCreatePrivate(path, error, readBack) : fioCreateAsRedirection(path, error);
    if (created != FIO_NO_FILE) {
      // A file that an interrupt would leave behind is not made at all.
      if (!fioRemoveOnInterrupt(path)) {
        fioClose(created, error);
        fioRemoveFile(path);
        *error = "no memory to note it for removal on interrupt";
        errno = ENOMEM;
        return std::string();
      }
      if (file != nullptr) {
        *file = created;
      } else {
        fioClose(created, error);
      }
      return path;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

}  // namespace

std::string fioCreateScratchFile(const std::string& directory, const std::string& prefix, int* file, std::string* error,
                                 FioScratchMode mode) {
  return createScratch(directory, prefix, false, mode, file, error);
}

std::string fioCreateUnlinkedScratch(const std::string& directory, const std::string& prefix, int* file,
                                     std::string* path, std::string* error) {
  // Made without a name where the system can: nothing to register, no
  // handler to put in place.
  *file = fioCreateUnnamed(directory, 0600, true, error);
  if (*file != FIO_NO_FILE) {
    // Only a system with such files names them by their descriptors.
    path->clear();
    return fioDescriptorLink(*file);
  }
  *path = createScratch(directory, prefix, true, FIO_SCRATCH_PRIVATE, file, error);
  if (path->empty()) return std::string();
  const std::string name = fioDescriptorName(*file);
  // Without a name for the descriptor a writer could not reach it: it keeps
  // its path and is removed as any other scratch file.
  if (name.empty()) return *path;
  fioRemoveScratch(*path);
  path->clear();
  return name;
}

void fioForgetScratch(const std::string& path) { fioKeepOnInterrupt(path); }

void fioRemoveScratch(const std::string& path) {
  if (path.empty()) return;
  fioRemoveFile(path);
  fioKeepOnInterrupt(path);
}
