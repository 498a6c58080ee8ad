/* Times commands in turn, A B C A B C ..., so that a machine whose speed
   drifts weighs on each alike, and writes each one's median as a line of
   hyperfine's CSV (command,mean,stddev,median,user,system,min,max; seconds;
   only the median, the fastest and the slowest are filled in), after a
   line "ratio: A / B" for every two commands, whose median is the median
   of A's time over B's time in the same round.
   Usage: interleave [-p N] ROUNDS CSV NAME COMMAND [ARG...] \; NAME COMMAND ...
   Each command runs without a shell, its output to /dev/null, after two
   rounds that are not counted. A round runs on one processor (a run that
   moves between processors here takes up to half again as long), or on N
   with -p N (for commands that use several: pipelines, parallel batches),
   the rounds go round the processors it may use (one may be slower for
   some kinds of work than another), each after a run that is not counted,
   and each round starts with the next command. Exits 1 when a command
   fails. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMostCommands = 32, kWarmup = 2 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Sorts values in place. */
static double medianOf(double* values, int count) {
  qsort(values, (size_t)count, sizeof(double), ascending);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* The seconds one run of argv takes; negative when it fails. */
static double timeOnce(char** argv) {
  const double start = now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  const double spent = now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? spent : -1;
}

int main(int argc, char** argv) {
  int width = 1;
  if (argc > 2 && strcmp(argv[1], "-p") == 0) {
    width = atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 5 || width < 1) {
    fprintf(stderr, "usage: interleave [-p N] ROUNDS CSV NAME COMMAND [ARG...] \\; NAME COMMAND ...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const char* names[kMostCommands];
  char** commands[kMostCommands];
  int count = 0;
  for (int i = 3; i < argc && count < kMostCommands;) {
    names[count] = argv[i++];
    commands[count++] = &argv[i];
    while (i < argc && strcmp(argv[i], ";") != 0) ++i;
    if (i < argc) argv[i++] = NULL;
  }
  if (rounds < 1 || count == 0 || commands[count - 1][0] == NULL) return 2;
  double* seconds = malloc(sizeof(double) * (size_t)rounds * (size_t)count);
  FILE* csv = fopen(argv[2], "w");
  if (seconds == NULL || csv == NULL) return 1;
  cpu_set_t allowed;
  int processors[CPU_SETSIZE];
  int processorCount = 0;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int p = 0; p < CPU_SETSIZE; ++p) {
      if (CPU_ISSET(p, &allowed)) processors[processorCount++] = p;
    }
  }
  for (int round = 0; round < rounds + kWarmup; ++round) {
    if (processorCount > 0) {
      // The round's processors: WIDTH in a row from the next one on.
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int w = 0; w < width && w < processorCount; ++w) {
        CPU_SET(processors[(round + w) % processorCount], &some);
      }
      sched_setaffinity(0, sizeof(some), &some);
      // The first run after a move finds the processor's caches cold: one
      // that is not counted goes first.
      if (timeOnce(commands[round % count]) < 0) {
        fprintf(stderr, "interleave: %s failed\n", names[round % count]);
        return 1;
      }
    }
    // Each command comes first in as many rounds as the others.
    for (int turn = 0; turn < count; ++turn) {
      const int c = (round + turn) % count;
      const double spent = timeOnce(commands[c]);
      if (spent < 0) {
        fprintf(stderr, "interleave: %s failed\n", names[c]);
        return 1;
      }
      if (round >= kWarmup) seconds[c * rounds + round - kWarmup] = spent;
    }
  }
  fprintf(csv, "command,mean,stddev,median,user,system,min,max\n");
  // Ratios first, from the rounds as they ran: a round's commands share a
  // processor, so the median of the round's ratios leaves out how fast
  // each processor was.
  double* ratios = malloc(sizeof(double) * (size_t)rounds);
  if (ratios == NULL) return 1;
  for (int c = 0; c < count; ++c) {
    for (int d = 0; d < count; ++d) {
      if (c == d) continue;
      for (int r = 0; r < rounds; ++r) ratios[r] = seconds[c * rounds + r] / seconds[d * rounds + r];
      fprintf(csv, "ratio: %s / %s,0,0,%.6f,0,0,0,0\n", names[c], names[d], medianOf(ratios, rounds));
    }
  }
  for (int c = 0; c < count; ++c) {
    double* mine = seconds + c * rounds;
    const double median = medianOf(mine, rounds);
    fprintf(csv, "%s,0,0,%.9f,0,0,%.9f,%.9f\n", names[c], median, mine[0], mine[rounds - 1]);
  }
  return fclose(csv) == 0 ? 0 : 1;
}
