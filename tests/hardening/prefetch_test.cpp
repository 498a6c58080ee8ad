// Rows decoded ahead on their own thread (tool/prefetch): every row comes
// once, in order and exact, whichever side is slower; a reader's failure
// reaches the caller at its row and no later row is read; a caller that
// stops early stops the thread, which never runs more than a ring ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "prefetch.h"

namespace {

struct Reader {
  size_t samples;
  int32_t failAt;      // the row whose read fails; -1 for none
  int32_t pauseEvery;  // the reader pauses before every such row; 0 never
  int32_t reads;       // calls so far
};

uint16_t sampleOf(int32_t row, size_t i) { return static_cast<uint16_t>(row * 31 + i * 7); }

bool readPattern(void* user, uint16_t* samples) {
  Reader* reader = static_cast<Reader*>(user);
  const int32_t row = reader->reads++;
  if (reader->pauseEvery != 0 && row % reader->pauseEvery == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (row == reader->failAt) return false;
  for (size_t i = 0; i < reader->samples; ++i) samples[i] = sampleOf(row, i);
  return true;
}

// The row k of the pattern, whole: the first wrong sample's place, or -1.
long firstWrong(const std::vector<uint16_t>& row, int32_t k) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] != sampleOf(k, i)) return static_cast<long>(i);
  }
  return -1;
}

struct Case {
  const char* what;
  size_t samples;  // a row's; the ring holds 2 to 64 of them
  int32_t rows;
  int32_t readerPause;  // every so many rows; 0 never
  int32_t callerPause;
};

const Case kCases[] = {
    {"one-sample rows, the ring full", 1, 2000, 0, 0},
    {"a photograph's rows", 4000, 600, 0, 0},
    {"rows too wide for more than two slots", 400000, 9, 0, 0},
    {"a slow reader", 3000, 300, 7, 0},
    {"a slow caller", 3000, 300, 0, 5},
    {"both slow by turns", 500, 400, 13, 11},
    {"one row", 10, 1, 0, 0},
};

TEST(Prefetch, EveryRowOnceInOrderAndExact) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reader reader{c.samples, -1, c.readerPause, 0};
    RowPrefetch* ahead = prefetchStart(readPattern, &reader, c.samples, c.rows);
    ASSERT_NE(ahead, nullptr);
    std::vector<uint16_t> row(c.samples);
    for (int32_t k = 0; k < c.rows; ++k) {
      if (c.callerPause != 0 && k % c.callerPause == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(prefetchNext(ahead, row.data())) << "row " << k;
      ASSERT_EQ(firstWrong(row, k), -1) << "row " << k;
    }
    EXPECT_FALSE(prefetchNext(ahead, row.data())) << "a row past the last";
    prefetchStop(ahead);
    EXPECT_EQ(reader.reads, c.rows);
  }
}

TEST(Prefetch, FailureAtItsRowAndNothingReadAfter) {
  for (const int32_t failAt : {0, 1, 63, 64, 65, 499}) {
    SCOPED_TRACE(failAt);
    Reader reader{100, failAt, 0, 0};
    RowPrefetch* ahead = prefetchStart(readPattern, &reader, 100, 500);
    ASSERT_NE(ahead, nullptr);
    std::vector<uint16_t> row(100);
    for (int32_t k = 0; k < failAt; ++k) {
      ASSERT_TRUE(prefetchNext(ahead, row.data())) << "row " << k;
      ASSERT_EQ(firstWrong(row, k), -1) << "row " << k;
    }
    EXPECT_FALSE(prefetchNext(ahead, row.data()));
    EXPECT_FALSE(prefetchNext(ahead, row.data())) << "asked again";
    prefetchStop(ahead);
    EXPECT_EQ(reader.reads, failAt + 1);
  }
}

// The thread reads at most a ring ahead (64 rows of small ones, 2 of wide
// ones), and a stop while it waits for room or reads ends it.
TEST(Prefetch, StopEarlyReadsAtMostARingAhead) {
  struct Early {
    size_t samples;
    int32_t taken;
    int32_t most;  // reads at most
  };
  for (const Early& e : {Early{100, 0, 64}, Early{100, 10, 74}, Early{400000, 3, 5}}) {
    SCOPED_TRACE(e.samples);
    Reader reader{e.samples, -1, 0, 0};
    RowPrefetch* ahead = prefetchStart(readPattern, &reader, e.samples, 10000);
    ASSERT_NE(ahead, nullptr);
    std::vector<uint16_t> row(e.samples);
    for (int32_t k = 0; k < e.taken; ++k) ASSERT_TRUE(prefetchNext(ahead, row.data()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for the thread to fill the ring
    prefetchStop(ahead);
    EXPECT_LE(reader.reads, e.most);
  }
}

}  // namespace
