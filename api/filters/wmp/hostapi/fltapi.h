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

typedef char16_t FltChar;    // file and source names are UTF-16
typedef uint32_t HostValue;  // opaque 4-byte value owned by the host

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

// The palette the load gives every image: a stored 0 bit is black, a 1 bit
// white.
enum : uint32_t { FLT_LOAD_BLACK = 0x000000, FLT_LOAD_WHITE = 0xFFFFFF };

// A ColorRecord.invertLevel at or above this makes the save invert a row.
enum : uint8_t { FLT_INVERT_LEVEL = 127 };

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

// The host functions below are stdcall and are called synchronously, on the
// thread that called the filter's entry; the filter keeps no pointer they
// gave it, or that it gave them, after the entry returns.

// RowCallback, LoadRequest.rowCallback: called by the load once for every
// row it reads from the file, in file order.
//   callbackContext, callbackData: LoadRequest.callbackContext and
//     LoadRequest.callbackData, passed on unchanged.
//   bitmap: LoadRequest.bitmap.
//   row: the row's bytes exactly as the file holds them. The buffer is the
//     filter's and holds the row only during the call: afterwards the
//     filter clears it and reads the next row into it, so the callback
//     copies what it keeps. The callback may read the first (width + 7) / 8
//     bytes, width being the file's; when bytes follow the file's last row
//     the rows are sliced longer, (file length - header) / height bytes,
//     and the callback is not told so.
//   flags: ROWFLAG_A | ROWFLAG_B always; ROWFLAG_FIRST for row 0;
//     ROWFLAG_LAST for the row whose count equals bitmap->height as it
//     stands when that row is delivered.
//   rowIndex: 0 for the first row, one more on each call. rowCount: 1.
// Result:
//   1: go on with the next row; the load ends with FLT_OK once as many
//     rows as bitmap->height have been delivered.
//   ROWCALLBACK_CONTINUE (105): go on with the next row whatever the
//     height says, until the file runs out (the load then gives
//     FLT_ERR_READ).
//   any other value above 1: the load ends at once with FLT_OK.
//   0 or below: the load releases its buffer, closes the file and returns
//     this value; the buffer is then not cleared.
typedef int32_t(FLT_CALL* RowCallback)(HostValue callbackContext, BitmapRecord* bitmap, uint8_t* row, uint32_t flags,
                                       int32_t rowIndex, int32_t rowCount, HostValue callbackData);

// PrepareService, SaveRequest.prepare: called once by the save, after the
// depth test and the orientation change, before the output file is opened.
//   bitmap: SaveRequest.bitmap. bitsPerPixel: SaveRequest.bitsPerPixel (1).
//   one: 1. hostValue2, hostValue3: SaveRequest's, passed on unchanged.
//   workBitmapCell, rowBufferCell, colorRecordCell: cells of the save that
//     arrive holding null.
//   hostValueCell: a cell of the save that arrives holding
//     SaveRequest.hostValue1; the service may change it (cleanup sees the
//     change only when the save ends before its file is open).
// Result: 1 or more, ready: the service has stored in the three cells the
// working bitmap (its width and height go into the file's header), a row
// buffer of at least (SaveRequest.bitmap->width + 7) / 8 bytes and a colour
// record. Below 1: the save calls cleanup and returns this value; nothing
// need have been stored.
typedef int32_t(FLT_CALL* PrepareService)(BitmapRecord* bitmap, BitmapRecord** workBitmapCell, int32_t bitsPerPixel,
                                          HostValue* hostValueCell, uint8_t** rowBufferCell, int32_t one,
                                          HostValue hostValue2, HostValue hostValue3, ColorRecord** colorRecordCell);

// GetRowService, SaveRequest.getRow: called once for every row of
// SaveRequest.bitmap, rowIndex 0 up to its height - 1 in that order; never
// for a height of 0 or less.
//   bitmap: SaveRequest.bitmap. workBitmap, rowBuffer, colorRecord: what
//     prepare stored. rowCount: 1.
//   hostValue1: SaveRequest.hostValue1 as the request holds it at this
//     call, so the host may change it between rows. hostValue2, hostValue3:
//     SaveRequest's.
// Result: 1 or more: the first (SaveRequest.bitmap->width + 7) / 8 bytes of
// rowBuffer hold the row, 1 bit a pixel, leftmost pixel in the most
// significant bit. The save then reads colorRecord->invertLevel (the
// service may change it for every row): FLT_INVERT_LEVEL or more inverts
// the row's bytes in place, in the host's buffer, before they are written.
// Below 1: the save calls cleanup, closes its file and returns this value.
typedef int32_t(FLT_CALL* GetRowService)(BitmapRecord* bitmap, BitmapRecord* workBitmap, uint8_t* rowBuffer,
                                         int32_t rowIndex, int32_t rowCount, HostValue hostValue1, HostValue hostValue2,
                                         HostValue hostValue3, ColorRecord* colorRecord);

// CleanupService, SaveRequest.cleanup: called exactly once in every save
// that called prepare, whatever the outcome, as the save's last step before
// it closes its file (when one is open). It releases what prepare made;
// its result is not looked at, and nothing it stores in the cells is read
// afterwards.
//   bitmap: SaveRequest.bitmap.
//   workBitmapCell, rowBufferCell, colorRecordCell: hold what prepare
//     stored, or null where it stored nothing.
//   hostValueCell: before the file is open (prepare failed, or the file
//     cannot be created), the very cell prepare received, holding what
//     prepare left in it; on every later exit another cell, holding
//     SaveRequest.hostValue1 as the save read it on entry.
typedef int32_t(FLT_CALL* CleanupService)(BitmapRecord* bitmap, BitmapRecord** workBitmapCell, HostValue* hostValueCell,
                                          uint8_t** rowBufferCell, ColorRecord** colorRecordCell);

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
