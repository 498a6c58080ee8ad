// The demo: a built-in picture saved through the plugin, probed, loaded
// back and compared, leaving a WBMP and a PBM of it to look at; then a
// built-in greyscale picture dithered to WBMP, and that WBMP as a PNG that
// any viewer opens.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bitmap.h"
#include "commands.h"
#include "convert.h"
#include "files.h"
#include "image.h"
#include "messages.h"
#include "output.h"
#include "pbm.h"
#include "pngout.h"
#include "rows.h"
#include "scratch.h"
#include "wbmpinput.h"

namespace {

// 203 is 25 * 8 + 3, so a packed row takes 26 bytes and the last one carries three pixels and five
// padding bits. The drawing below uses fixed coordinates up to x 192 and y 109, so a smaller
// picture needs them moved as well.
const int32_t kDemoWidth = 203;  // not a multiple of 8: the last byte of a row is partly padding
const int32_t kDemoHeight = 120;
const int kBlack = 0;  // palette index, as WBMP stores black
const int kWhite = 1;

// 5 x 7 glyphs, one string per row, '#' for ink.
struct Glyph {
  char letter;
  const char* rows[7];
};
const Glyph kGlyphs[] = {
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
};

// Draws in black only and leaves the background as it is. A character without a glyph leaves a gap
// one letter wide. Nothing is clipped here, so the caller must pass a place where the whole text
// fits: at left 10, top 10 and scale 5, the four letters of WBMP cover x 10 to 124 and y 10 to 44.
void drawText(ImgBitmap* bitmap, const char* text, int32_t left, int32_t top, int32_t scale) {
  for (int32_t i = 0; text[i] != 0; ++i) {
    for (const Glyph& glyph : kGlyphs) {
      if (glyph.letter != text[i]) continue;
      for (int32_t gy = 0; gy < 7 * scale; ++gy) {
        for (int32_t gx = 0; gx < 5 * scale; ++gx) {
          // Dividing by scale turns each glyph cell into a square of pixels: at scale 5, gx 0 to 4
          // read column 0 and gx 5 to 9 column 1. Letters start 6 * scale apart, which leaves one
          // empty cell between them.
          if (glyph.rows[gy / scale][gx / scale] == '#')
            imgSetPixel(bitmap, left + i * 6 * scale + gx, top + gy, kBlack);
        }
      }
    }
  }
}

// Border, the word WBMP, a ring, hatching and a checkerboard: edges in
// every bit position, and the rightmost column in the padded last byte.
ImgBitmap* makeDemoPicture() {
  // The caller owns the bitmap returned; null means it could not be made.
  ImgBitmap* bitmap = imgBitmapCreate(kDemoWidth, kDemoHeight);
  if (bitmap == nullptr) return nullptr;
  for (int32_t y = 0; y < kDemoHeight; ++y) {
    for (int32_t x = 0; x < kDemoWidth; ++x) {
      const bool border = x < 2 || y < 2 || x >= kDemoWidth - 2 || y >= kDemoHeight - 2;
      const int32_t dx = x - 160;
      const int32_t dy = y - 45;
      const int32_t distance2 = dx * dx + dy * dy;
      // Squared distances need no root. The ring is the band 26 to 30 pixels from (160, 45): at
      // (188, 45) the squared distance is 784, between 676 and 900, so that pixel is black.
      const bool ring = distance2 >= 26 * 26 && distance2 <= 30 * 30;
      // Diagonal stripes two pixels wide, repeating every six along a row.
      const bool hatching = x >= 10 && x < 130 && y >= 55 && y < 78 && (x + y) % 6 < 2;
      // Squares of five pixels, black where column and row number add up to an even number: (10,
      // 85) gives 0 + 0 and is black, (15, 85) gives 1 + 0 and is white.
      const bool checker = x >= 10 && x < 193 && y >= 85 && y < 110 && ((x - 10) / 5 + (y - 85) / 5) % 2 == 0;
      imgSetPixel(bitmap, x, y, border || ring || hatching || checker ? kBlack : kWhite);
    }
  }
  // The text comes after the loop, because the loop sets each pixel, black or white, and would
  // wipe it out.
  drawText(bitmap, "WBMP", 10, 10, 5);
  return bitmap;
}

// The same picture with the palette the other way round.
ImgBitmap* reversedCopy(const ImgBitmap* bitmap) {
  // Palette and indices are both swapped, so each pixel keeps its colour while its stored bit
  // changes: a black pixel of index 0 becomes index 1, where the copy's palette now holds the old
  // entry 0. The caller owns the copy, and null means it could not be made.
  ImgBitmap* copy = imgBitmapCreate(bitmap->width, bitmap->height);
  if (copy == nullptr) return nullptr;
  copy->palette[0] = bitmap->palette[1];
  copy->palette[1] = bitmap->palette[0];
  for (int32_t y = 0; y < bitmap->height; ++y) {
    for (int32_t x = 0; x < bitmap->width; ++x) imgSetPixel(copy, x, y, 1 - imgPixel(bitmap, x, y));
  }
  return copy;
}

// Walks a's size in both bitmaps, so b must be at least as large; compareLoaded checks that first.
// It compares palette indices, not colours, so equal palettes have to be checked separately.
// Padding bits past the width do not count.
int64_t differingPixels(const ImgBitmap* a, const ImgBitmap* b) {
  int64_t differing = 0;
  for (int32_t y = 0; y < a->height; ++y) {
    for (int32_t x = 0; x < a->width; ++x) differing += imgPixel(a, x, y) != imgPixel(b, x, y) ? 1 : 0;
  }
  return differing;
}

// On false, bytes may be unchanged or hold only the part read before the failure, so the caller
// must look at the result before using them.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::string error;
  const int file = fioOpenForReading(path, &error);
  if (file == FIO_NO_FILE) return false;
  bytes->clear();
  uint8_t chunk[65536];
  int64_t got = 0;
  while ((got = fioReadSome(file, chunk, sizeof(chunk), &error)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  fioClose(file, &error);
  // The loop stops at zero or below, and only zero counts as the end of the file; a negative count
  // is a failed read.
  return got == 0;
}

// Returns a filter result code and fills error on failure. The plugin is given the scratch path,
// never the target's, and path receives the picture only through the commit, so a failed write
// does not reach the target.
int32_t saveThroughPlugin(const FilterPlugin& plugin, const std::string& path, ImgBitmap* bitmap, std::string* error) {
  FioOutput output;
  FioOutputFailure failure;
  if (!fioBeginOutput(path, kToolScratchPrefix, &output, &failure) || !fioLendScratch(&output, &failure)) {
    *error = toolOutputError(output, failure);
    fioAbandonOutput(&output);
    return FLT_ERR_CREATE;
  }
  const int32_t result = imgWriteImage(plugin, output.scratch, bitmap);
  if (result != FLT_OK) {
    fioAbandonOutput(&output);
    *error = toolDescribeResult(result);
    return result;
  }
  if (!fioCommitOutput(&output, &failure)) {
    *error = toolOutputError(output, failure);
    return FLT_ERR_CREATE;
  }
  return FLT_OK;
}

// What the demo's steps make and share; closeDemo releases the bitmaps.
struct DemoJob {
  // toolDemo sets the four paths before the first step. The steps then fill the rest in order, and
  // later ones rely on it without checking: loaded, for one, is set only once loadSaved has
  // succeeded.
  std::string wbmpPath;
  std::string pbmPath;
  std::string greyPath;  // the greyscale picture's WBMP
  std::string pngPath;   // and that as a PNG
  ImgBitmap* picture;
  ImgBitmap* loaded;
  ImgBitmap* reversed;
  // Filled by savePicture and the reference that saveReversed compares with, so it must stay
  // unchanged between them.
  std::vector<uint8_t> saved;  // the WBMP file's bytes
};

ToolStep makePicture(DemoJob* job) {
  job->picture = makeDemoPicture();
  if (job->picture == nullptr) return toolFailed("demo", "cannot make the test picture: out of memory");
  std::printf("  made      %d x %d test picture: text, ring, hatching, checkerboard\n", job->picture->width,
              job->picture->height);
  return toolDone();
}

ToolStep savePicture(const FilterPlugin& plugin, DemoJob* job) {
  std::string error;
  if (saveThroughPlugin(plugin, job->wbmpPath, job->picture, &error) != FLT_OK) {
    return toolFailed(toolOutputName(job->wbmpPath), "cannot save: " + error);
  }
  readWholeFile(job->wbmpPath, &job->saved);
  std::printf("  saved     %s, %u bytes\n", job->wbmpPath.c_str(), static_cast<unsigned>(job->saved.size()));
  return toolDone();
}

// The probed size is only printed; whether the size is right is settled by compareLoaded, on the
// loaded bitmap.
ToolStep probeSaved(const FilterPlugin& plugin, const DemoJob* job) {
  ImgProbe probe;
  const int32_t result = imgProbeFile(plugin, job->wbmpPath, &probe);
  if (result != FLT_OK)
    return toolFailed(toolOutputName(job->wbmpPath), "the probe refuses it: " + toolDescribeResult(result));
  std::printf("  probed    WBMP, %d x %d, %u bit per pixel, image size %llu bytes\n", probe.width, probe.height,
              probe.bitsPerPixel, static_cast<unsigned long long>(probe.imageSize));
  return toolDone();
}

// The load's row sink; context is the bitmap being filled. It copies a full stride, so each row
// handed in must have that many bytes, padding included. It never stops the load.
bool copyIntoBitmap(void* context, int32_t y, const uint8_t* row) {
  ImgBitmap* bitmap = static_cast<ImgBitmap*>(context);
  std::memcpy(imgBitmapRow(bitmap, y), row, bitmap->stride);
  return true;
}

// Loads the saved file as every command does (a snapshot, its header, the
// probe, the load) into a bitmap of the probed size. On anything but FLT_OK
// *bitmap is null.
int32_t loadBitmap(const FilterPlugin& plugin, const std::string& path, ImgBitmap** bitmap) {
  *bitmap = nullptr;
  WbmpInput input;
  // An input that was opened but then failed counts as a read error, one that never opened as an
  // open error.
  int32_t result = toolOpenWbmpInput(path, &input).ok ? FLT_OK : input.open ? FLT_ERR_READ : FLT_ERR_OPEN;
  ImgProbe probe;
  if (result == FLT_OK) result = imgProbeSnapshot(plugin, input.snapshot, input.header, &probe);
  // A negative extraBytes is turned down before the bitmap is made, so no load starts on such a
  // file.
  if (result == FLT_OK && input.header.extraBytes < 0) result = FLT_ERR_READ;
  // Stays null after any earlier failure, and a null here with a good result so far can only mean
  // that the bitmap was not made.
  ImgBitmap* image = result == FLT_OK ? imgBitmapCreate(probe.width, probe.height) : nullptr;
  if (result == FLT_OK && image == nullptr) result = FLT_ERR_NOMEM;
  if (result == FLT_OK) {
    result = imgLoadSnapshotRows(plugin, input.snapshot, input.header, image->palette, copyIntoBitmap, image);
  }
  // Closed after the load, which reads from its snapshot, and before the result is examined, so
  // that success and failure both pass here.
  toolCloseWbmpInput(&input);
  if (result != FLT_OK) {
    imgBitmapDestroy(image);
    return result;
  }
  *bitmap = image;
  return FLT_OK;
}

ToolStep loadSaved(const FilterPlugin& plugin, DemoJob* job) {
  const int32_t result = loadBitmap(plugin, job->wbmpPath, &job->loaded);
  if (result != FLT_OK)
    return toolFailed(toolOutputName(job->wbmpPath), "cannot read it back: " + toolDescribeResult(result));
  std::printf("  loaded    %d x %d, palette %06X %06X\n", job->loaded->width, job->loaded->height,
              job->loaded->palette[0], job->loaded->palette[1]);
  return toolDone();
}

ToolStep compareLoaded(const DemoJob* job) {
  const ImgBitmap* picture = job->picture;
  const ImgBitmap* loaded = job->loaded;
  const bool sameSize = loaded->width == picture->width && loaded->height == picture->height;
  const bool samePalette =
      sameSize && loaded->palette[0] == picture->palette[0] && loaded->palette[1] == picture->palette[1];
  // Bitmaps of different sizes are not walked, since that could read outside the smaller one; -1
  // stands for that case and fails the test below.
  const int64_t differing = sameSize ? differingPixels(picture, loaded) : -1;
  if (!samePalette || differing != 0) {
    return toolFailed(toolOutputName(job->wbmpPath),
                      "the loaded image differs from the saved one (" + std::to_string(differing) + " pixels differ)");
  }
  std::printf("  compared  %lld pixels, bit for bit: identical\n",
              static_cast<long long>(picture->width) * picture->height);
  return toolDone();
}

// Index 0 white makes the filter invert the rows: the file must not change.
ToolStep saveReversed(const FilterPlugin& plugin, DemoJob* job) {
  // The one answer for every way out but success, so a copy, a scratch file or a read that fails
  // is reported in these words too.
  const ToolStep differs = toolFailed("demo", "the picture with the palette reversed does not save to the same bytes");
  job->reversed = reversedCopy(job->picture);
  if (job->reversed == nullptr) return differs;
  std::string error;
  const std::string scratch = fioCreateScratchFile(fioTempDirectory(), kToolScratchPrefix, nullptr, &error);
  if (scratch.empty()) return differs;
  std::vector<uint8_t> reversedBytes;
  const bool saved = imgWriteImage(plugin, scratch, job->reversed) == FLT_OK && readWholeFile(scratch, &reversedBytes);
  // Removed as soon as its bytes are in memory, ahead of the comparison, so neither return below
  // leaves it behind.
  fioRemoveScratch(scratch);
  if (!saved || reversedBytes != job->saved) return differs;
  std::printf("  reversed  palette (index 0 white) saves the same bytes, inverted by the filter\n");
  return toolDone();
}

// Writes the loaded bitmap, not the drawn one, so the PBM shows what came back through the plugin.
ToolStep writePbm(const DemoJob* job) {
  FioOutput output;
  FioOutputFailure failure;
  if (!fioBeginOutput(job->pbmPath, kToolScratchPrefix, &output, &failure)) {
    return toolFailed(toolOutputName(job->pbmPath), toolOutputError(output, failure));
  }
  std::string error;
  const bool written = pbmWrite(output.file, job->loaded, &error);
  // The commit is tried only after a complete write. The message below depends on the same flag:
  // error belongs to pbmWrite, failure to the commit.
  if (!written || !fioCommitOutput(&output, &failure)) {
    fioAbandonOutput(&output);
    return toolFailed(toolOutputName(job->pbmPath),
                      "cannot write: " + (written ? toolOutputError(output, failure) : error));
  }
  std::printf("  wrote     %s, the loaded image as PBM\n", job->pbmPath.c_str());
  return toolDone();
}

// The greyscale picture, made a row at a time: a shaded sphere over a
// ramp, every grey from black to white, edges soft and hard.
const int32_t kGreyWidth = 320;
const int32_t kGreyHeight = 200;

// The source's whole state. A row's samples follow from its number alone, so nothing else needs
// keeping between calls.
struct GreyPicture {
  int32_t nextRow;
};

// Newton's square root for 0..1: the math library would be one more shared
// library loaded at every start, for a demo.
double rootOf(double value) {
  // The starting value is never zero, so the division is always defined. Eight rounds are plenty
  // for shading: 1 stays 1, and the worst case, 0, is halved each time from 0.5 to about 0.002.
  double root = value > 0.25 ? value : 0.5;
  for (int i = 0; i < 8; ++i) root = 0.5 * (root + value / root);
  return root;
}

bool openGrey(void* user, PicSourceFormat* format, std::string* error) {
  (void)error;
  // Opening goes back to the top row, so the source can be read again and gives the same samples.
  // The format promises one sample a pixel, up to 255, which is what greyRow writes.
  static_cast<GreyPicture*>(user)->nextRow = 0;
  *format = PicSourceFormat{kGreyWidth, kGreyHeight, 1, 255};
  return true;
}

// Fills kGreyWidth samples and moves on one row. It does not check for the end, so the caller has
// to stop after kGreyHeight rows.
bool greyRow(void* user, uint16_t* samples) {
  GreyPicture* picture = static_cast<GreyPicture*>(user);
  const int32_t y = picture->nextRow++;
  for (int32_t x = 0; x < kGreyWidth; ++x) {
    const double dx = (x - 200.0) / 80.0;
    const double dy = (y - 90.0) / 80.0;
    // With the sphere of radius 80 around (200, 90) scaled to radius 1, this is the square of the
    // surface's height towards the viewer; zero or less lies outside the sphere and shows the
    // ramp.
    const double inside = 1.0 - dx * dx - dy * dy;
    // Lit from the upper left; the ramp behind runs left to right.
    const double lit = inside > 0 ? -0.45 * dx - 0.45 * dy + 0.77 * rootOf(inside) : 0.0;
    // On the sphere, 0.08 is the least light, so the side turned away gives 20, not black. At the
    // centre lit is 0.77, the level 0.7884 and the sample 201. Dividing by kGreyWidth - 1 lets the
    // ramp run from 0 in the first column to 255 in the last.
    const double level = inside > 0 ? 0.08 + 0.92 * std::max(0.0, lit) : static_cast<double>(x) / (kGreyWidth - 1);
    // Clamped before the conversion, so the value always fits the sample; adding 0.5 rounds to the
    // nearest.
    samples[x] = static_cast<uint16_t>(255.0 * std::min(1.0, std::max(0.0, level)) + 0.5);
  }
  return true;
}

// Nothing to free: the GreyPicture is a local of ditherGrey, and must outlive the rows that read
// through it.
void closeGrey(void* user) { (void)user; }
// Always empty, as openGrey and greyRow have no way to fail.
std::string greyFailure(void* user) {
  (void)user;
  return std::string();
}

ToolStep ditherGrey(const FilterPlugin& plugin, const DemoJob* job) {
  GreyPicture picture = {0};
  const PicPassSource source = {&picture, openGrey, greyRow, closeGrey, greyFailure};
  PicToneOptions options;
  picToneDefaults(&options);
  options.dither = PIC_DITHER_FLOYD;  // the ramp's tone, as the demo shows it
  PicRows rows;
  std::string error;
  // Started before the output is begun, so a failure here has no output to abandon.
  if (!picRowsStart(source, options, &rows, &error)) return toolFailed("demo", "cannot dither: " + error);
  FioOutput output;
  FioOutputFailure failure;
  // Holds when the output cannot be begun or lent, so those failures reach the same check at the
  // end as a failed save.
  int32_t result = FLT_ERR_CREATE;
  if (fioBeginOutput(job->greyPath, kToolScratchPrefix, &output, &failure) && fioLendScratch(&output, &failure)) {
    const uint32_t palette[2] = {FLT_LOAD_BLACK, FLT_LOAD_WHITE};
    result = imgSaveRows(plugin, output.scratch, rows.width, rows.height, palette, picRowsNext, &rows, output.file);
    if (result != FLT_OK) {
      fioAbandonOutput(&output);
      error = toolDescribeResult(result);
    } else if (!fioCommitOutput(&output, &failure)) {
      result = FLT_ERR_CREATE;
      error = toolOutputError(output, failure);
    }
  } else {
    error = toolOutputError(output, failure);
    fioAbandonOutput(&output);
  }
  // Each path after a successful start comes through here, before the result is turned into a
  // return.
  picRowsEnd(&rows);
  if (result != FLT_OK) return toolFailed(toolOutputName(job->greyPath), "cannot save: " + error);
  std::printf("  dithered  %d x %d greyscale picture (sphere over a ramp), Floyd-Steinberg in linear light: %s\n",
              kGreyWidth, kGreyHeight, job->greyPath.c_str());
  return toolDone();
}

ToolStep greyAsPng(const FilterPlugin& plugin, const DemoJob* job) {
  // Reads the dithered WBMP back through the plugin. The sink is released by the call whatever
  // happens, and a failure's cause is already printed, so the step's own message only refers to
  // it.
  const int status = toolWbmpToSink(plugin, job->greyPath, job->pngPath, pngSink(ToolOptions{}));
  if (status != 0) return toolFailed(toolOutputName(job->pngPath), "cannot write the PNG (said above)");
  std::printf("  wrote     %s, that WBMP as a PNG to open in any viewer\n", job->pngPath.c_str());
  return toolDone();
}

}  // namespace

// Runs the steps in a fixed order, each relying on what earlier ones left in the job, and stops at
// the first failure. The files written by then stay in the directory. The exit status comes from
// the last step that ran.
int toolDemo(const FilterPlugin& plugin, const std::vector<std::string>& args) {
  std::string directory = args.empty() ? std::string(".") : args[0];  // never empty: the caller refuses ""
  // Its files are made there: a file or nothing in its place is named as such.
  const FioPathKind kind = fioPathKind(directory);
  if (kind != FIO_PATH_DIRECTORY) {
    return toolFail(toolQuoteName(directory), kind == FIO_PATH_NONE ? "no such directory" : "not a directory");
  }
  // A backslash counts as a separator too, so a path ending in either is not given a second one.
  if (directory.back() != '/' && directory.back() != '\\') directory += '/';
  DemoJob job;
  job.wbmpPath = directory + "wbmptool-demo.wbmp";
  job.pbmPath = directory + "wbmptool-demo.pbm";
  job.greyPath = directory + "wbmptool-demo-grey.wbmp";
  job.pngPath = directory + "wbmptool-demo-grey.png";
  // Null before the first step, so that after an early stop the destroy calls get null instead of
  // an indeterminate pointer.
  job.picture = nullptr;
  job.loaded = nullptr;
  job.reversed = nullptr;
  std::printf("%s demo, filter plugin %s\n", kToolName, imgDefaultPluginPath().c_str());

  ToolStep step = makePicture(&job);
  if (step.ok) step = savePicture(plugin, &job);
  if (step.ok) step = probeSaved(plugin, &job);
  if (step.ok) step = loadSaved(plugin, &job);
  if (step.ok) step = compareLoaded(&job);
  if (step.ok) step = saveReversed(plugin, &job);
  if (step.ok) step = writePbm(&job);
  if (step.ok) step = ditherGrey(plugin, &job);
  if (step.ok) step = greyAsPng(plugin, &job);
  if (step.ok) std::printf("demo passed\n");

  // Reached after success and failure alike, since no step returns from here directly.
  imgBitmapDestroy(job.reversed);
  imgBitmapDestroy(job.loaded);
  imgBitmapDestroy(job.picture);
  const int status = toolReport(step);
  std::fflush(stdout);
  return status;
}
