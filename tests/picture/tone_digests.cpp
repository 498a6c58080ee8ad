// One digest per fixed synthetic conversion, covering every dither, layout,
// depth and fit, against the committed tone_digests.txt: every build must
// give those lines, so the native and the Windows build give the same bytes.
// Usage: tone_digests [COMMITTED]. Without a file it prints the lines, to
// renew the file after a deliberate change of the output:
//   build/native/bin/tone_digests >tests/picture/tone_digests.txt
// With one it exits 1 unless every line is the file's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "choices.h"
#include "tone.h"

namespace {

struct Source {
  PicSourceFormat format;
  uint32_t seed;
  int32_t row;
  bool twoColour;  // each pixel one of two fixed colours
};

// A deterministic picture: gradients, a ring and noise, in every channel.
bool readSynthetic(void* user, uint16_t* samples) {
  Source* source = (Source*)user;
  const PicSourceFormat& f = source->format;
  int32_t y = source->row++;
  for (int32_t x = 0; x < f.width; x++)
    for (int c = 0; c < f.channels; c++) {
      source->seed = source->seed * 1103515245u + 12345u;
      int32_t dx = x - f.width / 2, dy = y - f.height / 2;
      uint32_t ring = (uint32_t)(dx * dx + dy * dy) / 97 % 2;
      uint64_t value = ((uint64_t)x * (c + 1) + (uint64_t)y * (3 - c % 3)) * f.maxval / (f.width + f.height) / 2;
      value = (value + ring * f.maxval / 3 + (source->seed >> 16) % (f.maxval / 16 + 1)) % ((uint64_t)f.maxval + 1);
      if (source->twoColour) value = ring ? f.maxval / 5 * (c + 1) : f.maxval - f.maxval / 7 * c;
      samples[x * f.channels + c] = (uint16_t)value;
    }
  return true;
}

uint64_t digest(const PicSourceFormat& format, const PicToneOptions& options, bool twoColour, int32_t* width,
                int32_t* height) {
  Source source{format, 1, 0, twoColour};
  const char* error = "";
  PicToneOptions used = options;
  PicTwoLevel twoLevel;
  if (twoColour) {
    PicScan* scan = picScanCreate(&format, options.blackBackground, &error);
    uint16_t* samples = (uint16_t*)malloc((size_t)format.width * format.channels * sizeof(uint16_t));
    for (int32_t y = 0; y < format.height; y++) {
      readSynthetic(&source, samples);
      picScanRow(scan, samples);
    }
    if (!picScanResult(scan, &twoLevel)) {
      fprintf(stderr, "not two colours\n");
      exit(1);
    }
    free(samples);
    picScanDestroy(scan);
    source = Source{format, 1, 0, twoColour};
    used.twoLevel = &twoLevel;
  }
  PicTone* tone = picToneCreate(&format, &used, readSynthetic, &source, &error);
  if (!tone) {
    fprintf(stderr, "refused: %s\n", error);
    exit(1);
  }
  picToneOutputSize(&format, &used, width, height, &error);
  uint8_t* row = (uint8_t*)malloc((size_t)(*width + 7) / 8);
  uint64_t hash = 1469598103934665603ull;
  for (int32_t y = 0; y < *height; y++) {
    if (!picToneRow(tone, row)) {
      fprintf(stderr, "row %d failed\n", (int)y);
      exit(1);
    }
    for (int32_t k = 0; k < (*width + 7) / 8; k++) hash = (hash ^ row[k]) * 1099511628211ull;
  }
  free(row);
  picToneDestroy(tone);
  return hash;
}

// One line a case: the picture, the options, the output's size, its digest.
std::vector<std::string> digestLines() {
  const PicSourceFormat formats[] = {
      {640, 480, 1, 255}, {333, 271, 1, 65535}, {301, 199, 2, 1000}, {256, 256, 3, 255}, {123, 321, 4, 65535},
  };
  const int32_t boxes[][2] = {{0, 0}, {200, 200}, {1001, 77}, {0, 999}};
  std::vector<std::string> lines;
  for (const PicSourceFormat& format : formats)
    for (size_t dither = 0; dither < kPicDithers.count; dither++)
      for (size_t fit = 0; fit < kPicFits.count; fit++)
        for (const auto& box : boxes) {
          if (fit > 0 && box[0] == 0) continue;
          for (int variant = 0; variant < 4; variant++) {
            PicToneOptions options;
            picToneDefaults(&options);
            options.dither = (PicDither)kPicDithers.rows[dither].value;
            options.fit = (PicFit)kPicFits.rows[fit].value;
            options.outWidth = box[0];
            options.outHeight = box[1];
            options.thresholdPercent = variant & 1 ? 37 : 50;
            options.blackBackground = variant & 1;
            options.invert = variant & 1;
            int32_t width, height;
            uint64_t hash = digest(format, options, variant >= 2, &width, &height);
            char line[160];
            snprintf(line, sizeof line, "%dx%d c%d max%u %s %s box %dx%d v%d -> %dx%d %016llx", (int)format.width,
                     (int)format.height, format.channels, (unsigned)format.maxval, kPicDithers.rows[dither].name,
                     kPicFits.rows[fit].name, (int)box[0], (int)box[1], variant, (int)width, (int)height,
                     (unsigned long long)hash);
            lines.push_back(line);
          }
        }
  return lines;
}

// The file's lines, without their line ends; false when it cannot be read.
bool readLines(const char* path, std::vector<std::string>* lines) {
  FILE* file = fopen(path, "r");
  if (!file) return false;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, file)) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines->push_back(line);
  }
  bool read = !ferror(file);
  fclose(file);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> lines = digestLines();
  if (argc < 2) {
    for (const std::string& line : lines) printf("%s\n", line.c_str());
    return 0;
  }
  std::vector<std::string> committed;
  if (!readLines(argv[1], &committed)) {
    fprintf(stderr, "tone_digests: cannot read %s\n", argv[1]);
    return 1;
  }
  size_t differing = 0;
  for (size_t i = 0; i < lines.size() || i < committed.size(); i++) {
    const std::string ours = i < lines.size() ? lines[i] : "(none)";
    const std::string theirs = i < committed.size() ? committed[i] : "(none)";
    if (ours == theirs) continue;
    if (differing++ < 10)
      fprintf(stderr, "line %u: %s has %s, this build gives %s\n", (unsigned)(i + 1), argv[1], theirs.c_str(),
              ours.c_str());
  }
  printf("tone digests: %u cases, %u differ from %s\n", (unsigned)lines.size(), (unsigned)differing, argv[1]);
  return differing == 0 && !lines.empty() ? 0 : 1;
}
