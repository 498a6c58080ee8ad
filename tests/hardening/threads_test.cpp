// The entries keep no state: probe, load and save running on 8 threads at
// once, each on its own files, give exactly what a serial run gives; and
// the kernel counts every call of every thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "testsupport.h"

namespace {

const int kThreads = 8;
const int kRounds = 100;

struct Job {
  int32_t width;
  int32_t height;
  Bytes pixels;
  std::string input;
  std::string output;
};

struct Outcome {
  int32_t probeResult;
  FileInfoRecord record;
  int32_t loadResult;
  std::vector<uint32_t> flags;
  Bytes rows;
  int32_t saveResult;
  Bytes saved;
};

// The hosts leave the kernel alone: the other threads use it meanwhile.
Outcome runJob(const Job& job) {
  Outcome outcome;
  const std::u16string input = wide(job.input);
  const int32_t stream = krnOpen(input.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  outcome.probeResult =
      stream == KRN_INVALID_STREAM ? FLT_ERR_OPEN : probeStream(plugin().info, stream, &outcome.record);
  krnClose(stream);

  LoadHost load(job.height, rowBytesOf(job.width));
  load.kernel.resetKernel = false;
  outcome.loadResult = load.load(plugin().load, input.c_str());
  outcome.flags = load.flags();
  outcome.rows = load.rows();

  SaveHost save(job.width, job.height, wide(job.output));
  save.kernel.resetKernel = false;
  save.takeRowsFrom(job.pixels);
  outcome.saveResult = save.save(plugin().save);
  if (overwrittenGuard(save.rowBuffer) >= 0) outcome.saveResult = -1000;  // never a serial result
  outcome.saved = readFile(job.output);
  return outcome;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
  return a.probeResult == b.probeResult && std::memcmp(&a.record, &b.record, sizeof(a.record)) == 0 &&
         a.loadResult == b.loadResult && a.flags == b.flags && a.rows == b.rows && a.saveResult == b.saveResult &&
         a.saved == b.saved;
}

TEST(Threads, EightAtOnceGiveTheSerialResults) {
  const int32_t sizes[kThreads][2] = {{1, 1}, {8, 8}, {10, 5}, {33, 2}, {100, 3}, {64, 40}, {200, 17}, {7, 300}};
  std::vector<Job> jobs;
  for (int t = 0; t < kThreads; ++t) {
    Job job;
    job.width = sizes[t][0];
    job.height = sizes[t][1];
    job.pixels = patternRows(job.width, job.height, static_cast<uint32_t>(t) + 10);
    job.input = scratchPath("thread-in-" + std::to_string(t) + ".wbmp");
    job.output = scratchPath("thread-out-" + std::to_string(t) + ".wbmp");
    writeFile(job.input, wbmpWithRows(job.width, job.height, job.pixels));
    jobs.push_back(job);
  }

  // Each job's calls, counted alone.
  std::vector<uint32_t> serialCalls(KCTL_SERVICE_COUNT, 0);
  std::vector<Outcome> serial;
  for (const Job& job : jobs) {
    kctlReset();
    serial.push_back(runJob(job));
    for (int32_t service = 0; service < KCTL_SERVICE_COUNT; ++service) {
      serialCalls[service] += static_cast<uint32_t>(kctlCallCount(service));
    }
    const Outcome& outcome = serial.back();
    ASSERT_EQ(outcome.probeResult, FLT_OK) << job.width << " x " << job.height;
    ASSERT_EQ(outcome.loadResult, FLT_OK);
    ASSERT_EQ(outcome.rows, job.pixels);
    ASSERT_EQ(outcome.saveResult, FLT_OK);
    ASSERT_EQ(outcome.saved, wbmpWithRows(job.width, job.height, job.pixels));
  }
  ASSERT_TRUE(kernelIsClean());

  // Every thread waits for the others before its first round, so that the
  // calls overlap; mismatches are counted and looked at on this thread.
  kctlReset();
  std::atomic<int> ready{0};
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        if (!sameOutcome(runJob(jobs[t]), serial[t])) mismatches[t] += 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  uint32_t allCalls = 0;
  for (int32_t service = 0; service < KCTL_SERVICE_COUNT; ++service) {
    EXPECT_EQ(static_cast<uint32_t>(kctlCallCount(service)), serialCalls[service] * kRounds) << "service " << service;
    allCalls += serialCalls[service] * kRounds;
  }
  EXPECT_EQ(kctlSequence(), allCalls) << "one sequence number a call";

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t << " (" << jobs[t].width << " x " << jobs[t].height << ")";
  }
  EXPECT_TRUE(kernelIsClean());
}

}  // namespace
