// The kernel's control surface as its other units see it: every service
// call is recorded here (counted, sequenced, logged with its arguments),
// faults armed by tests fire here, and the counts of live blocks, open
// handles and overwritten guards are kept here. The exported kctl*
// functions that read all this are in control.cpp.
#ifndef VXKRNU_CONTROL_H
#define VXKRNU_CONTROL_H

#include <atomic>

#include "kctl.h"

// What every call touches, read in line by the services: the counts and
// the sequence, and whether calls are watched, that is, whether the call
// log has room or a fault was armed since the last reset. Relaxed, as
// control.cpp explains.
extern std::atomic<int32_t> gCalls[KCTL_SERVICE_COUNT];
extern std::atomic<uint32_t> gLastSequence[KCTL_SERVICE_COUNT];
extern std::atomic<uint32_t> gSequence;
enum : int32_t { WATCH_LOG = 1, WATCH_FAULTS = 2 };
extern std::atomic<int32_t> gWatching;
const int32_t kCallLogSize = 512;

// Counts a service call, in share when one is given, that only this
// thread adds to; true when the call is watched, and so must be logged
// (logCall) and may meet a fault (faultFires). Once the log is full and no
// fault is armed, a call costs two additions (one of them locked) and one
// load.
inline bool countCall(KctlService service, std::atomic<int32_t>* share = nullptr) {
  if (share != nullptr) {
    share->store(share->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    gCalls[service].fetch_add(1, std::memory_order_relaxed);
  }
  gLastSequence[service].store(gSequence.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return gWatching.load(std::memory_order_relaxed) != 0;
}

// The shares of a service's count that the streams keep, and their reset
// (streams.cpp).
int32_t countedByStreams(KctlService service);
void clearStreamCounts();

// Logs a call in the next free entry; null when the log is full.
KctlCall* logCall(KctlService service, int64_t a0, int64_t a1, int64_t a2, int64_t a3, const FltChar* source);

// Counts and logs a service call; the log entry, or null past the log's end.
inline KctlCall* recordCall(KctlService service, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0,
                            const FltChar* source = nullptr) {
  return countCall(service) ? logCall(service, a0, a1, a2, a3, source) : nullptr;
}

// Logs an allocation's count, size and source.
void recordAllocation(uint32_t countFactor, uint32_t size, int32_t line, const FltChar* source);

// True when the armed fault of this kind fires on this call; with no fault
// armed, one load.
bool armedFaultFires(KctlFault fault);
inline bool faultFires(KctlFault fault) {
  return (gWatching.load(std::memory_order_relaxed) & WATCH_FAULTS) != 0 && armedFaultFires(fault);
}
// The value the fault was armed with.
int64_t faultValue(KctlFault fault);

enum ControlCount { CONTROL_LIVE_BLOCKS, CONTROL_OPEN_HANDLES, CONTROL_CORRUPT_BLOCKS, CONTROL_COUNTS };
void adjustCount(ControlCount count, int32_t by);

// What krnLoadNotify records and answers.
int64_t notifyLoad(void* hookAddress);

// A pointer as a logged argument.
inline int64_t address(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }

#endif
