#include "regions.h"

#include <cstring>

#include "tone.h"

namespace {

// A band of rows, and tiles this wide in it: larger than a glyph of small
// text, so a tile of text holds its background too.
constexpr int32_t kBand = 16;
constexpr int32_t kTile = 16;

// Neighbours count as flat against each other when their levels differ by
// at most level / 2^kFlatShift + kFlatFloor: about a step of the sRGB scale
// from the shadows to white.
constexpr int kFlatShift = 6;
constexpr uint32_t kFlatFloor = 8;
// The rest is judged on levels sRGB encoded (0..255), where the eye and
// anti-aliasing see steps evenly.
// A tile is drawn when at least this share (in tenths) of its pixels is flat.
constexpr int kDrawnTenths = 3;
// Pixels this close to a tile's flat level belong to its flat area.
constexpr int kNearFlat = 6;
// Ink at least this far from its flat level is cut; fainter ink (a 200
// panel's edge on white, a thin line shrunk to a light grey) is diffused,
// keeping its tone instead of turning into solid black.
constexpr int kInkContrast = 80;
// Where ink is cut, in hundredths of the way from the flat level to the ink:
// short of half, so that the thin strokes of small text hold together.
constexpr int kInkCutPercent = 35;
// A flat area with no ink seen on it is solid at the ends of the scale and
// patterned between them.
constexpr int kSolidDark = 16, kSolidLight = 240;
// A drawn area's flat level is even: at least 1 / kEvenOfNear of the
// pixels near it are exactly it. A panel is; the smooth sky of a photograph,
// whose levels drift, is not.
constexpr int kEvenOfNear = 2;
// A flat level that ink teaches to other tiles is pure besides: at most
// 1 / kPureOfNear of the pixels near it miss it, and none lies more than a
// step beyond it away from the ink. A panel's anti-aliased text leaves its
// level so; the sky behind a photograph's sharp detail drifts, and teaching
// its level would turn the whole sky solid.
constexpr int kPureOfNear = 16;
constexpr int kPureBeyond = 1;

// What ink on a flat level made of it.
enum Learnt : int8_t { UNKNOWN, LEARNT_WHITE, LEARNT_BLACK };

struct Tile {
  // Filled while the band is read: its flat pixels (level within a step of
  // the left and upper neighbours')...
  uint16_t flat;
  // ... and for a drawn tile, its range, its commonest level and whether
  // that level is even (most pixels near it are exactly it).
  uint8_t low, high;
  uint8_t flatLevel;  // encoded
  bool even;
  bool darkInk;  // the end of the range farther from the flat level is the darker
  bool pure;     // even, and its flat level fit to teach
  // The verdict.
  bool photo;
  bool inked;  // ink far enough from the flat level to be cut
  uint32_t flatWay, inkWay;
};

int distance(int first, int second) { return first > second ? first - second : second - first; }

void growBox(PicBox* box, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (box->right < box->left) {
    *box = PicBox{left, top, right, bottom};
    return;
  }
  if (left < box->left) box->left = left;
  if (top < box->top) box->top = top;
  if (right > box->right) box->right = right;
  if (bottom > box->bottom) box->bottom = bottom;
}

// Rows of levels and the verdicts on their tiles.
struct Band {
  int32_t top = 0, rows = 0;
  std::unique_ptr<uint16_t[]> levels;  // kBand rows
  std::unique_ptr<Tile[]> tiles;
};

}  // namespace

struct PicRegions {
  int32_t width = 0, height = 0, tiles = 0;
  PicLevelReader read = nullptr;
  void* user = nullptr;
  // The band being handed out, and the next: its ink is learnt before the
  // flat tiles of the first are decided, so a panel's top margin takes the
  // tone of the text below it.
  Band bands[2];
  int current = 0;
  int32_t rowsRead = 0;
  // Per tile column: the ways handed out last still say diffuse there.
  std::unique_ptr<bool[]> diffusing;
  uint8_t encoded[4096] = {};    // by level / 16
  uint16_t linear[256] = {};     // of each encoded level
  Learnt learnt[256 >> 2] = {};  // by encoded level / 4
  int32_t row = 0;
  bool failed = false;
  PicRegionSummary summary{};
};

namespace {

// Whether row y of band is tested for flatness: every fourth one (each
// pixel of every other column against its left and upper neighbours),
// which tells a tile's kind as well as every pixel would, for an eighth of
// the work; a band of one row is tested too.
bool sampled(const Band& band, int32_t y) { return (y & 3) == 1 || band.rows == 1; }

// Reads the next band into band and measures its tiles. False when a read
// fails.
bool readBand(PicRegions* regions, Band* band) {
  const int32_t width = regions->width;
  band->top = regions->rowsRead;
  band->rows = regions->height - band->top < kBand ? regions->height - band->top : kBand;
  Tile* tiles = band->tiles.get();
  for (int32_t t = 0; t < regions->tiles; t++) tiles[t].flat = 0;
  // The pixels of the sampled rows are tested for flatness, branch-free and
  // on the levels themselves, within about a step of the encoded scale:
  // most tiles of a photograph stop there.
  const Band& previous = regions->bands[&regions->bands[0] == band ? 1 : 0];
  for (int32_t y = 0; y < band->rows; y++) {
    uint16_t* levels = band->levels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
    if (!regions->read(regions->user, levels)) return false;
    if (!sampled(*band, y)) continue;
    const uint16_t* above = levels - width;
    if (y == 0) {
      above = band->top == 0
                  ? levels
                  : previous.levels.get() + static_cast<size_t>(previous.rows - 1) * static_cast<size_t>(width);
    }
    for (int32_t t = 0; t < regions->tiles; t++) {
      const int32_t end = (t + 1) * kTile < width ? (t + 1) * kTile : width;
      uint32_t flat = 0;
      for (int32_t x = t * kTile; x < end; x += 2) {
        const int32_t value = levels[x];
        const int32_t left = levels[x - (x > 0)];
        const uint32_t step = static_cast<uint32_t>(value >> kFlatShift) + kFlatFloor;
        flat += static_cast<uint32_t>(static_cast<uint32_t>(value - left + static_cast<int32_t>(step)) <= 2 * step) &
                static_cast<uint32_t>(static_cast<uint32_t>(value - above[x] + static_cast<int32_t>(step)) <= 2 * step);
      }
      tiles[t].flat = static_cast<uint16_t>(tiles[t].flat + flat);
    }
  }
  regions->rowsRead += band->rows;
  return true;
}

// The range and the levels of a drawn tile, t of band.
void measureDrawn(const PicRegions* regions, const Band& band, int32_t t, Tile* tile) {
  const int32_t width = regions->width;
  const int32_t end = (t + 1) * kTile < width ? (t + 1) * kTile : width;
  uint16_t counts[256] = {};
  int low = 255, high = 0;
  for (int32_t y = 0; y < band.rows; y++) {
    const uint16_t* levels = band.levels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = t * kTile; x < end; x++) {
      const int value = regions->encoded[levels[x] >> 4];
      if (value < low) low = value;
      if (value > high) high = value;
      counts[value]++;
    }
  }
  int flat = low;
  for (int value = low + 1; value <= high; value++) {
    if (counts[value] > counts[flat]) flat = value;
  }
  int near = 0;
  for (int value = flat - kNearFlat; value <= flat + kNearFlat; value++) {
    if (value >= 0 && value < 256) near += counts[value];
  }
  tile->low = static_cast<uint8_t>(low);
  tile->high = static_cast<uint8_t>(high);
  tile->flatLevel = static_cast<uint8_t>(flat);
  tile->even = kEvenOfNear * counts[flat] >= near;
  tile->darkInk = flat - low >= high - flat;
  const int beyond = tile->darkInk ? high - flat : flat - low;
  tile->pure = kPureOfNear * (near - counts[flat]) <= near && beyond <= kPureBeyond;
}

uint32_t solidWay(Learnt learnt) { return learnt == LEARNT_WHITE ? 0u : static_cast<uint32_t>(PIC_WAY_BLACK); }

// Which tiles of a band just read are photographs, which hold ink, and
// what their ink makes of the flat levels under it.
void judgeInk(PicRegions* regions, Band* band) {
  Tile* tiles = band->tiles.get();
  int32_t rows = 0;
  for (int32_t y = 0; y < band->rows; y++) rows += sampled(*band, y);
  for (int32_t t = 0; t < regions->tiles; t++) {
    Tile& tile = tiles[t];
    const int32_t columns = (t + 1) * kTile < regions->width ? kTile : regions->width - t * kTile;
    const int32_t pixels = (columns + 1) / 2 * rows;
    tile.photo = 10 * tile.flat < kDrawnTenths * pixels;
    tile.inked = false;
    if (tile.photo) continue;
    measureDrawn(regions, *band, t, &tile);
    if (!tile.even) {
      // A smooth part of a photograph, not a drawn area: diffused as it.
      tile.photo = true;
      continue;
    }
    const int flat = tile.flatLevel;
    const bool darkInk = tile.darkInk;
    const int ink = darkInk ? tile.low : tile.high;
    tile.inked = distance(ink, flat) >= kInkContrast;
    tile.inkWay = PIC_WAY_DIFFUSE;
    if (tile.inked) {
      tile.inkWay = regions->linear[flat + (ink - flat) * kInkCutPercent / 100];
      const Learnt learnt = darkInk ? LEARNT_WHITE : LEARNT_BLACK;
      tile.flatWay = solidWay(learnt);
      if (tile.pure) regions->learnt[flat >> 2] = learnt;
    }
  }
}

// The tone of each flat tile without ink of a band: what ink made of its
// level, in this band or the next, or else by how light it is.
void judgeFlat(PicRegions* regions, Band* band) {
  Tile* tiles = band->tiles.get();
  for (int32_t t = 0; t < regions->tiles; t++) {
    Tile& tile = tiles[t];
    if (tile.photo || tile.inked) continue;
    const Learnt learnt = regions->learnt[tile.flatLevel >> 2];
    if (learnt != UNKNOWN) {
      tile.flatWay = solidWay(learnt);
    } else if (tile.flatLevel <= kSolidDark) {
      tile.flatWay = PIC_WAY_BLACK;
    } else if (tile.flatLevel >= kSolidLight) {
      tile.flatWay = 0;
    } else {
      tile.flatWay = PIC_WAY_PATTERN;
    }
  }
}

// Makes the band of row the current one, reading what it needs. False when
// a read fails.
bool advance(PicRegions* regions) {
  Band* current = &regions->bands[regions->current];
  if (regions->row == 0) {
    if (!readBand(regions, current)) return false;
    judgeInk(regions, current);
  } else if (regions->row == current->top + current->rows) {
    regions->current = 1 - regions->current;
    current = &regions->bands[regions->current];
  } else {
    return true;
  }
  if (regions->rowsRead < regions->height) {
    Band* next = &regions->bands[1 - regions->current];
    if (!readBand(regions, next)) return false;
    judgeInk(regions, next);
  }
  judgeFlat(regions, current);
  return true;
}

// Counts a way given to count pixels.
void countWay(PicRegionSummary* summary, uint32_t way, int64_t count) {
  if (way == PIC_WAY_DIFFUSE) {
    summary->faint += count;
  } else if (way == PIC_WAY_PATTERN) {
    summary->patterned += count;
  } else if (way == 0) {
    summary->white += count;
  } else if (way == PIC_WAY_BLACK) {
    summary->black += count;
  } else {
    summary->cut += count;
  }
}

}  // namespace

PicRegions* picRegionsCreate(int32_t width, int32_t height, PicLevelReader read, void* user, const char** error) {
  if (width < 1 || width > PIC_MAX_SIDE || height < 1 || height > PIC_MAX_SIDE) {
    *error = "picture sides must be 1 to 1048576 pixels";
    return nullptr;
  }
  if (!read) {
    *error = "no source row reader";
    return nullptr;
  }
  std::unique_ptr<PicRegions> regions(new (std::nothrow) PicRegions);
  if (!regions) {
    *error = "out of memory";
    return nullptr;
  }
  regions->width = width;
  regions->height = height;
  regions->tiles = (width + kTile - 1) / kTile;
  regions->read = read;
  regions->user = user;
  bool memory = true;
  for (Band& band : regions->bands) {
    band.levels = picBuffer<uint16_t>(static_cast<size_t>(width) * kBand);
    band.tiles = picBuffer<Tile>(static_cast<size_t>(regions->tiles));
    memory = memory && band.levels && band.tiles;
  }
  regions->diffusing = picBuffer<bool>(static_cast<size_t>(regions->tiles));
  if (!memory || !regions->diffusing) {
    *error = "out of memory";
    return nullptr;
  }
  for (int value = 0; value < 256; value++)
    regions->linear[value] = picLinearFromSrgb(static_cast<uint32_t>(value), 255);
  // Encoded: the largest value whose level is not above the middle of the
  // sixteen levels of an entry.
  int value = 0;
  for (int entry = 0; entry < 4096; entry++) {
    while (value < 255 && regions->linear[value + 1] <= entry * 16 + 8) value++;
    regions->encoded[entry] = static_cast<uint8_t>(value);
  }
  regions->summary.diffusedBox = PicBox{0, 0, -1, -1};
  regions->summary.cutBox = PicBox{0, 0, -1, -1};
  return regions.release();
}

const uint16_t* picRegionsRow(PicRegions* regions, uint32_t* ways, PicSpan* drawn) {
  if (regions->failed || regions->row >= regions->height) return nullptr;
  if (!advance(regions)) {
    regions->failed = true;
    return nullptr;
  }
  const Band& band = regions->bands[regions->current];
  const int32_t width = regions->width;
  const int32_t y = regions->row - band.top;
  const uint16_t* levels = band.levels.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
  PicRegionSummary& summary = regions->summary;
  summary.pixels += width;
  *drawn = PicSpan{0, 0};
  const Tile* tiles = band.tiles.get();
  const int32_t bandBottom = band.top + band.rows - 1;
  for (int32_t t = 0; t < regions->tiles; t++) {
    const Tile& tile = tiles[t];
    const int32_t start = t * kTile;
    const int32_t end = start + kTile < width ? start + kTile : width;
    bool& diffusing = regions->diffusing[t];
    if (tile.photo) {
      if (!diffusing) {
        for (int32_t x = start; x < end; x++) ways[x] = PIC_WAY_DIFFUSE;
      }
      diffusing = true;
      summary.diffused += end - start;
      if (y == 0) growBox(&summary.diffusedBox, start, band.top, end - 1, bandBottom);
      continue;
    }
    diffusing = false;
    if (drawn->end <= drawn->first) drawn->first = start;
    drawn->end = end;
    for (int32_t x = start; x < end; x++) {
      const int value = regions->encoded[levels[x] >> 4];
      uint32_t way = distance(value, tile.flatLevel) <= kNearFlat ? tile.flatWay : tile.inkWay;
      // A level that ink elsewhere made solid stays solid here, at a panel's
      // edge or in its margin.
      if ((way == PIC_WAY_PATTERN || way == PIC_WAY_DIFFUSE) && regions->learnt[value >> 2] != UNKNOWN) {
        way = solidWay(regions->learnt[value >> 2]);
      }
      ways[x] = way;
      countWay(&summary, way, 1);
    }
    if (y == 0 && tile.inked) growBox(&summary.cutBox, start, band.top, end - 1, bandBottom);
  }
  regions->row++;
  return levels;
}

void picRegionsSummary(const PicRegions* regions, PicRegionSummary* summary) { *summary = regions->summary; }

void picRegionsDestroy(PicRegions* regions) { delete regions; }
