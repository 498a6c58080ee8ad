// Header check, multi-byte integers and the stream length probe.
#include "testsupport.h"
#include "wbmptools.h"

namespace {

// An open stream on a scratch file holding the given bytes.
struct ScratchStream {
  int32_t stream;
  explicit ScratchStream(const Bytes& bytes) {
    const std::string path = scratchPath("stream.bin");
    writeFile(path, bytes);
    stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  }
  ~ScratchStream() { krnClose(stream); }
};

// A seek by 0 from the current position moves nothing and returns the offset.
int64_t position(int32_t stream) { return krnSeek(stream, 0, KRN_SEEK_CUR); }

// Brings a short header up to the length that the check is given; resize would cut a longer one.
Bytes padded(Bytes bytes, uint8_t fill = 0) {
  bytes.resize(WBMP_HEADER_PROBE_BYTES, fill);
  return bytes;
}

}  // namespace

// A zero dimension is refused only when it stands in a single byte. 00 00 81 00 passes because its
// last 0 is the tail of the width, 1 * 128 + 0 = 128, and a width of 0 spread over 80 00 passes as
// well. The sizes 1 x 92 and 92 x 1 are refused in their one-byte form only: the same sizes in the
// two-byte form that the save writes pass, as do the neighbours 91 and 93.
TEST(HeaderCheck, RefusesOtherTypesZeroDimensionsAndThreePatterns) {
  // The twelve bytes from index 2 on are the pattern. The variants below change its last, an inner
  // and its first byte, and each must pass: one differing byte is enough to let a header through.
  const Bytes pattern = {0, 0, 0x58, 0x69, 0x6F, 0x6E, 0x69, 0x63, 0x73, 0x20, 0x46, 0x1B, 0x7F, 0x00};
  Bytes patternLastChanged = pattern;
  patternLastChanged[13] = 0x01;
  Bytes patternByte6Changed = pattern;
  patternByte6Changed[6] = 0x6A;
  Bytes patternFirstChanged = pattern;
  patternFirstChanged[2] = 0x59;
  struct Case {
    const char* what;
    Bytes header;
    int32_t expected;
  } cases[] = {
      {"type 1", padded({1, 0, 0x0A, 0x05}), FLT_ERR_FORMAT},
      {"extension headers", padded({0, 0x80, 0x0A, 0x05}), FLT_ERR_FORMAT},
      {"width 0 in one byte", padded({0, 0, 0, 0x05}), FLT_ERR_FORMAT},
      {"height 0 in one byte", padded({0, 0, 0x05, 0}), FLT_ERR_FORMAT},
      {"height 0 after the largest one-byte width", padded({0, 0, 0x7F, 0}), FLT_ERR_FORMAT},
      {"height 0 after a long width", padded({0, 0, 0x81, 0}), FLT_OK},
      {"width 0 in two bytes", padded({0, 0, 0x80, 0, 0x80, 0x05}), FLT_OK},
      {"1 x 92", padded({0, 0, 0x01, 0x5C}, 0xAA), FLT_ERR_FORMAT},
      {"92 x 1", padded({0, 0, 0x5C, 0x01}, 0xAA), FLT_ERR_FORMAT},
      {"1 x 91", padded({0, 0, 0x01, 0x5B}), FLT_OK},
      {"91 x 1", padded({0, 0, 0x5B, 0x01}), FLT_OK},
      {"1 x 93", padded({0, 0, 0x01, 0x5D}), FLT_OK},
      {"93 x 1", padded({0, 0, 0x5D, 0x01}), FLT_OK},
      {"1 x 92 as saved", padded({0, 0, 0x80, 0x01, 0x80, 0x5C}), FLT_OK},
      {"92 x 1 as saved", padded({0, 0, 0x80, 0x5C, 0x80, 0x01}), FLT_OK},
      {"twelve-byte pattern", pattern, FLT_ERR_FORMAT},
      {"pattern, last byte changed", patternLastChanged, FLT_OK},
      {"pattern, byte 6 changed", patternByte6Changed, FLT_OK},
      {"pattern, first byte changed", patternFirstChanged, FLT_OK},
      {"pattern's first two bytes only", padded({0, 0, 0x58, 0x69}), FLT_OK},
      {"10 x 5", padded({0, 0, 0x0A, 0x05}, 0xFF), FLT_OK},
  };
  for (const Case& c : cases) {
    // A heap copy of exactly 14 bytes, so a sanitizer sees any read past them.
    Bytes header(c.header);
    // The pattern cases do not go through padded, so their length is confirmed before the check
    // reads the buffer.
    ASSERT_EQ(header.size(), 14u) << c.what;
    EXPECT_EQ(wbmpCheckHeader(header.data()), c.expected) << c.what;
  }
}

// Each byte carries seven bits, and a set high bit says that another follows: 81 80 00 is 1 * 128
// * 128 + 0 + 0 = 16384. Leading 0x80 bytes add nothing, so forty of them before 05 still give 5.
// The length of the encoding is therefore no limit; the value is, and anything above INT32_MAX is
// a format error, while running out of bytes is a read error.
TEST(MultiByteReader, DecodesAtTheCursorAndAdvancesIt) {
  struct Case {
    Bytes stream;
    int32_t offset;
    int32_t value;
    // -1 marks a failing case, where the cursor and the read count are not checked.
    int32_t offsetAfter;
  } cases[] = {
      {{0, 0, 0x05, 0x07}, 2, 5, 3},
      {{0, 0, 0x05, 0x07}, 3, 7, 4},
      {{0x80, 0x05}, 0, 5, 2},
      {{0x80, 0x80, 0x05}, 0, 5, 3},
      {{0x80, 0x80, 0x80, 0x01}, 0, 1, 4},
      {{0x81, 0x80, 0x00}, 0, 16384, 3},
      {{0xFF, 0xFF, 0x7F}, 0, (1 << 21) - 1, 3},
      {{0x87, 0xFF, 0xFF, 0xFF, 0x7F}, 0, INT32_MAX, 5},
      {concat(Bytes(40, 0x80), {0x05}), 0, 5, 41},
      {{0x88, 0x80, 0x80, 0x80, 0x00}, 0, FLT_ERR_FORMAT, -1},  // 2^31
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0, FLT_ERR_FORMAT, -1},  // 2^32 - 1
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, FLT_ERR_FORMAT, -1},
      {{0x05, 0x81}, 1, FLT_ERR_READ, -1},  // ends after a continuation byte
      {{0x05, 0x07}, 2, FLT_ERR_READ, -1},  // ends at the cursor
  };
  for (const Case& c : cases) {
    ScratchStream file(c.stream);
    // Comes after the file has been written and opened, so KCTL_READ counts only the reads of this
    // decode.
    kctlReset();
    // The stream stands at 0 while the cursor may start further on, so the reader has to go by the
    // cursor's offset.
    HeaderCursor cursor = {file.stream, c.offset};
    EXPECT_EQ(wbmpReadMultiByteInt(&cursor), c.value) << "at offset " << c.offset;
    if (c.offsetAfter >= 0) {
      EXPECT_EQ(cursor.offset, c.offsetAfter);
      EXPECT_EQ(kctlCallCount(KCTL_READ), c.offsetAfter - c.offset) << "one byte per read";
      // The stream ends right behind the last byte used, so nothing was read ahead.
      EXPECT_EQ(position(file.stream), c.offsetAfter);
    }
  }
}

// The cursor's offset is held to the int32_t range. Three bytes from 2147483644 on fill the
// offsets up to 2147483646 and leave the cursor at 2147483647, which is INT32_MAX and still fits.
// The five-byte case decodes to a small value too, yet is refused because of where its bytes lie.
TEST(MultiByteReader, RefusesPaddingThatWouldCarryTheOffsetPastItsRange) {
  // Sparse files with the integer's bytes just below 2^31: the cursor starts
  // there, as after 2^31 - 4 bytes of 0x80 padding.
  const int64_t start = INT32_MAX - 3;
  struct Case {
    Bytes integer;
    int32_t value;
  } cases[] = {
      {{0x80, 0x80, 0x05}, 5},                           // ends at offset 2^31 - 1
      {{0x80, 0x80, 0x80, 0x80, 0x05}, FLT_ERR_FORMAT},  // the next byte would be at 2^31
  };
  for (const Case& c : cases) {
    const std::string path = scratchPath("padded.bin");
    const int32_t writer = krnOpen(wide(path).c_str(), KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    ASSERT_NE(writer, KRN_INVALID_STREAM);
    // Writing after a seek past the end leaves a hole, so a file of nearly 2 GiB needs little disk
    // space where the file system supports sparse files.
    krnSeek(writer, start, KRN_SEEK_SET);
    ASSERT_EQ(krnWrite(writer, c.integer.data(), static_cast<uint32_t>(c.integer.size())),
              static_cast<int32_t>(c.integer.size()));
    krnClose(writer);
    const int32_t stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    HeaderCursor cursor = {stream, static_cast<int32_t>(start)};
    EXPECT_EQ(wbmpReadMultiByteInt(&cursor), c.value) << c.integer.size() << " bytes";
    // Values and error codes share the return value; a negative one is an error.
    if (c.value >= 0) {
      EXPECT_EQ(cursor.offset, INT32_MAX);
    }
    // Checked for both cases: an offset that wrapped would be negative and so below start.
    EXPECT_GE(cursor.offset, start) << "the offset never wraps";
    krnClose(stream);
  }
}

TEST(MultiByteReader, ReadsWidthThenHeightWhateverMovedTheStream) {
  ScratchStream file({0, 0, 0x80, 0x01, 0x80, 0x5C, 0xAA});
  HeaderCursor cursor = {file.stream, 2};
  EXPECT_EQ(wbmpReadMultiByteInt(&cursor), 1);
  EXPECT_EQ(cursor.offset, 4);
  // The stream now stands at 7, yet the height must come from offset 4: the place to read from is
  // kept in the cursor, not in the stream.
  krnSeek(file.stream, 0, KRN_SEEK_END);  // another user of the stream
  EXPECT_EQ(wbmpReadMultiByteInt(&cursor), 92);
  EXPECT_EQ(cursor.offset, 6);
}

namespace {

struct Encoded {
  int32_t result;
  uint32_t count;
  Bytes bytes;  // all 14 bytes of the output buffer
  bool hadBuffer;
};

// Calls the writer with cells that hold recognisable values, the count 99 and the non-null address
// 1. A count of 0 or a null buffer afterwards is therefore the writer's doing, on failure as well.
Encoded encode(int32_t value) {
  Encoded out;
  uint32_t countCell = 99;
  uint32_t* countRef = &countCell;
  uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
  out.result = wbmpWriteMultiByteInt(&buffer, &countRef, value);
  out.count = countCell;
  out.hadBuffer = buffer != nullptr;
  if (buffer != nullptr) {
    // All 14 bytes are copied, whatever the count, so that those past the encoding can be checked
    // too. The copy comes before the buffer is freed, which is the caller's task even when the
    // writer failed.
    out.bytes.assign(buffer, buffer + 14);
    krnFree(buffer, __LINE__, u"test");
  }
  return out;
}

}  // namespace

// The value is cut into groups of seven bits, and every byte but the last has its high bit set:
// 128 is the groups 1 and 0, so 81 00. INT32_MAX has 31 bits, four full groups and three bits
// over, hence the leading 87; the 32 bits of -1 leave four over, hence 8F. Small values get a
// leading 80 to make up two bytes.
TEST(MultiByteWriter, WritesAtLeastTwoGroupsMostSignificantFirst) {
  struct Case {
    int32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x80, 0x00}},
      {1, {0x80, 0x01}},
      {127, {0x80, 0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {(1 << 21) - 1, {0xFF, 0xFF, 0x7F}},
      {1 << 21, {0x81, 0x80, 0x80, 0x00}},
      {(1 << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
      {1 << 28, {0x81, 0x80, 0x80, 0x80, 0x00}},
      {INT32_MAX, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}},
      // Negative values are encoded as their unsigned 32-bit pattern.
      {-1, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {INT32_MIN, {0x88, 0x80, 0x80, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that allocations 0 and 1 below are the ones made by this call.
    kctlReset();
    const Encoded e = encode(c.value);
    ASSERT_EQ(e.result, FLT_OK) << c.value;
    EXPECT_EQ(e.count, c.bytes.size()) << c.value;
    EXPECT_EQ(e.bytes, concat(c.bytes, Bytes(14 - c.bytes.size(), 0))) << c.value;
    // encode has already freed the output buffer, so a block still live would be one the writer
    // kept.
    EXPECT_EQ(kctlLiveBlocks(), 0) << "the digit buffer is released";
    // The output buffer and the digit buffer are both asked for as 14 items of one byte, whatever
    // the value.
    for (int32_t i = 0; i < 2; ++i) {
      KctlAllocation allocation;
      ASSERT_EQ(kctlAllocation(i, &allocation), 1);
      EXPECT_EQ(allocation.count, 14u);
      EXPECT_EQ(allocation.size, 1u);
      EXPECT_EQ(std::u16string(allocation.source), u"wbmptools");
    }
  }
}

TEST(MultiByteWriter, RoundTripsEveryBoundaryThroughTheReader) {
  std::vector<int32_t> values = {0, 1, INT32_MAX - 1, INT32_MAX};
  // Adds the values on both sides of each seven-bit limit: 127 and 128, 16383 and 16384, and so on
  // up to 2^28. k stops at 4 because 1 << 35 does not fit an int.
  for (int k = 1; k <= 4; ++k) {
    values.push_back((1 << (7 * k)) - 1);
    values.push_back(1 << (7 * k));
  }
  for (int32_t value : values) {
    const Encoded e = encode(value);
    ASSERT_EQ(e.result, FLT_OK);
    // Only the count bytes go into the file, without the zeros behind them, so an encoding that
    // lacked its final byte would run into the end of the file.
    ScratchStream file(Bytes(e.bytes.begin(), e.bytes.begin() + e.count));
    HeaderCursor cursor = {file.stream, 0};
    EXPECT_EQ(wbmpReadMultiByteInt(&cursor), value);
    EXPECT_EQ(cursor.offset, static_cast<int32_t>(e.count));
  }
}

TEST(MultiByteWriter, ReportsEachFailedAllocation) {
  // The first allocation is the output buffer, the second the digits.
  for (int32_t nth : {1, 2}) {
    HostKernel kernel;
    kernel.fault = {KCTL_FAULT_ALLOC_NULL, nth, 0};
    // begin resets the kernel before arming the fault, so nth counts from the allocations of the
    // encode below.
    kernel.begin();
    const Encoded encoded = encode(300);
    kernel.end();
    EXPECT_TRUE(kernel.faultFired) << nth;
    EXPECT_EQ(encoded.result, FLT_ERR_NOMEM) << nth;
    // encode started the count at 99, so this 0 was written by the failing call.
    EXPECT_EQ(encoded.count, 0u) << nth;
    if (nth == 1) {
      EXPECT_FALSE(encoded.hadBuffer) << "the buffer cell holds null";
    } else {
      ASSERT_TRUE(encoded.hadBuffer) << "the output buffer is the caller's";
      // The digits are asked for before anything is stored in the output buffer, which comes back
      // all zero.
      EXPECT_EQ(encoded.bytes, Bytes(14, 0));
    }
  }
  EXPECT_EQ(kctlLiveBlocks(), 0);
}

TEST(StreamLength, MeasuresAndRestoresThePosition) {
  ScratchStream file(Bytes(100, 1));
  // A position other than 0 tells a restored stream from one that was merely rewound.
  krnSeek(file.stream, 7, KRN_SEEK_SET);
  int64_t length = -1;
  EXPECT_EQ(wbmpGetStreamLength(file.stream, &length), FLT_OK);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(position(file.stream), 7);
}

TEST(StreamLength, TakesAnEndBelowZeroAsTheLength) {
  // Only an end at 0 or at 2^31 - 1 is looked at again.
  ScratchStream file(Bytes(20, 1));
  krnSeek(file.stream, 5, KRN_SEEK_SET);
  HostKernel kernel;
  // The first seek to the end reports -1 although the file has 20 bytes; the call still succeeds
  // and passes the -1 on.
  kernel.fault = {KCTL_FAULT_SEEK_END_REPORT, 1, -1};
  kernel.begin();
  int64_t length = 0;
  EXPECT_EQ(wbmpGetStreamLength(file.stream, &length), FLT_OK);
  kernel.end();
  EXPECT_TRUE(kernel.faultFired);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(position(file.stream), 5);
}

TEST(StreamLength, RefusesAnEmptyStream) {
  ScratchStream file(Bytes{});
  int64_t length = -1;
  EXPECT_EQ(wbmpGetStreamLength(file.stream, &length), FLT_ERR_READ);
  // length began at -1, so the 0 is written by the refusing call.
  EXPECT_EQ(length, 0);
}

// Only the report is faked; the stream really is at its end. With 50 bytes the step back lands on
// 49, the one-byte read moves on to 50, and that position is taken as the length. A one-byte file
// lands on 0 when stepping back and is refused, though it does hold a byte. Every refusal sets the
// length to 0.
TEST(StreamLength, StepsBackWhenTheEndIsReportedAsTwoToTheThirtyOneMinusOne) {
  // The seeks: 1 saves the position, 2 finds the end, 3 steps back, 4 asks
  // for the position after the one-byte read.
  struct Case {
    const char* what;
    size_t realLength;
    KctlFault fault;  // a second fault, KCTL_FAULT_COUNT for none
    int32_t nth;
    int64_t value;
    int32_t result;
    int64_t length;
  } cases[] = {
      {"the real end, found after one step back", 50, KCTL_FAULT_COUNT, 0, 0, FLT_OK, 50},
      {"the step back reports position 0", 1, KCTL_FAULT_COUNT, 0, 0, FLT_ERR_READ, 0},
      {"nothing to step back over", 0, KCTL_FAULT_COUNT, 0, 0, FLT_ERR_READ, 0},
      {"the one-byte read fails", 50, KCTL_FAULT_READ_FAIL, 1, 0, FLT_ERR_READ, 0},
      {"the one-byte read delivers nothing", 50, KCTL_FAULT_READ_SHORT, 1, 0, FLT_ERR_READ, 0},
      {"the step back fails", 50, KCTL_FAULT_SEEK_FAIL, 3, 0, FLT_ERR_READ, 0},  // the read meets the end
      {"the position after the read is 0", 50, KCTL_FAULT_SEEK_REPORT, 4, 0, FLT_ERR_READ, 0},
      {"the position after the read is 2^31 - 1", 50, KCTL_FAULT_SEEK_REPORT, 4, 0x7FFFFFFF, FLT_ERR_READ, 0},
      // Any other report is taken as the length.
      {"the position after the read is -1", 50, KCTL_FAULT_SEEK_FAIL, 4, 0, FLT_OK, -1},
      {"the position after the read is 2^32", 50, KCTL_FAULT_SEEK_REPORT, 4, int64_t(1) << 32, FLT_OK,
       int64_t(1) << 32},
  };
  for (const Case& c : cases) {
    ScratchStream file(Bytes(c.realLength, 3));
    // The 50-byte files start at 3 so that a restored position can be told from the start; the
    // files of one byte and none start at 0.
    krnSeek(file.stream, c.realLength > 3 ? 3 : 0, KRN_SEEK_SET);
    // The seek above must come before this reset, or it would count as seek 1 and shift the
    // numbers that the cases use.
    kctlReset();
    kctlInjectFault(KCTL_FAULT_SEEK_END_REPORT, 1, 0x7FFFFFFF);
    // Armed beside the end report, so both faults are in force during the one call.
    if (c.fault != KCTL_FAULT_COUNT) kctlInjectFault(c.fault, c.nth, c.value);
    int64_t length = -1;
    EXPECT_EQ(wbmpGetStreamLength(file.stream, &length), c.result) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    if (c.fault != KCTL_FAULT_COUNT) {
      EXPECT_EQ(kctlFaultFired(c.fault), 1) << c.what;
    }
    // The position is checked only after a success, and each successful case has 50 bytes, hence
    // the fixed 3.
    if (c.result == FLT_OK) {
      EXPECT_EQ(position(file.stream), 3) << c.what;
    }
  }
  kctlReset();
}

// A file of exactly 2^31 - 1 bytes is refused because after the step back and the read the
// position is 2^31 - 1 once more. The sizes on either side of it pass. 0x100000005 is 2^32 + 5, so
// a length cut to 32 bits would come out as 5.
TEST(StreamLength, HandlesRealFilesAroundTwoGibibytes) {
  struct Case {
    int64_t length;
    int32_t result;
  } cases[] = {
      {0x7FFFFFFELL, FLT_OK},
      {0x7FFFFFFFLL, FLT_ERR_READ},  // ambiguous however often it is asked
      {0x80000000LL, FLT_OK},
      {0x100000005LL, FLT_OK},
  };
  for (const Case& c : cases) {
    // Sparse files: one byte written at the last position.
    const std::string path = scratchPath("large.bin");
    const int32_t writer = krnOpen(wide(path).c_str(), KRN_OPEN_READWRITE_CREATE, KRN_PERM_WRITE);
    ASSERT_NE(writer, KRN_INVALID_STREAM);
    // The byte written at length - 1 becomes the last one, which gives the file exactly this
    // length.
    krnSeek(writer, c.length - 1, KRN_SEEK_SET);
    const uint8_t last = 1;
    ASSERT_EQ(krnWrite(writer, &last, 1), 1);
    krnClose(writer);

    const int32_t stream = krnOpen(wide(path).c_str(), KRN_OPEN_READ, KRN_PERM_READ);
    int64_t length = -1;
    EXPECT_EQ(wbmpGetStreamLength(stream, &length), c.result) << c.length;
    if (c.result == FLT_OK) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(position(stream), 0);
    } else {
      EXPECT_EQ(length, 0);
      // The step back by one and the read of one byte end where they began; a refusal does not
      // return to the starting position.
      EXPECT_EQ(position(stream), c.length) << "left at its end";
    }
    krnClose(stream);
  }
}
