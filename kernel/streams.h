// Buffered streams over the platform's files, so that the filter's row per
// call and byte per call cost a copy instead of a system call. Reads fill
// the buffer ahead; writes gather in it until it is full or the stream is
// read, repositioned or closed. Counts, positions and the file's bytes after
// the close are those of the unbuffered calls; a gathered write that fails
// is reported by the call that hands it over (a later write, or the close).
#ifndef VXKRNU_STREAMS_H
#define VXKRNU_STREAMS_H

#include "kctl.h"

// Gives a stream the platform has just opened its buffer; without a free
// one the stream works unbuffered.
void attachBuffer(int32_t stream, bool writable);
int32_t bufferedRead(int32_t stream, void* target, uint32_t count);
int32_t bufferedWrite(int32_t stream, const void* source, uint32_t count);
int64_t bufferedSeek(int32_t stream, int64_t offset, int32_t origin);
// Closes the stream; false when gathered writes were lost.
bool bufferedClose(int32_t stream);

#endif
