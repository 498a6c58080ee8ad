// The kernel's memory blocks and bitmaps. Blocks carry a header, so that a
// free can be checked and counted, and guard bytes on both sides of the
// user area, so that a write past either end is seen on every build when
// the block is freed or reallocated. New blocks hold KCTL_FRESH_BYTE.
#ifndef VXKRNU_BLOCKS_H
#define VXKRNU_BLOCKS_H

#include "kctl.h"

// A counted block of bytes, or null when it cannot be had.
void* newBlock(uint64_t bytes);
// The block grown or shrunk to size bytes (a new one for null), or null
// with the block as it was.
void* resizeBlock(void* block, uint32_t size);
// Frees a block handed out (aborts on anything else); *zeroed, when asked
// for, says whether it held only zero bytes.
void freeBlock(void* block, int32_t* zeroed);

// The services' work on a bitmap of this kernel; false for any other.
bool setBitmapColors(BitmapRecord* bitmap, const uint32_t* colors, int32_t colorCount);
bool orientBitmap(BitmapRecord* bitmap, uint32_t structSize, int32_t orientation);

#endif
