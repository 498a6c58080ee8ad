#include "image.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "../api/filters/wmp/hostapi/krnapi.h"
#include "interrupts.h"
#include "packed.h"
#include "text.h"
#include "tone.h"
#include "writeback.h"

#define IMAGE_SOURCE u"image"

bool imgStartPlugin(const std::string& path, FilterPlugin* plugin, std::string* error) {
  if (!imgLoadPlugin(path, plugin, error)) return false;
  const int64_t notified = plugin->loadHook();
  if (notified < 1) {
    *error =
        "the filter plugin " + path + " was refused by the kernel (load hook result " + std::to_string(notified) + ")";
    imgUnloadPlugin(plugin);
    return false;
  }
  return true;
}

int32_t imgProbeFile(const FilterPlugin& plugin, const std::string& path, ImgProbe* probe) {
  probe->openError = 0;
  const std::u16string name = fioUtf8ToUtf16(path);
  if (name.empty()) return FLT_ERR_OPEN;
  errno = 0;
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) {
    probe->openError = errno;
    return FLT_ERR_OPEN;
  }
  // The record is the host's: everything the probe does not fill stays zero.
  FileInfoRecord info;
  std::memset(&info, 0, sizeof(info));
  InfoRequest request;
  std::memset(&request, 0, sizeof(request));
  request.stream = stream;
  request.fileInfo = &info;
  const int32_t result = plugin.info(&request);
  krnClose(stream);
  probe->width = info.width;
  probe->height = info.height;
  probe->bitsPerPixel = info.bitsPerPixel;
  probe->imageSize = (static_cast<uint64_t>(info.imageSizeHigh) << 32) | info.imageSizeLow;
  return result;
}

namespace {

// What the row callback needs: the bitmap of the load, the file it reads,
// where its rows go, and how far it got. The filter slices the bytes after
// the header into rows of (length - header) / height bytes, which differ
// from the stored rows when bytes follow the last row: the callback takes
// the slices apart again into rows of the width, never reading more of a
// slice than the filter's slice of this very file holds.
struct LoadState {
  ImgBitmap* bitmap;
  ImgRowSink sink;
  void* context;
  const FioSnapshot* snapshot;
  uint32_t rowBytes;
  uint32_t sliceBytes;
  int32_t slicesTaken;
  int32_t rowsGiven;
  std::vector<uint8_t> carry;  // a row that spans two slices
  size_t carried;
  bool changed;
};

bool giveRows(LoadState* state, const uint8_t* slice) {
  const uint8_t* bytes = slice;
  size_t left = state->sliceBytes;
  while (left > 0 && state->rowsGiven < state->bitmap->height) {
    if (state->carried == 0 && left >= state->rowBytes) {
      if (!state->sink(state->context, state->rowsGiven, bytes)) return false;
      bytes += state->rowBytes;
      left -= state->rowBytes;
      state->rowsGiven += 1;
      continue;
    }
    const size_t taken = left < state->rowBytes - state->carried ? left : state->rowBytes - state->carried;
    std::memcpy(state->carry.data() + state->carried, bytes, taken);
    state->carried += taken;
    bytes += taken;
    left -= taken;
    if (state->carried == state->rowBytes) {
      if (!state->sink(state->context, state->rowsGiven, state->carry.data())) return false;
      state->carried = 0;
      state->rowsGiven += 1;
    }
  }
  return true;
}

int32_t FLT_CALL takeRow(HostValue callbackContext, BitmapRecord* bitmap, uint8_t* row, uint32_t flags,
                         int32_t rowIndex, int32_t rowCount, HostValue callbackData) {
  (void)callbackContext;
  (void)flags;
  LoadState* state = reinterpret_cast<LoadState*>(static_cast<uintptr_t>(callbackData));
  if (bitmap != reinterpret_cast<BitmapRecord*>(state->bitmap) || rowCount != 1 || rowIndex != state->slicesTaken ||
      rowIndex >= state->bitmap->height || fioInterrupted()) {
    return 0;
  }
  // The load has read its header and measured the file by now: if the file
  // is still the one whose header the host read, the slices are as long as
  // the host expects.
  if (state->slicesTaken == 0 && fioSnapshotChanged(*state->snapshot)) {
    state->changed = true;
    return 0;
  }
  // A slice that is one stored row, as in every file without bytes after
  // its last row, goes to the sink as it is.
  if (state->carried == 0 && state->sliceBytes == state->rowBytes) {
    if (!state->sink(state->context, state->rowsGiven, row)) return 0;
    state->rowsGiven += 1;
  } else if (!giveRows(state, row)) {
    return 0;
  }
  state->slicesTaken = rowIndex + 1;
  return 1;
}

int32_t loadInto(const FilterPlugin& plugin, const FioSnapshot& snapshot, const ImgHeader& header, ImgBitmap* bitmap,
                 ImgRowSink sink, void* context) {
  if (header.state != IMG_HEADER_OK || header.width < 1 || header.height < 1) return FLT_ERR_FORMAT;
  // Rows the file does not hold are never asked for, nor memory for them.
  if (header.extraBytes < 0) return FLT_ERR_READ;
  const std::u16string name = fioUtf8ToUtf16(snapshot.path);
  LoadState state;
  state.bitmap = bitmap;
  state.sink = sink;
  state.context = context;
  state.snapshot = &snapshot;
  state.rowBytes = packedRowBytes(static_cast<uint32_t>(header.width));
  // As the filter slices: a slice too long for 32 bits becomes a row.
  const int64_t slice = (header.fileLength - header.headerLength) / header.height;
  state.sliceBytes = slice <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint32_t>(slice) : state.rowBytes;
  // Rows that span two slices are put together here.
  if (state.sliceBytes != state.rowBytes) state.carry.resize(state.rowBytes);
  state.slicesTaken = 0;
  state.rowsGiven = 0;
  state.carried = 0;
  state.changed = false;
  LoadRequest request;
  std::memset(&request, 0, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = reinterpret_cast<BitmapRecord*>(bitmap);
  request.rowCallback = takeRow;
  request.callbackData = static_cast<HostValue>(reinterpret_cast<uintptr_t>(&state));
  errno = 0;
  const int32_t result = plugin.load(&request);
  // The kernel's failed open left its cause here; the checks below may not.
  const int openError = errno;
  // A load that failed on a file that changed meanwhile failed for that.
  if (state.changed || fioSnapshotChanged(snapshot)) return IMG_ERR_CHANGED;
  if (result == FLT_OK && state.rowsGiven != bitmap->height) return FLT_ERR_READ;
  if (result == FLT_ERR_OPEN) errno = openError;
  return result;
}

}  // namespace

int32_t imgProbeSnapshot(const FilterPlugin& plugin, const FioSnapshot& snapshot, const ImgHeader& header,
                         ImgProbe* probe) {
  const int32_t result = imgProbeFile(plugin, snapshot.path, probe);
  if (result != FLT_OK && result != FLT_ERR_OPEN && fioSnapshotChanged(snapshot)) return IMG_ERR_CHANGED;
  if (result != FLT_OK) return result;
  if (probe->bitsPerPixel != 1) return FLT_ERR_DEPTH;
  if (probe->width < 1 || probe->height < 1) return FLT_ERR_FORMAT;
  if (probe->width != header.width || probe->height != header.height) return IMG_ERR_CHANGED;
  return FLT_OK;
}

int32_t imgLoadSnapshotRows(const FilterPlugin& plugin, const FioSnapshot& snapshot, const ImgHeader& header,
                            uint32_t palette[2], ImgRowSink sink, void* context) {
  ImgBitmap rowless = imgRowlessBitmap(header.width, header.height);
  const int32_t loaded = loadInto(plugin, snapshot, header, &rowless, sink, context);
  palette[0] = rowless.palette[0];
  palette[1] = rowless.palette[1];
  return loaded;
}

namespace {

// Where the save's rows come from; it travels in SaveRequest.hostValue2,
// which prepare and every getRow receive.
struct SaveSource {
  ImgRowSource fill;
  void* context;
  FioWriteBack writeBack;  // of the file the kernel writes, when asked for
};

// The working bitmap is the bitmap itself: it is 1-bit already and the
// filter has made it top-down. Prepare makes the row buffer and the colour
// record, whatever part of them it gets; cleanup releases what is there.
int32_t FLT_CALL prepareSave(BitmapRecord* bitmap, BitmapRecord** workBitmapCell, int32_t bitsPerPixel,
                             HostValue* hostValueCell, uint8_t** rowBufferCell, int32_t one, HostValue hostValue2,
                             HostValue hostValue3, ColorRecord** colorRecordCell) {
  (void)bitsPerPixel;
  (void)hostValueCell;
  (void)one;
  (void)hostValue2;
  (void)hostValue3;
  const ImgBitmap* source = reinterpret_cast<const ImgBitmap*>(bitmap);
  *workBitmapCell = bitmap;
  *rowBufferCell = static_cast<uint8_t*>(krnAlloc(source->stride > 0 ? source->stride : 1, 1, __LINE__, IMAGE_SOURCE));
  *colorRecordCell = static_cast<ColorRecord*>(krnAlloc(1, sizeof(ColorRecord), __LINE__, IMAGE_SOURCE));
  if (*rowBufferCell == nullptr || *colorRecordCell == nullptr) return FLT_ERR_NOMEM;
  std::memset(*colorRecordCell, 0, sizeof(ColorRecord));
  (*colorRecordCell)->invertLevel = picBrightness(source->paletteCount > 0 ? source->palette[0] : 0x000000);
  return 1;
}

// Fills one row; the bits beyond the width come out of the filter as 0,
// whether or not it inverts the row.
int32_t FLT_CALL getSaveRow(BitmapRecord* bitmap, BitmapRecord* workBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                            int32_t rowCount, HostValue hostValue1, HostValue hostValue2, HostValue hostValue3,
                            ColorRecord* colorRecord) {
  (void)workBitmap;
  (void)hostValue1;
  (void)hostValue3;
  const ImgBitmap* target = reinterpret_cast<const ImgBitmap*>(bitmap);
  SaveSource* source = reinterpret_cast<SaveSource*>(static_cast<uintptr_t>(hostValue2));
  if (rowIndex < 0 || rowIndex >= target->height || rowCount != 1 || fioInterrupted()) return 0;
  if (target->stride == 0) return 1;
  // The rows before this one are in the file but for the kernel's buffer.
  fioWrittenUpTo(&source->writeBack, static_cast<int64_t>(rowIndex) * target->stride);
  if (!source->fill(source->context, rowIndex, rowBuffer)) return 0;
  const uint32_t usedBits = static_cast<uint32_t>(target->width) % 8;
  if (usedBits != 0) {
    const uint8_t padding = static_cast<uint8_t>(0xFF >> usedBits);
    uint8_t& last = rowBuffer[target->stride - 1];
    last = colorRecord->invertLevel >= FLT_INVERT_LEVEL ? static_cast<uint8_t>(last | padding)
                                                        : static_cast<uint8_t>(last & ~padding);
  }
  return 1;
}

int32_t FLT_CALL cleanupSave(BitmapRecord* bitmap, BitmapRecord** workBitmapCell, HostValue* hostValueCell,
                             uint8_t** rowBufferCell, ColorRecord** colorRecordCell) {
  (void)bitmap;
  (void)hostValueCell;
  if (*colorRecordCell != nullptr) krnFree(*colorRecordCell, __LINE__, IMAGE_SOURCE);
  if (*rowBufferCell != nullptr) krnFree(*rowBufferCell, __LINE__, IMAGE_SOURCE);
  *colorRecordCell = nullptr;
  *rowBufferCell = nullptr;
  *workBitmapCell = nullptr;
  return 1;
}

// The kernel may report a lost write only at the close, which the filter
// does not look at: the finished file must have its full length.
bool hasSavedLength(const std::u16string& name, int held, const ImgBitmap* bitmap) {
  // The filter writes its integers in two bytes at least.
  const int64_t expected = 2 + multiByteIntBytes(static_cast<uint32_t>(bitmap->width), 2) +
                           multiByteIntBytes(static_cast<uint32_t>(bitmap->height), 2) +
                           static_cast<int64_t>(bitmap->stride) * bitmap->height;
  if (held != FIO_NO_FILE) return fioPlainFileLength(held) == expected;
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  if (stream == KRN_INVALID_STREAM) return false;
  const int64_t length = krnSeek(stream, 0, KRN_SEEK_END);
  krnClose(stream);
  return length == expected;
}

int32_t saveFrom(const FilterPlugin& plugin, const std::string& path, int held, bool writeBack, ImgBitmap* bitmap,
                 ImgRowSource fill, void* context) {
  const std::u16string name = fioUtf8ToUtf16(path);
  if (name.empty()) return FLT_ERR_CREATE;
  SaveSource source = {fill, context, fioWriteBackOf(writeBack ? held : FIO_NO_FILE)};
  SaveRequest request;
  std::memset(&request, 0, sizeof(request));
  request.fileName = name.c_str();
  request.bitmap = reinterpret_cast<BitmapRecord*>(bitmap);
  request.bitsPerPixel = static_cast<int32_t>(bitmap->bitsPerPixel);
  request.hostValue2 = static_cast<HostValue>(reinterpret_cast<uintptr_t>(&source));
  request.prepare = prepareSave;
  request.getRow = getSaveRow;
  request.cleanup = cleanupSave;
  errno = 0;
  const int32_t result = plugin.save(&request);
  if (result == FLT_OK && !hasSavedLength(name, held, bitmap)) return FLT_ERR_WRITE;
  return result;
}

bool copyFromBitmap(void* context, int32_t y, uint8_t* row) {
  const ImgBitmap* bitmap = static_cast<const ImgBitmap*>(context);
  std::memcpy(row, imgBitmapRow(bitmap, y), bitmap->stride);
  return true;
}

}  // namespace

int32_t imgWriteImage(const FilterPlugin& plugin, const std::string& path, ImgBitmap* bitmap) {
  return saveFrom(plugin, path, FIO_NO_FILE, false, bitmap, copyFromBitmap, bitmap);
}

int32_t imgSaveRows(const FilterPlugin& plugin, const std::string& path, int32_t width, int32_t height,
                    const uint32_t palette[2], ImgRowSource source, void* context, int held, bool writeBack) {
  if (width < 0 || height < 0) return FLT_ERR_FORMAT;
  ImgBitmap rowless = imgRowlessBitmap(width, height);
  rowless.palette[0] = palette[0];
  rowless.palette[1] = palette[1];
  return saveFrom(plugin, path, held, writeBack, &rowless, source, context);
}
