#include "rows.h"

#include <memory>
#include <new>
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
      going = read && picScanRow(scan, samples.data());
      if (read && histogram) {
        picScanLevels(scan, samples.data(), levels.data());
        picHistogramAdd(histogram, levels.data(), format.width);
        going = true;
      }
    }
    if (!read && error->empty()) *error = source.failure(source.user);
    *found = read && picScanResult(scan, twoLevel);
  }
  picScanDestroy(scan);
  source.close(source.user);
  return read;
}

}  // namespace

bool picRowsStart(const PicPassSource& source, const PicToneOptions& options, PicRows* rows, std::string* error) {
  rows->source = source;
  rows->tone = nullptr;
  rows->open = false;
  rows->colours = 0;
  rows->twoColours = false;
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
  rows->twoColours = rows->colours == 2;
  PicSourceFormat format;
  if (!source.open(source.user, &format, error)) return false;
  rows->open = true;
  PicToneOptions chosen = options;
  chosen.twoLevel = rows->twoColours ? &twoLevel : nullptr;
  if (histogram) picHistogramRange(histogram.get(), &chosen.adjust.low, &chosen.adjust.high);
  const char* why = nullptr;
  if (!picToneOutputSize(&format, &chosen, &rows->width, &rows->height, &why) ||
      (rows->tone = picToneCreate(&format, &chosen, source.read, source.user, &why)) == nullptr) {
    *error = why;
    picRowsEnd(rows);
    return false;
  }
  return true;
}

bool picRowsNext(void* context, int32_t y, uint8_t* row) {
  (void)y;
  PicRows* rows = static_cast<PicRows*>(context);
  return picToneRow(rows->tone, row);
}

void picRowsEnd(PicRows* rows) {
  picToneDestroy(rows->tone);
  rows->tone = nullptr;
  if (rows->open) rows->source.close(rows->source.user);
  rows->open = false;
}
