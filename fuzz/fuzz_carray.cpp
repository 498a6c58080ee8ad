// Fuzz target: the C header that fromc reads. The input is the header's
// text. Each input is checked for: a failure with a reason and no bytes;
// or a size within the array limit, the shape's count of bytes, and a
// header written again from the rows read (picture/carray.h's writer)
// that reads back as the same shape and the same rows, its padding bits
// cleared.
#include <cstring>

#include "carray.h"
#include "fuzz_common.h"

namespace {

// The picture's rows, packed, with the padding bits as the reader leaves
// them.
std::vector<uint8_t> rowsOf(const PicArrayShape& shape, const std::vector<uint8_t>& bytes) {
  const size_t rowBytes = (shape.width + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * shape.height);
  for (uint32_t y = 0; y < shape.height; ++y) picArrayReadRow(shape, bytes.data(), y, rows.data() + y * rowBytes);
  return rows;
}

// The header for rows as toc writes it: band by band.
std::string headerOf(const PicArrayShape& shape, const std::vector<uint8_t>& rows) {
  const size_t rowBytes = (shape.width + 7) / 8;
  const uint32_t bandRows = shape.layout == PIC_LAYOUT_PAGES ? 8 : 1;
  std::vector<uint8_t> laid(shape.layout == PIC_LAYOUT_PAGES ? shape.width : rowBytes);
  std::string text = picArrayHeaderStart(shape, "fuzz");
  uint64_t written = 0;
  for (uint32_t y = 0; y < shape.height; y += bandRows) {
    std::vector<const uint8_t*> band;
    for (uint32_t r = 0; r < bandRows && y + r < shape.height; ++r) band.push_back(rows.data() + (y + r) * rowBytes);
    picArrayLayBand(shape, band.data(), static_cast<uint32_t>(band.size()), laid.data());
    picArrayHeaderBytes(laid.data(), laid.size(), &written, picArrayBytes(shape), &text);
  }
  FUZZ_CHECK(written == picArrayBytes(shape));
  return text + picArrayHeaderEnd("fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PicArrayShape shape{};
  std::vector<uint8_t> bytes;
  std::string error;
  if (!picArrayParseHeader(reinterpret_cast<const char*>(data), size, &shape, &bytes, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(bytes.empty());
    return 0;
  }
  FUZZ_CHECK(shape.width >= 1 && shape.height >= 1);
  FUZZ_CHECK(uint64_t(shape.width) * shape.height <= kPicArrayMaxPixels);
  FUZZ_CHECK(bytes.size() == picArrayBytes(shape));
  const std::vector<uint8_t> rows = rowsOf(shape, bytes);
  const size_t rowBytes = (shape.width + 7) / 8;
  const uint8_t lastMask = shape.width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - shape.width % 8));
  for (uint32_t y = 0; y < shape.height; ++y) FUZZ_CHECK((rows[y * rowBytes + rowBytes - 1] & ~lastMask) == 0);

  const std::string again = headerOf(shape, rows);
  PicArrayShape shapeAgain{};
  std::vector<uint8_t> bytesAgain;
  FUZZ_CHECK(picArrayParseHeader(again.data(), again.size(), &shapeAgain, &bytesAgain, &error));
  FUZZ_CHECK(shapeAgain.layout == shape.layout && shapeAgain.inkIsBlack == shape.inkIsBlack);
  FUZZ_CHECK(shapeAgain.width == shape.width && shapeAgain.height == shape.height);
  FUZZ_CHECK(rowsOf(shapeAgain, bytesAgain) == rows);
  // What was written holds no bit beyond the picture: writing it again
  // gives the same text.
  FUZZ_CHECK(headerOf(shapeAgain, rowsOf(shapeAgain, bytesAgain)) == again);
  return 0;
}
