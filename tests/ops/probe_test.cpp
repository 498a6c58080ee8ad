// The probe: header, dimensions and the stream's length against the size.
#include "testsupport.h"

namespace {

// Takes a copy, so the caller's image stays whole. count must not be larger than the image, since
// the unsigned subtraction would wrap to a huge size.
Bytes truncated(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

Bytes withTrailing(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() + count, 0xEE);
  return bytes;
}

// A record the probe filled holds the format and nothing outside its seven
// fields; any other is as the host left it.
::testing::AssertionResult recordLeftAs(const FileInfoRecord& record, bool filled) {
  // Unfilled means that not one byte was written, the probe's own fields included. Filled means a
  // known format and the pattern everywhere outside those fields.
  if (!filled) {
    if (recordUntouched(record)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the record was written";
  }
  if (record.format != FORMAT_WBMP) return ::testing::AssertionFailure() << "format " << record.format;
  return otherBytesUntouched(record);
}

}  // namespace

// The 10 x 5 image is exactly 14 bytes long, so it takes the ordinary path and not the one for
// short streams. The pattern put in the record beforehand makes even the fields expected to be 0 a
// proof of a write.
TEST(Probe, DescribesAnImageAndTouchesNothingElse) {
  const ProbeOutcome out = probeBytes(minimalWbmp(10, 5));
  ASSERT_EQ(out.result, FLT_OK);
  EXPECT_EQ(out.record.format, 170u);
  EXPECT_EQ(out.record.width, 10);
  EXPECT_EQ(out.record.height, 5);
  EXPECT_EQ(out.record.bitsPerPixel, 1u);
  // The announced size counts rows padded to four bytes, not the two bytes a row takes in the
  // file: 4 * 5 = 20.
  EXPECT_EQ(out.record.imageSizeLow, 20u);
  EXPECT_EQ(out.record.imageSizeHigh, 0u);
  EXPECT_EQ(out.record.hostFieldA, 1u);
  EXPECT_EQ(out.record.hostFieldB, 0u);
  EXPECT_TRUE(otherBytesUntouched(out.record));
  EXPECT_EQ(out.positionAfter, 0);
  // The header and the integers from the start, then the length measured
  // from the start and the position put back.
  EXPECT_EQ(out.seeks, Seeks({{0, KRN_SEEK_SET},
                              {2, KRN_SEEK_SET},
                              {3, KRN_SEEK_SET},
                              {0, KRN_SEEK_SET},
                              {0, KRN_SEEK_CUR},
                              {0, KRN_SEEK_END},
                              {0, KRN_SEEK_SET}}));
}

// The results agree with dividing the stream's length by the height and rounding up to a multiple
// of four, then comparing with the padded row. For 10 x 5 with 10 extra bytes, 24 / 5 is 4 and
// fits; with 11 extra, 25 / 5 is 5, rounds to 8 and is refused. An exact 32 x 3 image has 16 / 3 =
// 5, also 8, and passes only because it is exact.
TEST(Probe, SizeTestAcceptsExactImagesAndRefusesTrailingBytesThatDoNotFit) {
  struct Case {
    const char* what;
    Bytes stream;
    int32_t result;
    // The size with each row padded to four bytes. A row of 33 pixels takes 5 bytes in the file
    // but counts as 8, so 33 x 2 gives 16.
    uint32_t imageSize;
  } cases[] = {
      {"10 x 5", minimalWbmp(10, 5), FLT_OK, 20},
      {"10 x 5 + 5", withTrailing(minimalWbmp(10, 5), 5), FLT_OK, 20},
      {"10 x 5 + 10", withTrailing(minimalWbmp(10, 5), 10), FLT_OK, 20},
      {"10 x 5 + 11", withTrailing(minimalWbmp(10, 5), 11), FLT_ERR_FORMAT, 20},
      {"10 x 5 + 15", withTrailing(minimalWbmp(10, 5), 15), FLT_ERR_FORMAT, 20},
      {"32 x 5", minimalWbmp(32, 5), FLT_OK, 20},
      {"33 x 2", minimalWbmp(33, 2), FLT_OK, 16},
      {"24 x 4", minimalWbmp(24, 4), FLT_OK, 16},
      {"64 x 5", minimalWbmp(64, 5), FLT_OK, 40},
      {"128 x 6", minimalWbmp(128, 6), FLT_OK, 96},
      {"1000 x 2", minimalWbmp(1000, 2), FLT_OK, 256},
      // Exact images that the size test alone would refuse.
      {"32 x 3", minimalWbmp(32, 3), FLT_OK, 12},
      {"32 x 4", minimalWbmp(32, 4), FLT_OK, 16},
      {"64 x 2", minimalWbmp(64, 2), FLT_OK, 16},
      {"128 x 1", minimalWbmp(128, 1), FLT_OK, 16},
      {"1000 x 1", minimalWbmp(1000, 1), FLT_OK, 128},
      {"32 x 2 saved", savedWbmp(32, 2), FLT_OK, 8},
      {"32 x 6 saved", savedWbmp(32, 6), FLT_OK, 24},
      {"100 x 1 saved", savedWbmp(100, 1), FLT_OK, 16},
      {"8 x 8 saved", savedWbmp(8, 8), FLT_OK, 32},
      // ... but not once a byte follows them.
      {"32 x 3 + 1", withTrailing(minimalWbmp(32, 3), 1), FLT_ERR_FORMAT, 12},
      {"1000 x 1 + 1", withTrailing(minimalWbmp(1000, 1), 1), FLT_ERR_FORMAT, 128},
      // The size test alone lets a stream two bytes short through.
      {"16 x 16 short by 2", truncated(minimalWbmp(16, 16), 2), FLT_OK, 64},
  };
  for (const Case& c : cases) {
    const ProbeOutcome out = probeBytes(c.stream);
    EXPECT_EQ(out.result, c.result) << c.what;
    // Checked for refused streams too: the record is filled before the size test, and a refusal
    // there doesn't take it back.
    EXPECT_EQ(out.record.imageSizeLow, c.imageSize) << c.what;
    EXPECT_TRUE(otherBytesUntouched(out.record)) << c.what;
    // Unlike the refusals for bad fields further down, a refusal by the size test still puts the
    // stream back at its start.
    EXPECT_EQ(out.positionAfter, 0) << c.what;
  }
}

// A stream under 14 bytes can't fill the header read, so it is accepted only when its length is
// that of the one image it announces. Any other defect, such as type 1 or a zero width, then gives
// a read error where a longer stream gives a format error. The 1 x 92 case has 13 bytes, with 9
// bytes for 92 rows.
TEST(Probe, StreamsShorterThanFourteenBytesPassOnlyWhenExactlyOneImage) {
  struct Case {
    const char* what;
    Bytes stream;
    int32_t result;
  } cases[] = {
      {"1 x 1 saved", savedWbmp(1, 1), FLT_OK},
      {"8 x 7 saved", savedWbmp(8, 7), FLT_OK},
      {"32 x 1 saved", savedWbmp(32, 1), FLT_OK},
      {"8 x 8 minimal", minimalWbmp(8, 8), FLT_OK},
      {"1 x 1 minimal", minimalWbmp(1, 1), FLT_OK},
      {"1 x 1 + 1", withTrailing(savedWbmp(1, 1), 1), FLT_ERR_READ},
      {"8 x 8 a byte short", truncated(minimalWbmp(8, 8), 1), FLT_ERR_READ},
      {"width 0", {0, 0, 0x80, 0x00, 0x80, 0x01}, FLT_ERR_READ},
      {"height 0", {0, 0, 0x80, 0x01, 0x80, 0x00, 0xFF}, FLT_ERR_READ},
      {"height 0, nothing after the header", {0, 0, 0x80, 0x01, 0x80, 0x00}, FLT_ERR_READ},
      {"type 1", {1, 0, 0x01, 0x01, 0xFF}, FLT_ERR_READ},
      {"header only", {0, 0}, FLT_ERR_READ},
      {"width cut off", {0, 0, 0x85}, FLT_ERR_READ},
      {"width over 2^31 - 1", {0, 0, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01}, FLT_ERR_READ},
      {"height cut off", {0, 0, 0x0A, 0x85}, FLT_ERR_READ},
      {"height over 2^31 - 1", {0, 0, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, FLT_ERR_READ},
      {"empty", {}, FLT_ERR_READ},
      {"1 x 92 pattern", concat({0, 0, 0x01, 0x5C}, Bytes(9, 0)), FLT_ERR_READ},
  };
  for (const Case& c : cases) {
    const ProbeOutcome out = probeBytes(c.stream);
    EXPECT_EQ(out.result, c.result) << c.what;
    // For short streams the record is filled only on success, so a refusal must leave the pattern
    // in every byte.
    EXPECT_TRUE(recordLeftAs(out.record, c.result == FLT_OK)) << c.what;
  }
  const ProbeOutcome one = probeBytes(savedWbmp(1, 1));
  EXPECT_EQ(one.record.width, 1);
  EXPECT_EQ(one.record.height, 1);
  // A single pixel still counts as one padded row of four bytes.
  EXPECT_EQ(one.record.imageSizeLow, 4u);
}

// Shows how far the probe got before each refusal. A bad type or an unreadable integer stops it
// before the record is filled, while a zero width or height is refused only afterwards.
TEST(Probe, RefusalsLeaveTheRecordAsTheirStepSays) {
  struct Case {
    const char* what;
    Bytes stream;
    int32_t result;
    bool filled;
    // Where the refusal leaves the stream, which is not put back. After the header check that is
    // 14, the end of the header read. The oversized width uses the bytes at offsets 2 to 6 and
    // stops at 7, and the zero width and its two-byte height end at 6.
    int64_t position;
  } cases[] = {
      {"header check", concat({1, 0, 0x0A, 0x05}, Bytes(10, 0)), FLT_ERR_FORMAT, false, 14},
      {"width runs off the end", concat({0, 0}, Bytes(12, 0x80)), FLT_ERR_READ, false, 14},
      {"width over 2^31 - 1", concat({0, 0, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01}, Bytes(8, 0)), FLT_ERR_FORMAT, false,
       7},
      {"width 0", concat({0, 0, 0x80, 0x00, 0x80, 0x05}, Bytes(8, 0)), FLT_ERR_FORMAT, true, 6},
      {"height 0", concat({0, 0, 0x81, 0x00, 0x00}, Bytes(9, 0)), FLT_ERR_FORMAT, true, 5},
  };
  for (const Case& c : cases) {
    const ProbeOutcome out = probeBytes(c.stream);
    EXPECT_EQ(out.result, c.result) << c.what;
    EXPECT_EQ(out.positionAfter, c.position) << c.what;
    EXPECT_TRUE(recordLeftAs(out.record, c.filled)) << c.what;
  }
  // The refused record holds what was parsed, so the height after the zero width was read as well,
  // and the size comes out as 0.
  const ProbeOutcome zeroWidth = probeBytes(concat({0, 0, 0x80, 0x00, 0x80, 0x05}, Bytes(8, 0)));
  EXPECT_EQ(zeroWidth.record.width, 0);
  EXPECT_EQ(zeroWidth.record.height, 5);
  EXPECT_EQ(zeroWidth.record.imageSizeLow, 0u);
}

// The same fault leaves different traces by length. The 36-byte image has its record filled before
// the length is measured, so a failed measurement leaves it filled. A stream under 14 bytes needs
// the length first, so its record stays untouched.
TEST(Probe, KernelFailuresGiveReadErrors) {
  struct Case {
    const char* what;
    Bytes stream;
    KctlFault fault;
    int64_t value;
    bool filled;
  } cases[] = {
      {"header read short", minimalWbmp(16, 16), KCTL_FAULT_READ_SHORT, 13, false},
      {"header read failing", minimalWbmp(16, 16), KCTL_FAULT_READ_FAIL, 0, false},
      {"length not measured", minimalWbmp(16, 16), KCTL_FAULT_SEEK_END_REPORT, 0, true},
      {"short stream, length not measured", savedWbmp(1, 1), KCTL_FAULT_SEEK_END_REPORT, 0, false},
      // Eight bytes read, and a length of the one image they would hold.
      {"short stream, length below what was read", concat(savedWbmp(1, 1), {0}), KCTL_FAULT_SEEK_END_REPORT, 7, false},
  };
  for (const Case& c : cases) {
    // The probe's first read or seek from the end.
    const ProbeOutcome out = probeBytes(c.stream, {c.fault, 1, c.value});
    // Makes sure that the read error comes from the armed fault; otherwise a stream refused for
    // another reason could pass the case.
    EXPECT_TRUE(out.faultFired) << c.what;
    EXPECT_EQ(out.result, FLT_ERR_READ) << c.what;
    if (c.filled) {
      EXPECT_EQ(out.record.width, 16) << c.what << ": the record stays filled";
    } else {
      EXPECT_TRUE(recordUntouched(out.record)) << c.what;
    }
  }
}

// A row of 2^31 - 1 pixels pads to 2^28 bytes, and 16 of them make 2^32: low half 0, high half 1.
// The stream itself is only 14 bytes long, and the fault supplies the length that a file of that
// size would report.
TEST(Probe, ComparesOnlyTheLowHalfOfLargeImageSizes) {
  // Width 2^31 - 1 and height 16 announce exactly 2^32 bytes.
  const Bytes header = {0, 0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x10, 0, 0, 0, 0, 0, 0};
  struct Case {
    // A length of 2^32 gives 2^28 bytes for each of the 16 rows and fits. With 64 more it is 2^28
    // + 4 a row, so the size becomes 2^32 + 64, whose low half is 64 and not 0.
    int64_t reportedLength;
    int32_t result;
  } cases[] = {{int64_t(1) << 32, FLT_OK}, {(int64_t(1) << 32) + 64, FLT_ERR_FORMAT}};
  for (const Case& c : cases) {
    const ProbeOutcome out = probeBytes(header, {KCTL_FAULT_SEEK_END_REPORT, 1, c.reportedLength});
    EXPECT_TRUE(out.faultFired) << c.reportedLength;
    EXPECT_EQ(out.result, c.result) << c.reportedLength;
    EXPECT_EQ(out.record.imageSizeLow, 0u);
    EXPECT_EQ(out.record.imageSizeHigh, 1u);
  }
}

TEST(Probe, GivesTheSameAnswerTwiceOnOneStream) {
  const std::string path = scratchPath("twice.wbmp");
  writeFile(path, minimalWbmp(33, 2));
  const int32_t stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  // Both records start zeroed, so the bytes the probe doesn't write are equal too and the whole
  // records can be compared.
  FileInfoRecord first = {}, second = {};
  InfoRequest request = {};
  request.stream = stream;
  request.fileInfo = &first;
  EXPECT_EQ(plugin().info(&request), FLT_OK);
  // Moves the stream off its start between the calls. The second probe can match the first only if
  // it seeks to the header itself and doesn't rely on the position it is given.
  krnSeek(stream, 9, KRN_SEEK_SET);
  request.fileInfo = &second;
  EXPECT_EQ(plugin().info(&request), FLT_OK);
  EXPECT_EQ(0, memcmp(&first, &second, sizeof(first)));
  krnClose(stream);
}
