// Memory for copies between files and memory. The system copies several
// times faster when a byte sits at the same offset modulo kCopyAlignment in
// memory as in the file, so a buffer starts aligned and its users place a
// byte of file offset P at bytes + copyOffset(P).
#ifndef BASE_ALIGNED_H
#define BASE_ALIGNED_H

#include <cstddef>
#include <cstdint>

enum : size_t { kCopyAlignment = 64 };

// What to reserve for capacity bytes from an aligned start, and room to
// begin anywhere within the first kCopyAlignment of them.
inline size_t alignedStorageBytes(size_t capacity) { return capacity + 2 * kCopyAlignment; }

// The first aligned byte of storage reserved with alignedStorageBytes.
inline uint8_t* alignedStart(void* storage) {
  const uintptr_t raw = reinterpret_cast<uintptr_t>(storage);
  return reinterpret_cast<uint8_t*>((raw + kCopyAlignment - 1) & ~uintptr_t(kCopyAlignment - 1));
}

inline size_t copyOffset(int64_t filePosition) { return static_cast<size_t>(filePosition) & (kCopyAlignment - 1); }

#endif
