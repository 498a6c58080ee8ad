// The input of the save fuzz target: a fixed block that sets up the request,
// the host's answers and one kernel fault, then one entry per row. Short
// inputs read as zeros, and an all-zero block is a plain successful save.
#ifndef FUZZ_SAVE_SCRIPT_H
#define FUZZ_SAVE_SCRIPT_H

#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

enum : uint32_t { SAVE_SCRIPT_FIXED_BYTES = 19 };

// Row entry: one control byte, then the level byte when ROW_SETS_LEVEL is
// set, then the row's bytes (zeros once the input is used up).
enum : uint8_t { ROW_FAILS = 0x80, ROW_SETS_LEVEL = 0x40, ROW_RESULT_MASK = 0x3F };

// The faults that can reach a save; the others never fire there.
const int32_t kSaveFaults[] = {KCTL_FAULT_COUNT, KCTL_FAULT_ALLOC_NULL, KCTL_FAULT_WRITE_SHORT, KCTL_FAULT_OPEN_FAIL};

struct SaveScript {
  int32_t bitsPerPixel;
  int32_t orientation;
  uint32_t width;  // the request's bitmap
  int32_t height;
  bool ownWorkSize;  // otherwise the working bitmap has the request's size
  int32_t workWidth;
  int32_t workHeight;
  int32_t prepareResult;
  uint8_t invertLevel;
  int32_t fault;  // KCTL_FAULT_COUNT: none
  int32_t faultNth;
  int32_t faultValue;
};

inline int32_t scriptLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

inline SaveScript parseSaveScript(const uint8_t* data, size_t size) {
  uint8_t b[SAVE_SCRIPT_FIXED_BYTES] = {0};
  for (size_t i = 0; i < sizeof(b) && i < size; ++i) b[i] = data[i];
  SaveScript s;
  s.bitsPerPixel = b[0] < 0xF0 ? 1 : (b[0] & 0x0F);
  s.orientation = 1 + b[1] % 3;
  s.width = (static_cast<uint32_t>(b[2]) | static_cast<uint32_t>(b[3]) << 8) & 0x0FFF;
  const int32_t height = static_cast<int8_t>(b[4]);
  s.height = height > 40 ? height % 41 : height;
  s.ownWorkSize = (b[5] & 1) != 0;
  s.workWidth = s.ownWorkSize ? scriptLe32(b + 6) : static_cast<int32_t>(s.width);
  s.workHeight = s.ownWorkSize ? scriptLe32(b + 10) : s.height;
  s.prepareResult = 1 - static_cast<int8_t>(b[14]);
  s.invertLevel = b[15];
  s.fault = kSaveFaults[b[16] % (sizeof(kSaveFaults) / sizeof(kSaveFaults[0]))];
  s.faultNth = b[17];
  s.faultValue = b[18];
  return s;
}

// The inverse, for the seed corpus.
inline Bytes encodeSaveScript(const SaveScript& s) {
  Bytes out(SAVE_SCRIPT_FIXED_BYTES, 0);
  out[0] = s.bitsPerPixel == 1 ? 0 : static_cast<uint8_t>(0xF0 | (s.bitsPerPixel & 0x0F));
  out[1] = static_cast<uint8_t>((s.orientation - 1) % 3);
  out[2] = static_cast<uint8_t>(s.width);
  out[3] = static_cast<uint8_t>(s.width >> 8);
  out[4] = static_cast<uint8_t>(static_cast<int8_t>(s.height));
  out[5] = s.ownWorkSize ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    out[6 + i] = static_cast<uint8_t>(static_cast<uint32_t>(s.workWidth) >> (8 * i));
    out[10 + i] = static_cast<uint8_t>(static_cast<uint32_t>(s.workHeight) >> (8 * i));
  }
  out[14] = static_cast<uint8_t>(static_cast<int8_t>(1 - s.prepareResult));
  out[15] = s.invertLevel;
  for (size_t i = 0; i < sizeof(kSaveFaults) / sizeof(kSaveFaults[0]); ++i) {
    if (kSaveFaults[i] == s.fault) out[16] = static_cast<uint8_t>(i);
  }
  out[17] = static_cast<uint8_t>(s.faultNth);
  out[18] = static_cast<uint8_t>(s.faultValue);
  return out;
}

#endif
