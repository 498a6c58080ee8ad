// The platform's files, by UTF-16 name: what the kernel's streams sit on.
#ifndef VXKRNU_PLATFORM_H
#define VXKRNU_PLATFORM_H

#include "kctl.h"

// A stream for name with the kernel's open flags and permission, or
// KRN_INVALID_STREAM.
int32_t platformOpen(const FltChar* name, uint32_t flags, uint32_t permission);
void platformClose(int32_t stream);
// Both move until count bytes, the end of the file, or an error; -1 when
// the error came before any byte.
int32_t platformRead(int32_t stream, void* buffer, uint32_t count);
int32_t platformWrite(int32_t stream, const void* buffer, uint32_t count);
// One read of at most count bytes: fewer is no sign of the end, which only
// 0 is; -1 on an error.
int32_t platformReadOnce(int32_t stream, void* buffer, uint32_t count);
// The new position, or -1.
int64_t platformSeek(int32_t stream, int64_t offset, int32_t origin);

#endif
