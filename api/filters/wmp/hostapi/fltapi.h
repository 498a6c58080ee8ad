// Host interface of the WBMP filter: records, host function types, result
// codes and row flags exchanged with the imaging kernel. Layouts are those of
// 32-bit Windows; every offset the filter relies on is checked below.
#ifndef VFWMPU_FLTAPI_H
#define VFWMPU_FLTAPI_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) && defined(__i386__)
#define FLT_CALL __attribute__((stdcall))
#elif defined(_MSC_VER)
#define FLT_CALL __stdcall
#else
#error "the host interface is defined for 32-bit x86 only"
#endif

static_assert(sizeof(void*) == 4, "host records are laid out for 32-bit pointers");

typedef char16_t FltChar;   // file and source names are UTF-16
typedef uint32_t HostValue; // opaque 4-byte value owned by the host

// Result codes.
enum : int32_t {
  FLT_OK = 1,
  FLT_ERR_NOMEM = -1,
  FLT_ERR_WRITE = -5,
  FLT_ERR_READ = -7,
  FLT_ERR_NONAME = -8,
  FLT_ERR_FORMAT = -9,
  FLT_ERR_OPEN = -10,
  FLT_ERR_CREATE = -14,
  FLT_ERR_DEPTH = -27,
};

// Flags of a RowCallback call.
enum : uint32_t {
  ROWFLAG_A = 1,
  ROWFLAG_B = 2,
  ROWFLAG_FIRST = 4,
  ROWFLAG_LAST = 8,
};

// The kernel's number for the WBMP format.
enum : uint32_t { FORMAT_WBMP = 170 };

// The RowCallback result that continues past the bitmap's last row.
enum : int32_t { ROWCALLBACK_CONTINUE = 105 };

struct BitmapRecord {
  uint32_t structSize;
  uint8_t hostArea0[8];
  int32_t width;
  int32_t height;
  uint8_t hostArea1[28];
  int32_t orientation;
};

struct ColorRecord {
  uint8_t hostArea0[10];
  uint8_t invertLevel;
  uint8_t hostArea1;
};

// The 64-bit image size lies at offset 1052, which is not 8-aligned on the
// host: it is kept as two 32-bit halves.
struct FileInfoRecord {
  uint8_t hostArea0[4];
  uint32_t format;
  uint8_t hostArea1[1024];
  int32_t width;
  int32_t height;
  uint32_t bitsPerPixel;
  uint8_t hostArea2[8];
  uint32_t imageSizeLow;
  uint32_t imageSizeHigh;
  uint8_t hostArea3[40];
  uint32_t hostFieldA;
  uint32_t hostFieldB;
};

struct InfoRequest {
  uint8_t hostArea0[8];
  int32_t stream;
  FileInfoRecord* fileInfo;
};

typedef int32_t(FLT_CALL* RowCallback)(HostValue callbackContext, BitmapRecord* bitmap,
                                       uint8_t* row, uint32_t flags, int32_t rowIndex,
                                       int32_t rowCount, HostValue callbackData);

typedef int32_t(FLT_CALL* PrepareService)(BitmapRecord* bitmap, BitmapRecord** workBitmapCell,
                                          int32_t bitsPerPixel, HostValue* hostValueCell,
                                          uint8_t** rowBufferCell, int32_t one,
                                          HostValue hostValue2, HostValue hostValue3,
                                          ColorRecord** colorRecordCell);

typedef int32_t(FLT_CALL* GetRowService)(BitmapRecord* bitmap, BitmapRecord* workBitmap,
                                         uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                         HostValue hostValue1, HostValue hostValue2,
                                         HostValue hostValue3, ColorRecord* colorRecord);

typedef int32_t(FLT_CALL* CleanupService)(BitmapRecord* bitmap, BitmapRecord** workBitmapCell,
                                          HostValue* hostValueCell, uint8_t** rowBufferCell,
                                          ColorRecord** colorRecordCell);

struct LoadRequest {
  const FltChar* fileName;
  BitmapRecord* bitmap;
  uint8_t hostArea0[4];
  RowCallback rowCallback;
  HostValue callbackData;
  uint8_t hostArea1[36];
  HostValue callbackContext;
};

struct SaveRequest {
  const FltChar* fileName;
  BitmapRecord* bitmap;
  int32_t bitsPerPixel;
  uint8_t hostArea0[4];
  HostValue hostValue1;
  HostValue hostValue2;
  HostValue hostValue3;
  uint8_t hostArea1[832];
  PrepareService prepare;
  CleanupService cleanup;
  GetRowService getRow;
};

static_assert(offsetof(BitmapRecord, structSize) == 0, "BitmapRecord.structSize");
static_assert(offsetof(BitmapRecord, width) == 12, "BitmapRecord.width");
static_assert(offsetof(BitmapRecord, height) == 16, "BitmapRecord.height");
static_assert(offsetof(BitmapRecord, orientation) == 48, "BitmapRecord.orientation");

static_assert(offsetof(ColorRecord, invertLevel) == 10, "ColorRecord.invertLevel");

static_assert(offsetof(FileInfoRecord, format) == 4, "FileInfoRecord.format");
static_assert(offsetof(FileInfoRecord, width) == 1032, "FileInfoRecord.width");
static_assert(offsetof(FileInfoRecord, height) == 1036, "FileInfoRecord.height");
static_assert(offsetof(FileInfoRecord, bitsPerPixel) == 1040, "FileInfoRecord.bitsPerPixel");
static_assert(offsetof(FileInfoRecord, imageSizeLow) == 1052, "FileInfoRecord.imageSize low");
static_assert(offsetof(FileInfoRecord, imageSizeHigh) == 1056, "FileInfoRecord.imageSize high");
static_assert(offsetof(FileInfoRecord, hostFieldA) == 1100, "FileInfoRecord.hostFieldA");
static_assert(offsetof(FileInfoRecord, hostFieldB) == 1104, "FileInfoRecord.hostFieldB");

static_assert(offsetof(InfoRequest, stream) == 8, "InfoRequest.stream");
static_assert(offsetof(InfoRequest, fileInfo) == 12, "InfoRequest.fileInfo");

static_assert(offsetof(LoadRequest, fileName) == 0, "LoadRequest.fileName");
static_assert(offsetof(LoadRequest, bitmap) == 4, "LoadRequest.bitmap");
static_assert(offsetof(LoadRequest, rowCallback) == 12, "LoadRequest.rowCallback");
static_assert(offsetof(LoadRequest, callbackData) == 16, "LoadRequest.callbackData");
static_assert(offsetof(LoadRequest, callbackContext) == 56, "LoadRequest.callbackContext");

static_assert(offsetof(SaveRequest, fileName) == 0, "SaveRequest.fileName");
static_assert(offsetof(SaveRequest, bitmap) == 4, "SaveRequest.bitmap");
static_assert(offsetof(SaveRequest, bitsPerPixel) == 8, "SaveRequest.bitsPerPixel");
static_assert(offsetof(SaveRequest, hostValue1) == 16, "SaveRequest.hostValue1");
static_assert(offsetof(SaveRequest, hostValue2) == 20, "SaveRequest.hostValue2");
static_assert(offsetof(SaveRequest, hostValue3) == 24, "SaveRequest.hostValue3");
static_assert(offsetof(SaveRequest, prepare) == 860, "SaveRequest.prepare");
static_assert(offsetof(SaveRequest, cleanup) == 864, "SaveRequest.cleanup");
static_assert(offsetof(SaveRequest, getRow) == 868, "SaveRequest.getRow");

// The filter's exported entries. The load hook is exported as _VORN_Load@0
// on Windows and as VORN_Load in an ELF library.
extern "C" {
typedef int32_t(FLT_CALL* FltInfoEntry)(InfoRequest* request);
typedef int32_t(FLT_CALL* FltLoadEntry)(LoadRequest* request);
typedef int32_t(FLT_CALL* FltSaveEntry)(SaveRequest* request);
typedef int64_t(FLT_CALL* FltLoadHookEntry)(void);
}

#endif
