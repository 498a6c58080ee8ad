#include "rows.h"

#include <vector>

namespace {

// The first pass: whether the picture has two colours at most, and which.
// A picture that shows a third stops the pass there.
bool scanColours(const PicPassSource& source, bool blackBackground, PicTwoLevel* twoLevel, bool* found,
                 std::string* error) {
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
    bool going = true;
    for (int32_t y = 0; y < format.height && going && read; ++y) {
      read = source.read(source.user, samples.data());
      going = read && picScanRow(scan, samples.data());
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
  if (!scanColours(source, options.blackBackground, &twoLevel, &fewColours, error)) return false;
  // One colour alone is a tone, not a drawing: a flat grey is dithered to
  // its share of white (black and white themselves come out exact anyway).
  rows->colours = fewColours ? twoLevel.colours : 0;
  PicSourceFormat format;
  if (!source.open(source.user, &format, error)) return false;
  rows->open = true;
  PicToneOptions chosen = options;
  chosen.twoLevel = nullptr;
  const char* why = nullptr;
  const bool sized = picToneOutputSize(&format, &chosen, &rows->width, &rows->height, &why);
  // Exact only pixel for pixel, and only for a drawing in black and white:
  // once resampled, its new greys are a tone like any picture's.
  rows->twoColours = sized && rows->colours == 2 && rows->width == format.width && rows->height == format.height &&
                     picTwoLevelIsInk(&twoLevel, format.channels);
  if (rows->twoColours) chosen.twoLevel = &twoLevel;
  if (!sized || (rows->tone = picToneCreate(&format, &chosen, source.read, source.user, &why)) == nullptr) {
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
