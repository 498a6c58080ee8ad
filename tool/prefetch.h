// A picture's rows decoded ahead on a thread of their own, into a small
// ring, while the caller converts and saves the rows before them: the
// conversion takes about as long as the slower of the two instead of
// their sum. Rows still stream (the ring holds a few, never the picture),
// and come in order, each exactly as the reader gave it.
#ifndef WBMPTOOL_PREFETCH_H
#define WBMPTOOL_PREFETCH_H

#include <cstddef>
#include <cstdint>

// The reader: the next row's samples into samples; false when the row
// could not be had (the reader's own state says why).
using PrefetchRead = bool (*)(void* user, uint16_t* samples);

struct RowPrefetch;

// Starts a thread that reads rows rows of samples samples each through
// read, user handed to it, at most a ring's worth ahead of the caller.
// From here to prefetchStop the thread alone calls read and touches what
// user reaches, but what prefetchNext has already reported. Null when no
// thread or memory can be had: the caller then reads in line.
RowPrefetch* prefetchStart(PrefetchRead read, void* user, size_t samples, int32_t rows);

// The next row into samples, waiting for the thread where it is behind.
// false where read failed for this row (the reader's state, written
// before, may be looked at now) or every row was taken.
bool prefetchNext(RowPrefetch* prefetch, uint16_t* samples);

// Stops the thread after the row it is reading, waits for it and frees
// the ring; null is fine. The reader is the caller's again.
void prefetchStop(RowPrefetch* prefetch);

#endif
