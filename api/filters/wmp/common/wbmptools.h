// WBMP codec routines and the save's header and row writing.
#ifndef VFWMPU_WBMPTOOLS_H
#define VFWMPU_WBMPTOOLS_H

#include "../hostapi/fltapi.h"

enum : uint32_t { WBMP_HEADER_PROBE_BYTES = 14 };

// Position of the next multi-byte integer in an open stream.
struct HeaderCursor {
  int32_t stream;
  int32_t offset;
};

// The state of one save, handed to the header and row writers.
struct SaveContext {
  int32_t stream;
  SaveRequest* request;
  BitmapRecord* workBitmap;
  ColorRecord* colorRecord;
  uint8_t* rowBuffer;
  HostValue hostValueCopy;
};

// FLT_OK when the first 14 bytes of a stream may begin a WBMP type 0 image.
int32_t wbmpCheckHeader(const uint8_t header[WBMP_HEADER_PROBE_BYTES]);

// The integer at cursor->offset (0 or more), advancing the offset past it;
// FLT_ERR_READ when a byte is missing, FLT_ERR_FORMAT above 2^31 - 1 or
// when the offset would pass 2^31 - 1.
int32_t wbmpReadMultiByteInt(HeaderCursor* cursor);

// Encodes value into a new 14-byte buffer stored in *bufferCell at once; the
// encoding's length goes to **countRef. The caller frees the buffer.
int32_t wbmpWriteMultiByteInt(uint8_t** bufferCell, uint32_t** countRef, int32_t value);

// The stream's length, with its position restored on success.
int32_t wbmpGetStreamLength(int32_t stream, int64_t* length);

// Bytes of a packed 1-bit row of the given width.
uint32_t wbmpRowBytes(uint32_t width);

// One krnRead or krnWrite of count bytes; true only when it moved exactly
// that many.
bool wbmpReadExactly(int32_t stream, void* buffer, uint32_t count);
bool wbmpWriteExactly(int32_t stream, const void* buffer, uint32_t count);

// Writes the type bytes and the working bitmap's width and height.
int32_t wbmpWriteHeader(SaveContext* context);

// Fetches, inverts where asked and writes every row of the request's bitmap.
int32_t wbmpWriteRows(SaveContext* context);

#endif
