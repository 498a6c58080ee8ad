#include "scratch.h"

#include <cerrno>

#include "files.h"
#include "interrupts.h"
#include "processid.h"

std::string fioCreateScratchFile(const std::string& directory, const std::string& prefix, int* file,
                                 std::string* error, FioScratchMode mode) {
  // Asked once: the process never forks.
  static const unsigned long process = currentProcessId();
  static unsigned serial = 0;
  fioArmInterrupts();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        directory + prefix + std::to_string(process) + "-" + std::to_string(++serial) + ".tmp";
    const int created =
        mode == FIO_SCRATCH_PRIVATE ? fioCreatePrivate(path, error) : fioCreateAsRedirection(path, error);
    if (created != FIO_NO_FILE) {
      fioRemoveOnInterrupt(path);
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

void fioForgetScratch(const std::string& path) { fioKeepOnInterrupt(path); }

void fioRemoveScratch(const std::string& path) {
  fioRemoveFile(path);
  fioKeepOnInterrupt(path);
}
