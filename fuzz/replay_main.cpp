// Runs a fuzz target's checks, without libFuzzer, over files: every file
// named and every file in every folder named, in name order. A failed check
// aborts. Exits 1 when it found no file at all, so that a wrong path cannot
// pass for a clean run.
//   replay PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& path) {
  std::vector<fs::path> inputs;
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    if (fs::is_regular_file(path, error)) inputs.push_back(path);
    return inputs;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& input : inputsOf(fs::path(argv[i]))) {
      const std::string name = input.string();
      // Named before it runs, so that a failed check shows which file.
      std::fprintf(stderr, "replay %s\n", name.c_str());
      const Bytes bytes = fuzzReadFile(name);
      // Never a null pointer, as with libFuzzer, not even for an empty file.
      const uint8_t none = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %d inputs, every check held\n", replayed);
  return replayed > 0 ? 0 : 1;
}
