/*
 * Assembles GIF and BMP files in memory, one little-endian field at a time. makeGif writes the
 * screen header and global table, then for each frame its optional graphic control, descriptor,
 * local table and the output of gifImageData. makeBmp works out the pixel offset first, because
 * the file header holds it ahead of the parts it counts. Neither checks its input, so a caller can
 * ask for contents a decoder must refuse.
 */
#include "gifbmp_maker.h"

#include <cstddef>

namespace {

void put16(std::vector<uint8_t>* out, unsigned value) {
  out->push_back(uint8_t(value));
  out->push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// 2^(size + 1) entries, the header's field for a table of that many.
unsigned tableSize(size_t entries) {
  unsigned size = 0;
  while ((2u << size) < entries) size++;
  return size;
}

// Pads with zeros to the size the header field can express: 3 colours are 9 bytes, tableSize gives
// 1, so 12 bytes are written.
void putTable(std::vector<uint8_t>* out, const std::vector<uint8_t>& palette) {
  if (palette.empty()) return;
  out->insert(out->end(), palette.begin(), palette.end());
  out->resize(out->size() + (size_t(2) << tableSize(palette.size() / 3)) * 3 - palette.size());
}

}  // namespace

std::vector<uint8_t> gifImageData(const std::vector<uint8_t>& indices, unsigned minSize) {
  const unsigned clear = 1u << minSize;
  const unsigned codeSize = minSize + 1;
  std::vector<uint8_t> codes;
  uint32_t bits = 0;
  unsigned count = 0;
  // Packs codes from the lowest bit up. With minSize 2, the codes 4, 0, 1 of 3 bits each give the
  // byte 0x44 and leave one bit waiting.
  const auto emit = [&](unsigned code) {
    bits |= code << count;
    count += codeSize;
    while (count >= 8) {
      codes.push_back(uint8_t(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  // After a clear the table grows by one entry a code but the first; the
  // code size stays while it has room.
  const unsigned perClear = clear - 2;
  // Starting at the limit makes the first index emit a clear code before it.
  unsigned sinceClear = perClear;
  for (uint8_t index : indices) {
    if (sinceClear == perClear) {
      emit(clear);
      sinceClear = 0;
    }
    emit(index);
    sinceClear++;
  }
  emit(clear + 1);
  if (count > 0) codes.push_back(uint8_t(bits));
  std::vector<uint8_t> out = {uint8_t(minSize)};
  // A length byte counts at most 255, so 300 bytes become blocks of 255 and 45; the zero after the
  // loop ends the chain.
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t length = codes.size() - at < 255 ? codes.size() - at : 255;
    out.push_back(uint8_t(length));
    out.insert(out.end(), codes.begin() + long(at), codes.begin() + long(at + length));
  }
  out.push_back(0);
  return out;
}

std::vector<uint8_t> makeGif(const GifContent& content) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  put16(&out, content.width);
  put16(&out, content.height);
  out.push_back(uint8_t(content.palette.empty() ? 0 : 0x80 | tableSize(content.palette.size() / 3)));
  out.push_back(0);
  out.push_back(0);
  putTable(&out, content.palette);
  for (const GifFrame& frame : content.frames) {
    if (frame.transparent >= 0 || frame.disposal != 0) {
      // The disposal sits above the transparency flag in bit 0: disposal 2 with a transparent
      // index gives 9.
      out.insert(out.end(), {0x21, 0xf9, 4, uint8_t(frame.disposal << 2 | (frame.transparent >= 0)), 0, 0,
                             uint8_t(frame.transparent >= 0 ? frame.transparent : 0), 0});
    }
    out.push_back(0x2c);
    put16(&out, frame.left);
    put16(&out, frame.top);
    put16(&out, frame.width);
    put16(&out, frame.height);
    const size_t colours = (frame.palette.empty() ? content.palette.size() : frame.palette.size()) / 3;
    out.push_back(uint8_t((frame.palette.empty() ? 0 : 0x80 | tableSize(colours)) | (frame.interlaced ? 0x40 : 0)));
    putTable(&out, frame.palette);
    // Two colours would give a code size of 1, but GIF's minimum is 2; with 1, perClear would also
    // be 0 and no clear would follow the first.
    const std::vector<uint8_t> data =
        gifImageData(frame.indices, tableSize(colours) + 1 < 2 ? 2 : tableSize(colours) + 1);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3b);
  return out;
}

std::vector<uint8_t> makeBmp(const BmpContent& content) {
  const bool core = content.infoSize == 12;
  const size_t entryBytes = core ? 3 : 4;
  // Only a 40-byte header has its masks behind it; a larger one already counts them in infoSize.
  const size_t extraMasks = content.infoSize == 40 ? content.masks.size() * 4 : 0;
  const uint32_t offset = uint32_t(14 + content.infoSize + extraMasks + content.palette.size() / 3 * entryBytes);
  std::vector<uint8_t> out = {'B', 'M'};
  put32(&out, uint32_t(offset + content.data.size()));
  put32(&out, 0);
  put32(&out, offset);
  put32(&out, content.infoSize);
  if (core) {
    put16(&out, unsigned(content.width));
    put16(&out, unsigned(content.height));
    put16(&out, 1);
    put16(&out, content.bits);
  } else {
    put32(&out, uint32_t(content.width));
    // A negative height keeps its two's complement bits: -2 is stored as 0xfffffffe.
    put32(&out, uint32_t(content.height));
    put16(&out, 1);
    put16(&out, content.bits);
    put32(&out, content.compression);
    put32(&out, uint32_t(content.data.size()));
    put32(&out, 2835);
    put32(&out, 2835);
    put32(&out, uint32_t(content.palette.size() / 3));
    put32(&out, 0);
    for (uint32_t mask : content.masks) put32(&out, mask);
    // Zero-fills the remaining fields of a header larger than 40 bytes, so the palette starts
    // where offset assumes.
    out.resize(14 + content.infoSize + extraMasks);
  }
  for (size_t i = 0; i + 2 < content.palette.size(); i += 3) {
    out.insert(out.end(), {content.palette[i + 2], content.palette[i + 1], content.palette[i]});
    if (!core) out.push_back(0);
  }
  out.insert(out.end(), content.data.begin(), content.data.end());
  return out;
}
