// EXIF's orientation: one tag of its TIFF structure's first directory,
// read with every offset and count checked against the bytes given.
#include "pic_internal.h"

namespace {

struct TiffBytes {
  const uint8_t* bytes;
  size_t count;
  bool bigEndian;
};

uint32_t read16(const TiffBytes& tiff, size_t at) {
  const uint8_t* b = tiff.bytes + at;
  return tiff.bigEndian ? uint32_t(b[0]) << 8 | b[1] : uint32_t(b[1]) << 8 | b[0];
}

uint32_t read32(const TiffBytes& tiff, size_t at) {
  return tiff.bigEndian ? read16(tiff, at) << 16 | read16(tiff, at + 2) : read16(tiff, at + 2) << 16 | read16(tiff, at);
}

const uint32_t kOrientationTag = 274;
const uint32_t kShortType = 3;

}  // namespace

int picExifOrientation(const uint8_t* bytes, size_t count) {
  if (count < 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) {
    return 1;
  }
  const TiffBytes tiff = {bytes, count, bytes[0] == 'M'};
  if (read16(tiff, 2) != 42) {
    return 1;
  }
  // Only the first directory is read: no chain of offsets to follow, so
  // none to loop.
  const uint32_t directory = read32(tiff, 4);
  if (directory < 8 || directory > count - 2) {
    return 1;
  }
  const uint32_t entries = read16(tiff, directory);
  if (entries > (count - directory - 2) / 12) {
    return 1;
  }
  for (uint32_t i = 0; i < entries; i++) {
    const size_t entry = directory + 2 + size_t(i) * 12;
    if (read16(tiff, entry) != kOrientationTag) {
      continue;
    }
    if (read16(tiff, entry + 2) != kShortType || read32(tiff, entry + 4) != 1) {
      return 1;
    }
    const uint32_t value = read16(tiff, entry + 8);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}
