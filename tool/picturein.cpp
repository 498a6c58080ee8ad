#include "picturein.h"

#include <algorithm>
#include <cstring>

#include "choices.h"
#include "files.h"
#include "messages.h"
#include "packed.h"
#include "pbm.h"

namespace {

// A stream's copy takes what the picture's header promises, the codec's to
// say, and as much more as a PBM's: what follows a netpbm picture is named.
int64_t picturePromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  return picStreamPromise(bytes, count);
}

// The snapshot in blocks of this: a PNG's decoder asks for each chunk's
// header, data and CRC apart, a few kilobytes at a time.
constexpr size_t kReadBlock = size_t(128) << 10;

size_t readAt(void* user, void* buffer, size_t count) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->blockTaken == input->blockHeld) {
    if (!input->block) input->block.reset(new uint8_t[kReadBlock]);
    const int64_t got = fioReadSomeAt(input->file, input->block.get(), kReadBlock, input->offset, &input->readError);
    if (got < 0) {
      input->readFailed = true;
      return PIC_READ_FAILED;
    }
    input->offset += got;
    input->blockTaken = 0;
    input->blockHeld = static_cast<size_t>(got);
  }
  const size_t taken = std::min(count, input->blockHeld - input->blockTaken);
  std::memcpy(buffer, input->block.get() + input->blockTaken, taken);
  input->blockTaken += taken;
  return taken;
}

// The decoder is this thread's again.
void stopAhead(PictureInput* input) {
  prefetchStop(input->ahead);
  input->ahead = nullptr;
}

bool decodeRow(void* user, uint16_t* samples) {
  PictureInput* input = static_cast<PictureInput*>(user);
  return picDecoderReadRow(input->decoder, samples, &input->decodeError);
}

// Below this many samples a picture's decoding costs little more than
// starting and ending a thread (small pictures in a batch came out a
// third slower with one each).
constexpr uint64_t kFewestSamplesAhead = uint64_t(1) << 20;

// PNG and JPEG rows decoded one at a time cost most of a conversion, and
// such a file holds nothing after its picture that a row read ahead would
// change: a large one is decoded on a thread of its own. Rows held whole
// cost little to hand out, netpbm's little to parse.
bool decodesAhead(const PicInfo& info) {
  return (info.format == PIC_FORMAT_PNG || info.format == PIC_FORMAT_JPEG) && info.bufferBytes == 0 &&
         uint64_t{info.width} * info.height * info.channels >= kFewestSamplesAhead;
}

void closeDecoder(PictureInput* input) {
  stopAhead(input);
  picDecoderClose(input->decoder);
  input->decoder = nullptr;
}

// A pass of the decoder over the picture from its first row: the last
// pass's decoder starts again where it holds the whole picture (a JPEG of
// several scans), so that such a picture is decoded once for both passes;
// any other is opened again from the file's start.
bool openPass(void* user, PicSourceFormat* format, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  stopAhead(input);
  if (input->decoder == nullptr || !picDecoderRewind(input->decoder)) {
    closeDecoder(input);
    input->offset = 0;
    input->blockTaken = input->blockHeld = 0;
    input->readFailed = false;
    input->decoder =
        picDecoderOpenFrame(readAt, input, nullptr, 0, nullptr, input->frame, &input->info, &input->decodeError);
  }
  if (input->decoder == nullptr) {
    *error = input->readFailed ? input->readError : input->decodeError.message;
    return false;
  }
  format->width = static_cast<int32_t>(input->info.width);
  format->height = static_cast<int32_t>(input->info.height);
  format->channels = static_cast<int>(input->info.channels);
  format->maxval = input->info.maxval;
  input->rowsInLine = 0;
  return true;
}

// The thread starts after a pass's first row, so that a pass that ends
// there (the colour scan of a photograph) costs no more than the row.
bool readRow(void* user, uint16_t* samples) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->ahead == nullptr && input->rowsInLine == 1 && decodesAhead(input->info)) {
    input->ahead = prefetchStart(decodeRow, input, size_t{input->info.width} * input->info.channels,
                                 static_cast<int32_t>(input->info.height) - 1);
  }
  bool read;
  if (input->ahead != nullptr) {
    read = prefetchNext(input->ahead, samples);
  } else {
    read = decodeRow(input, samples);
    ++input->rowsInLine;
  }
  if (read) return true;
  input->failure = input->readFailed ? input->readError : input->decodeError.message;
  return false;
}

// The decoder stays for the next pass to start again from; the release
// closes it.
void closePass(void* user) { stopAhead(static_cast<PictureInput*>(user)); }

std::string passFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

// Two planes are one pass: a picture of inks has no two-colour rule. They
// are converted as stored, at the stored picture's box where a turn
// transposes it.
bool beginPlanes(PictureInput* input, std::string* error) {
  PicSourceFormat format;
  if (!openPass(input, &format, error)) return false;
  PicToneOptions stored = input->options;
  input->turn = picShownTurn(input->info.orientation, &stored);
  const char* why = nullptr;
  if (!picToneOutputSize(&format, &stored, &input->width, &input->height, &why) ||
      (input->planes = picPlanesCreate(&format, &stored, input->palette, readRow, input, &why)) == nullptr) {
    *error = why;
    return false;
  }
  input->second.assign(packedRowBytes(static_cast<uint32_t>(input->width)) * static_cast<size_t>(input->height), 0);
  return true;
}

int passOrientation(void* user) { return static_cast<PictureInput*>(user)->info.orientation; }

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  input->file = file;
  input->length = length;
  if (input->palette != nullptr) {
    if (!beginPlanes(input, error)) return false;
    *width = picTurnSwaps(input->turn) ? input->height : input->width;
    *height = picTurnSwaps(input->turn) ? input->width : input->height;
    return true;
  }
  const PicPassSource source = {input, openPass, readRow, closePass, passFailure, passOrientation};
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
  // Resampled, the stored picture's size; turned, the shown one's follows.
  if (static_cast<uint32_t>(input.rows.storedWidth) != input.info.width ||
      static_cast<uint32_t>(input.rows.storedHeight) != input.info.height) {
    text += " to " + std::to_string(input.rows.storedWidth) + " x " + std::to_string(input.rows.storedHeight);
  }
  const PicColour& colour = input.info.colour;
  if (colour.ignored[0] != '\0') {
    text += std::string(", its colour description ignored (") + colour.ignored + "), taken as sRGB";
  } else if (colour.kind == PIC_COLOUR_PROFILE) {
    text += ", its colours as its ICC profile says";
  } else if (colour.kind == PIC_COLOUR_GAMMA) {
    text += ", its colours as its gamma says";
  }
  if (input.rows.turn != PIC_TURN_NONE) {
    const bool byExif = input.info.orientation != 1 && !input.options.keepOrientation;
    const bool asked = input.options.rotate != 0 || input.options.flip != 0;
    text += ", turned to " + std::to_string(input.rows.width) + " x " + std::to_string(input.rows.height) + " as " +
            (byExif ? "its EXIF orientation " + std::to_string(input.info.orientation) + " says" : "") +
            (byExif && asked ? " and " : "") + (asked ? "--rotate or --flip asks" : "") +
            " (the places below as stored)";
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

// Stored row y of both planes: the first into row, the second into its
// place in the held second plane.
bool planesRow(void* user, int32_t y, uint8_t* row) {
  PictureInput* input = static_cast<PictureInput*>(user);
  uint8_t* const planes[PIC_PALETTE_PLANES] = {
      row, &input->second[packedRowBytes(static_cast<uint32_t>(input->width)) * static_cast<size_t>(y)]};
  if (picPlanesRow(input->planes, planes)) return true;
  if (picPlanesFailure(input->planes) != nullptr) input->failure = picPlanesFailure(input->planes);
  return false;
}

// Shown turned, the first plane's first row needs every stored one: both
// planes are held, then each read out turned.
bool sourceRow(void* user, int32_t y, uint8_t* row) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->planes == nullptr) {
    if (!picRowsNext(&input->rows, y, row)) return false;
    if (input->verbose && y + 1 == input->rows.height) toolNote(input->name, describeConversion(*input));
    return true;
  }
  if (input->turn == PIC_TURN_NONE) return planesRow(input, y, row);
  if (input->first.empty() && !picTurnHold(input->width, input->height, planesRow, input, &input->first)) return false;
  if (y < 0 || y >= (picTurnSwaps(input->turn) ? input->width : input->height)) return false;
  picTurnRow(input->turn, input->first.data(), input->width, input->height, y, row);
  return true;
}

bool secondPlaneRow(void* user, int32_t y, uint8_t* row) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->turn != PIC_TURN_NONE) {
    picTurnRow(input->turn, input->second.data(), input->width, input->height, y, row);
    return true;
  }
  const size_t stride = packedRowBytes(static_cast<uint32_t>(input->width));
  std::memcpy(row, &input->second[stride * static_cast<size_t>(y)], stride);
  return true;
}

std::string sourceFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

// A netpbm file's second image or other bytes after the rows, named as
// frompbm names them.
std::string leftOver(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  stopAhead(input);
  if (input->decoder == nullptr) return std::string();
  int64_t left = 0;
  const PicPbmRest rest = picDecoderRest(input->decoder, input->length, &left);
  return toolRestNote(rest, left);
}

void releaseSource(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->started) picRowsEnd(&input->rows);
  picPlanesDestroy(input->planes);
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
  std::vector<uint8_t> bits[PIC_PALETTE_PLANES];  // a plane's seen picture, once held
};

bool beginPanel(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PanelSource* source = static_cast<PanelSource*>(user);
  if (!source->seen.begin(source->seen.user, file, length, &source->width, &source->height, error)) return false;
  picPanelStoredSize(*source->panel, source->width, source->height, width, height);
  source->storedWidth = *width;
  return true;
}

// The first stored row of a plane needs every seen one.
bool panelPlaneRow(PanelSource* source, int plane, ImgRowSource seenRow, int32_t y, uint8_t* row) {
  std::vector<uint8_t>& bits = source->bits[plane];
  if (bits.empty() && !picTurnHold(source->width, source->height, seenRow, source->seen.user, &bits)) return false;
  picPanelStoredRow(*source->panel, bits.data(), source->width, source->height, source->storedWidth, y, row);
  return true;
}

bool panelRow(void* user, int32_t y, uint8_t* row) {
  PanelSource* source = static_cast<PanelSource*>(user);
  return panelPlaneRow(source, 0, source->seen.row, y, row);
}

bool panelSecondRow(void* user, int32_t y, uint8_t* row) {
  PanelSource* source = static_cast<PanelSource*>(user);
  return panelPlaneRow(source, 1, source->seen.secondRow, y, row);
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
  return ToolRowSource{seen.format,
                       source,
                       seen.limit,
                       beginPanel,
                       panelRow,
                       panelFailure,
                       seen.secondRow != nullptr ? panelSecondRow : nullptr,
                       panelLeftOver,
                       releasePanel};
}

}  // namespace

ToolRowSource pictureSource(const ToolOptions& options) {
  PictureInput* input = new PictureInput();
  input->options = options.tone;
  input->frame = options.frame;
  input->verbose = options.verbose;
  input->name = toolInputName(options.in);
  input->file = FIO_NO_FILE;
  input->length = -1;
  input->offset = 0;
  input->blockTaken = input->blockHeld = 0;
  input->readFailed = false;
  input->decoder = nullptr;
  input->ahead = nullptr;
  input->rowsInLine = 0;
  input->started = false;
  input->palette = options.palette;
  input->planes = nullptr;
  input->turn = PIC_TURN_NONE;
  input->width = 0;
  input->height = 0;
  const ToolRowSource seen = {
      "a picture",  input,         FioStreamLimit{picturePromise, nullptr, kPbmStreamAllowance}, beginSource,
      sourceRow,    sourceFailure, options.palette != nullptr ? secondPlaneRow : nullptr,        leftOver,
      releaseSource};
  return options.panel != nullptr ? storedAsPanel(seen, *options.panel) : seen;
}
