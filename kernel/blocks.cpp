/*
 * Hands out memory blocks laid out as header, front guard, user bytes and back guard, and finds
 * the header again by stepping back from the user pointer. Freeing and resizing check the magic
 * and both guards first, and report damage and the live count through the control counters.
 * Bitmaps are separate: they come straight from calloc, carry no guards, are not counted, and must
 * go back through krnBitmapDestroy.
 */
#include "blocks.h"

#include <cstdlib>
#include <cstring>

#include "control.h"
#include "packed.h"

namespace {

const uint32_t kGuardBytes = 16;
const uint8_t kGuardByte = 0xB6;
// The front guard must stay last, so that it touches the first user byte. The header is 32 bytes
// and the overhead 48 with the back guard.
struct BlockHeader {
  uint32_t magic;
  uint32_t size;
  uint32_t padding[2];
  uint8_t front[kGuardBytes];
};
const uint32_t kBlockMagic = 0x4B524E42;  // "KRNB"
static_assert(sizeof(BlockHeader) % 16 == 0, "keeps blocks 16-byte aligned");
const uint32_t kBlockOverhead = sizeof(BlockHeader) + kGuardBytes;
const uint32_t kLargestBlock = 0x7FFFFFFFu - kBlockOverhead;

uint8_t* backGuard(BlockHeader* header) { return reinterpret_cast<uint8_t*>(header + 1) + header->size; }

void setGuards(BlockHeader* header) {
  std::memset(header->front, kGuardByte, kGuardBytes);
  std::memset(backGuard(header), kGuardByte, kGuardBytes);
}

bool guardIntact(const uint8_t* guard) {
  for (uint32_t i = 0; i < kGuardBytes; ++i) {
    if (guard[i] != kGuardByte) return false;
  }
  return true;
}

// The header of a block handed out; aborts on anything else.
BlockHeader* checkedHeader(void* block) {
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kBlockMagic) std::abort();  // not ours, or freed twice
  // Damaged guards are counted, once per check even if both are hit, and the caller carries on.
  // The back guard is located from the stored size.
  if (!guardIntact(header->front) || !guardIntact(backGuard(header))) adjustCount(CONTROL_CORRUPT_BLOCKS, 1);
  return header;
}

bool isKernelBitmap(const BitmapRecord* bitmap) { return bitmap != nullptr && bitmap->structSize == sizeof(KrnBitmap); }

}  // namespace

// Takes 64 bits so that an oversized request is refused before it is narrowed. Zero bytes still
// gives a distinct block.
void* newBlock(uint64_t bytes) {
  if (bytes > kLargestBlock) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(std::malloc(kBlockOverhead + static_cast<size_t>(bytes)));
  if (header == nullptr) return nullptr;
  header->magic = kBlockMagic;
  header->size = static_cast<uint32_t>(bytes);
  setGuards(header);
  std::memset(header + 1, KCTL_FRESH_BYTE, static_cast<size_t>(bytes));
  adjustCount(CONTROL_LIVE_BLOCKS, 1);
  return header + 1;
}

void* resizeBlock(void* block, uint32_t size) {
  if (size > kLargestBlock) return nullptr;
  if (block == nullptr) return newBlock(size);
  // Guards are checked before realloc, since setGuards below would hide any damage. If realloc
  // fails, the old block keeps its size and guards.
  BlockHeader* header = checkedHeader(block);
  BlockHeader* grown = static_cast<BlockHeader*>(std::realloc(header, kBlockOverhead + size));
  if (grown == nullptr) return nullptr;
  grown->size = size;
  setGuards(grown);
  return grown + 1;
}

void freeBlock(void* block, int32_t* zeroed) {
  BlockHeader* header = checkedHeader(block);
  if (zeroed != nullptr) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    // Scanned before the memory is released; an empty block counts as zeroed.
    uint32_t i = 0;
    while (i < header->size && bytes[i] == 0) ++i;
    *zeroed = i == header->size ? 1 : 0;
  }
  header->magic = 0;
  std::free(header);
  adjustCount(CONTROL_LIVE_BLOCKS, -1);
}

bool setBitmapColors(BitmapRecord* bitmap, const uint32_t* colors, int32_t colorCount) {
  if (!isKernelBitmap(bitmap) || colors == nullptr || colorCount < 0) return false;
  KrnBitmap* own = reinterpret_cast<KrnBitmap*>(bitmap);
  // Colors past the second are dropped. With one color, entry 1 keeps its old value and only the
  // count says it is unused.
  const int32_t kept = colorCount < 2 ? colorCount : 2;
  for (int32_t i = 0; i < kept; ++i) own->palette[i] = colors[i];
  own->paletteCount = static_cast<uint32_t>(kept);
  return true;
}

bool orientBitmap(BitmapRecord* bitmap, uint32_t structSize, int32_t orientation) {
  if (!isKernelBitmap(bitmap) || structSize != sizeof(KrnBitmap)) return false;
  KrnBitmap* own = reinterpret_cast<KrnBitmap*>(bitmap);
  // Rows are swapped in place, so equal orientations must return early or the image would flip.
  // With height 5, rows 0/4 and 1/3 swap and row 2 stays.
  if (own->orientation == orientation) return true;
  // Top-down and bottom-up differ by the order of the rows.
  for (int32_t top = 0, bottom = own->height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = own->rows + static_cast<size_t>(top) * own->stride;
    uint8_t* b = own->rows + static_cast<size_t>(bottom) * own->stride;
    for (uint32_t i = 0; i < own->stride; ++i) {
      const uint8_t t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
  own->orientation = orientation;
  return true;
}

extern "C" {

KrnBitmap* FLT_CALL krnBitmapCreate(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  const uint64_t stride = packedRowBytes(static_cast<uint32_t>(width));
  // Multiplied in 64 bits, so the limit below sees the true size: 10 by 3 pixels needs 2 bytes a
  // row, 6 in all.
  const uint64_t bytes = stride * static_cast<uint64_t>(height);
  if (bytes > 0x7FFFFFFFu) return nullptr;
  KrnBitmap* bitmap = static_cast<KrnBitmap*>(std::calloc(1, sizeof(KrnBitmap)));
  if (bitmap == nullptr) return nullptr;
  // At least one byte is requested, so a null here means out of memory even for an empty bitmap.
  bitmap->rows = static_cast<uint8_t*>(std::calloc(bytes > 0 ? static_cast<size_t>(bytes) : 1, 1));
  if (bitmap->rows == nullptr) {
    std::free(bitmap);
    return nullptr;
  }
  bitmap->structSize = sizeof(KrnBitmap);
  bitmap->bitsPerPixel = 1;
  bitmap->stride = static_cast<uint32_t>(stride);
  bitmap->width = width;
  bitmap->height = height;
  bitmap->palette[0] = 0x000000;
  bitmap->palette[1] = 0xFFFFFF;
  bitmap->paletteCount = 2;
  bitmap->orientation = KRN_ORIENTATION_TOP_DOWN;
  return bitmap;
}

void FLT_CALL krnBitmapDestroy(KrnBitmap* bitmap) {
  if (bitmap == nullptr) return;
  std::free(bitmap->rows);
  std::free(bitmap);
}

// y counts rows in memory order, whatever the orientation.
uint8_t* FLT_CALL krnBitmapRow(KrnBitmap* bitmap, int32_t y) {
  if (bitmap == nullptr || y < 0 || y >= bitmap->height) return nullptr;
  return bitmap->rows + static_cast<size_t>(y) * bitmap->stride;
}

}  // extern "C"
