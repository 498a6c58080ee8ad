// The stand-in imaging kernel's own surface, beside the services the filter
// imports: its bitmap type for hosts, and a control surface for tests
// (call counts, live blocks, open handles, fault injection). The filter
// never imports any of these.
#ifndef VXKRNU_KCTL_H
#define VXKRNU_KCTL_H

#include "../api/filters/wmp/hostapi/krnapi.h"

// The kernel's bitmaps: a BitmapRecord prefix, then palette and rows.
// Rows are packed 1 bit per pixel, leftmost pixel in the most significant
// bit, top row first when orientation is KRN_ORIENTATION_TOP_DOWN.
struct KrnBitmap {
  uint32_t structSize;
  uint32_t bitsPerPixel;
  uint32_t stride;
  int32_t width;
  int32_t height;
  uint32_t palette[2];
  uint32_t paletteCount;
  uint8_t* rows;
  uint8_t kernelArea[12];
  int32_t orientation;
};

static_assert(offsetof(KrnBitmap, structSize) == offsetof(BitmapRecord, structSize), "structSize");
static_assert(offsetof(KrnBitmap, width) == offsetof(BitmapRecord, width), "width");
static_assert(offsetof(KrnBitmap, height) == offsetof(BitmapRecord, height), "height");
static_assert(offsetof(KrnBitmap, orientation) == offsetof(BitmapRecord, orientation), "orientation");

enum : int32_t { KRN_ORIENTATION_TOP_DOWN = 1, KRN_ORIENTATION_BOTTOM_UP = 2 };

// Services counted by kctlCallCount.
enum KctlService : int32_t {
  KCTL_OPEN,
  KCTL_CLOSE,
  KCTL_READ,
  KCTL_WRITE,
  KCTL_SEEK,
  KCTL_ALLOC,
  KCTL_FREE,
  KCTL_REALLOC,
  KCTL_SET_COLORS,
  KCTL_CHANGE_ORIENTATION,
  KCTL_LOAD_NOTIFY,
  KCTL_SERVICE_COUNT
};

// Faults armed with kctlInjectFault; each fires once, at the nth call
// (counting from 1) of its service after arming.
enum KctlFault : int32_t {
  KCTL_FAULT_ALLOC_NULL,       // krnAlloc or krnRealloc returns null
  KCTL_FAULT_READ_SHORT,       // krnRead delivers min(value, count - 1) bytes, or -1 for a count of 0
  KCTL_FAULT_WRITE_SHORT,      // krnWrite writes min(value, count - 1) bytes, or -1 for a count of 0
  KCTL_FAULT_OPEN_FAIL,        // krnOpen returns -1
  KCTL_FAULT_SEEK_END_REPORT,  // the nth seek from the end reports value
  KCTL_FAULT_SEEK_REPORT,      // the nth seek of any origin reports value
  KCTL_FAULT_READ_FAIL,        // krnRead returns -1 and reads nothing
  KCTL_FAULT_WRITE_FAIL,       // krnWrite returns -1 and writes nothing
  KCTL_FAULT_SEEK_FAIL,        // krnSeek returns -1 and leaves the stream where it was
  KCTL_FAULT_COUNT
};

struct KctlAllocation {
  uint32_t count;
  uint32_t size;
  int32_t line;
  FltChar source[16];  // truncated, zero-terminated
};

// One counted service call as the kernel received it: the arguments in
// their order (pointers as addresses, the source name of the memory
// services apart), 0 past the last.
struct KctlCall {
  int32_t service;
  int64_t arguments[4];
  FltChar source[16];   // truncated, zero-terminated; empty for other services
  int32_t blockZeroed;  // krnFree: the block held only zero bytes
};

enum : uint8_t { KCTL_FRESH_BYTE = 0xCD };

extern "C" {
KRN_API KrnBitmap* FLT_CALL krnBitmapCreate(int32_t width, int32_t height);
KRN_API void FLT_CALL krnBitmapDestroy(KrnBitmap* bitmap);
KRN_API uint8_t* FLT_CALL krnBitmapRow(KrnBitmap* bitmap, int32_t y);

// Clears counters, the allocation log and every armed fault.
KRN_API void FLT_CALL kctlReset(void);
KRN_API int32_t FLT_CALL kctlCallCount(int32_t service);
// A number that grows with every counted service call, to order events.
KRN_API uint32_t FLT_CALL kctlSequence(void);
KRN_API uint32_t FLT_CALL kctlLastCallSequence(int32_t service);
KRN_API int32_t FLT_CALL kctlLiveBlocks(void);
// New blocks hold KCTL_FRESH_BYTE, not zeros, so that a byte the user never
// wrote shows. Blocks whose guard bytes before or after the user area were found
// overwritten when they were freed or reallocated. Like the live blocks,
// never reset: an overrun stays visible to every later check.
KRN_API int32_t FLT_CALL kctlCorruptBlocks(void);
KRN_API int32_t FLT_CALL kctlOpenHandles(void);
KRN_API void FLT_CALL kctlInjectFault(int32_t fault, int32_t nth, int64_t value);
// Whether the fault armed last has fired.
KRN_API int32_t FLT_CALL kctlFaultFired(int32_t fault);
// The index-th allocation since the last reset; 0 when there is none.
KRN_API int32_t FLT_CALL kctlAllocation(int32_t index, KctlAllocation* out);
// The index-th counted service call since the last reset (the first 512);
// 0 when there is none.
KRN_API int32_t FLT_CALL kctlCall(int32_t index, KctlCall* out);
KRN_API void* FLT_CALL kctlLastLoadNotifyAddress(void);
KRN_API void FLT_CALL kctlSetLoadNotifyResult(int64_t result);
}

#endif
