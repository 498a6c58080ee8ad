#include "rows.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// The first pass: whether the picture has two colours at most, and which.
// A picture that shows a third stops the pass there, unless histogram is
// asked for: then every row's luminance is counted in it.
bool scanColours(const PicPassSource& source, bool blackBackground, PicTwoLevel* twoLevel, bool* found,
                 PicHistogram* histogram, std::string* error) {
  PicSourceFormat format;
  if (!source.open(source.user, &format, error)) return false;
  const char* why = nullptr;
  PicScan* scan = picScanCreate(&format, blackBackground, &why);
  std::vector<uint16_t> samples;
  bool read = scan != nullptr;
  if (scan == nullptr) {
    *error = why;
  } else {
    samples.resize(static_cast<size_t>(format.width) * static_cast<size_t>(format.channels));
    std::vector<uint16_t> levels(histogram ? static_cast<size_t>(format.width) : 0);
    bool going = true;
    for (int32_t y = 0; y < format.height && going && read; ++y) {
      read = source.read(source.user, samples.data());
      // Levels auto counts every row, past a third colour too.
      going = read && (picScanRow(scan, samples.data()) || histogram != nullptr);
      if (read && histogram) {
        picScanLevels(scan, samples.data(), levels.data());
        picHistogramAdd(histogram, levels.data(), format.width);
      }
    }
    if (!read && error->empty()) *error = source.failure(source.user);
    *found = read && picScanResult(scan, twoLevel);
  }
  picScanDestroy(scan);
  source.close(source.user);
  return read;
}

// The converter's next row, in the shape picTurnHold pulls.
bool toneRow(void* tone, int32_t y, uint8_t* row) {
  (void)y;
  return picToneRow(static_cast<PicTone*>(tone), row);
}

}  // namespace

PicTurn picShownTurn(int orientation, PicToneOptions* options) {
  const PicTurn rotation = options->rotate == 90    ? PIC_TURN_CLOCKWISE
                           : options->rotate == 180 ? PIC_TURN_HALF
                           : options->rotate == 270 ? PIC_TURN_ANTICLOCKWISE
                                                    : PIC_TURN_NONE;
  const PicTurn flip = options->flip == PIC_TURN_MIRROR || options->flip == PIC_TURN_UPSIDE_DOWN
                           ? static_cast<PicTurn>(options->flip)
                           : PIC_TURN_NONE;
  const PicTurn turn =
      picTurnThen(picTurnThen(picTurnFromExif(options->keepOrientation ? 1 : orientation), rotation), flip);
  if (picTurnSwaps(turn)) std::swap(options->outWidth, options->outHeight);
  return turn;
}

bool picRowsStart(const PicPassSource& source, const PicToneOptions& options, PicRows* rows, std::string* error) {
  rows->source = source;
  rows->tone = nullptr;
  rows->open = false;
  rows->colours = 0;
  rows->twoColours = false;
  rows->turn = PIC_TURN_NONE;
  rows->storedWidth = 0;
  rows->storedHeight = 0;
  rows->held.clear();
  PicTwoLevel twoLevel;
  bool fewColours = false;
  // Levels auto stretches the picture's own range: its first pass counts it.
  std::unique_ptr<PicHistogram> histogram;
  if (options.adjust.levelsAuto) {
    histogram.reset(new (std::nothrow) PicHistogram);
    if (!histogram) {
      *error = "out of memory";
      return false;
    }
    picHistogramClear(histogram.get());
  }
  if (!scanColours(source, options.blackBackground, &twoLevel, &fewColours, histogram.get(), error)) return false;
  // One colour alone is a tone, not a drawing: a flat grey is dithered to
  // its share of white (black and white themselves come out exact anyway).
  rows->colours = fewColours ? twoLevel.colours : 0;
  PicSourceFormat format;
  if (!source.open(source.user, &format, error)) return false;
  rows->open = true;
  PicToneOptions chosen = options;
  chosen.twoLevel = nullptr;
  if (histogram) picHistogramRange(histogram.get(), &chosen.adjust.low, &chosen.adjust.high);
  rows->turn = picShownTurn(source.orientation != nullptr ? source.orientation(source.user) : 1, &chosen);
  const char* why = nullptr;
  const bool sized = picToneOutputSize(&format, &chosen, &rows->storedWidth, &rows->storedHeight, &why);
  // Exact only pixel for pixel, and only for a drawing in black and white:
  // once resampled, its new greys are a tone like any picture's.
  rows->twoColours = sized && rows->colours == 2 && rows->storedWidth == format.width &&
                     rows->storedHeight == format.height && picTwoLevelIsInk(&twoLevel, format.channels);
  if (rows->twoColours) chosen.twoLevel = &twoLevel;
  if (!sized || (rows->tone = picToneCreate(&format, &chosen, source.read, source.user, &why)) == nullptr) {
    *error = why;
    picRowsEnd(rows);
    return false;
  }
  const bool swaps = picTurnSwaps(rows->turn);
  rows->width = swaps ? rows->storedHeight : rows->storedWidth;
  rows->height = swaps ? rows->storedWidth : rows->storedHeight;
  return true;
}

bool picRowsNext(void* context, int32_t y, uint8_t* row) {
  PicRows* rows = static_cast<PicRows*>(context);
  if (rows->turn == PIC_TURN_NONE) return picToneRow(rows->tone, row);
  if (rows->held.empty() && !picTurnHold(rows->storedWidth, rows->storedHeight, toneRow, rows->tone, &rows->held)) {
    return false;
  }
  if (y < 0 || y >= rows->height) return false;
  picTurnRow(rows->turn, rows->held.data(), rows->storedWidth, rows->storedHeight, y, row);
  return true;
}

void picRowsEnd(PicRows* rows) {
  picToneDestroy(rows->tone);
  rows->tone = nullptr;
  rows->held.clear();
  rows->held.shrink_to_fit();
  if (rows->open) rows->source.close(rows->source.user);
  rows->open = false;
}
