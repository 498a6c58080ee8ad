// Services of the imaging kernel that the filter imports (by ordinal on
// Windows: see the kernel's import definitions). All are stdcall.
#ifndef VFWMPU_KRNAPI_H
#define VFWMPU_KRNAPI_H

#include "fltapi.h"

#if defined(_WIN32) && defined(VXKRNU_BUILD)
#define KRN_API __declspec(dllexport)
#elif defined(_WIN32)
#define KRN_API __declspec(dllimport)
#else
#define KRN_API __attribute__((visibility("default")))
#endif

// krnOpen flags and permissions.
enum : uint32_t {
  KRN_OPEN_READ = 0x000,
  KRN_OPEN_READWRITE_CREATE = 0x102,
  KRN_PERM_READ = 0x100,
  KRN_PERM_WRITE = 0x080,
};

// krnSeek origins.
enum : int32_t { KRN_SEEK_SET = 0, KRN_SEEK_CUR = 1, KRN_SEEK_END = 2 };

// The open service's failure value.
enum : int32_t { KRN_INVALID_STREAM = -1 };

extern "C" {
KRN_API int32_t FLT_CALL krnOpen(const FltChar* fileName, uint32_t flags, uint32_t permission);
KRN_API int32_t FLT_CALL krnClose(int32_t stream);
KRN_API int32_t FLT_CALL krnRead(int32_t stream, void* buffer, uint32_t count);
KRN_API int32_t FLT_CALL krnWrite(int32_t stream, const void* buffer, uint32_t count);
KRN_API int64_t FLT_CALL krnSeek(int32_t stream, int64_t offset, int32_t origin);
KRN_API void* FLT_CALL krnAlloc(uint32_t count, uint32_t size, int32_t line, const FltChar* source);
KRN_API int32_t FLT_CALL krnFree(void* block, int32_t line, const FltChar* source);
KRN_API void* FLT_CALL krnRealloc(void* block, uint32_t size, int32_t line, const FltChar* source);
KRN_API int32_t FLT_CALL krnSetColors(BitmapRecord* bitmap, const uint32_t* colors, int32_t count);
KRN_API int32_t FLT_CALL krnChangeOrientation(int32_t reserved, BitmapRecord* bitmap, uint32_t structSize,
                                              int32_t orientation);
KRN_API int64_t FLT_CALL krnLoadNotify(void* hookAddress);
}

#endif
