/*
 * Makes TIFF files in memory by giving libtiff callbacks that read, write and seek in a byte
 * vector instead of a file. makeTiff sets the tags, packs the 16-bit sample values to the wanted
 * depth row by row, and hands them over as tiles or scanlines. tiffEntryAt then finds a directory
 * entry in the finished bytes, relying on the little-endian layout makeTiff asks for.
 */
#include "tiff_maker.h"

#include <cstring>

#include <tiffio.h>

namespace {

struct Memory {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t n) {
  Memory* memory = static_cast<Memory*>(handle);
  // A position past the end counts as nothing left, so the subtraction cannot wrap.
  const uint64_t left = memory->at < memory->bytes.size() ? memory->bytes.size() - memory->at : 0;
  const size_t taken = uint64_t(n) < left ? size_t(n) : size_t(left);
  memcpy(buffer, memory->bytes.data() + memory->at, taken);
  memory->at += taken;
  return tmsize_t(taken);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t n) {
  Memory* memory = static_cast<Memory*>(handle);
  // Writing past the end grows the vector; a gap left by an earlier seek is filled with zeros.
  if (memory->bytes.size() < memory->at + uint64_t(n)) memory->bytes.resize(size_t(memory->at + n));
  memcpy(memory->bytes.data() + memory->at, buffer, size_t(n));
  memory->at += uint64_t(n);
  return n;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
  Memory* memory = static_cast<Memory*>(handle);
  // The offset is unsigned, so a negative one arrives wrapped and the addition wraps back to the
  // right position.
  memory->at = (whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->bytes.size() : 0) + offset;
  return memory->at;
}

// The Memory is a local of makeTiff, which still needs the bytes after the close, so nothing is
// released.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
// Returning 0 declines mapping, which leaves libtiff with the read callback.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}
// A nonzero return also keeps libtiff from calling its global handlers.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Samples of one row (or a tile's row) packed as libtiff takes them.
void pack(const TiffContent& c, uint32_t y, uint32_t x0, uint32_t count, uint8_t* out) {
  const size_t perRow = size_t(c.width) * c.samples;
  const uint16_t* in = c.values.data() + y * perRow + size_t(x0) * c.samples;
  const size_t n = size_t(count) * c.samples;
  if (c.bits == 16) {
    memcpy(out, in, n * 2);
  } else if (c.bits == 8) {
    for (size_t i = 0; i < n; i++) out[i] = uint8_t(in[i]);
  } else {
    // Cleared first because the loop ORs bits in. The first sample takes the highest bits: at 1
    // bit, sample 9 goes to byte 1, shifted by 8 - 1 - 1 = 6.
    memset(out, 0, (n * c.bits + 7) / 8);
    for (size_t i = 0; i < n; i++) out[i * c.bits / 8] |= uint8_t(in[i] << (8 - c.bits - i * c.bits % 8));
  }
}

}  // namespace

std::vector<uint8_t> makeTiff(const TiffContent& c) {
  Memory memory;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tiff = TIFFClientOpenExt("made", "wl", &memory, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                                 memoryMap, memoryUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, c.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, c.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(c.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(c.samples));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(c.photometric));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(c.compression));
  const unsigned colours = c.photometric == PHOTOMETRIC_RGB ? 3 : c.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  if (c.samples > colours) {
    // Only the first extra sample gets the given type, any others 0; the array allows for four.
    uint16_t extra[4] = {uint16_t(c.extraSample), 0, 0, 0};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(c.samples - colours), extra);
  }
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t(1) << c.bits;
    std::vector<uint16_t> map = c.colourMap;
    // Pads a short map with zeros so that all three pointers have n entries; at 8 bits green
    // starts at 256 and blue at 512.
    map.resize(3 * n);
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  std::vector<uint8_t> buffer;
  bool written = true;
  if (c.tileSize) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, c.tileSize);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, c.tileSize);
    const size_t rowBytes = (size_t(c.tileSize) * c.samples * c.bits + 7) / 8;
    for (uint32_t ty = 0; ty < c.height; ty += c.tileSize)
      for (uint32_t tx = 0; tx < c.width; tx += c.tileSize) {
        // Cleared for each tile, so the part beyond the right or bottom edge is zero. At width 40
        // with tiles of 16, the last column packs only 8 pixels.
        buffer.assign(rowBytes * c.tileSize, 0);
        const uint32_t across = c.width - tx < c.tileSize ? c.width - tx : c.tileSize;
        for (uint32_t r = 0; r < c.tileSize && ty + r < c.height; r++)
          pack(c, ty + r, tx, across, &buffer[r * rowBytes]);
        written = written && TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0) >= 0;
      }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip ? c.rowsPerStrip : c.height);
    buffer.resize((size_t(c.width) * c.samples * c.bits + 7) / 8);
    for (uint32_t y = 0; y < c.height; y++) {
      pack(c, y, 0, c.width, buffer.data());
      written = written && TIFFWriteScanline(tiff, buffer.data(), y, 0) >= 0;
    }
  }
  TIFFClose(tiff);
  // The bytes are taken only after TIFFClose, which writes out the directory.
  return written ? memory.bytes : std::vector<uint8_t>();
}

// The file must be complete, as the offsets are read without bounds checks. The directory offset
// is at byte 4; its 2-byte count is followed by 12-byte entries.
size_t tiffEntryAt(const std::vector<uint8_t>& file, unsigned tag) {
  auto at16 = [&](size_t i) { return unsigned(file[i]) | unsigned(file[i + 1]) << 8; };
  const size_t ifd = size_t(at16(4)) | size_t(at16(6)) << 16;
  const unsigned count = at16(ifd);
  for (unsigned i = 0; i < count; i++)
    if (at16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
  return 0;
}
