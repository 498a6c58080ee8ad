// Writes the seed corpora: for the load target, files that the filter's own
// save writes (and a few cut short or with bytes after the last row); for
// the save target, scripts that reach each branch of the save.
//   make_seeds LOAD_DIR SAVE_DIR
#include <cstring>

#include "fuzz_common.h"
#include "save_script.h"

namespace {

struct Picture {
  int32_t width;
  int32_t height;
  // A level of 127 or more makes the save write the rows' bits flipped.
  uint8_t invertLevel;
};

// Runs the real save through a test host and reads back what it wrote. `path` is only scratch
// space, so the bytes must be read before the next picture is saved there.
Bytes savedFile(const Picture& picture, const std::string& path) {
  SaveHost host(picture.width, picture.height, fuzzWide(path));
  host.color.invertLevel = picture.invertLevel;
  // Rows with some structure, so mutations start from more than one pattern.
  const uint32_t bytes = rowBytesOf(picture.width);
  // The answer 1 is positive, which lets the save go on. Byte 1 of row 1 is (37 + 11) ^ 0x5A =
  // 0x6A.
  host.getRow = [bytes](int32_t rowIndex, uint8_t* row) {
    for (uint32_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>((rowIndex * 37 + i * 11) ^ (i % 3 ? 0x5A : 0));
    return 1;
  };
  if (host.save(fltSave) != FLT_OK) fuzzFail("the save of a seed failed");
  return fuzzReadFile(path);
}

void writeSeed(const std::string& directory, const std::string& name, const Bytes& bytes) {
  fuzzWriteFile(directory + "/" + name, bytes.data(), bytes.size());
}

void writeLoadSeeds(const std::string& directory) {
  // Widths lie on and around byte boundaries, and from 128 up a dimension needs more than one byte
  // in the header's variable-length integers. Levels 127 and 255 give inverted files.
  const Picture pictures[] = {{1, 1, 0},  {7, 3, 0},   {8, 8, 0},   {10, 5, 127},   {16, 2, 0},  {32, 7, 0},
                              {33, 2, 0}, {100, 3, 0}, {128, 6, 0}, {1000, 2, 255}, {300, 1, 0}, {5, 40, 0}};
  const std::string scratch = fuzzScratchFile("seed.wbmp");
  for (const Picture& picture : pictures) {
    const Bytes file = savedFile(picture, scratch);
    const std::string stem = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    writeSeed(directory, stem, file);
    // The last byte belongs to the last row, as each picture has at least one, so the header stays
    // whole.
    Bytes cut(file.begin(), file.end() - 1);
    writeSeed(directory, stem + "-cut", cut);
    Bytes trailing = file;
    trailing.insert(trailing.end(), {0xA0, 0xA1, 0xA2, 0xA3, 0xA4});
    writeSeed(directory, stem + "-trailing", trailing);
  }
}

SaveScript plainScript(uint32_t width, int32_t height) {
  SaveScript s;
  // Clears the fields not set below, among them `ownWorkSize` and `invertLevel`. This is valid
  // only while `SaveScript` remains trivially copyable.
  std::memset(&s, 0, sizeof(s));
  s.bitsPerPixel = 1;
  s.orientation = 1;
  s.width = width;
  s.height = height;
  s.workWidth = static_cast<int32_t>(width);
  s.workHeight = height;
  s.prepareResult = 1;
  s.fault = KCTL_FAULT_COUNT;
  return s;
}

// Row entries: a control byte and the row's bytes.
Bytes withRows(Bytes script, uint32_t width, int32_t height, int32_t failingRow) {
  // The order must match what the target's `answer` reads: control byte, level byte only if
  // flagged, then the row's bytes. One byte too many or too few would shift every later row.
  const uint32_t bytes = rowBytesOf(static_cast<int32_t>(width));
  for (int32_t row = 0; row < height; ++row) {
    script.push_back(row == failingRow ? ROW_FAILS : (row == 1 ? ROW_SETS_LEVEL : 0));
    // 0xC0 is 192, above the threshold of 127, so rows from this one on are inverted while row 0
    // keeps the script's level.
    if (row == 1 && row != failingRow) script.push_back(0xC0);
    for (uint32_t i = 0; i < bytes; ++i) script.push_back(static_cast<uint8_t>(row * 31 + i));
  }
  return script;
}

void writeSaveSeeds(const std::string& directory) {
  int counter = 0;
  auto put = [&](const SaveScript& s, int32_t failingRow) {
    const int32_t rows = s.height > 0 ? s.height : 0;
    // Names follow call order, so a script inserted in the middle renumbers those after it.
    writeSeed(directory, "script-" + std::to_string(++counter),
              withRows(encodeSaveScript(s), s.width, rows, failingRow));
  };
  put(plainScript(10, 3), -1);
  put(plainScript(100, 3), -1);
  SaveScript inverted = plainScript(17, 5);
  inverted.invertLevel = 127;
  put(inverted, -1);
  SaveScript flipped = plainScript(9, 4);
  flipped.orientation = 2;
  put(flipped, -1);
  SaveScript deep = plainScript(8, 2);
  // Any depth but 1 must be refused before the host or the kernel is called.
  deep.bitsPerPixel = 8;
  put(deep, -1);
  SaveScript refused = plainScript(8, 2);
  refused.prepareResult = 0;
  put(refused, -1);
  put(plainScript(16, 6), 2);
  put(plainScript(0, 4), -1);
  SaveScript negative = plainScript(12, -3);
  put(negative, -1);
  SaveScript otherSize = plainScript(24, 3);
  // The header takes its size from the work bitmap while the rows follow the host's, so the two
  // can differ.
  otherSize.ownWorkSize = true;
  otherSize.workWidth = 70000;
  otherSize.workHeight = -1;
  put(otherSize, -1);
  const int32_t faults[] = {KCTL_FAULT_ALLOC_NULL, KCTL_FAULT_WRITE_SHORT, KCTL_FAULT_OPEN_FAIL};
  for (int32_t fault : faults) {
    // The save opens its file once, so only a first open can fail; the other faults hit the first
    // to fifth call. `faultValue` alternates between 1 and 0.
    for (int32_t nth = 1; nth <= (fault == KCTL_FAULT_OPEN_FAIL ? 1 : 5); ++nth) {
      SaveScript s = plainScript(20, 3);
      s.fault = fault;
      s.faultNth = nth;
      s.faultValue = nth % 2;
      put(s, -1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds LOAD_DIR SAVE_DIR\n");
    return 2;
  }
  writeLoadSeeds(argv[1]);
  writeSaveSeeds(argv[2]);
  // This covers the saves behind the load seeds; the save seeds are only encoded, not run.
  fuzzCheckKernelClean();
  return 0;
}
