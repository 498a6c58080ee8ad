// The kernel's control surface as its other units see it: every service
// call is recorded here (counted, sequenced, logged with its arguments),
// faults armed by tests fire here, and the counts of live blocks, open
// handles and overwritten guards are kept here. The exported kctl*
// functions that read all this are in control.cpp.
#ifndef VXKRNU_CONTROL_H
#define VXKRNU_CONTROL_H

#include "kctl.h"

// Counts and logs a service call; the log entry, or null past the log's end.
KctlCall* recordCall(KctlService service, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0, int64_t a3 = 0,
                     const FltChar* source = nullptr);

// Logs an allocation's count, size and source.
void recordAllocation(uint32_t countFactor, uint32_t size, int32_t line, const FltChar* source);

// True when the armed fault of this kind fires on this call.
bool faultFires(KctlFault fault);
// The value the fault was armed with.
int64_t faultValue(KctlFault fault);

enum ControlCount { CONTROL_LIVE_BLOCKS, CONTROL_OPEN_HANDLES, CONTROL_CORRUPT_BLOCKS, CONTROL_COUNTS };
void adjustCount(ControlCount count, int32_t by);

// What krnLoadNotify records and answers.
int64_t notifyLoad(void* hookAddress);

// A pointer as a logged argument.
inline int64_t address(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }

#endif
