// Signals against an output's scratch name, which exists for an instant
// between the link of the unnamed file and its rename over the target.
// The calls of the instant and of the handler are hooked through the seam
// (syscalls.h) so that each ordering is forced, not waited for.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "files.h"
#include "interrupts.h"
#include "output.h"
#include "syscalls.h"
#include "testsupport.h"

namespace {

pthread_t gMain;
std::atomic<int> gUnlinked{0};
std::atomic<int> gLinked{0};
decltype(FioSystemCalls::linkat) gRealLinkat = nullptr;
decltype(FioSystemCalls::unlink) gRealUnlink = nullptr;
decltype(FioSystemCalls::raise) gRealRaise = nullptr;
decltype(FioSystemCalls::rename) gRealRename = nullptr;

// Waits up to 300 ms for flag.
void awaitFlag(const std::atomic<int>& flag) {
  for (int waited = 0; flag.load() == 0 && waited < 300; ++waited) poll(nullptr, 0, 1);
}

// The worker's link: the signal goes to the main thread first, and the
// link waits for that thread's handler to have removed what it removes.
int linkAfterTheHandler(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  pthread_kill(gMain, SIGTERM);
  awaitFlag(gUnlinked);
  const int linked = gRealLinkat(fromFolder, from, toFolder, to, flags);
  gLinked.store(1);
  return linked;
}
// A slow rename: the name stays long after its link.
int renameSlowly(const char* from, const char* to) {
  poll(nullptr, 0, 100);
  return gRealRename(from, to);
}
int noteUnlink(const char* path) {
  gUnlinked.store(1);
  return gRealUnlink(path);
}
// The handler ends the process only once the worker has linked its name,
// if it ever does: a handler that does not wait for the instant leaves it.
int raiseAfterTheLink(int signal) {
  awaitFlag(gLinked);
  return gRealRaise(signal);
}

// In the child: an output of an existing target committed on a worker
// while SIGTERM reaches the main thread inside its instant.
void commitWhileSignalled(const std::string& target) {
  fioRemoveFilesOnInterrupt();
  fioExpectThreads();
  gMain = pthread_self();
  gRealLinkat = fioSys.linkat;
  gRealUnlink = fioSys.unlink;
  gRealRaise = fioSys.raise;
  gRealRename = fioSys.rename;
  fioSys.linkat = linkAfterTheHandler;
  fioSys.unlink = noteUnlink;
  fioSys.raise = raiseAfterTheLink;
  fioSys.rename = renameSlowly;
  std::thread worker([&] {
    FioOutput output;
    FioOutputFailure failure;
    std::string error;
    if (!fioBeginOutput(target, ".interrupts-test-", &output, &failure)) _exit(3);
    if (!fioWriteAll(output.file, "new", 3, &error)) _exit(4);
    fioCommitOutput(&output, &failure);
  });
  worker.join();
  // The signal ends the process before this; the exit is the test's failure.
  for (int waited = 0; waited < 5000; ++waited) poll(nullptr, 0, 1);
  _exit(0);
}

TEST(Interrupts, ASignalOnAnotherThreadLeavesNoInstantName) {
  const std::string folder = scratchPath("instant");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string target = folder + "/out.bin";
  writeFile(target, Bytes{'o', 'l', 'd'});
  // Only where the system has unnamed files is there an instant name.
  std::string error;
  const int unnamed = fioCreateUnnamed(folder + "/", 0600, false, &error);
  if (unnamed == FIO_NO_FILE) GTEST_SKIP() << "no unnamed files in " << folder;
  fioClose(unnamed, &error);
  EXPECT_EXIT(commitWhileSignalled(target), testing::KilledBySignal(SIGTERM), "");
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++entries;
    EXPECT_EQ(entry.path().filename().string(), "out.bin");
  }
  EXPECT_EQ(entries, 1u);
  // The instant ran to its end: the new content is in place.
  EXPECT_EQ(readFile(target), (Bytes{'n', 'e', 'w'}));
}

}  // namespace
