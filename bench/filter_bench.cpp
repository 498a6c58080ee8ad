// In-process throughput of the plugin's load and save through the stand-in
// kernel, against plain reads and writes of the same bytes through it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../api/filters/wmp/hostapi/krnapi.h"
#include "files.h"
#include "image.h"
#include "text.h"

namespace {

const FilterPlugin& loadedPlugin() {
  static FilterPlugin plugin;
  static bool started = false;
  if (!started) {
    std::string error;
    if (!imgStartPlugin(imgDefaultPluginPath(), &plugin, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    started = true;
  }
  return plugin;
}

std::string benchPath(const std::string& name) { return fioTempDirectory() + "filter-bench-" + name; }

// A square picture of side pixels, and a WBMP of it on disk.
struct Fixture {
  int32_t side;
  ImgBitmap* bitmap;
  std::string wbmp;
  int64_t fileBytes;
};

std::vector<Fixture*> gFixtures;

Fixture* fixture(int32_t side) {
  std::vector<Fixture*>& made = gFixtures;
  for (Fixture* existing : made) {
    if (existing->side == side) return existing;
  }
  Fixture* created = new Fixture{side, imgBitmapCreate(side, side), benchPath(std::to_string(side) + ".wbmp"), 0};
  for (int32_t y = 0; y < side; ++y) {
    uint8_t* row = imgBitmapRow(created->bitmap, y);
    for (uint32_t i = 0; i < created->bitmap->stride; ++i) row[i] = static_cast<uint8_t>(i * 37 + y);
  }
  if (imgWriteImage(loadedPlugin(), created->wbmp, created->bitmap) != FLT_OK) {
    std::fprintf(stderr, "cannot write %s\n", created->wbmp.c_str());
    std::exit(1);
  }
  created->fileBytes = static_cast<int64_t>(created->bitmap->stride) * side + 6;
  made.push_back(created);
  return created;
}

bool copyIntoBitmap(void* context, int32_t y, const uint8_t* row) {
  ImgBitmap* bitmap = static_cast<ImgBitmap*>(context);
  std::memcpy(imgBitmapRow(bitmap, y), row, bitmap->stride);
  return true;
}

// A load as the tool makes one: a snapshot of path, its header, the probe,
// then the host's load.
int32_t loadRows(const std::string& path, ImgRowSink sink, void* context) {
  FioSnapshot snapshot;
  ImgHeader header;
  ImgProbe probe;
  uint32_t palette[2];
  std::string error;
  if (!fioTakeSnapshot(path, ".filter-bench-", imgWbmpStreamLimit(), &snapshot, &error)) return FLT_ERR_OPEN;
  int32_t result = imgReadHeader(snapshot, &header, &error) ? imgProbeSnapshot(loadedPlugin(), snapshot, header, &probe)
                                                            : FLT_ERR_READ;
  if (result == FLT_OK) result = imgLoadSnapshotRows(loadedPlugin(), snapshot, header, palette, sink, context);
  fioReleaseSnapshot(&snapshot);
  return result;
}

// fltLoad (after the probe) into a bitmap that already exists.
void BM_Load(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int32_t>(state.range(0)));
  ImgBitmap* target = imgBitmapCreate(f->side, f->side);
  for (auto _ : state) {
    if (loadRows(f->wbmp, copyIntoBitmap, target) != FLT_OK) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(target->rows);
  }
  state.SetBytesProcessed(state.iterations() * f->fileBytes);
  imgBitmapDestroy(target);
}

// fltSave of a bitmap, replacing the same file each time.
void BM_Save(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int32_t>(state.range(0)));
  const std::string out = benchPath("save.wbmp");
  for (auto _ : state) {
    if (imgWriteImage(loadedPlugin(), out, f->bitmap) != FLT_OK) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * f->fileBytes);
  fioRemoveFile(out);
}

// The floors: the same bytes read, or written, whole through the kernel.
void BM_PlainRead(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int32_t>(state.range(0)));
  const std::u16string in = fioUtf8ToUtf16(f->wbmp);
  // Aligned as the file is: the system copies misaligned memory slowly.
  FioBuffer bytes;
  fioAllocateBuffer(&bytes, static_cast<size_t>(f->fileBytes));
  const uint32_t count = static_cast<uint32_t>(bytes.capacity);
  for (auto _ : state) {
    const int32_t from = krnOpen(in.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    const int32_t got = krnRead(from, bytes.bytes, count);
    krnClose(from);
    if (got != static_cast<int32_t>(count)) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(bytes.bytes);
  }
  state.SetBytesProcessed(state.iterations() * f->fileBytes);
}

void BM_PlainWrite(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int32_t>(state.range(0)));
  const std::string out = benchPath("copy.bin");
  const std::u16string name = fioUtf8ToUtf16(out);
  FioBuffer bytes;
  fioAllocateBuffer(&bytes, static_cast<size_t>(f->fileBytes));
  const uint32_t count = static_cast<uint32_t>(bytes.capacity);
  for (auto _ : state) {
    const int32_t to = krnOpen(name.c_str(), KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    const int32_t put = krnWrite(to, bytes.bytes, count);
    krnClose(to);
    if (put != static_cast<int32_t>(count)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * f->fileBytes);
  fioRemoveFile(out);
}

// One krnRead of one row of the picture, as the load makes it for every
// row: the kernel's own cost per call (counting, logging, fault checks, the
// stream's buffer) beside the copy. The stream starts over at its end.
void BM_KernelReadRow(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int32_t>(state.range(0)));
  const std::u16string in = fioUtf8ToUtf16(f->wbmp);
  const uint32_t rowBytes = f->bitmap->stride;
  std::vector<uint8_t> row(rowBytes);
  const int32_t stream = krnOpen(in.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  for (auto _ : state) {
    if (krnRead(stream, row.data(), rowBytes) != static_cast<int32_t>(rowBytes)) {
      state.PauseTiming();
      krnSeek(stream, 0, KRN_SEEK_SET);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(row.data());
  }
  krnClose(stream);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rowBytes));
}

// 2048 x 2048 is 512 KB; 16000 x 16000 is 32 MB.
BENCHMARK(BM_Load)->Arg(2048)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(2048)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(2048)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Arg(2048)->Arg(16000)->Unit(benchmark::kMillisecond);
// Rows of 256 and of 2000 bytes.
BENCHMARK(BM_KernelReadRow)->Arg(2048)->Arg(16000)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (Fixture* made : gFixtures) {
    fioRemoveFile(made->wbmp);
    imgBitmapDestroy(made->bitmap);
    delete made;
  }
  return 0;
}
