#include "deviceout.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include "arrayfile.h"
#include "carray.h"

#include "files.h"
#include "packed.h"
#include "pixels.h"
#include "tone.h"

namespace {

// What both writers hold: the file, the row length and which stored bit
// value is black.
struct DeviceOutput {
  int file = FIO_NO_FILE;
  std::string name;  // XBM's
  int32_t width = 0;
  int32_t height = 0;
  size_t rowBytes = 0;
  uint8_t blackBit = 0;       // the stored bit of a black pixel
  uint64_t bytesWritten = 0;  // XBM's, for its lines
  std::vector<uint8_t> row;   // BMP's, padded to 4 bytes; XBM's, inked then laid
  std::string failure;
};

void takeSize(DeviceOutput* output, int file, int32_t width, int32_t height, const uint32_t palette[2]) {
  output->file = file;
  output->width = width;
  output->height = height;
  output->rowBytes = packedRowBytes(static_cast<uint32_t>(width));
  output->blackBit = picBrightness(palette[0]) < 128 ? 0 : 1;
}

// The last byte's bits past the width.
uint8_t lastByteMask(int32_t width) {
  const int used = width % 8;
  return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
}

bool writeText(DeviceOutput* output, const std::string& text, std::string* error) {
  return fioWriteAll(output->file, text.data(), text.size(), error);
}

// XBM: rows of whole bytes, the leftmost pixel in the least significant
// bit, a set bit black.
bool beginXbm(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
              std::string* error) {
  (void)writeBack;
  DeviceOutput* output = static_cast<DeviceOutput*>(user);
  takeSize(output, file, width, height, palette);
  output->row.assign(2 * output->rowBytes, 0);
  const std::string& name = output->name;
  return writeText(output,
                   "#define " + name + "_width " + std::to_string(width) + "\n#define " + name + "_height " +
                       std::to_string(height) + "\nstatic unsigned char " + name + "_bits[] = {",
                   error);
}

bool xbmRow(void* user, int32_t y, const uint8_t* row) {
  (void)y;
  DeviceOutput* output = static_cast<DeviceOutput*>(user);
  static const char kHex[] = "0123456789abcdef";
  // XBM is the C arrays' rows-lsb layout with a set bit black.
  uint8_t* inked = output->row.data();
  uint8_t* laid = inked + output->rowBytes;
  if (output->blackBit == 0) {
    imgCopyInverted(inked, row, output->rowBytes);
  } else {
    std::memcpy(inked, row, output->rowBytes);
  }
  const PicArrayShape shape = {PIC_LAYOUT_ROWS_LSB, true, static_cast<uint32_t>(output->width),
                               static_cast<uint32_t>(output->height)};
  picArrayLayBand(shape, &inked, 1, laid);
  std::string text;
  text.reserve(output->rowBytes * 8);
  for (size_t i = 0; i < output->rowBytes; ++i) {
    const uint8_t byte = laid[i];
    // Twelve bytes a line, as X11's own files have them.
    const uint64_t written = output->bytesWritten++;
    text += written == 0 ? "\n   " : (written % 12 == 0 ? ",\n   " : ", ");
    text += "0x";
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return writeText(output, text, &output->failure);
}

bool endXbm(void* user, std::string* error) { return writeText(static_cast<DeviceOutput*>(user), " };\n", error); }

std::string sinkFailure(void* user) { return static_cast<DeviceOutput*>(user)->failure; }

void releaseSink(void* user) { delete static_cast<DeviceOutput*>(user); }

// BMP: a 14-byte file header, the 40-byte BITMAPINFOHEADER and two palette
// entries, then the rows, bottom up, each padded to 4 bytes.
const uint32_t kBmpHeaderBytes = 14 + 40 + 8;
const uint32_t kPixelsPerMetre = 2835;  // 72 dots an inch

void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
  put16(at, value);
  put16(at + 2, value >> 16);
}

size_t bmpStride(const DeviceOutput* output) { return (output->rowBytes + 3) / 4 * 4; }

bool beginBmp(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
              std::string* error) {
  (void)writeBack;
  DeviceOutput* output = static_cast<DeviceOutput*>(user);
  takeSize(output, file, width, height, palette);
  // The file's length is a 32-bit field.
  const uint64_t image = static_cast<uint64_t>(bmpStride(output)) * static_cast<uint64_t>(height);
  if (image > UINT32_MAX - kBmpHeaderBytes) {
    *error = "a BMP of " + std::to_string(width) + " x " + std::to_string(height) + " pixels would pass 4 GiB";
    return false;
  }
  output->row.assign(bmpStride(output), 0);
  uint8_t header[kBmpHeaderBytes] = {'B', 'M'};
  put32(header + 2, kBmpHeaderBytes + static_cast<uint32_t>(image));
  put32(header + 10, kBmpHeaderBytes);
  put32(header + 14, 40);
  put32(header + 18, static_cast<uint32_t>(width));
  put32(header + 22, static_cast<uint32_t>(height));  // positive: bottom up
  put16(header + 26, 1);                              // planes
  put16(header + 28, 1);                              // bits a pixel
  put32(header + 34, static_cast<uint32_t>(image));
  put32(header + 38, kPixelsPerMetre);
  put32(header + 42, kPixelsPerMetre);
  put32(header + 46, 2);  // colours used
  put32(header + 50, 2);  // colours that matter
  // Index 0 black (already zero), index 1 white.
  put32(header + 58, 0xFFFFFF);
  return fioWriteAll(file, header, sizeof header, error);
}

// Each row straight to its place: the first one the load gives is the
// file's last.
bool bmpRow(void* user, int32_t y, const uint8_t* row) {
  DeviceOutput* output = static_cast<DeviceOutput*>(user);
  uint8_t* into = output->row.data();
  if (output->blackBit == 0) {
    std::memcpy(into, row, output->rowBytes);
  } else {
    imgCopyInverted(into, row, output->rowBytes);
  }
  into[output->rowBytes - 1] &= lastByteMask(output->width);
  const int64_t at =
      kBmpHeaderBytes + static_cast<int64_t>(output->height - 1 - y) * static_cast<int64_t>(output->row.size());
  return fioWriteAll(output->file, into, output->row.size(), &output->failure, at);
}

bool endBmp(void* user, std::string* error) {
  (void)user;
  (void)error;
  return true;
}

}  // namespace

ToolRowSink xbmSink(const ToolOptions& options) {
  DeviceOutput* output = new DeviceOutput();
  output->name = toolArrayName(options);
  return ToolRowSink{"XBM", output, beginXbm, xbmRow, endXbm, sinkFailure, releaseSink};
}

ToolRowSink bmpSink(const ToolOptions& options) {
  (void)options;
  return ToolRowSink{"BMP", new DeviceOutput(), beginBmp, bmpRow, endBmp, sinkFailure, releaseSink};
}
