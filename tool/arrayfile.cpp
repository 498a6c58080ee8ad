/*
 * Turns packed picture rows into a C array, as header text or raw bytes, and such an array back
 * into rows. Each direction is a set of callbacks around one heap-allocated state, handed to them
 * as user and freed by the release callback. Writing gathers rows of ink into a band, lays each
 * full band out as array bytes and collects these in a buffer that goes to the file in large
 * pieces. The begin callback must run first, as it sizes the buffers, and the end callback writes
 * what is still held. Reading loads the whole input in its begin callback, so that rows then come
 * from memory.
 */
#include "arrayfile.h"

#include <cstring>
#include <vector>

#include "files.h"
#include "packed.h"
#include "pixels.h"
#include "tone.h"

namespace {

const uint32_t kPageRows = 8;
// Text gathered up to this many bytes between writes.
const size_t kFlushBytes = 65536;
// Text in beyond this is not a header that an array of 2^28 pixels needs:
// a stream is copied no further.
const int64_t kMostHeaderBytes = int64_t(1) << 30;

// The state of one write: options and name are set by arraySink, the rest of the picture's state
// by beginSink.
struct ArrayOutput {
  ToolArrayOptions options;
  std::string name;
  int file;
  PicArrayShape shape;
  bool constant;  // both palette colours alike
  bool constantInk;
  bool invert;                // a stored 0 is inked
  std::vector<uint8_t> band;  // the band's packed rows of ink
  uint32_t rowsInBand;
  // One band as array bytes, refilled for each: a byte per column for pages, else one packed row.
  std::vector<uint8_t> laid;
  uint64_t written;
  uint64_t total;
  std::string text;
  // Why sinkRow failed, kept for sinkFailure because sinkRow has no error to fill in.
  std::string failure;
};

uint32_t bandRows(const PicArrayShape& shape) { return shape.layout == PIC_LAYOUT_PAGES ? kPageRows : 1; }

// Writes the gathered text once it holds atLeast bytes; with 0 it always writes, which endSink
// needs for the remainder.
bool flushText(ArrayOutput* output, size_t atLeast, std::string* error) {
  if (output->text.size() < atLeast) return true;
  if (!fioWriteAll(output->file, output->text.data(), output->text.size(), error)) return false;
  output->text.clear();
  return true;
}

// Lays out the rows gathered so far, which may be fewer than a full page at the picture's end, and
// empties the band for the next row.
bool emitBand(ArrayOutput* output, std::string* error) {
  std::vector<const uint8_t*> rows;
  const size_t rowBytes = packedRowBytes(output->shape.width);
  for (uint32_t r = 0; r < output->rowsInBand; ++r) rows.push_back(output->band.data() + r * rowBytes);
  picArrayLayBand(output->shape, rows.data(), output->rowsInBand, output->laid.data());
  output->rowsInBand = 0;
  if (output->options.raw) {
    output->text.append(reinterpret_cast<const char*>(output->laid.data()), output->laid.size());
    output->written += output->laid.size();
  } else {
    picArrayHeaderBytes(output->laid.data(), output->laid.size(), &output->written, output->total, &output->text);
  }
  return flushText(output, kFlushBytes, error);
}

bool beginSink(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
               std::string* error) {
  (void)writeBack;
  (void)error;
  ArrayOutput* output = static_cast<ArrayOutput*>(user);
  output->file = file;
  output->shape = PicArrayShape{output->options.layout, output->options.inkIsBlack, static_cast<uint32_t>(width),
                                static_cast<uint32_t>(height)};
  // A stored bit b is black when palette[b] is dark; the ink says whether
  // black is the set bit.
  const bool black0 = picBrightness(palette[0]) < 128;
  const bool black1 = picBrightness(palette[1]) < 128;
  // Colours count as alike when both fall on the same side of 128, even if they differ; the stored
  // bits then say nothing and every row is filled with constantInk.
  output->constant = black0 == black1;
  output->constantInk = black0 == output->shape.inkIsBlack;
  // With palette 0 black and 1 white and black ink, a stored 0 must become a set bit, so rows are
  // inverted; with white ink they are copied as they are.
  output->invert = black0 == output->shape.inkIsBlack;
  const size_t rowBytes = packedRowBytes(output->shape.width);
  output->band.assign(rowBytes * bandRows(output->shape), 0);
  output->laid.assign(output->shape.layout == PIC_LAYOUT_PAGES ? output->shape.width : rowBytes, 0);
  output->rowsInBand = 0;
  output->written = 0;
  output->total = picArrayBytes(output->shape);
  if (!output->options.raw) output->text = picArrayHeaderStart(output->shape, output->name);
  return true;
}

// Ignores y and appends to the band, so rows must arrive from first to last.
bool sinkRow(void* user, int32_t y, const uint8_t* row) {
  (void)y;
  ArrayOutput* output = static_cast<ArrayOutput*>(user);
  const size_t rowBytes = packedRowBytes(output->shape.width);
  uint8_t* ink = output->band.data() + output->rowsInBand * rowBytes;
  if (output->constant) {
    std::memset(ink, output->constantInk ? 0xFF : 0x00, rowBytes);
  } else if (output->invert) {
    imgCopyInverted(ink, row, rowBytes);
  } else {
    std::memcpy(ink, row, rowBytes);
  }
  ++output->rowsInBand;
  // In pages a picture of 12 rows is emitted here after row 8, and its other 4 rows wait for
  // endSink.
  if (output->rowsInBand < bandRows(output->shape)) return true;
  return emitBand(output, &output->failure);
}

bool endSink(void* user, std::string* error) {
  ArrayOutput* output = static_cast<ArrayOutput*>(user);
  // The last page, short of 8 rows.
  if (output->rowsInBand > 0 && !emitBand(output, error)) return false;
  // The closing text must follow the last band, so this comes after the emit above.
  if (!output->options.raw) output->text += picArrayHeaderEnd(output->name);
  return flushText(output, 0, error);
}

std::string sinkFailure(void* user) { return static_cast<ArrayOutput*>(user)->failure; }

void releaseSink(void* user) { delete static_cast<ArrayOutput*>(user); }

struct ArrayInput {
  ToolArrayOptions options;
  PicArrayShape shape;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> ink;
};

// Reads exactly length bytes, looping because one read may return fewer; a length of 0 succeeds
// without reading.
bool readWhole(int file, int64_t length, std::string* text, std::string* error) {
  text->resize(static_cast<size_t>(length));
  for (int64_t done = 0; done < length;) {
    const int64_t got = fioReadSomeAt(file, &(*text)[static_cast<size_t>(done)],
                                      fioReadRequest(length, done, static_cast<size_t>(length - done)), done, error);
    if (got < 0) return false;
    if (got == 0) {
      *error = "the file ended early";
      return false;
    }
    done += got;
  }
  return true;
}

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  ArrayInput* input = static_cast<ArrayInput*>(user);
  const ToolArrayOptions& options = input->options;
  if (options.raw) {
    input->shape = PicArrayShape{options.layout, options.inkIsBlack, options.width, options.height};
    const uint64_t expected = picArrayBytes(input->shape);
    // Raw bytes carry no size of their own, so the length must match the options' width and height
    // exactly; this is checked before anything is read.
    if (static_cast<uint64_t>(length) != expected) {
      *error = "it holds " + std::to_string(length) + " bytes, not the " + std::to_string(expected) + " that " +
               std::to_string(options.width) + " x " + std::to_string(options.height) + " needs";
      return false;
    }
  } else if (length > kMostHeaderBytes) {
    *error = "it is longer than the " + std::to_string(kMostHeaderBytes) + " bytes a C array's header may be";
    return false;
  }
  std::string text;
  if (!readWhole(file, length, &text, error)) return false;
  if (options.raw) {
    // Raw bytes are kept as read, while a header's text also supplies the shape, width and height
    // included.
    input->bytes.assign(text.begin(), text.end());
  } else if (!picArrayParseHeader(text.data(), text.size(), &input->shape, &input->bytes, error)) {
    return false;
  }
  input->ink.resize(packedRowBytes(input->shape.width));
  *width = static_cast<int32_t>(input->shape.width);
  *height = static_cast<int32_t>(input->shape.height);
  return true;
}

// The load's palette: a stored 0 black, 1 white.
bool sourceRow(void* user, int32_t y, uint8_t* row) {
  ArrayInput* input = static_cast<ArrayInput*>(user);
  picArrayReadRow(input->shape, input->bytes.data(), static_cast<uint32_t>(y), input->ink.data());
  // Set bits in ink are inked pixels: black ink must come out as 0, hence the inversion, and white
  // ink as 1, a plain copy.
  if (input->shape.inkIsBlack) {
    imgCopyInverted(row, input->ink.data(), input->ink.size());
  } else {
    std::memcpy(row, input->ink.data(), input->ink.size());
  }
  return true;
}

// There is nothing to tell: sourceRow works from memory and always returns true.
std::string sourceFailure(void* user) {
  (void)user;
  return std::string();
}

std::string leftOver(void* user) {
  (void)user;
  return std::string();
}

void releaseSource(void* user) { delete static_cast<ArrayInput*>(user); }

// The same limit whatever the first bytes hold, for raw input as well as headers.
int64_t arrayPromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  (void)bytes;
  (void)count;
  return kMostHeaderBytes;
}

}  // namespace

// The options are copied, so the caller's need not outlive the sink; the file is set only in
// beginSink.
ToolRowSink arraySink(const ToolOptions& options) {
  ArrayOutput* output = new ArrayOutput();
  output->options = options.array;
  output->name = options.array.name.empty() ? toolArrayName(options) : options.array.name;
  output->file = FIO_NO_FILE;
  return ToolRowSink{
      options.array.raw ? "raw bytes" : "C header", output, beginSink, sinkRow, endSink, sinkFailure, releaseSink};
}

ToolRowSource arraySource(const ToolOptions& options) {
  ArrayInput* input = new ArrayInput();
  input->options = options.array;
  return ToolRowSource{options.array.raw ? "raw bytes" : "a C header",
                       input,
                       FioStreamLimit{arrayPromise, nullptr, 1},
                       beginSource,
                       sourceRow,
                       sourceFailure,
                       nullptr,
                       leftOver,
                       releaseSource};
}

std::string toolArrayName(const ToolOptions& options) {
  const std::string& file = options.out != "-" ? options.out : options.in;
  std::string base = file == "-" ? std::string() : fioBaseName(file);
  const size_t dot = base.rfind('.');
  // A dot in first place is part of the name, not an ending: "logo.v2.wbmp" gives "logo.v2", but
  // ".wbmp" stays whole. When both ends are "-", the base is empty and picArrayIdentifier settles
  // the name.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return picArrayIdentifier(base);
}
