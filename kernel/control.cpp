// The control surface: counters, armed faults, the allocation and call
// logs, and the exported kctl* functions that tests read them through.
#include "control.h"

#include <atomic>

namespace {

// The service side counts and logs with relaxed atomics: each call costs no
// more than plain additions and no ordering fence. Tests read what was
// counted once the calls have returned on their own thread or after the
// threads that made them were joined, which orders everything they read.
const std::memory_order kCount = std::memory_order_relaxed;

// Never reset: a leak or an overrun stays visible to every later check.
std::atomic<int32_t> gCounts[CONTROL_COUNTS];

struct ArmedFault {
  std::atomic<int32_t> countdown;  // 0: not armed
  std::atomic<int32_t> fired;
  std::atomic<int64_t> value;
};
ArmedFault gFaults[KCTL_FAULT_COUNT];

// Both logs count as full until the first reset empties them: a program
// that never resets the kernel (the tool) spends nothing on them, neither
// the copies nor the pages. Until then they are read as empty.
std::atomic<bool> gLogsStarted{false};
const int32_t kAllocLogSize = 256;
KctlAllocation gAllocLog[kAllocLogSize];
std::atomic<int32_t> gAllocLogCount{kAllocLogSize};

KctlCall gCallLog[kCallLogSize];
// Stops growing once the log is full (logCall looks first), so that it
// never overflows however many calls follow.
std::atomic<int32_t> gCallLogCount{kCallLogSize};

std::atomic<void*> gLoadNotifyAddress{nullptr};
std::atomic<int64_t> gLoadNotifyResult{1};

const size_t kSourceChars = sizeof(KctlCall::source) / sizeof(KctlCall::source[0]);

void copySource(FltChar* target, const FltChar* source) {
  size_t i = 0;
  for (; source != nullptr && source[i] != 0 && i + 1 < kSourceChars; ++i) target[i] = source[i];
  target[i] = 0;
}

}  // namespace

std::atomic<int32_t> gCalls[KCTL_SERVICE_COUNT];
std::atomic<uint32_t> gLastSequence[KCTL_SERVICE_COUNT];
std::atomic<uint32_t> gSequence{0};  // unsigned: wraps after 2^32 calls, never overflows
std::atomic<int32_t> gWatching{0};   // nothing until the first reset

KctlCall* logCall(KctlService service, int64_t a0, int64_t a1, int64_t a2, int64_t a3, const FltChar* source) {
  if (gCallLogCount.load(kCount) >= kCallLogSize) return nullptr;
  const int32_t index = gCallLogCount.fetch_add(1, kCount);
  // The last entry taken, calls stop looking at the log.
  if (index >= kCallLogSize - 1) gWatching.fetch_and(~WATCH_LOG, kCount);
  if (index >= kCallLogSize) return nullptr;
  KctlCall& entry = gCallLog[index];
  entry.service = service;
  entry.arguments[0] = a0;
  entry.arguments[1] = a1;
  entry.arguments[2] = a2;
  entry.arguments[3] = a3;
  copySource(entry.source, source);
  entry.blockZeroed = 0;
  return &entry;
}

void recordAllocation(uint32_t countFactor, uint32_t size, int32_t line, const FltChar* source) {
  // Looked at first, like the call log, so that the count stops at the
  // log's end however many allocations follow.
  if (gAllocLogCount.load(kCount) >= kAllocLogSize) return;
  const int32_t index = gAllocLogCount.fetch_add(1, kCount);
  if (index >= kAllocLogSize) return;
  KctlAllocation& entry = gAllocLog[index];
  entry.count = countFactor;
  entry.size = size;
  entry.line = line;
  copySource(entry.source, source);
}

bool armedFaultFires(KctlFault fault) {
  ArmedFault& armed = gFaults[fault];
  int32_t remaining = armed.countdown.load(kCount);
  while (remaining > 0) {
    if (armed.countdown.compare_exchange_weak(remaining, remaining - 1, kCount)) {
      if (remaining == 1) {
        armed.fired.store(1, kCount);
        return true;
      }
      return false;
    }
  }
  return false;
}

int64_t faultValue(KctlFault fault) { return gFaults[fault].value.load(kCount); }

void adjustCount(ControlCount count, int32_t by) { gCounts[count].fetch_add(by, kCount); }

int64_t notifyLoad(void* hookAddress) {
  gLoadNotifyAddress.store(hookAddress, kCount);
  return gLoadNotifyResult.load(kCount);
}

extern "C" {

void FLT_CALL kctlReset(void) {
  for (int32_t i = 0; i < KCTL_SERVICE_COUNT; ++i) {
    gCalls[i].store(0);
    gLastSequence[i].store(0);
  }
  for (int32_t i = 0; i < KCTL_FAULT_COUNT; ++i) {
    gFaults[i].countdown.store(0);
    gFaults[i].fired.store(0);
    gFaults[i].value.store(0);
  }
  gSequence.store(0);
  gAllocLogCount.store(0);
  gCallLogCount.store(0);
  gLogsStarted.store(true);
  clearStreamCounts();
  gWatching.store(WATCH_LOG);
  gLoadNotifyAddress.store(nullptr);
  gLoadNotifyResult.store(1);
}

int32_t FLT_CALL kctlCallCount(int32_t service) {
  if (service < 0 || service >= KCTL_SERVICE_COUNT) return -1;
  return gCalls[service].load() + countedByStreams(static_cast<KctlService>(service));
}

uint32_t FLT_CALL kctlSequence(void) { return gSequence.load(); }

uint32_t FLT_CALL kctlLastCallSequence(int32_t service) {
  return service >= 0 && service < KCTL_SERVICE_COUNT ? gLastSequence[service].load() : 0;
}

int32_t FLT_CALL kctlLiveBlocks(void) { return gCounts[CONTROL_LIVE_BLOCKS].load(); }
int32_t FLT_CALL kctlOpenHandles(void) { return gCounts[CONTROL_OPEN_HANDLES].load(); }
int32_t FLT_CALL kctlCorruptBlocks(void) { return gCounts[CONTROL_CORRUPT_BLOCKS].load(); }

void FLT_CALL kctlInjectFault(int32_t fault, int32_t nth, int64_t value) {
  if (fault < 0 || fault >= KCTL_FAULT_COUNT) return;
  gFaults[fault].value.store(value);
  gFaults[fault].fired.store(0);
  gFaults[fault].countdown.store(nth > 0 ? nth : 0);
  if (nth > 0) gWatching.fetch_or(WATCH_FAULTS);
}

int32_t FLT_CALL kctlFaultFired(int32_t fault) {
  return fault >= 0 && fault < KCTL_FAULT_COUNT ? gFaults[fault].fired.load() : 0;
}

int32_t FLT_CALL kctlAllocation(int32_t index, KctlAllocation* out) {
  if (!gLogsStarted.load() || index < 0 || index >= gAllocLogCount.load() || index >= kAllocLogSize || out == nullptr) {
    return 0;
  }
  *out = gAllocLog[index];
  return 1;
}

int32_t FLT_CALL kctlCall(int32_t index, KctlCall* out) {
  if (!gLogsStarted.load() || index < 0 || index >= gCallLogCount.load() || index >= kCallLogSize || out == nullptr) {
    return 0;
  }
  *out = gCallLog[index];
  return 1;
}

void* FLT_CALL kctlLastLoadNotifyAddress(void) { return gLoadNotifyAddress.load(); }
void FLT_CALL kctlSetLoadNotifyResult(int64_t result) { gLoadNotifyResult.store(result); }

}  // extern "C"
