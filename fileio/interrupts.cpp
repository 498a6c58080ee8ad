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
// Set while the handlers are put in place: a signal that comes before the
// previous action is known waits, since it may have been ignored.
std::atomic<int> gArming{0};
std::atomic<int> gArrived[NSIG];

// Only async-signal-safe calls: unlink, signal and raise. The signal is
// blocked while this runs, so the raise takes effect, with the default
// action, once the handler returns.
void onSignal(int signal) {
  if (gArming.load() != 0) {
    gArrived[signal].store(1);
    return;
  }
  removeAll();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which no handler sees. Returns how many it put in signals.
int endingSignals(int* signals) {
  static const int fixed[] = {
      SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
      SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
      SIGSTKFLT,
#endif
#if defined(SIGIO)
      SIGIO,
#elif defined(SIGPOLL)
      SIGPOLL,
#endif
#if defined(SIGPWR)
      SIGPWR,
#endif
  };
  int count = 0;
  for (int signal : fixed) signals[count++] = signal;
#if defined(SIGRTMIN)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals[count++] = signal;
#endif
  return count;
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
  // One removal at a time: every other signal waits while it runs.
  sigfillset(&action.sa_mask);
  int signals[NSIG];
  const int count = endingSignals(signals);
  bool keptTheirs[NSIG] = {};
  // One call a signal sets the handler and returns the action it replaced.
  gArming.store(1);
  for (int i = 0; i < count; ++i) {
    struct sigaction previous;
    if (sigaction(signals[i], &action, &previous) != 0) continue;
    // An ignored signal stays ignored, as the shell that started us meant;
    // a handler someone else put in place (a sanitizer's) stays theirs.
    keptTheirs[i] = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
    if (keptTheirs[i]) sigaction(signals[i], &previous, nullptr);
  }
  gArming.store(0);
  // A signal that came meanwhile ends the process now, unless it was not ours.
  for (int i = 0; i < count; ++i) {
    if (gArrived[signals[i]].exchange(0) != 0 && !keptTheirs[i]) std::raise(signals[i]);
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
