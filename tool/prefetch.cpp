#include "prefetch.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <csignal>

#include "syscalls.h"
#endif

namespace {

// The ring: as many rows as fit this, 2 to 64 of them. Two keep both
// sides busy; more take up the jitter of rows that decode slower.
constexpr size_t kRingBytes = size_t(1) << 20;
constexpr int32_t kFewestSlots = 2, kMostSlots = 64;

}  // namespace

// The thread writes a slot only once the caller has taken the row that
// held it before; each side waits for the other to be half a ring along
// rather than a row, so that a wake-up serves several rows.
struct RowPrefetch {
  PrefetchRead read = nullptr;
  void* user = nullptr;
  size_t samples = 0;
  int32_t rows = 0;
  int32_t slots = 0;
  int32_t refill = 0;  // rows a waiting side is woken for
  std::unique_ptr<uint16_t[]> ring;
  std::thread thread;
  std::mutex lock;
  std::condition_variable rowMade, rowTaken;
  // Under lock:
  int32_t made = 0;   // rows read into the ring
  int32_t taken = 0;  // rows the caller has taken out
  bool failed = false;
  bool stopping = false;
  int32_t callerNeeds = -1;  // made, for the waiting caller; -1 when it is not
  int32_t threadNeeds = -1;  // taken, for the waiting thread
};

namespace {

void readAhead(RowPrefetch* ahead) {
  for (int32_t row = 0; row < ahead->rows; ++row) {
    {
      std::unique_lock<std::mutex> hold(ahead->lock);
      if (row - ahead->taken >= ahead->slots) {
        ahead->threadNeeds = row - ahead->slots + ahead->refill;
        ahead->rowTaken.wait(hold, [ahead] { return ahead->stopping || ahead->taken >= ahead->threadNeeds; });
        ahead->threadNeeds = -1;
      }
      if (ahead->stopping) return;
    }
    uint16_t* slot = ahead->ring.get() + static_cast<size_t>(row % ahead->slots) * ahead->samples;
    const bool read = ahead->read(ahead->user, slot);
    std::lock_guard<std::mutex> hold(ahead->lock);
    if (read) ahead->made = row + 1;
    ahead->failed = !read;
    if (ahead->callerNeeds >= 0 && (!read || ahead->made >= ahead->callerNeeds)) ahead->rowMade.notify_one();
    if (!read) return;
  }
}

// Starts the thread with every signal held back in it, so that a signal
// that ends the process is taken by a thread that may remove its files.
bool startThread(RowPrefetch* ahead) {
#if !defined(_WIN32)
  sigset_t all, saved;
  sigfillset(&all);
  const bool held = fioSys.pthread_sigmask(SIG_BLOCK, &all, &saved) == 0;
#endif
  bool started = true;
  try {
    ahead->thread = std::thread(readAhead, ahead);
  } catch (const std::system_error&) {
    started = false;
  }
#if !defined(_WIN32)
  if (held) fioSys.pthread_sigmask(SIG_SETMASK, &saved, nullptr);
#endif
  return started;
}

}  // namespace

RowPrefetch* prefetchStart(PrefetchRead read, void* user, size_t samples, int32_t rows) {
  if (samples == 0 || rows < 1) return nullptr;
  const size_t fit = kRingBytes / (samples * sizeof(uint16_t));
  std::unique_ptr<RowPrefetch> ahead(new (std::nothrow) RowPrefetch);
  if (!ahead) return nullptr;
  ahead->read = read;
  ahead->user = user;
  ahead->samples = samples;
  ahead->rows = rows;
  ahead->slots = static_cast<int32_t>(std::min<size_t>(std::max<size_t>(fit, kFewestSlots), kMostSlots));
  ahead->refill = ahead->slots / 2;
  ahead->ring.reset(new (std::nothrow) uint16_t[samples * static_cast<size_t>(ahead->slots)]);
  if (!ahead->ring || !startThread(ahead.get())) return nullptr;
  return ahead.release();
}

bool prefetchNext(RowPrefetch* ahead, uint16_t* samples) {
  std::unique_lock<std::mutex> hold(ahead->lock);
  const int32_t row = ahead->taken;
  if (row >= ahead->rows) return false;
  if (ahead->made <= row && !ahead->failed) {
    ahead->callerNeeds = std::min(ahead->rows, row + ahead->refill);
    ahead->rowMade.wait(hold, [ahead] { return ahead->failed || ahead->made >= ahead->callerNeeds; });
    ahead->callerNeeds = -1;
  }
  if (ahead->made <= row) return false;
  // The thread leaves this slot alone until the row is counted taken.
  hold.unlock();
  std::memcpy(samples, ahead->ring.get() + static_cast<size_t>(row % ahead->slots) * ahead->samples,
              ahead->samples * sizeof(uint16_t));
  hold.lock();
  ahead->taken = row + 1;
  if (ahead->threadNeeds >= 0 && ahead->taken >= ahead->threadNeeds) ahead->rowTaken.notify_one();
  return true;
}

void prefetchStop(RowPrefetch* ahead) {
  if (ahead == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ahead->lock);
    ahead->stopping = true;
  }
  ahead->rowTaken.notify_one();
  ahead->thread.join();
  delete ahead;
}
