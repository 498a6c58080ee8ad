#include "wbmptools.h"

#include "../hostapi/krnapi.h"

#define WBMPTOOLS_SOURCE u"wbmptools"

// The kernel sees every call this file makes, in its shape: the save's two
// 14-byte blocks for each header integer, the 4-byte count cell, and the
// seeks whose results are not looked at (before each header integer, and
// back to the saved position after measuring a stream). The tests pin these
// calls as the kernel receives them; they are not simplifications waiting
// to be made.

enum : uint32_t { WBMP_INT_BUFFER_BYTES = 14 };

namespace {

void zeroBytes(uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) bytes[i] = 0;
}

}  // namespace

bool wbmpReadExactly(int32_t stream, void* buffer, uint32_t count) {
  return static_cast<uint32_t>(krnRead(stream, buffer, count)) == count;
}

bool wbmpWriteExactly(int32_t stream, const void* buffer, uint32_t count) {
  return static_cast<uint32_t>(krnWrite(stream, buffer, count)) == count;
}

int32_t wbmpCheckHeader(const uint8_t header[WBMP_HEADER_PROBE_BYTES]) {
  // Byte patterns that pass the layout tests but are other formats' headers.
  const uint8_t refusedBody[12] = {0x58, 0x69, 0x6F, 0x6E, 0x69, 0x63, 0x73, 0x20, 0x46, 0x1B, 0x7F, 0x00};
  if (header[0] != 0) return FLT_ERR_FORMAT;
  if (header[1] != 0) return FLT_ERR_FORMAT;
  if (header[2] == 0) return FLT_ERR_FORMAT;
  if (header[3] == 0 && header[2] < 0x80) return FLT_ERR_FORMAT;
  bool bodyMatches = true;
  for (uint32_t i = 0; i < 12; ++i) {
    if (header[2 + i] != refusedBody[i]) {
      bodyMatches = false;
      break;
    }
  }
  if (bodyMatches) return FLT_ERR_FORMAT;
  if (header[2] == 0x01 && header[3] == 0x5C) return FLT_ERR_FORMAT;
  if (header[2] == 0x5C && header[3] == 0x01) return FLT_ERR_FORMAT;
  return FLT_OK;
}

int32_t wbmpReadMultiByteInt(HeaderCursor* cursor) {
  // Seeking on every call lets other users of the stream move it in between.
  krnSeek(cursor->stream, static_cast<int64_t>(cursor->offset), KRN_SEEK_SET);
  int32_t value = 0;
  for (;;) {
    // Padding that would carry the offset past 2^31 - 1 is no header.
    if (cursor->offset == INT32_MAX) return FLT_ERR_FORMAT;
    uint8_t byte = 0;
    if (!wbmpReadExactly(cursor->stream, &byte, 1)) return FLT_ERR_READ;
    cursor->offset += 1;
    const int32_t group = byte & 0x7F;
    // Refused before the multiplication could leave the signed range.
    if (value > (INT32_MAX - group) / 128) return FLT_ERR_FORMAT;
    value = value * 128 + group;
    if ((byte & 0x80) == 0) return value;
  }
}

int32_t wbmpWriteMultiByteInt(uint8_t** bufferCell, uint32_t** countRef, int32_t value) {
  uint32_t* count = *countRef;
  *count = 0;
  uint8_t* output = static_cast<uint8_t*>(krnAlloc(WBMP_INT_BUFFER_BYTES, 1, __LINE__, WBMPTOOLS_SOURCE));
  *bufferCell = output;
  if (output == nullptr) return FLT_ERR_NOMEM;
  zeroBytes(output, WBMP_INT_BUFFER_BYTES);

  uint8_t* digits = static_cast<uint8_t*>(krnAlloc(WBMP_INT_BUFFER_BYTES, 1, __LINE__, WBMPTOOLS_SOURCE));
  if (digits == nullptr) return FLT_ERR_NOMEM;
  zeroBytes(digits, WBMP_INT_BUFFER_BYTES);

  // Unsigned, so that every 32-bit input ends within five groups.
  uint32_t remaining = static_cast<uint32_t>(value);
  uint32_t groups = 0;
  do {
    digits[groups++] = static_cast<uint8_t>(remaining & 0x7F);
    remaining >>= 7;
  } while (remaining != 0 || groups < 2);

  for (uint32_t i = 0; i < groups; ++i) {
    const uint8_t group = digits[groups - 1 - i];
    output[i] = (i + 1 < groups) ? static_cast<uint8_t>(group | 0x80) : group;
    *count += 1;
  }
  krnFree(digits, __LINE__, WBMPTOOLS_SOURCE);
  return FLT_OK;
}

int32_t wbmpGetStreamLength(int32_t stream, int64_t* length) {
  const int64_t ambiguousEnd = 0x7FFFFFFF;
  const int64_t saved = krnSeek(stream, 0, KRN_SEEK_CUR);
  *length = krnSeek(stream, 0, KRN_SEEK_END);
  if (*length == ambiguousEnd) {
    // Some kernels report 2^31 - 1 for any end they cannot express: step
    // back over the last byte and ask again.
    *length = 0;
    if (krnSeek(stream, -1, KRN_SEEK_CUR) == 0) return FLT_ERR_READ;
    uint8_t last = 0;
    if (!wbmpReadExactly(stream, &last, 1)) return FLT_ERR_READ;
    *length = krnSeek(stream, 0, KRN_SEEK_CUR);
    if (*length == 0 || *length == ambiguousEnd) {
      *length = 0;
      return FLT_ERR_READ;
    }
  } else if (*length == 0) {
    return FLT_ERR_READ;
  }
  krnSeek(stream, saved, KRN_SEEK_SET);
  return FLT_OK;
}

uint32_t wbmpRowBytes(uint32_t width) { return width / 8 + ((width % 8) != 0 ? 1 : 0); }

namespace {

// Encodes one integer and writes it; the output buffer is released on every
// path, the count cell stays with the caller.
int32_t writeHeaderInt(SaveContext* context, uint32_t** countRef, int32_t value) {
  uint8_t* encoded = nullptr;
  int32_t result = wbmpWriteMultiByteInt(&encoded, countRef, value);
  if (result == FLT_OK && !wbmpWriteExactly(context->stream, encoded, **countRef)) result = FLT_ERR_WRITE;
  if (encoded != nullptr) krnFree(encoded, __LINE__, WBMPTOOLS_SOURCE);
  return result;
}

}  // namespace

int32_t wbmpWriteHeader(SaveContext* context) {
  uint32_t* countCell = static_cast<uint32_t*>(krnAlloc(1, 4, __LINE__, WBMPTOOLS_SOURCE));
  if (countCell == nullptr) return FLT_ERR_NOMEM;

  // The header describes the working bitmap; the rows follow the request's.
  const int32_t width = context->workBitmap->width;
  const int32_t height = context->workBitmap->height;
  const uint8_t typeBytes[2] = {0, 0};
  int32_t result = FLT_OK;
  if (!wbmpWriteExactly(context->stream, typeBytes, 2)) result = FLT_ERR_WRITE;
  if (result == FLT_OK) result = writeHeaderInt(context, &countCell, width);
  if (result == FLT_OK) result = writeHeaderInt(context, &countCell, height);

  krnFree(countCell, __LINE__, WBMPTOOLS_SOURCE);
  return result;
}

int32_t wbmpWriteRows(SaveContext* context) {
  const SaveRequest* request = context->request;
  const uint32_t rowBytes = wbmpRowBytes(static_cast<uint32_t>(request->bitmap->width));
  for (int32_t row = 0; row < request->bitmap->height; ++row) {
    const int32_t fetched =
        request->getRow(request->bitmap, context->workBitmap, context->rowBuffer, row, 1, request->hostValue1,
                        request->hostValue2, request->hostValue3, context->colorRecord);
    if (fetched < 1) return fetched;
    // The host may change the level between rows, so it is read every time.
    if (context->colorRecord->invertLevel >= FLT_INVERT_LEVEL) {
      for (uint32_t i = 0; i < rowBytes; ++i) context->rowBuffer[i] ^= 0xFF;
    }
    if (!wbmpWriteExactly(context->stream, context->rowBuffer, rowBytes)) return FLT_ERR_WRITE;
  }
  return FLT_OK;
}
