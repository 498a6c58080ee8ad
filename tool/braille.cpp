#include "braille.h"

#include <cstring>
#include <new>
#include <vector>

#include "files.h"
#include "packed.h"
#include "pixels.h"
#include "tone.h"

namespace {

// The picture as it arrives: packed rows, the leftmost pixel in the most
// significant bit, a set bit black.
struct InkRows {
  int32_t width = 0;
  int32_t height = 0;
  size_t rowBytes = 0;
  uint8_t blackBit = 0;  // the stored bit of a black pixel
  std::vector<uint8_t> black;
};

bool holdRows(InkRows* rows, int32_t width, int32_t height, uint8_t blackBit, std::string* error) {
  rows->width = width;
  rows->height = height;
  rows->rowBytes = packedRowBytes(static_cast<uint32_t>(width));
  rows->blackBit = blackBit;
  try {
    rows->black.assign(rows->rowBytes * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    *error = "no memory for the picture's " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return false;
  }
  return true;
}

void keepRow(InkRows* rows, int32_t y, const uint8_t* row) {
  uint8_t* into = rows->black.data() + static_cast<size_t>(y) * rows->rowBytes;
  if (rows->blackBit == 0) {
    imgCopyInverted(into, row, rows->rowBytes);
  } else {
    std::memcpy(into, row, rows->rowBytes);
  }
  const int used = rows->width % 8;
  if (used != 0) into[rows->rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
}

bool isBlack(const InkRows& rows, int32_t x, int32_t y) {
  if (x >= rows.width || y >= rows.height) return false;
  return (rows.black[static_cast<size_t>(y) * rows.rowBytes + static_cast<size_t>(x / 8)] >> (7 - x % 8) & 1) != 0;
}

// The dots of a cell's pixels, column by column, top down.
const uint8_t kDots[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};

std::string cellsOf(const InkRows& rows) {
  std::string text;
  for (int32_t top = 0; top < rows.height; top += 4) {
    for (int32_t left = 0; left < rows.width; left += 2) {
      unsigned dots = 0;
      for (int dx = 0; dx < 2; ++dx) {
        for (int dy = 0; dy < 4; ++dy) dots |= isBlack(rows, left + dx, top + dy) ? kDots[dx][dy] : 0;
      }
      // U+2800 + dots in UTF-8: three bytes.
      text += static_cast<char>(0xE2);
      text += static_cast<char>(0xA0 | dots >> 6);
      text += static_cast<char>(0x80 | (dots & 0x3F));
    }
    text += '\n';
  }
  return text;
}

// The tone converter reads the picture as 1-bit grey, white 1.
struct ScaleReader {
  const InkRows* rows;
  int32_t y;
};

bool readGrey(void* user, uint16_t* samples) {
  ScaleReader* reader = static_cast<ScaleReader*>(user);
  for (int32_t x = 0; x < reader->rows->width; ++x) samples[x] = isBlack(*reader->rows, x, reader->y) ? 0 : 1;
  ++reader->y;
  return true;
}

// rows at most columns cells wide: as they are when they fit, else
// resampled by area in linear light to twice columns pixels (the height at
// the picture's aspect) and dithered. false with the cause.
bool brailleText(const InkRows& rows, unsigned columns, std::string* text, std::string* error) {
  if (static_cast<uint64_t>(rows.width) <= 2 * static_cast<uint64_t>(columns)) {
    *text = cellsOf(rows);
    return true;
  }
  const PicSourceFormat format = {rows.width, rows.height, 1, 1};
  PicToneOptions options;
  picToneDefaults(&options);
  options.dither = PIC_DITHER_FLOYD;  // a 1-bit picture's tone, kept as it shrinks
  options.outWidth = static_cast<int32_t>(2 * columns);
  ScaleReader reader = {&rows, 0};
  const char* why = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  PicTone* tone = picToneOutputSize(&format, &options, &width, &height, &why)
                      ? picToneCreate(&format, &options, readGrey, &reader, &why)
                      : nullptr;
  if (tone == nullptr) {
    *error = std::string("cannot scale it down: ") + why;
    return false;
  }
  InkRows scaled;
  bool ok = holdRows(&scaled, width, height, 0, error);
  std::vector<uint8_t> row(scaled.rowBytes);
  for (int32_t y = 0; ok && y < height; ++y) {
    ok = picToneRow(tone, row.data());
    if (ok) keepRow(&scaled, y, row.data());
  }
  picToneDestroy(tone);
  if (!ok) {
    if (error->empty()) *error = "cannot scale it down";
    return false;
  }
  *text = cellsOf(scaled);
  return true;
}

// The columns asked for, else the terminal's that file is, else 80.
unsigned columnsFor(const ToolOptions& options, int file) {
  if (options.showColumns != 0) return options.showColumns;
  const unsigned terminal = fioTerminalColumns(file);
  return terminal != 0 ? terminal : kToolShowColumns;
}

bool showOn(int file, const InkRows& rows, unsigned columns, std::string* error) {
  std::string text;
  if (!brailleText(rows, columns, &text, error)) return false;
  fioUseUtf8Console(file);
  return fioWriteAll(file, text.data(), text.size(), error);
}

struct BrailleOutput {
  int file = FIO_NO_FILE;
  unsigned columns = kToolShowColumns;
  InkRows rows;
};

bool beginSink(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
               std::string* error) {
  (void)writeBack;
  BrailleOutput* output = static_cast<BrailleOutput*>(user);
  output->file = file;
  return holdRows(&output->rows, width, height, picBrightness(palette[0]) < 128 ? 0 : 1, error);
}

bool sinkRow(void* user, int32_t y, const uint8_t* row) {
  keepRow(&static_cast<BrailleOutput*>(user)->rows, y, row);
  return true;
}

bool endSink(void* user, std::string* error) {
  BrailleOutput* output = static_cast<BrailleOutput*>(user);
  return showOn(output->file, output->rows, output->columns, error);
}

std::string sinkFailure(void* user) {
  (void)user;
  return std::string();
}

void releaseSink(void* user) { delete static_cast<BrailleOutput*>(user); }

struct ShownSource {
  ToolRowSource source;
  int file;  // where the picture is shown
  unsigned columns;
  InkRows rows;
};

bool beginShown(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  ShownSource* shown = static_cast<ShownSource*>(user);
  return shown->source.begin(shown->source.user, file, length, width, height, error) &&
         holdRows(&shown->rows, *width, *height, 0, error);
}

bool shownRow(void* user, int32_t y, uint8_t* row) {
  ShownSource* shown = static_cast<ShownSource*>(user);
  if (!shown->source.row(shown->source.user, y, row)) return false;
  keepRow(&shown->rows, y, row);
  return true;
}

std::string shownFailure(void* user) {
  ShownSource* shown = static_cast<ShownSource*>(user);
  return shown->source.failure(shown->source.user);
}

// The conversion asks what is left over only once the WBMP is written:
// the picture is shown then, and a failure to show it is a note.
std::string shownLeftOver(void* user) {
  ShownSource* shown = static_cast<ShownSource*>(user);
  std::string note = shown->source.leftOver(shown->source.user);
  std::string error;
  if (!showOn(shown->file, shown->rows, shown->columns, &error)) {
    note += (note.empty() ? "" : "; ") + std::string("cannot show it: ") + error;
  }
  return note;
}

void releaseShown(void* user) {
  ShownSource* shown = static_cast<ShownSource*>(user);
  shown->source.release(shown->source.user);
  delete shown;
}

}  // namespace

ToolRowSink brailleSink(const ToolOptions& options) {
  BrailleOutput* output = new BrailleOutput();
  output->columns = columnsFor(options, 1);
  return ToolRowSink{"braille", output, beginSink, sinkRow, endSink, sinkFailure, releaseSink};
}

ToolRowSource toolShownSource(const ToolRowSource& source, const ToolOptions& options) {
  ShownSource* shown = new ShownSource();
  shown->source = source;
  shown->file = options.out == "-" ? 2 : 1;
  shown->columns = columnsFor(options, shown->file);
  return ToolRowSource{source.format, shown,   source.limit,  beginShown,  shownRow,
                       shownFailure,  nullptr, shownLeftOver, releaseShown};
}
