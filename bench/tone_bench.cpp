// In-process throughput of the tone library: a 4000 x 3000 picture to
// 1-bit, per dither, from rows already in memory (the decode is not timed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tone.h"

namespace {

const int32_t WIDTH = 4000, HEIGHT = 3000;

struct Rows {
  int channels;
  std::vector<uint16_t> row;  // one row of a gradient with noise, repeated
  int32_t read;
};

bool readRow(void* user, uint16_t* samples) {
  Rows* rows = (Rows*)user;
  // A different offset each row, so the dithers see no repeating rows.
  size_t count = (size_t)WIDTH * rows->channels;
  size_t shift = (size_t)(rows->read++ * 7 % 256) * rows->channels;
  for (size_t k = 0; k < count; k++) samples[k] = rows->row[k + shift];
  return true;
}

void convert(benchmark::State& state, int channels, uint32_t maxval, PicDither dither, int32_t outWidth,
             int32_t outHeight) {
  Rows rows{channels, {}, 0};
  uint32_t seed = 1;
  for (int32_t x = 0; x < WIDTH + 256; x++)
    for (int c = 0; c < channels; c++) {
      seed = seed * 1103515245u + 12345u;
      rows.row.push_back((uint16_t)(((uint64_t)x * maxval / (WIDTH + 256) + (seed >> 16) % 9) % (maxval + 1)));
    }
  PicSourceFormat format{WIDTH, HEIGHT, channels, maxval};
  PicToneOptions options;
  picToneDefaults(&options);
  options.dither = dither;
  options.outWidth = outWidth;
  options.outHeight = outHeight;
  std::vector<uint8_t> out((size_t)(outWidth ? outWidth : WIDTH) / 8 + 1);
  for (auto _ : state) {
    rows.read = 0;
    const char* error = "";
    PicTone* tone = picToneCreate(&format, &options, readRow, &rows, &error);
    if (!tone) {
      state.SkipWithError(error);
      return;
    }
    while (picToneRow(tone, out.data())) benchmark::DoNotOptimize(out.data());
    picToneDestroy(tone);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)WIDTH * HEIGHT);
}

void BM_Grey8(benchmark::State& state) { convert(state, 1, 255, (PicDither)state.range(0), 0, 0); }
void BM_Rgba16(benchmark::State& state) { convert(state, 4, 65535, (PicDither)state.range(0), 0, 0); }
void BM_Grey8Shrunk(benchmark::State& state) { convert(state, 1, 255, PIC_DITHER_FLOYD, 1600, 1200); }

BENCHMARK(BM_Grey8)->DenseRange(PIC_DITHER_FLOYD, PIC_DITHER_AUTO)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgba16)->Arg(PIC_DITHER_FLOYD)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grey8Shrunk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
