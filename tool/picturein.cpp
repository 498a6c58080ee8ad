#include "picturein.h"

#include "choices.h"
#include "files.h"
#include "messages.h"
#include "pbm.h"

namespace {

// A stream's copy takes what the picture's header promises, the codec's to
// say, and as much more as a PBM's: what follows a netpbm picture is named.
int64_t picturePromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  return picStreamPromise(bytes, count);
}

size_t readAt(void* user, void* buffer, size_t count) {
  PictureInput* input = static_cast<PictureInput*>(user);
  const int64_t got = fioReadSomeAt(input->file, buffer, count, input->offset, &input->readError);
  if (got < 0) {
    input->readFailed = true;
    return PIC_READ_FAILED;
  }
  input->offset += got;
  return static_cast<size_t>(got);
}

void closeDecoder(PictureInput* input) {
  picDecoderClose(input->decoder);
  input->decoder = nullptr;
}

// A pass of the decoder over the picture from its first row: the last
// pass's decoder starts again where it holds the whole picture (a JPEG of
// several scans), so that such a picture is decoded once for both passes;
// any other is opened again from the file's start.
bool openPass(void* user, PicSourceFormat* format, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->decoder == nullptr || !picDecoderRewind(input->decoder)) {
    closeDecoder(input);
    input->offset = 0;
    input->readFailed = false;
    input->decoder = picDecoderOpen(readAt, input, nullptr, 0, nullptr, &input->info, &input->decodeError);
  }
  if (input->decoder == nullptr) {
    *error = input->readFailed ? input->readError : input->decodeError.message;
    return false;
  }
  format->width = static_cast<int32_t>(input->info.width);
  format->height = static_cast<int32_t>(input->info.height);
  format->channels = static_cast<int>(input->info.channels);
  format->maxval = input->info.maxval;
  return true;
}

bool readRow(void* user, uint16_t* samples) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (picDecoderReadRow(input->decoder, samples, &input->decodeError)) return true;
  input->failure = input->readFailed ? input->readError : input->decodeError.message;
  return false;
}

// The decoder stays for the next pass to start again from; the release
// closes it.
void closePass(void* user) { (void)user; }

std::string passFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  input->file = file;
  input->length = length;
  const PicPassSource source = {input, openPass, readRow, closePass, passFailure};
  if (!picRowsStart(source, input->options, &input->rows, error)) return false;
  input->started = true;
  *width = input->rows.width;
  *height = input->rows.height;
  return true;
}

// A share of the picture in words: "12 %", "under 1 %".
std::string share(int64_t part, int64_t whole) {
  if (part * 100 < whole) return "under 1 %";
  return std::to_string((part * 100 + whole / 2) / whole) + " %";
}

std::string where(const PicBox& box) {
  return "x " + std::to_string(box.left) + "-" + std::to_string(box.right) + ", y " + std::to_string(box.top) + "-" +
         std::to_string(box.bottom);
}

// What auto made of the picture, region by region, the largest first.
std::string describeRegions(const PicRegionSummary& summary) {
  const int64_t whole = summary.pixels > 0 ? summary.pixels : 1;
  const std::string floyd = picChoiceName(kPicDithers, PIC_DITHER_FLOYD);
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (summary.diffused > 0) {
    add("photograph dithered with " + floyd + " in " + share(summary.diffused, whole) + " (" +
        where(summary.diffusedBox) + ")");
  }
  if (summary.cut > 0) {
    add("text and lines cut clean in " + share(summary.cut, whole) + " (" + where(summary.cutBox) + ")");
  }
  std::string flat;
  const auto addFlat = [&flat, whole](const char* way, int64_t count) {
    if (count > 0) flat += (flat.empty() ? "" : ", ") + std::string(way) + " in " + share(count, whole);
  };
  addFlat("white", summary.white);
  addFlat("black", summary.black);
  addFlat("an ordered pattern of their tone", summary.patterned);
  if (!flat.empty()) add("flat areas " + flat);
  if (summary.faint > 0) add("faint lines dithered with " + floyd + " in " + share(summary.faint, whole));
  return text;
}

// The -v note: the sizes, then how the rows were made.
std::string describeConversion(const PictureInput& input) {
  std::string text = std::to_string(input.info.width) + " x " + std::to_string(input.info.height);
  if (static_cast<uint32_t>(input.rows.width) != input.info.width ||
      static_cast<uint32_t>(input.rows.height) != input.info.height) {
    text += " to " + std::to_string(input.rows.width) + " x " + std::to_string(input.rows.height);
  }
  PicRegionSummary summary;
  const char* dither = picChoiceName(kPicDithers, input.options.dither);
  if (input.rows.twoColours) {
    text += ", two colours: converted exactly, the darker black";
  } else if (picToneRegions(input.rows.tone, &summary)) {
    text += ", " + std::string(dither) + ": " + describeRegions(summary);
  } else if (input.options.dither == PIC_DITHER_NONE) {
    text += ", " + std::string(dither) + ": cut at " + std::to_string(input.options.thresholdPercent) + " %";
  } else {
    text += ", dithered with " + std::string(dither) + " throughout";
  }
  return text;
}

bool sourceRow(void* user, int32_t y, uint8_t* row) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (!picRowsNext(&input->rows, y, row)) return false;
  if (input->verbose && y + 1 == input->rows.height) toolNote(input->name, describeConversion(*input));
  return true;
}

std::string sourceFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

// A netpbm file's second image or other bytes after the rows, named as
// frompbm names them.
std::string leftOver(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->decoder == nullptr) return std::string();
  int64_t left = 0;
  const PicPbmRest rest = picDecoderRest(input->decoder, input->length, &left);
  return toolRestNote(rest, left);
}

void releaseSource(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->started) picRowsEnd(&input->rows);
  closeDecoder(input);
  delete input;
}

// A panel's stored rows: the seen picture is held packed (at most a
// panel's size, by the table), then each stored row is read out of it
// turned and padded.
struct PanelSource {
  ToolRowSource seen;
  const PicPanel* panel;
  int32_t width;  // seen
  int32_t height;
  int32_t storedWidth;
  std::vector<uint8_t> bits;
  bool held;
};

bool beginPanel(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PanelSource* source = static_cast<PanelSource*>(user);
  if (!source->seen.begin(source->seen.user, file, length, &source->width, &source->height, error)) return false;
  picPanelStoredSize(*source->panel, source->width, source->height, width, height);
  source->storedWidth = *width;
  return true;
}

// The first stored row needs every seen one.
bool panelRow(void* user, int32_t y, uint8_t* row) {
  PanelSource* source = static_cast<PanelSource*>(user);
  const size_t stride = (static_cast<size_t>(source->width) + 7) / 8;
  if (!source->held) {
    source->bits.resize(stride * static_cast<size_t>(source->height));
    for (int32_t seenY = 0; seenY < source->height; ++seenY) {
      if (!source->seen.row(source->seen.user, seenY, &source->bits[stride * static_cast<size_t>(seenY)])) {
        return false;
      }
    }
    source->held = true;
  }
  picPanelStoredRow(*source->panel, source->bits.data(), source->width, source->height, source->storedWidth, y, row);
  return true;
}

std::string panelFailure(void* user) {
  PanelSource* source = static_cast<PanelSource*>(user);
  return source->seen.failure(source->seen.user);
}

std::string panelLeftOver(void* user) {
  PanelSource* source = static_cast<PanelSource*>(user);
  return source->seen.leftOver(source->seen.user);
}

void releasePanel(void* user) {
  PanelSource* source = static_cast<PanelSource*>(user);
  source->seen.release(source->seen.user);
  delete source;
}

// The picture as a panel stores it, where that is not as it is seen.
ToolRowSource storedAsPanel(const ToolRowSource& seen, const PicPanel& panel) {
  if (!picPanelReshapes(panel)) return seen;
  PanelSource* source = new PanelSource();
  source->seen = seen;
  source->panel = &panel;
  source->width = 0;
  source->height = 0;
  source->storedWidth = 0;
  source->held = false;
  return ToolRowSource{seen.format, source,       seen.limit,    beginPanel,
                       panelRow,    panelFailure, panelLeftOver, releasePanel};
}

}  // namespace

ToolRowSource pictureSource(const ToolOptions& options) {
  PictureInput* input = new PictureInput();
  input->options = options.tone;
  input->verbose = options.verbose;
  input->name = toolInputName(options.in);
  input->file = FIO_NO_FILE;
  input->length = -1;
  input->offset = 0;
  input->readFailed = false;
  input->decoder = nullptr;
  input->started = false;
  const ToolRowSource seen = {"a picture", input,        FioStreamLimit{picturePromise, nullptr, kPbmStreamAllowance},
                              beginSource, sourceRow,    sourceFailure,
                              leftOver,    releaseSource};
  return options.panel != nullptr ? storedAsPanel(seen, *options.panel) : seen;
}
