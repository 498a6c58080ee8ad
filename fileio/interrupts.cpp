#include "interrupts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "text.h"

namespace {

// The signal handler may only read fixed storage: each slot holds a path
// (as the system takes it) and is valid while its flag is set.
const int kSlots = 8;
const size_t kPathUnits = 4096;
FioSystemChar gPaths[kSlots][kPathUnits];
std::atomic<int> gInUse[kSlots];

void removeAll() {
  for (int i = 0; i < kSlots; ++i) {
    if (gInUse[i].load() == 0) continue;
#if defined(_WIN32)
    DeleteFileW(gPaths[i]);
#else
    ::unlink(gPaths[i]);
#endif
  }
}

#if defined(_WIN32)
// Runs on a thread of its own while the main thread may still hold a
// registered file open, which Windows would not delete: the main thread's
// blocking I/O is cancelled, and it gets a moment to clean up itself.
HANDLE gMainThread = nullptr;
std::atomic<int> gInterrupted{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
  (void)event;
  gInterrupted.store(1);
  if (gMainThread != nullptr) CancelSynchronousIo(gMainThread);
  for (int wait = 0; wait < 20; ++wait) {
    removeAll();
    bool left = false;
    for (int i = 0; i < kSlots; ++i) left = left || gInUse[i].load() != 0;
    if (!left) break;
    Sleep(50);
  }
  return FALSE;  // the default handler ends the process
}
#else
// Set while the handler is put in place: a signal that comes before the
// previous action is known waits, since it may have been ignored.
std::atomic<int> gArming{0};
std::atomic<int> gArrived[NSIG];

void onSignal(int signal) {
  if (gArming.load() != 0) {
    gArrived[signal].store(1);
    return;
  }
  removeAll();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

bool gWanted = false;
bool gArmed = false;

void arm() {
#if defined(_WIN32)
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  // One call a signal sets the handler and returns the action it replaced.
  gArming.store(1);
  bool ignored[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    struct sigaction previous;
    // An ignored signal stays ignored, as the shell that started us meant.
    ignored[i] = sigaction(signals[i], &action, &previous) == 0 && previous.sa_handler == SIG_IGN;
    if (ignored[i]) sigaction(signals[i], &previous, nullptr);
  }
  gArming.store(0);
  // A signal that came meanwhile ends the process now, unless it was ignored.
  for (int i = 0; i < 3; ++i) {
    if (gArrived[signals[i]].exchange(0) != 0 && !ignored[i]) std::raise(signals[i]);
  }
#endif
}

}  // namespace

void fioRemoveFilesOnInterrupt() { gWanted = true; }

void fioArmInterrupts() {
  if (!gWanted || gArmed) return;
  arm();
  gArmed = true;
}

#if defined(_WIN32)
bool fioInterrupted() { return gInterrupted.load() != 0; }
#endif

void fioRemoveOnInterrupt(const std::string& path) {
  const FioSystemName name = fioSystemName(path);
  if (name.empty() || name.size() >= kPathUnits) return;
  for (int i = 0; i < kSlots; ++i) {
    if (gInUse[i].load() != 0) continue;
    std::memcpy(gPaths[i], name.c_str(), (name.size() + 1) * sizeof(FioSystemChar));
    gInUse[i].store(1);
    return;
  }
}

void fioKeepOnInterrupt(const std::string& path) {
  const FioSystemName name = fioSystemName(path);
  for (int i = 0; i < kSlots; ++i) {
    if (gInUse[i].load() != 0 && name == gPaths[i]) gInUse[i].store(0);
  }
}
