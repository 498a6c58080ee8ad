// The demo: a built-in picture saved through the plugin, probed, loaded
// back and compared, leaving a WBMP and a PBM of it to look at.
#include <cstdio>
#include <cstring>
#include <vector>

#include "files.h"
#include "image.h"
#include "pbm.h"
#include "tool.h"

namespace {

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

void drawText(KrnBitmap* bitmap, const char* text, int32_t left, int32_t top, int32_t scale) {
  for (int32_t i = 0; text[i] != 0; ++i) {
    for (const Glyph& glyph : kGlyphs) {
      if (glyph.letter != text[i]) continue;
      for (int32_t gy = 0; gy < 7 * scale; ++gy) {
        for (int32_t gx = 0; gx < 5 * scale; ++gx) {
          if (glyph.rows[gy / scale][gx / scale] == '#') imgSetPixel(bitmap, left + i * 6 * scale + gx, top + gy, kBlack);
        }
      }
    }
  }
}

// Border, the word WBMP, a ring, hatching and a checkerboard: edges in
// every bit position, and the rightmost column in the padded last byte.
KrnBitmap* makeDemoPicture() {
  KrnBitmap* bitmap = krnBitmapCreate(kDemoWidth, kDemoHeight);
  if (bitmap == nullptr) return nullptr;
  for (int32_t y = 0; y < kDemoHeight; ++y) {
    for (int32_t x = 0; x < kDemoWidth; ++x) {
      const bool border = x < 2 || y < 2 || x >= kDemoWidth - 2 || y >= kDemoHeight - 2;
      const int32_t dx = x - 160;
      const int32_t dy = y - 45;
      const int32_t distance2 = dx * dx + dy * dy;
      const bool ring = distance2 >= 26 * 26 && distance2 <= 30 * 30;
      const bool hatching = x >= 10 && x < 130 && y >= 55 && y < 78 && (x + y) % 6 < 2;
      const bool checker = x >= 10 && x < 193 && y >= 85 && y < 110 && ((x - 10) / 5 + (y - 85) / 5) % 2 == 0;
      imgSetPixel(bitmap, x, y, border || ring || hatching || checker ? kBlack : kWhite);
    }
  }
  drawText(bitmap, "WBMP", 10, 10, 5);
  return bitmap;
}

// The same picture with the palette the other way round.
KrnBitmap* reversedCopy(const KrnBitmap* bitmap) {
  KrnBitmap* copy = krnBitmapCreate(bitmap->width, bitmap->height);
  if (copy == nullptr) return nullptr;
  copy->palette[0] = bitmap->palette[1];
  copy->palette[1] = bitmap->palette[0];
  for (int32_t y = 0; y < bitmap->height; ++y) {
    for (int32_t x = 0; x < bitmap->width; ++x) imgSetPixel(copy, x, y, 1 - imgPixel(bitmap, x, y));
  }
  return copy;
}

int64_t differingPixels(const KrnBitmap* a, const KrnBitmap* b) {
  int64_t differing = 0;
  for (int32_t y = 0; y < a->height; ++y) {
    for (int32_t x = 0; x < a->width; ++x) differing += imgPixel(a, x, y) != imgPixel(b, x, y) ? 1 : 0;
  }
  return differing;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::string error;
  const int file = imgOpenForReading(path, &error);
  if (file == IMG_NO_FILE) return false;
  bytes->clear();
  uint8_t chunk[65536];
  int64_t got = 0;
  while ((got = imgReadSome(file, chunk, sizeof(chunk), &error)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  imgClose(file, &error);
  return got == 0;
}

int32_t saveThroughPlugin(const FilterPlugin& plugin, const std::string& path, KrnBitmap* bitmap,
                          std::string* error) {
  PendingOutput output;
  if (!toolBeginOutput(path, &output, error) || !toolCloseScratch(&output, error)) return FLT_ERR_CREATE;
  const int32_t result = imgWriteImage(plugin, output.scratch, bitmap);
  if (result != FLT_OK) {
    toolAbandonOutput(&output);
    *error = toolDescribeResult(result);
    return result;
  }
  if (!toolCommitOutput(&output, error)) return FLT_ERR_CREATE;
  return FLT_OK;
}

}  // namespace

int toolDemo(const FilterPlugin& plugin, const std::vector<std::string>& args) {
  std::string directory = args.empty() ? std::string(".") : args[0];
  if (directory.back() != '/' && directory.back() != '\\') directory += '/';
  const std::string wbmpPath = directory + "wbmptool-demo.wbmp";
  const std::string pbmPath = directory + "wbmptool-demo.pbm";
  std::printf("%s demo, filter plugin %s\n", kToolName, imgDefaultPluginPath().c_str());

  KrnBitmap* picture = makeDemoPicture();
  KrnBitmap* loaded = nullptr;
  KrnBitmap* reversed = nullptr;
  std::string error;
  int status = 1;
  do {
    if (picture == nullptr) {
      toolFail("demo", "cannot make the test picture: out of memory");
      break;
    }
    std::printf("  made      %d x %d test picture: text, ring, hatching, checkerboard\n", picture->width,
                picture->height);

    if (saveThroughPlugin(plugin, wbmpPath, picture, &error) != FLT_OK) {
      toolFail(wbmpPath, "cannot save: " + error);
      break;
    }
    std::vector<uint8_t> saved;
    readWholeFile(wbmpPath, &saved);
    std::printf("  saved     %s, %u bytes\n", wbmpPath.c_str(), static_cast<unsigned>(saved.size()));

    ImgProbe probe;
    int32_t result = imgProbeFile(plugin, wbmpPath, &probe);
    if (result != FLT_OK) {
      toolFail(wbmpPath, "the probe refuses it: " + toolDescribeResult(result));
      break;
    }
    std::printf("  probed    WBMP, %d x %d, %u bit per pixel, image size %llu bytes\n", probe.width, probe.height,
                probe.bitsPerPixel, static_cast<unsigned long long>(probe.imageSize));

    result = imgReadImage(plugin, wbmpPath, &loaded);
    if (result != FLT_OK) {
      toolFail(wbmpPath, toolWbmpReadFailure(wbmpPath, result));
      break;
    }
    std::printf("  loaded    %d x %d, palette %06X %06X\n", loaded->width, loaded->height, loaded->palette[0],
                loaded->palette[1]);

    const bool sameSize = loaded->width == picture->width && loaded->height == picture->height;
    const bool samePalette = sameSize && loaded->palette[0] == picture->palette[0] &&
                             loaded->palette[1] == picture->palette[1];
    const int64_t differing = sameSize ? differingPixels(picture, loaded) : -1;
    if (!samePalette || differing != 0) {
      toolFail(wbmpPath, "the loaded image differs from the saved one (" + std::to_string(differing) +
                             " pixels differ)");
      break;
    }
    std::printf("  compared  %lld pixels, bit for bit: identical\n",
                static_cast<long long>(picture->width) * picture->height);

    // Index 0 white makes the filter invert the rows: the file must not change.
    reversed = reversedCopy(picture);
    std::string scratch = reversed == nullptr ? std::string()
                                              : imgCreateScratchFile(imgTempDirectory(), "wbmptool-demo", nullptr,
                                                                     &error);
    std::vector<uint8_t> reversedBytes;
    const bool reversedSaved = !scratch.empty() && imgWriteImage(plugin, scratch, reversed) == FLT_OK &&
                               readWholeFile(scratch, &reversedBytes);
    if (!scratch.empty()) imgRemoveFile(scratch);
    if (!reversedSaved || reversedBytes != saved) {
      toolFail("demo", "the picture with the palette reversed does not save to the same bytes");
      break;
    }
    std::printf("  reversed  palette (index 0 white) saves the same bytes, inverted by the filter\n");

    PendingOutput output;
    if (!toolBeginOutput(pbmPath, &output, &error)) {
      toolFail(pbmPath, error);
      break;
    }
    if (!pbmWrite(output.file, loaded, &error) || !toolCommitOutput(&output, &error)) {
      toolAbandonOutput(&output);
      toolFail(pbmPath, "cannot write: " + error);
      break;
    }
    std::printf("  wrote     %s, the loaded image as PBM\n", pbmPath.c_str());
    std::printf("demo passed\n");
    status = 0;
  } while (false);

  krnBitmapDestroy(reversed);
  krnBitmapDestroy(loaded);
  krnBitmapDestroy(picture);
  std::fflush(stdout);
  return status;
}
