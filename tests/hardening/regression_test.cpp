// Inputs that once broke something, kept so that they stay fixed.
#include "testsupport.h"

namespace {

// A write of no bytes from no buffer (as a save of a 0-pixel-wide bitmap
// makes, whose row buffer may be null) once reached memcpy with a null
// source in the kernel's write buffering.
TEST(Regression, WriteOfNothingFromNoBufferIsComplete) {
  const std::string path = scratchPath("empty-write.bin");
  const std::u16string name = wide(path);
  kctlReset();
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
  ASSERT_NE(stream, KRN_INVALID_STREAM);
  EXPECT_EQ(krnWrite(stream, nullptr, 0), 0);
  const uint8_t byte = 0x42;
  EXPECT_EQ(krnWrite(stream, &byte, 1), 1);
  EXPECT_EQ(krnWrite(stream, nullptr, 0), 0);
  EXPECT_EQ(krnClose(stream), 1);
  EXPECT_TRUE(kernelIsClean());
  EXPECT_EQ(readFile(path), Bytes({0x42}));
}

TEST(Regression, SaveOfZeroWidthWritesTheHeaderOnly) {
  const std::string path = scratchPath("zero-width.wbmp");
  SaveHost host(0, 3, wide(path));
  EXPECT_EQ(save(&host), FLT_OK);
  EXPECT_EQ(host.getRows.size(), 3u);
  EXPECT_TRUE(kernelIsClean());
  EXPECT_EQ(readFile(path), Bytes({0x00, 0x00, 0x80, 0x00, 0x80, 0x03}));
}

}  // namespace
