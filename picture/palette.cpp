#include "palette.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr int32_t kWhite = 65535;
// A colour and the error it carries are kept within half a white beyond
// either end: a colour no mix of the inks can show (a green, with black,
// white and red) would otherwise pile up error without end.
constexpr int32_t kLeast = -32768, kMost = kWhite + 32768;

// The weights of the squared differences of red, green and blue in linear
// light by which the nearest ink is chosen, in 1/65536: Rec. 709's
// luminance weights, measured against plain distance in docs/quality.md
// (the error after a blur, of a photograph's planes recombined).
constexpr int64_t kDistanceWeights[3] = {13933, 46872, 4731};

struct Ink {
  int32_t level[3];  // linear light
  uint8_t planes;
};

struct DestroyResampler {
  void operator()(PicResampler* resampler) const { picResamplerDestroy(resampler); }
};

struct DestroyColours {
  void operator()(PicColours* colours) const { picColoursDestroy(colours); }
};

}  // namespace

struct PicPlanes {
  int32_t sourceWidth = 0, width = 0, height = 0;
  bool diffuse = false;
  PicReadRow read = nullptr;
  void* user = nullptr;
  std::unique_ptr<PicColours, DestroyColours> colours;
  int inkCount = 0;
  Ink inks[PIC_PALETTE_MOST_INKS] = {};
  std::unique_ptr<uint16_t[]> samples;    // one source row
  std::unique_ptr<uint16_t[]> levels[3];  // one output row, a component each
  // Null when the output keeps the picture's size; else one a component.
  std::unique_ptr<PicResampler, DestroyResampler> resamplers[3];
  // The resamplers pull the same source rows in the same order, red first:
  // the green and blue of the rows red has pulled and blue has not yet wait
  // here, green then blue in each, a ring of `capacity` rows from `head`.
  // One output row pulls the rows it covers, so that many wait at most.
  std::unique_ptr<std::unique_ptr<uint16_t[]>[]> waiting;
  size_t capacity = 0, head = 0, count = 0, greenTaken = 0;
  // Error rows, a component each: this row and the next, each width + 4
  // entries with two spare at either end; they trade places row by row.
  std::unique_ptr<int32_t[]> errorStore;
  int32_t* errors[2][3] = {};
  std::unique_ptr<uint8_t[]> chosen;  // the ink of each pixel of the row
  int32_t row = 0;
  bool failed = false;
  const char* failure = nullptr;
};

namespace {

// Room for one more waiting row; false when memory runs out.
bool makeRoom(PicPlanes* planes) {
  if (planes->count < planes->capacity) return true;
  const size_t capacity = planes->capacity == 0 ? 4 : 2 * planes->capacity;
  std::unique_ptr<std::unique_ptr<uint16_t[]>[]> ring = picBuffer<std::unique_ptr<uint16_t[]>>(capacity);
  if (!ring) return false;
  for (size_t k = 0; k < planes->count; k++) {
    ring[k] = std::move(planes->waiting[(planes->head + k) % planes->capacity]);
  }
  for (size_t k = planes->count; k < capacity; k++) {
    ring[k] = picBuffer<uint16_t>(2 * static_cast<size_t>(planes->sourceWidth));
    if (!ring[k]) return false;
  }
  planes->waiting = std::move(ring);
  planes->capacity = capacity;
  planes->head = 0;
  return true;
}

bool readSource(PicPlanes* planes) { return planes->read(planes->user, planes->samples.get()); }

// Red's reader: the next source row, its green and blue left waiting.
bool readRed(void* user, uint16_t* levels) {
  PicPlanes* planes = static_cast<PicPlanes*>(user);
  if (!makeRoom(planes)) {
    planes->failure = "out of memory";
    return false;
  }
  if (!readSource(planes)) return false;
  uint16_t* waiting = planes->waiting[(planes->head + planes->count) % planes->capacity].get();
  picColoursRow(planes->colours.get(), planes->samples.get(), levels, waiting, waiting + planes->sourceWidth);
  planes->count++;
  return true;
}

bool readGreen(void* user, uint16_t* levels) {
  PicPlanes* planes = static_cast<PicPlanes*>(user);
  if (planes->greenTaken >= planes->count) return false;  // red failed first
  const uint16_t* waiting = planes->waiting[(planes->head + planes->greenTaken) % planes->capacity].get();
  std::memcpy(levels, waiting, static_cast<size_t>(planes->sourceWidth) * sizeof(uint16_t));
  planes->greenTaken++;
  return true;
}

// Blue takes the oldest waiting row, which is then done with.
bool readBlue(void* user, uint16_t* levels) {
  PicPlanes* planes = static_cast<PicPlanes*>(user);
  if (planes->count == 0 || planes->greenTaken == 0) return false;
  const uint16_t* waiting = planes->waiting[planes->head].get() + planes->sourceWidth;
  std::memcpy(levels, waiting, static_cast<size_t>(planes->sourceWidth) * sizeof(uint16_t));
  planes->head = (planes->head + 1) % planes->capacity;
  planes->count--;
  planes->greenTaken--;
  return true;
}

// The three components of the next output row, resampled or as read.
bool nextLevels(PicPlanes* planes) {
  if (!planes->resamplers[0]) {
    if (!readSource(planes)) return false;
    picColoursRow(planes->colours.get(), planes->samples.get(), planes->levels[0].get(), planes->levels[1].get(),
                  planes->levels[2].get());
    return true;
  }
  for (int c = 0; c < 3; c++) {
    if (!picResamplerRow(planes->resamplers[c].get(), planes->levels[c].get())) return false;
  }
  return true;
}

int nearestInk(const PicPlanes& planes, const int32_t value[3]) {
  int best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int k = 0; k < planes.inkCount; k++) {
    int64_t distance = 0;
    for (int c = 0; c < 3; c++) {
      const int64_t difference = value[c] - planes.inks[k].level[c];
      distance += kDistanceWeights[c] * difference * difference;
    }
    if (distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

inline int32_t clampLevel(int32_t value) { return value < kLeast ? kLeast : value > kMost ? kMost : value; }

// One row's inks into planes->chosen: each pixel's nearest, with the
// error of those before it spread Floyd-Steinberg's way (the shares rounded,
// the last taking the remainder, so no error is lost or made up), left to
// right on even rows and back on odd ones.
void chooseInks(PicPlanes* planes) {
  const int32_t width = planes->width;
  const bool backward = planes->diffuse && (planes->row & 1) != 0;
  const int32_t step = backward ? -1 : 1;
  int32_t* here[3];
  int32_t* below[3];
  for (int c = 0; c < 3; c++) {
    here[c] = planes->errors[0][c] + 2;
    below[c] = planes->errors[1][c] + 2;
    std::memset(planes->errors[1][c], 0, (static_cast<size_t>(width) + 4) * sizeof(int32_t));
  }
  int32_t carry[3] = {0, 0, 0};
  for (int32_t i = 0; i < width; i++) {
    const int32_t x = backward ? width - 1 - i : i;
    int32_t value[3];
    for (int c = 0; c < 3; c++) value[c] = clampLevel(planes->levels[c][x] + here[c][x] + carry[c]);
    const int ink = nearestInk(*planes, value);
    planes->chosen[x] = static_cast<uint8_t>(ink);
    if (!planes->diffuse) continue;
    for (int c = 0; c < 3; c++) {
      const int32_t error = value[c] - planes->inks[ink].level[c];
      const int32_t ahead = (error * 7 + 8) >> 4;
      const int32_t behindBelow = (error * 3 + 8) >> 4;
      const int32_t straightBelow = (error * 5 + 8) >> 4;
      carry[c] = ahead;
      below[c][x - step] += behindBelow;
      below[c][x] += straightBelow;
      below[c][x + step] += error - ahead - behindBelow - straightBelow;
    }
  }
  for (int c = 0; c < 3; c++) std::swap(planes->errors[0][c], planes->errors[1][c]);
}

}  // namespace

PicPlanes* picPlanesCreate(const PicSourceFormat* format, const PicToneOptions* options, const PicPalette* palette,
                           PicReadRow read, void* user, const char** error) {
  int32_t width, height;
  if (!picToneOutputSize(format, options, &width, &height, error)) return nullptr;
  const char* problem = nullptr;
  if (!palette || palette->inkCount < 2 || palette->inkCount > PIC_PALETTE_MOST_INKS) problem = "no palette of inks";
  if (!problem && !read) problem = "no source row reader";
  // Three inks have no clean cut of their own: auto, the default, diffuses them.
  const bool diffuse = options->dither == PIC_DITHER_FLOYD || options->dither == PIC_DITHER_AUTO;
  if (!problem && !diffuse && options->dither != PIC_DITHER_NONE) {
    problem = "the inks are dithered by Floyd-Steinberg or none";
  }
  if (!problem && options->invert) problem = "inverted planes would ink a pixel in both";
  if (!problem && options->twoLevel) problem = "the inks have no two-level mode";
  if (problem) {
    *error = problem;
    return nullptr;
  }
  std::unique_ptr<PicPlanes> planes(new (std::nothrow) PicPlanes);
  if (!planes) {
    *error = "out of memory";
    return nullptr;
  }
  planes->sourceWidth = format->width;
  planes->width = width;
  planes->height = height;
  planes->diffuse = diffuse;
  planes->read = read;
  planes->user = user;
  planes->inkCount = palette->inkCount;
  for (int k = 0; k < palette->inkCount; k++) {
    for (int c = 0; c < 3; c++) planes->inks[k].level[c] = picLinearFromSrgb(palette->inks[k].srgb[c], 255);
    planes->inks[k].planes = palette->inks[k].planes;
  }
  planes->colours.reset(picColoursCreate(format, options->blackBackground, error));
  if (!planes->colours) return nullptr;
  const size_t errorRow = static_cast<size_t>(width) + 4;
  planes->samples = picBuffer<uint16_t>(static_cast<size_t>(format->width) * static_cast<size_t>(format->channels));
  planes->errorStore = picBuffer<int32_t>(6 * errorRow);
  planes->chosen = picBuffer<uint8_t>(static_cast<size_t>(width));
  bool memory = planes->samples && planes->errorStore && planes->chosen;
  for (int c = 0; c < 3; c++) {
    planes->levels[c] = picBuffer<uint16_t>(static_cast<size_t>(width > format->width ? width : format->width));
    memory = memory && planes->levels[c];
  }
  if (!memory) {
    *error = "out of memory";
    return nullptr;
  }
  for (int k = 0; k < 2; k++) {
    for (int c = 0; c < 3; c++) planes->errors[k][c] = planes->errorStore.get() + (3 * k + c) * errorRow;
  }
  if (width != format->width || height != format->height) {
    static constexpr PicLevelReader kReaders[3] = {readRed, readGreen, readBlue};
    const uint16_t background = options->blackBackground ? 0 : static_cast<uint16_t>(kWhite);
    for (int c = 0; c < 3; c++) {
      planes->resamplers[c].reset(picResamplerCreate(format->width, format->height, width, height, options->fit,
                                                     background, kReaders[c], planes.get(), error));
      if (!planes->resamplers[c]) return nullptr;
    }
  }
  return planes.release();
}

bool picPlanesRow(PicPlanes* planes, uint8_t* const out[PIC_PALETTE_PLANES]) {
  if (planes->failed || planes->row >= planes->height) return false;
  if (!nextLevels(planes)) {
    planes->failed = true;
    return false;
  }
  chooseInks(planes);
  const int32_t width = planes->width;
  for (int p = 0; p < PIC_PALETTE_PLANES; p++) {
    std::memset(out[p], 0, (static_cast<size_t>(width) + 7) / 8);
    for (int32_t x = 0; x < width; x++) {
      const unsigned clear = ((planes->inks[planes->chosen[x]].planes >> p) & 1) ^ 1;
      out[p][x >> 3] = static_cast<uint8_t>(out[p][x >> 3] | clear << (7 - (x & 7)));
    }
  }
  planes->row++;
  return true;
}

const char* picPlanesFailure(const PicPlanes* planes) { return planes->failed ? planes->failure : nullptr; }

void picPlanesDestroy(PicPlanes* planes) { delete planes; }
