// The filter's exported entries: probe, load, save and the load hook.
#include "../hostapi/krnapi.h"
#include "wbmptools.h"

#if defined(_WIN32)
#define FLT_EXPORT  // exported by ordinal and name through the module definition
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

#define WBMP_SOURCE u"wbmp"

extern "C" {
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest* request);
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest* request);
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest* request);
FLT_EXPORT int64_t FLT_CALL VORN_Load(void);
}

namespace {

// What the probe and the load learn from a stream's first bytes.
struct DecodedHeader {
  int32_t width;
  int32_t height;
  int32_t headerLength;
  // Set only for a stream shorter than the 14 probe bytes, whose length has
  // then already been measured and found exact (acceptShortStream).
  bool isShort;
  int64_t shortLength;
};

int64_t exactStreamLength(const DecodedHeader* header) {
  return static_cast<int64_t>(header->headerLength) +
         static_cast<int64_t>(wbmpRowBytes(static_cast<uint32_t>(header->width))) * header->height;
}

// Checks the probe bytes and decodes width and height after them; the
// header stays all zero unless both are read.
int32_t decodeHeader(int32_t stream, const uint8_t bytes[WBMP_HEADER_PROBE_BYTES], DecodedHeader* header) {
  *header = DecodedHeader();
  if (wbmpCheckHeader(bytes) != FLT_OK) return FLT_ERR_FORMAT;
  HeaderCursor cursor = {stream, 2};
  const int32_t width = wbmpReadMultiByteInt(&cursor);
  if (width < 0) return width;
  const int32_t height = wbmpReadMultiByteInt(&cursor);
  if (height < 0) return height;
  header->width = width;
  header->height = height;
  header->headerLength = cursor.offset;
  return FLT_OK;
}

// The probe reads 14 bytes, but the smallest files the save writes are
// shorter (a 1 x 1 image is 7 bytes): so that every file the save writes
// reads back, a stream that delivered fewer bytes is accepted when it holds
// exactly one image of at least one pixel. Any other short stream is a
// failed read, whatever its header got wrong.
int32_t acceptShortStream(int32_t stream, int32_t delivered, int32_t decoded, DecodedHeader* header) {
  if (decoded != FLT_OK) return FLT_ERR_READ;
  if (header->width < 1 || header->height < 1) return FLT_ERR_READ;
  int64_t length = 0;
  if (wbmpGetStreamLength(stream, &length) != FLT_OK) return FLT_ERR_READ;
  if (length != delivered || length != exactStreamLength(header)) return FLT_ERR_READ;
  header->isShort = true;
  header->shortLength = length;
  return FLT_OK;
}

// Reads the 14 probe bytes from the start, checks them and decodes width
// and height.
int32_t readHeader(int32_t stream, DecodedHeader* header) {
  uint8_t bytes[WBMP_HEADER_PROBE_BYTES] = {0};
  krnSeek(stream, 0, KRN_SEEK_SET);
  const int32_t delivered = krnRead(stream, bytes, WBMP_HEADER_PROBE_BYTES);
  if (delivered < 0 || delivered > static_cast<int32_t>(WBMP_HEADER_PROBE_BYTES)) return FLT_ERR_READ;
  const int32_t decoded = decodeHeader(stream, bytes, header);
  if (delivered == static_cast<int32_t>(WBMP_HEADER_PROBE_BYTES)) return decoded;
  return acceptShortStream(stream, delivered, decoded, header);
}

void fillFileInfo(FileInfoRecord* info, const DecodedHeader* header) {
  info->format = FORMAT_WBMP;
  info->width = header->width;
  info->height = header->height;
  info->bitsPerPixel = 1;
  info->hostFieldB = 0;
  info->hostFieldA = 1;
  // A row as the kernel holds it, in whole 32-bit words: 31 bits more, in
  // bytes, then the mask drops the two low bits (a multiple of 4 bytes; its
  // top three bits are zero after the shift anyway).
  const uint32_t stride = ((info->bitsPerPixel * static_cast<uint32_t>(info->width) + 31u) >> 3) & 0x1FFFFFFCu;
  const uint64_t imageSize = static_cast<uint64_t>(stride) * static_cast<uint32_t>(info->height);
  info->imageSizeLow = static_cast<uint32_t>(imageSize);
  info->imageSizeHigh = static_cast<uint32_t>(imageSize >> 32);
}

// The length counts the header and any trailing bytes into every row; the
// quotient, raised to a multiple of 4, must give back the announced size.
bool lengthFitsImageSize(const FileInfoRecord* info, int64_t length) {
  uint32_t quotient = static_cast<uint32_t>(length / static_cast<int64_t>(info->height));
  while (quotient % 4 != 0) quotient += 1;
  return static_cast<uint32_t>(info->height) * quotient == info->imageSizeLow;
}

// Hands rows to the callback until the bitmap's height or the callback ends
// the load.
int32_t deliverRows(const LoadRequest* request, int32_t stream, uint8_t* row, uint32_t rowBytes) {
  for (uint32_t rowNumber = 1;; ++rowNumber) {
    if (!wbmpReadExactly(stream, row, rowBytes)) return FLT_ERR_READ;
    BitmapRecord* bitmap = request->bitmap;
    uint32_t flags = ROWFLAG_A | ROWFLAG_B;
    if (rowNumber == 1) flags |= ROWFLAG_FIRST;
    if (static_cast<int32_t>(rowNumber) == bitmap->height) flags |= ROWFLAG_LAST;
    const int32_t answer = request->rowCallback(request->callbackContext, bitmap, row, flags,
                                                static_cast<int32_t>(rowNumber - 1), 1, request->callbackData);
    if (answer <= 0) return answer;
    for (uint32_t i = 0; i < rowBytes; ++i) row[i] = 0;
    if (answer == 1 && static_cast<int32_t>(rowNumber) == request->bitmap->height) return FLT_OK;
    if (answer != 1 && answer != ROWCALLBACK_CONTINUE) return FLT_OK;
  }
}

// The bytes of each row the load reads. Rows come from the file's length,
// so that bytes after the last row are sliced into them; but never shorter
// than fullRow, a row of the image's width, which the callback may read in
// full. The slice is 64-bit and the row length 32-bit: a length past 2^32
// bytes can slice rows whose low 32 bits are less than a row, which the
// second test catches.
uint32_t loadRowBytes(int64_t length, const DecodedHeader* header, uint32_t fullRow) {
  const int64_t sliced = (length - header->headerLength) / header->height;
  const uint32_t rowBytes = static_cast<uint32_t>(sliced);
  if (sliced < static_cast<int64_t>(fullRow) || rowBytes < fullRow) return fullRow;
  return rowBytes;
}

// The load on an open stream; the caller closes it.
int32_t loadFromStream(const LoadRequest* request, int32_t stream) {
  DecodedHeader header;
  int32_t result = readHeader(stream, &header);
  if (result != FLT_OK) return result;
  // A zero width would give rows of no bytes and, with a bitmap height
  // below 1, a loop that never ends.
  if (header.height == 0 || header.width == 0) return FLT_ERR_FORMAT;

  int64_t length = header.shortLength;
  if (!header.isShort && wbmpGetStreamLength(stream, &length) != FLT_OK) return FLT_ERR_READ;

  const uint32_t fullRow = wbmpRowBytes(static_cast<uint32_t>(header.width));
  const uint32_t rowBytes = loadRowBytes(length, &header, fullRow);

  krnSeek(stream, static_cast<int64_t>(header.headerLength), KRN_SEEK_SET);
  const uint32_t palette[2] = {FLT_LOAD_BLACK, FLT_LOAD_WHITE};
  krnSetColors(request->bitmap, palette, 2);

  // Not one complete row: the first read would fail, so a header that
  // announces a huge width costs no buffer of that size.
  if (length - header.headerLength < static_cast<int64_t>(fullRow)) return FLT_ERR_READ;

  uint8_t* row = static_cast<uint8_t*>(krnAlloc(rowBytes, 1, __LINE__, WBMP_SOURCE));
  if (row == nullptr) return FLT_ERR_NOMEM;
  result = deliverRows(request, stream, row, rowBytes);
  krnFree(row, __LINE__, WBMP_SOURCE);
  return result;
}

}  // namespace

int32_t FLT_CALL fltInfo(InfoRequest* request) {
  const int32_t stream = request->stream;
  DecodedHeader header;
  int32_t result = readHeader(stream, &header);
  if (result != FLT_OK) return result;

  FileInfoRecord* info = request->fileInfo;
  fillFileInfo(info, &header);
  if (header.isShort) return FLT_OK;
  if (info->width == 0 || info->height == 0) return FLT_ERR_FORMAT;

  krnSeek(stream, 0, KRN_SEEK_SET);
  int64_t length = 0;
  result = wbmpGetStreamLength(stream, &length);
  if (result != FLT_OK) return result;
  if (lengthFitsImageSize(info, length) || length == exactStreamLength(&header)) return FLT_OK;
  return FLT_ERR_FORMAT;
}

int32_t FLT_CALL fltLoad(LoadRequest* request) {
  if (request->fileName == nullptr) return FLT_ERR_NONAME;
  const int32_t stream = krnOpen(request->fileName, KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) return FLT_ERR_OPEN;
  const int32_t result = loadFromStream(request, stream);
  krnClose(stream);
  return result;
}

int32_t FLT_CALL fltSave(SaveRequest* request) {
  if (request->bitsPerPixel != 1) return FLT_ERR_DEPTH;

  SaveContext context;
  context.stream = KRN_INVALID_STREAM;
  context.request = request;
  context.hostValueCopy = request->hostValue1;
  context.workBitmap = nullptr;
  context.colorRecord = nullptr;
  context.rowBuffer = nullptr;
  HostValue prepareHostValue = request->hostValue1;
  uint8_t* prepareRowBuffer = nullptr;

  BitmapRecord* bitmap = request->bitmap;
  if (bitmap->orientation != 1) krnChangeOrientation(0, bitmap, bitmap->structSize, 1);

  int32_t result =
      request->prepare(request->bitmap, &context.workBitmap, request->bitsPerPixel, &prepareHostValue,
                       &prepareRowBuffer, 1, request->hostValue2, request->hostValue3, &context.colorRecord);
  if (result >= 1) {
    context.rowBuffer = prepareRowBuffer;
    context.stream = krnOpen(request->fileName, KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    if (context.stream == KRN_INVALID_STREAM) result = FLT_ERR_CREATE;
  }
  if (context.stream == KRN_INVALID_STREAM) {
    // Before the file is open, cleanup sees the very cells prepare received.
    request->cleanup(request->bitmap, &context.workBitmap, &prepareHostValue, &prepareRowBuffer, &context.colorRecord);
    return result;
  }

  result = wbmpWriteHeader(&context);
  if (result == FLT_OK) result = wbmpWriteRows(&context);
  request->cleanup(request->bitmap, &context.workBitmap, &context.hostValueCopy, &context.rowBuffer,
                   &context.colorRecord);
  krnClose(context.stream);
  return result;
}

// Hands the kernel the hook's own relocated address.
int64_t FLT_CALL VORN_Load(void) { return krnLoadNotify(reinterpret_cast<void*>(&VORN_Load)); }

#if defined(_WIN32)
extern "C" int FLT_CALL DllMain(void* module, uint32_t reason, void* reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return 1;
}
#endif
