// The file layer on its own: how much a read asks for, a copy from where a
// file's position stands, what opening for reading tells, and standard
// descriptors found closed at start, which inputs are watched and when
// they count as changed.
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <fcntl.h>
#include <time.h>

#include <string>

#include "files.h"
#include "snapshot.h"
#include "testsupport.h"

namespace {

struct ReadRequest {
  int64_t length;
  int64_t position;
  size_t expected;
};

TEST(Files, AReadAsksForWhatIsLeftOfAPlainFile) {
  const ReadRequest requests[] = {
      {-1, 0, 4096},      // a pipe: a full buffer
      {516, 0, 516},      // a small file: all of it, and no read to find its end
      {5000, 4096, 904},  // the rest of a larger one
      {10000, 0, 4096},   // no more than the buffer holds
      {516, 516, 4096},   // past the known end: the file may have grown
      {0, 0, 4096},       // an empty file, or one whose length tells nothing
  };
  for (const ReadRequest& request : requests) {
    EXPECT_EQ(fioReadRequest(request.length, request.position, 4096), request.expected)
        << request.length << " at " << request.position;
  }
  EXPECT_EQ(fioBufferFor(516, 131072), 516u);
  EXPECT_EQ(fioBufferFor(0, 131072), 1u);
  EXPECT_EQ(fioBufferFor(-1, 131072), 131072u);
  EXPECT_EQ(fioBufferFor(1 << 20, 131072), 131072u);
}

// A plain file copied from where its position stands, as standard input
// may be: the copy holds the rest, whether or not that is all of it.
TEST(Files, ACopyTakesAPlainFileFromItsPosition) {
  const Bytes bytes = pattern(10000);
  const std::string from = scratchPath("copy-from.bin");
  writeFile(from, bytes);
  const size_t starts[] = {0, 4, 9999, 10000};
  for (size_t start : starts) {
    const std::string to = scratchPath("copy-to-" + std::to_string(start) + ".bin");
    writeFile(to, Bytes());
    std::string error;
    const int in = fioOpenForReading(from, &error);
    const int out = fioOpenForWriting(to, &error);
    ASSERT_NE(in, FIO_NO_FILE) << error;
    ASSERT_NE(out, FIO_NO_FILE) << error;
    Bytes skipped(start);
    EXPECT_EQ(fioReadSome(in, skipped.data(), start, &error), static_cast<int64_t>(start));
    EXPECT_TRUE(fioCopyFile(in, out, &error)) << error;
    fioClose(in, &error);
    fioClose(out, &error);
    EXPECT_EQ(readFile(to), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end())) << "from " << start;
  }
}

TEST(Files, OpeningForReadingRefusesADirectoryAndTellsAPlainFile) {
  std::string error;
  FioFileStatus status;
  std::string directory = scratchDirectory();
  directory.pop_back();
  EXPECT_EQ(fioOpenForReading(directory, &error, &status), FIO_NO_FILE);
  EXPECT_EQ(error, "is a directory");
  const std::string path = scratchPath("status.bin");
  writeFile(path, pattern(77));
  const int file = fioOpenForReading(path, &error, &status);
  ASSERT_NE(file, FIO_NO_FILE) << error;
  EXPECT_TRUE(status.plain);
  EXPECT_FALSE(status.directory);
  EXPECT_EQ(status.length, 77);
  fioClose(file, &error);
}

// Closed standard descriptors get the null device the wrong way round; an
// open one is left as it is.
TEST(Files, ClosedStandardDescriptorsAreOccupied) {
#if defined(_WIN32)
  const intptr_t outputBefore = _get_osfhandle(1);
  const int savedInput = _dup(0);
  const int savedError = _dup(2);
  _close(0);
  _close(2);
  fioOccupyClosedStdio();
  const bool inputOpen = _get_osfhandle(0) != -1;
  const bool errorOpen = _get_osfhandle(2) != -1;
  const bool outputKept = _get_osfhandle(1) == outputBefore;
  char byte = 0;
  const bool inputReads = _read(0, &byte, 1) >= 0;
  const bool errorWrites = _write(2, "x", 1) >= 0;
  _dup2(savedInput, 0);
  _dup2(savedError, 2);
  _close(savedInput);
  _close(savedError);
#else
  FioFileStatus before;
  ASSERT_TRUE(fioFileStatus(1, &before));
  const int savedInput = ::dup(0);
  const int savedError = ::dup(2);
  ::close(0);
  ::close(2);
  fioOccupyClosedStdio();
  FioFileStatus after;
  const bool inputOpen = ::fcntl(0, F_GETFD) != -1;
  const bool errorOpen = ::fcntl(2, F_GETFD) != -1;
  const bool outputKept = fioFileStatus(1, &after) && after.inode == before.inode && after.device == before.device;
  char byte = 0;
  const bool inputReads = ::read(0, &byte, 1) >= 0;
  const bool errorWrites = ::write(2, "x", 1) >= 0;
  ::dup2(savedInput, 0);
  ::dup2(savedError, 2);
  ::close(savedInput);
  ::close(savedError);
#endif
  EXPECT_TRUE(inputOpen);
  EXPECT_TRUE(errorOpen);
  EXPECT_TRUE(outputKept);
  EXPECT_FALSE(inputReads) << "standard input is open for writing only";
  EXPECT_FALSE(errorWrites) << "standard error is open for reading only";
}

#if defined(__linux__)
// A large input is watched for writes only when its modification time lies
// within the clock's tick, where a rewrite could leave length and time as
// they were; a file modified earlier gets a later time from any write.
TEST(Files, OnlyAFileModifiedWithinTheTickIsWatched) {
  const std::string path = scratchPath("watched.bin");
  const Bytes before = pattern(static_cast<size_t>(kFioWatchedLength) + 1);
  Bytes after = before;
  after[after.size() / 2] ^= 0xff;
  struct Row {
    const char* name;
    int64_t ageNanoseconds;  // the file's modification time before now
    bool watched;
  };
  const int64_t second = 1000000000;
  const Row rows[] = {{"just written", 0, true},
                      {"half a second ago", second / 2, true},
                      {"ten seconds ago", 10 * second, false},
                      {"an hour from now", -3600 * second, true}};
  for (const Row& row : rows) {
    writeFile(path, before);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t stamp = static_cast<int64_t>(now.tv_sec) * second + now.tv_nsec - row.ageNanoseconds;
    // Off the whole second, which would be taken for a coarse file system's.
    if (stamp % second == 0) stamp += 1;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(stamp / second);
    times[0].tv_nsec = static_cast<long>(stamp % second);
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FioSnapshot snapshot;
    std::string error;
    FioStreamLimit whole = {nullptr, nullptr, 0};
    ASSERT_TRUE(fioTakeSnapshot(path, ".files-test-", whole, &snapshot, &error)) << error;
    EXPECT_EQ(snapshot.watch != FIO_NO_FILE, row.watched) << row.name;
    // Rewritten in place, its length and time put back: only the watch can
    // tell, and a watched file must.
    writeFile(path, after);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    if (row.watched) {
      EXPECT_TRUE(fioSnapshotChanged(snapshot)) << row.name;
    }
    fioReleaseSnapshot(&snapshot);
    // A real write to a file modified earlier stamps a later time.
    writeFile(path, before);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(fioTakeSnapshot(path, ".files-test-", whole, &snapshot, &error)) << error;
    writeFile(path, after);
    EXPECT_TRUE(fioSnapshotChanged(snapshot)) << row.name;
    fioReleaseSnapshot(&snapshot);
  }
  // Whole seconds are a coarse file system's grain: two more seconds of room.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  EXPECT_TRUE(fioModifiedWithinTick((static_cast<int64_t>(now.tv_sec) - 2) * second));
  EXPECT_FALSE(fioModifiedWithinTick((static_cast<int64_t>(now.tv_sec) - 2) * second + 1));
  EXPECT_FALSE(fioModifiedWithinTick((static_cast<int64_t>(now.tv_sec) - 5) * second));
}

// A write still landing has stamped its time already and sends its event
// only at its end: while a writer holds a freshly written input open, the
// read cannot be trusted; once it has let go, it can.
TEST(Files, AFreshInputHeldOpenForWritingCountsAsChanged) {
  const std::string path = scratchPath("held-for-writing.bin");
  writeFile(path, pattern(static_cast<size_t>(kFioWatchedLength) + 1));
  FioSnapshot snapshot;
  std::string error;
  FioStreamLimit whole = {nullptr, nullptr, 0};
  ASSERT_TRUE(fioTakeSnapshot(path, ".files-test-", whole, &snapshot, &error)) << error;
  ASSERT_NE(snapshot.watch, FIO_NO_FILE) << "a file just written is watched";
  EXPECT_FALSE(fioSnapshotChanged(snapshot));
  const int writer = open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(fioSnapshotChanged(snapshot));
  close(writer);
  EXPECT_FALSE(fioSnapshotChanged(snapshot));
  fioReleaseSnapshot(&snapshot);
}
#endif

}  // namespace
