#include "interrupts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "syscalls.h"
#include "text.h"

namespace {

// The registry of paths, which threads change while a handler on any
// thread may read it. The handler takes no lock and allocates nothing: it
// reads slots, each null or a path (as the system takes it) written in
// full before the slot points to it. Changes are made under gChange.
// Memory that a slot or an outgrown table stops naming is freed only while
// no handler has begun (gRemoving still 0); once one has, it stays, as the
// process is ending.
struct Registry {
  int count;
  std::atomic<FioSystemChar*>* slots;
};

const int kFirstSlots = 8;
std::atomic<FioSystemChar*> gFirstSlots[kFirstSlots];
Registry gFirstRegistry = {kFirstSlots, gFirstSlots};
std::atomic<Registry*> gRegistry{&gFirstRegistry};
std::atomic<int> gRemoving{0};
std::mutex gChange;

// Names in their instant (fioGuardName to fioEndNameGuard), each on a
// thread that holds every signal back. A handler, on whichever other
// thread the signal reaches, marks the process as ending (gRemoving) and
// waits for them: each is then renamed into place or removed, and none
// begins after the mark.
std::atomic<int> gInInstant{0};
// Long enough for a link and a rename on a slow disk; a thread that cannot
// end its instant (it waits on a lock the interrupted thread holds) is
// waited for no longer.
const int kInstantWaitMilliseconds = 2000;

void waitForInstants() {
#if !defined(_WIN32)
  for (int waited = 0; gInInstant.load() != 0 && waited < kInstantWaitMilliseconds; ++waited) {
    fioSys.poll(nullptr, 0, 1);
  }
#endif
}

void removeAll() {
  gRemoving.store(1);
  waitForInstants();
  const Registry* registry = gRegistry.load();
  for (int i = 0; i < registry->count; ++i) {
    const FioSystemChar* path = registry->slots[i].load();
    if (path == nullptr) continue;
#if defined(_WIN32)
    fioSys.DeleteFileW(path);
#else
    fioSys.unlink(path);
#endif
  }
}

// A table twice the size holding the same paths, in place of registry.
// Called under gChange. Null when there is no memory for it.
Registry* grow(Registry* registry) {
  const int count = registry->count * 2;
  Registry* bigger = new (std::nothrow) Registry{count, new (std::nothrow) std::atomic<FioSystemChar*>[count]};
  if (bigger == nullptr || bigger->slots == nullptr) {
    delete bigger;
    return nullptr;
  }
  for (int i = 0; i < count; ++i) bigger->slots[i].store(i < registry->count ? registry->slots[i].load() : nullptr);
  gRegistry.store(bigger);
  // A handler that began before the swap may still read the old table.
  if (gRemoving.load() == 0 && registry != &gFirstRegistry) {
    delete[] registry->slots;
    delete registry;
  }
  return bigger;
}

#if defined(_WIN32)
// Runs on a thread of its own while the tool's threads may still hold a
// registered file open, which Windows would not delete: the main thread's
// blocking I/O (it alone reads standard input) is cancelled, and every
// thread, which looks at fioInterrupted between rows and between files,
// gets a moment to clean up itself.
std::atomic<HANDLE> gMainThread{nullptr};
bool anyRegistered() {
  const Registry* registry = gRegistry.load();
  for (int i = 0; i < registry->count; ++i) {
    if (registry->slots[i].load() != nullptr) return true;
  }
  return false;
}

std::atomic<int> gInterrupted{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
  (void)event;
  gInterrupted.store(1);
  const HANDLE main = gMainThread.load();
  if (main != nullptr) fioSys.CancelSynchronousIo(main);
  for (int wait = 0; wait < 20; ++wait) {
    removeAll();
    if (!anyRegistered()) break;
    fioSys.Sleep(50);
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
  fioSys.signal(signal, SIG_DFL);
  fioSys.raise(signal);
}

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which no handler sees. Returns how many it put in signals.
int endingSignals(int* signals) {
  static const int fixed[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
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

// Read by any thread; the handlers go in place once, under gArm.
std::atomic<bool> gWanted{false};
std::atomic<bool> gArmed{false};
std::mutex gArm;

void arm() {
#if defined(_WIN32)
  // The thread that arms is the main one: arming comes before any worker.
  HANDLE main = nullptr;
  fioSys.DuplicateHandle(fioSys.GetCurrentProcess(), fioSys.GetCurrentThread(), fioSys.GetCurrentProcess(), &main, 0,
                         FALSE, DUPLICATE_SAME_ACCESS);
  gMainThread.store(main);
  fioSys.SetConsoleCtrlHandler(onConsoleEvent, TRUE);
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
    if (fioSys.sigaction(signals[i], &action, &previous) != 0) continue;
    // An ignored signal stays ignored, as the shell that started us meant;
    // a handler someone else put in place (a sanitizer's) stays theirs.
    keptTheirs[i] = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
    if (keptTheirs[i]) fioSys.sigaction(signals[i], &previous, nullptr);
  }
  gArming.store(0);
  // A signal that came meanwhile ends the process now, unless it was not ours.
  for (int i = 0; i < count; ++i) {
    if (gArrived[signals[i]].exchange(0) != 0 && !keptTheirs[i]) fioSys.raise(signals[i]);
  }
#endif
}

}  // namespace

void fioRemoveFilesOnInterrupt() { gWanted.store(true); }

void fioArmInterrupts() {
  if (!gWanted.load() || gArmed.load()) return;
  std::lock_guard<std::mutex> hold(gArm);
  if (gArmed.load()) return;
  arm();
  gArmed.store(true);
}

#if defined(_WIN32)
bool fioInterrupted() { return gInterrupted.load() != 0; }
#endif

bool fioRemoveOnInterrupt(const std::string& path) {
  const FioSystemName name = fioSystemName(path);
  if (name.empty()) return false;
  FioSystemChar* copy = new (std::nothrow) FioSystemChar[name.size() + 1];
  if (copy == nullptr) return false;
  std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(FioSystemChar));
  std::lock_guard<std::mutex> hold(gChange);
  Registry* registry = gRegistry.load();
  for (;;) {
    for (int i = 0; i < registry->count; ++i) {
      if (registry->slots[i].load() != nullptr) continue;
      registry->slots[i].store(copy);
      return true;
    }
    registry = grow(registry);
    if (registry == nullptr) {
      delete[] copy;
      return false;
    }
  }
}

void fioKeepOnInterrupt(const std::string& path) {
  const FioSystemName name = fioSystemName(path);
  std::lock_guard<std::mutex> hold(gChange);
  const Registry* registry = gRegistry.load();
  for (int i = 0; i < registry->count; ++i) {
    FioSystemChar* registered = registry->slots[i].load();
    if (registered == nullptr || name != registered) continue;
    registry->slots[i].store(nullptr);
    if (gRemoving.load() == 0) delete[] registered;
  }
}

void fioExpectThreads() { fioArmInterrupts(); }

bool fioGuardName(const std::string& path, FioNameGuard* guard) {
  guard->path.clear();
  guard->held = false;
#if !defined(_WIN32)
  sigset_t all;
  sigfillset(&all);
  guard->held = fioSys.pthread_sigmask(SIG_BLOCK, &all, &guard->saved) == 0;
  if (guard->held) {
    // Counted before the mark is looked at, as the handler marks before it
    // counts: either it waits for this instant or this instant sees the mark.
    gInInstant.fetch_add(1);
    if (gRemoving.load() == 0) return true;
    // A handler has begun and the process is ending: no name is made. The
    // wait ends only if the process outlives it.
    gInInstant.fetch_sub(1);
    for (int waited = 0; waited < 2 * kInstantWaitMilliseconds; ++waited) fioSys.poll(nullptr, 0, 1);
    fioSys.pthread_sigmask(SIG_SETMASK, &guard->saved, nullptr);
    guard->held = false;
    return false;
  }
#endif
  fioArmInterrupts();
  if (!fioRemoveOnInterrupt(path)) return false;
  guard->path = path;
  return true;
}

void fioEndNameGuard(FioNameGuard* guard) {
  if (!guard->path.empty()) fioKeepOnInterrupt(guard->path);
  guard->path.clear();
#if !defined(_WIN32)
  // A signal that came meanwhile acts now, the name gone.
  if (guard->held) {
    gInInstant.fetch_sub(1);
    fioSys.pthread_sigmask(SIG_SETMASK, &guard->saved, nullptr);
  }
#endif
  guard->held = false;
}
