// The load: rows to the callback with their flags, until the bitmap's
// height or the callback ends it; everything released on every exit.
#include "testsupport.h"

namespace {

// A 10 x 5 image whose rows are 10 11, 20 21, ... 50 51.
Bytes tenByFive() {
  // Width 10 and height 5 each fit one byte, so the header takes four bytes. A row of 10 pixels
  // takes two bytes, and five rows bring the file to exactly 14 bytes, the length below which a
  // file passes only as exactly one image.
  Bytes bytes = {0, 0, 0x0A, 0x05};
  for (uint8_t row = 1; row <= 5; ++row) {
    bytes.push_back(static_cast<uint8_t>(row * 0x10));
    bytes.push_back(static_cast<uint8_t>(row * 0x10 + 1));
  }
  return bytes;
}

typedef std::vector<uint32_t> Flags;

}  // namespace

// The plain case that the others vary: a bitmap as high as the file's image and a callback that
// accepts each row. Call counts, palette, buffer, seeks and rows are all pinned here, so a change
// in the order of the load's steps shows up in this test first.
TEST(Load, HandsEveryRowToTheCallbackWithItsFlags) {
  LoadHost host(5, 2);
  const LoadOutcome out = loadBytes(tenByFive(), &host);
  EXPECT_EQ(out.result, FLT_OK);
  EXPECT_EQ(out.opens, 1);
  EXPECT_EQ(out.closes, 1);
  EXPECT_EQ(out.paletteCalls, 1);
  EXPECT_EQ(host.bitmap->paletteCount, 2u);
  EXPECT_EQ(host.bitmap->palette[0], 0x000000u);
  EXPECT_EQ(host.bitmap->palette[1], 0xFFFFFFu);
  EXPECT_EQ(out.rowBufferBytes, 2u);
  EXPECT_TRUE(out.rowBufferCleared);
  // The header from offset 0, the integers at 2 and 3, the length measured
  // and the position put back, then the first row.
  EXPECT_EQ(kernelSeeks(), Seeks({{0, KRN_SEEK_SET},
                                  {2, KRN_SEEK_SET},
                                  {3, KRN_SEEK_SET},
                                  {0, KRN_SEEK_CUR},
                                  {0, KRN_SEEK_END},
                                  {4, KRN_SEEK_SET},
                                  {4, KRN_SEEK_SET}}));
  // The value 4 is added on the first row and 8 on the last, over a constant 3: 7 = 3 + 4 and 11 =
  // 3 + 8. A load of a single row carries both, which gives 15 in the height test below.
  EXPECT_EQ(host.flags(), Flags({7, 3, 3, 3, 11}));
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(host.calls[i].rowIndex, i);
    EXPECT_EQ(host.calls[i].row,
              Bytes({static_cast<uint8_t>((i + 1) * 0x10), static_cast<uint8_t>((i + 1) * 0x10 + 1)}));
  }
}

// The file stays the same and only the bitmap's height changes. Height 3 ends the load after three
// of the five rows. With 7, 0 or -2 no delivered row counts as the last, so 11 never appears and
// the load runs until the sixth read fails.
TEST(Load, TheBitmapsHeightDecidesTheRowCount) {
  struct Case {
    int32_t bitmapHeight;
    Flags flags;
    int32_t result;
  } cases[] = {
      {1, {15}, FLT_OK},
      {3, {7, 3, 11}, FLT_OK},
      {5, {7, 3, 3, 3, 11}, FLT_OK},
      {7, {7, 3, 3, 3, 3}, FLT_ERR_READ},  // the file holds five rows
      {0, {7, 3, 3, 3, 3}, FLT_ERR_READ},
      {-2, {7, 3, 3, 3, 3}, FLT_ERR_READ},
  };
  for (const Case& c : cases) {
    LoadHost host(c.bitmapHeight, 2);
    const LoadOutcome out = loadBytes(tenByFive(), &host);
    EXPECT_EQ(out.result, c.result) << "height " << c.bitmapHeight;
    EXPECT_EQ(host.flags(), c.flags) << "height " << c.bitmapHeight;
    EXPECT_EQ(out.closes, 1);
  }
}

TEST(Load, TheCallbacksAnswerEndsOrContinuesTheLoad) {
  // An accepted row is cleared from the buffer; a refused one is left.
  struct Case {
    // Among these answers only 1 and 105 let the load go on. The others above zero end it with
    // FLT_OK, while zero and negative answers end it and become the load's own result.
    int32_t answerOnSecondRow;
    size_t calls;
    int32_t result;
    bool cleared;
  } cases[] = {
      {2, 2, FLT_OK, true}, {104, 2, FLT_OK, true}, {106, 2, FLT_OK, true},           {0x7FFFFFFF, 2, FLT_OK, true},
      {0, 2, 0, false},     {-5, 2, -5, false},     {INT32_MIN, 2, INT32_MIN, false}, {105, 5, FLT_OK, true},
      {1, 5, FLT_OK, true}};
  for (const Case& c : cases) {
    LoadHost host(5, 2);
    // Index 1 is the second row, so an answer that ends the load leaves two calls: the row before
    // it and the row it was given for.
    host.answer = [&c](int32_t index) { return index == 1 ? c.answerOnSecondRow : 1; };
    const LoadOutcome out = loadBytes(tenByFive(), &host);
    EXPECT_EQ(out.result, c.result) << "answer " << c.answerOnSecondRow;
    EXPECT_EQ(host.calls.size(), c.calls) << "answer " << c.answerOnSecondRow;
    EXPECT_EQ(out.rowBufferCleared, c.cleared) << "answer " << c.answerOnSecondRow;
  }
}

// The answer 105 on the row flagged as last overrides the bitmap's height. With five rows in the
// file the next read fails at once. With seven, rows 5 and 6 still arrive, flagged 3 like middle
// rows, before the eighth read fails.
TEST(Load, ContinuingPastTheLastRowReadsOnUntilTheFileEnds) {
  LoadHost five(5, 2);
  five.answer = [](int32_t index) { return index == 4 ? 105 : 1; };
  EXPECT_EQ(loadBytes(tenByFive(), &five).result, FLT_ERR_READ);
  EXPECT_EQ(five.flags(), Flags({7, 3, 3, 3, 11}));

  LoadHost seven(5, 2);
  seven.answer = [](int32_t index) { return index == 4 ? 105 : 1; };
  EXPECT_EQ(loadBytes(minimalWbmp(10, 7), &seven).result, FLT_ERR_READ);
  EXPECT_EQ(seven.flags(), Flags({7, 3, 3, 3, 11, 3, 3}));
  EXPECT_EQ(seven.calls.back().rowIndex, 6);
}

// The row length comes from the file's length, not from the width alone: 15 bytes after the header
// over 5 rows give 3 bytes a row. Row 0 therefore takes the first byte of the second image row,
// and row 4 starts at byte 12, which holds 0xA2.
TEST(Load, TrailingBytesAreSlicedIntoTheRows) {
  Bytes file = tenByFive();
  for (uint8_t b = 0xA0; b <= 0xA4; ++b) file.push_back(b);
  LoadHost host(5, 3);
  const LoadOutcome out = loadBytes(file, &host);
  EXPECT_EQ(out.result, FLT_OK);
  EXPECT_EQ(out.rowBufferBytes, 3u);
  ASSERT_EQ(host.calls.size(), 5u);
  EXPECT_EQ(host.calls[0].row, Bytes({0x10, 0x11, 0x20}));
  EXPECT_EQ(host.calls[4].row, Bytes({0xA2, 0xA3, 0xA4}));

  // A length past 2^32 whose quotient's low half is less than a row: 16 x 1
  // ending at 2^32 + 5 slices 2^32 + 1 bytes a row, so rows of the width.
  LoadHost far(1, 2);
  // The file really has 14 bytes; the fault makes the first seek to the end report the large
  // length. Less the four header bytes and divided by height 1, that is 2^32 + 1, whose low 32
  // bits are 1, below the two bytes that 16 pixels need.
  far.kernel.fault = {KCTL_FAULT_SEEK_END_REPORT, 1, (int64_t(1) << 32) + 5};
  const LoadOutcome farOut = loadBytes(concat({0, 0, 0x10, 0x01}, Bytes(10, 0x3C)), &far);
  EXPECT_EQ(farOut.result, FLT_OK);
  EXPECT_EQ(farOut.rowBufferBytes, 2u);
  EXPECT_EQ(far.calls.size(), 1u);
}

// The opposite of trailing bytes: 700 bytes over 100 rows would give 7 a row, so the width's 8 is
// used instead. That yields 87 full rows and 4 bytes left over, and the short 88th read ends the
// load without a callback.
TEST(Load, AShortFileStillGivesFullRowsThenAReadError) {
  // 64 x 100 announces 800 bytes of rows; 700 are there.
  Bytes file = {0, 0, 0x40, 0x64};
  for (int i = 0; i < 700; ++i) file.push_back(static_cast<uint8_t>(i));
  LoadHost host(100, 8);
  const LoadOutcome out = loadBytes(file, &host);
  EXPECT_EQ(out.result, FLT_ERR_READ);
  EXPECT_EQ(out.rowBufferBytes, 8u) << "never shorter than a row of the width";
  ASSERT_EQ(host.calls.size(), 87u) << "every complete row";
  // The file's bytes count up and wrap at 256, so the last byte of row 86 is number 695, stored as
  // 183. A row read from the wrong offset would not match.
  EXPECT_EQ(host.calls[86].row[7], static_cast<uint8_t>(86 * 8 + 7));

  // Fewer bytes than rows: 8 x 13 with 10 bytes of rows.
  LoadHost tiny(13, 1);
  // Ten bytes over 13 rows divide to zero, so the row length again falls back to the width's one
  // byte. Ten rows are delivered and the eleventh read fails.
  const LoadOutcome tinyOut = loadBytes(concat({0, 0, 0x08, 0x0D}, Bytes(10, 0x3C)), &tiny);
  EXPECT_EQ(tinyOut.result, FLT_ERR_READ);
  EXPECT_EQ(tinyOut.rowBufferBytes, 1u);
  EXPECT_EQ(tiny.calls.size(), 10u);

  // A header announcing rows of 256 MiB over a few bytes: no such buffer.
  LoadHost huge(1, 0);
  // The five width bytes encode 2^31 - 1, which needs 2^28 bytes a row. The load must give up
  // before asking for the buffer, which is why the recorded size is 0 and the error is a read
  // error, not one of memory.
  const LoadOutcome hugeOut = loadBytes(concat({0, 0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, Bytes(20, 0)), &huge);
  EXPECT_EQ(hugeOut.result, FLT_ERR_READ);
  EXPECT_EQ(hugeOut.rowBufferBytes, 0u);
  EXPECT_TRUE(huge.calls.empty());
}

TEST(Load, LoadsTheShortStreamsTheProbeAccepts) {
  LoadHost one(1, 1);
  Bytes pixel = savedWbmp(1, 1, 0x80);
  EXPECT_EQ(loadBytes(pixel, &one).result, FLT_OK);
  ASSERT_EQ(one.calls.size(), 1u);
  EXPECT_EQ(one.calls[0].row, Bytes({0x80}));

  // Four header bytes and eight rows of one byte make 12 bytes, fewer than 14 but exactly one
  // image, so the load takes it.
  LoadHost eight(8, 1);
  EXPECT_EQ(loadBytes(minimalWbmp(8, 8, 0x3C), &eight).result, FLT_OK);
  EXPECT_EQ(eight.calls.size(), 8u);
}

// Below 14 bytes each defect gives a read error, whatever is wrong with the fields. The same
// oversized height gives a format error once eight more bytes follow it. Only the file with less
// than one row gets as far as setting the palette, and none reaches an allocation.
TEST(Load, RefusesBadFilesAfterOneOpenAndOneClose) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t result;
    int32_t paletteCalls;
  } cases[] = {
      {"fewer than 14 bytes", {0, 0, 0x0A, 0x05, 1, 2, 3}, FLT_ERR_READ, 0},
      {"fewer than 14 bytes, the width cut off", {0, 0, 0x85}, FLT_ERR_READ, 0},
      {"fewer than 14 bytes, the height cut off", {0, 0, 0x0A, 0x85}, FLT_ERR_READ, 0},
      {"fewer than 14 bytes, the height over 2^31 - 1", {0, 0, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, FLT_ERR_READ, 0},
      // 200 x 2 has rows of 25 bytes: no buffer for the 24 after the header.
      {"less than one row", concat({0, 0, 0x81, 0x48, 0x02}, Bytes(24, 0)), FLT_ERR_READ, 1},
      {"type 1", concat({1, 0, 0x0A, 0x05}, Bytes(10, 0)), FLT_ERR_FORMAT, 0},
      {"height 0", concat({0, 0, 0x81, 0x00, 0x00}, Bytes(9, 0)), FLT_ERR_FORMAT, 0},
      {"width 0", concat({0, 0, 0x80, 0x00, 0x80, 0x05}, Bytes(8, 0)), FLT_ERR_FORMAT, 0},
      {"width runs off the end", concat({0, 0}, Bytes(12, 0x80)), FLT_ERR_READ, 0},
      {"height over 2^31 - 1", concat({0, 0, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, Bytes(8, 0)), FLT_ERR_FORMAT, 0},
  };
  for (const Case& c : cases) {
    LoadHost host(5, 0);
    const LoadOutcome out = loadBytes(c.file, &host);
    EXPECT_EQ(out.result, c.result) << c.what;
    EXPECT_EQ(out.opens, 1) << c.what;
    EXPECT_EQ(out.closes, 1) << c.what;
    EXPECT_EQ(out.paletteCalls, c.paletteCalls) << c.what;
    EXPECT_EQ(kctlCallCount(KCTL_ALLOC), 0) << c.what;
    EXPECT_TRUE(host.calls.empty()) << c.what;
  }
}

TEST(Load, FailsBeforeOpeningWithoutANameOrAFile) {
  LoadHost host(5, 0);
  EXPECT_EQ(host.load(plugin().load, nullptr), FLT_ERR_NONAME);
  EXPECT_EQ(kctlSequence(), 0u) << "no kernel call";

  // The failed open is counted as a call, but it yields no stream, so there must be no close to
  // match it.
  const LoadOutcome missing = loadFile(scratchPath("missing.wbmp"), &host);
  EXPECT_EQ(missing.result, FLT_ERR_OPEN);
  EXPECT_EQ(missing.opens, 1);
  EXPECT_EQ(missing.closes, 0);
}

// Each case arms one fault on the nth call of its kind. Reads are counted from the header: 1 is
// the header, 2 the width, 3 the height, and rows start at 4. The sixth read is thus the third
// row, cut to one of its two bytes after two rows were delivered.
TEST(Load, KernelFailuresAreReportedAndEverythingReleased) {
  struct Case {
    const char* what;
    KctlFault fault;
    int32_t nth;
    int64_t value;
    int32_t result;
    size_t calls;
    int32_t paletteCalls;  // none before the length is known
  } cases[] = {
      {"length not measured", KCTL_FAULT_SEEK_END_REPORT, 1, 0, FLT_ERR_READ, 0, 0},
      {"row buffer refused", KCTL_FAULT_ALLOC_NULL, 1, 0, FLT_ERR_NOMEM, 0, 1},
      {"header read short", KCTL_FAULT_READ_SHORT, 1, 13, FLT_ERR_READ, 0, 0},
      {"width byte missing", KCTL_FAULT_READ_SHORT, 2, 0, FLT_ERR_READ, 0, 0},
      {"third row short", KCTL_FAULT_READ_SHORT, 6, 1, FLT_ERR_READ, 2, 1},
  };
  for (const Case& c : cases) {
    LoadHost host(5, 2);
    host.kernel.fault = {c.fault, c.nth, c.value};
    const LoadOutcome out = loadBytes(tenByFive(), &host);
    EXPECT_EQ(out.result, c.result) << c.what;
    // Without this check, a fault armed on a call the load no longer makes could go unnoticed.
    EXPECT_TRUE(host.kernel.faultFired) << c.what;
    EXPECT_EQ(host.calls.size(), c.calls) << c.what;
    EXPECT_EQ(out.paletteCalls, c.paletteCalls) << c.what;
    EXPECT_EQ(out.closes, 1) << c.what;
  }
}
