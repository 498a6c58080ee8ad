// Every platform call of an output's life failed in turn, with EIO and with
// ENOSPC, through the seam's table (syscalls.h), while the tool converts in
// process: the conversion succeeds with the right bytes, or fails with a
// message and leaves the target as it was, or holds the new bytes and says
// they are in place when only the folder's flush failed. No scratch file
// and no descriptor is left either way. A new target and an existing one
// (a mode of its own and, where the file system keeps them, a user
// attribute), with the scratch file unnamed and, as where the system has
// no unnamed files (Windows among them), named. Then the output's states:
// each call in its turn, and a refusal's code.
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/xattr.h>
#endif

#include "commands.h"
#include "files.h"
#include "messages.h"
#include "syscalls.h"
#include "testsupport.h"

namespace {

// The sweep's state: calls counted since the run began, the one to fail
// (0: none), the error it fails with, and whether it was failed.
struct Sweep {
  int calls;
  int failAt;
  int code;
  bool fired;
  bool refuseUnnamed;  // every O_TMPFILE open fails with EOPNOTSUPP, uncounted
  const char* failed;  // the call that was failed
};
Sweep gSweep;

bool failNow(const char* call) {
  if (++gSweep.calls != gSweep.failAt) return false;
  gSweep.fired = true;
  gSweep.failed = call;
  return true;
}

// A call of the table that counts itself and fails when its turn comes,
// touching nothing, with -1 and errno set as the C library would.
template <typename Call, Call FioSystemCalls::*Member>
struct Faulty;
template <typename R, typename... A, R (*FioSystemCalls::*Member)(A...)>
struct Faulty<R (*)(A...), Member> {
  static R (*real)(A...);
  static const char* name;
  static R call(A... arguments) {
    if (!failNow(name)) return real(arguments...);
    errno = gSweep.code;
    return static_cast<R>(-1);
  }
  static void install(const char* called) {
    name = called;
    real = fioSys.*Member;
    fioSys.*Member = call;
  }
};
template <typename R, typename... A, R (*FioSystemCalls::*Member)(A...)>
R (*Faulty<R (*)(A...), Member>::real)
(A...) = nullptr;
template <typename R, typename... A, R (*FioSystemCalls::*Member)(A...)>
const char* Faulty<R (*)(A...), Member>::name = nullptr;

#define FAULTY(call) Faulty<decltype(FioSystemCalls::call), &FioSystemCalls::call>::install(#call)

// A close that fails still closes, as the systems' do.
int (*gRealClose)(int) = nullptr;
int faultyClose(int file) {
  const bool fail = failNow("close");
  const int closed = gRealClose(file);
  if (!fail) return closed;
  errno = gSweep.code;
  return -1;
}

#if defined(_WIN32)
// The system's calls fail with its own codes for the two errors.
DWORD systemCode() { return gSweep.code == ENOSPC ? ERROR_DISK_FULL : ERROR_IO_DEVICE; }

decltype(FioSystemCalls::FlushFileBuffers) gRealFlush = nullptr;
BOOL WINAPI faultyFlush(HANDLE file) {
  if (!failNow("FlushFileBuffers")) return gRealFlush(file);
  SetLastError(systemCode());
  return FALSE;
}

decltype(FioSystemCalls::MoveFileExW) gRealMove = nullptr;
BOOL WINAPI faultyMove(const wchar_t* from, const wchar_t* to, DWORD flags) {
  if (!failNow("MoveFileExW")) return gRealMove(from, to, flags);
  SetLastError(systemCode());
  return FALSE;
}

// The calls of an output's life: the scratch file's open, writes, flush
// and close, and the move over the target.
void installFaults() {
  gRealClose = fioSys._close;
  fioSys._close = faultyClose;
  gRealFlush = fioSys.FlushFileBuffers;
  fioSys.FlushFileBuffers = faultyFlush;
  gRealMove = fioSys.MoveFileExW;
  fioSys.MoveFileExW = faultyMove;
  FAULTY(_wopen);
  FAULTY(_write);
}

// Calls whose failure must fail the conversion: the data or the name would
// be lost. The others may be met another way (a named scratch file where
// an unnamed one fails, the group where the owner cannot be kept, a close
// after the data reached the disk).
const std::set<std::string> kMustFail = {"_write", "FlushFileBuffers", "MoveFileExW"};

// Descriptors of the C runtime that are open.
size_t openDescriptors() {
  size_t open = 0;
  for (int file = 0; file < 512; ++file) open += _get_osfhandle(file) != -1 ? 1 : 0;
  return open;
}
#else
// open as a system without unnamed files answers it, then as the sweep says.
int (*gRealOpen)(const char*, int, mode_t) = nullptr;
int faultyOpen(const char* path, int flags, mode_t mode) {
  if (gSweep.refuseUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (failNow("open")) {
    errno = gSweep.code;
    return -1;
  }
  return gRealOpen(path, flags, mode);
}

// The calls of an output's life: the folder's flush is an open and an
// fsync of the folder.
void installFaults() {
  gRealOpen = fioSys.open;
  fioSys.open = faultyOpen;
  gRealClose = fioSys.close;
  fioSys.close = faultyClose;
  FAULTY(write);
  FAULTY(pwrite);
  FAULTY(fsync);
  FAULTY(linkat);
  FAULTY(rename);
  FAULTY(fchmod);
  FAULTY(fchown);
  FAULTY(flistxattr);
  FAULTY(fgetxattr);
  FAULTY(fsetxattr);
}

// Calls whose failure must fail the conversion: the data, the mode, the
// attribute or the name would be lost. The others may be met another way
// (a named scratch file where an unnamed one fails, the group where the
// owner cannot be kept, a close after the data reached the disk).
const std::set<std::string> kMustFail = {"write", "pwrite", "fsync", "linkat", "rename", "fchmod", "fsetxattr"};

std::set<std::string> namesIn(const std::string& folder);
size_t openDescriptors() { return namesIn(kFioDescriptorFolder).size(); }
#endif

struct Conversion {
  const char* command;
  Bytes input;
  Bytes output;  // what a conversion that succeeds writes
};

const int32_t kWidth = 10;
const int32_t kHeight = 3;

// The PBM of the WBMP's rows: 1 is black there, white in a WBMP.
Bytes pbmOf(const Bytes& pixels) {
  const std::string header = "P4\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
  Bytes pbm(header.begin(), header.end());
  const size_t rowBytes = rowBytesOf(kWidth);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t mask = i % rowBytes == rowBytes - 1 ? static_cast<uint8_t>(0xFF << (8 - kWidth % 8)) : 0xFF;
    pbm.push_back(static_cast<uint8_t>(~pixels[i] & mask));
  }
  return pbm;
}

// The 1-bit BMP of the WBMP's rows (index 1 white, as in a WBMP): the
// rows bottom up, each padded to 4 bytes, written at their places.
Bytes bmpOf(const Bytes& pixels) {
  const size_t rowBytes = rowBytesOf(kWidth);
  const size_t stride = (rowBytes + 3) / 4 * 4;
  const uint32_t image = static_cast<uint32_t>(stride * kHeight);
  const uint32_t fields[] = {62 + image, 0,    62,   40, kWidth, kHeight, 1 | 1 << 16, 0,
                             image,      2835, 2835, 2,  2,      0,       0xFFFFFF};
  Bytes bmp = {'B', 'M'};
  for (const uint32_t field : fields) {
    for (int shift = 0; shift < 32; shift += 8) bmp.push_back(static_cast<uint8_t>(field >> shift));
  }
  for (int32_t y = kHeight - 1; y >= 0; --y) {
    for (size_t i = 0; i < stride; ++i) bmp.push_back(i < rowBytes ? pixels[static_cast<size_t>(y) * rowBytes + i] : 0);
  }
  return bmp;
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

struct Outcome {
  int status;
  std::string messages;
};

Outcome convert(const Conversion& conversion, const std::string& in, const std::string& out) {
  const ToolCommand* command = toolFindCommand(conversion.command);
  Outcome run{-1, std::string()};
  if (command == nullptr || !toolConverts(*command)) return run;
  toolSendMessagesTo(&run.messages);
  run.status = toolConvert(plugin(), *command, in, out, ToolOptions());
  toolSendMessagesTo(nullptr);
  return run;
}

enum Target { NEW_TARGET, EXISTING_TARGET };
const Bytes kOldTarget = {'o', 'l', 'd'};
const char kAttribute[] = "user.kept";

// A fresh folder with the input and, for an existing target, the old file
// (natively with mode 0640 and, where the file system takes it, a user
// attribute). Whether the attribute was set.
bool prepare(const std::string& folder, const Conversion& conversion, Target target) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::u8path(folder), error);
  std::filesystem::create_directory(std::filesystem::u8path(folder), error);
  writeFile(folder + "/in", conversion.input);
  if (target == NEW_TARGET) return false;
  const std::string out = folder + "/out";
  writeFile(out, kOldTarget);
#if defined(_WIN32)
  return false;
#else
  chmod(out.c_str(), 0640);
  return setxattr(out.c_str(), kAttribute, "v", 1, 0) == 0;
#endif
}

// What the old file's mode and attribute are once the new bytes replaced it.
void expectTakenOver(const std::string& out, bool attributed) {
#if defined(_WIN32)
  (void)out;
  (void)attributed;
#else
  struct stat status;
  ASSERT_EQ(stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u) << "the old file's mode came along";
  char value[4];
  if (attributed) {
    EXPECT_EQ(getxattr(out.c_str(), kAttribute, value, sizeof(value)), 1) << "its attribute too";
  }
#endif
}

class OutputFaultSweep : public ::testing::TestWithParam<Conversion> {};

TEST_P(OutputFaultSweep, EachFailedCallLeavesTheOldFileOrTheNewOneAndNoScratch) {
  const Conversion& conversion = GetParam();
  const int codes[] = {EIO, ENOSPC};
  const Target targets[] = {NEW_TARGET, EXISTING_TARGET};
#if defined(_WIN32)
  const bool namings[] = {true};  // every scratch file has a name there
#else
  const bool namings[] = {false, true};
#endif
  plugin();  // loaded before the calls are counted
  installFaults();
  for (const bool named : namings) {
    for (const Target target : targets) {
      const std::string folder = scratchPath(std::string(conversion.command) + (named ? "-named" : "-unnamed") +
                                             (target == NEW_TARGET ? "-new" : "-existing"));
      const std::string in = folder + "/in";
      const std::string out = folder + "/out";
      gSweep = Sweep{0, 0, 0, false, named, ""};
      const bool attributed = prepare(folder, conversion, target);
      const size_t descriptors = openDescriptors();
      const Outcome clean = convert(conversion, in, out);
      ASSERT_EQ(clean.status, 0) << clean.messages;
      ASSERT_EQ(readFile(out), conversion.output);
      const int total = gSweep.calls;
      ASSERT_GT(total, 0);
      for (const int code : codes) {
        // One call past the last shows the sweep reached every call.
        for (int nth = 1; nth <= total + 1; ++nth) {
          SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " scratch, " +
                       (target == NEW_TARGET ? "new" : "existing") + " target, " + fioErrnoText(code) + " at call " +
                       std::to_string(nth) + " of " + std::to_string(total));
          prepare(folder, conversion, target);
          gSweep = Sweep{0, nth, code, false, named, ""};
          const Outcome run = convert(conversion, in, out);
          SCOPED_TRACE(std::string("the call failed: ") + gSweep.failed);
          EXPECT_EQ(gSweep.fired, nth <= total);
          if (kMustFail.count(gSweep.failed) != 0) {
            EXPECT_EQ(run.status, 1) << "a lost call is a failure";
          }
          const Bytes now = readFile(out);
          const bool inPlace = run.messages.find("the new content is in place") != std::string::npos;
          if (run.status == 0) {
            EXPECT_EQ(now, conversion.output) << "a success writes the right bytes";
          } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.messages.compare(0, 10, "wbmptool: "), 0) << run.messages;
            const Bytes before = target == NEW_TARGET ? Bytes() : kOldTarget;
            if (inPlace) {
              EXPECT_EQ(now, conversion.output) << run.messages;
            } else {
              EXPECT_EQ(now, before) << run.messages;
            }
            EXPECT_EQ(fileExists(out), target == EXISTING_TARGET || inPlace) << run.messages;
          }
          if (now == conversion.output && target == EXISTING_TARGET) expectTakenOver(out, attributed);
          std::set<std::string> expected = {"in"};
          if (fileExists(out)) expected.insert("out");
          EXPECT_EQ(namesIn(folder), expected) << "no scratch file is left";
          EXPECT_EQ(openDescriptors(), descriptors) << "no descriptor is left open";
          EXPECT_TRUE(kernelIsClean());
        }
      }
    }
  }
  fioSetSyscall(nullptr, nullptr);
}

// Rows with no bits past the width, which neither format keeps.
Bytes sweptPixels() {
  Bytes pixels = patternRows(kWidth, kHeight, 5);
  const size_t rowBytes = rowBytesOf(kWidth);
  for (size_t end = rowBytes - 1; end < pixels.size(); end += rowBytes) {
    pixels[end] &= static_cast<uint8_t>(0xFF << (8 - kWidth % 8));
  }
  return pixels;
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputFaultSweep,
                         ::testing::Values(
                             // The tool writes the scratch file itself.
                             Conversion{"topbm", wbmpWithRows(kWidth, kHeight, sweptPixels()), pbmOf(sweptPixels())},
                             // The rows written at their places, last first.
                             Conversion{"tobmp", wbmpWithRows(kWidth, kHeight, sweptPixels()), bmpOf(sweptPixels())},
                             // The kernel writes it, by name.
                             Conversion{"frompbm", pbmOf(sweptPixels()), wbmpWithRows(kWidth, kHeight, sweptPixels())}),
                         [](const ::testing::TestParamInfo<Conversion>& info) {
                           return std::string(info.param.command);
                         });

// A picture in black, white and red, 13 x 7, as a PPM: a black bar down
// the left, a red block at the right.
Bytes inksPicture() {
  const std::string header = "P6\n13 7\n255\n";
  Bytes ppm(header.begin(), header.end());
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 13; ++x) {
      const bool black = x < 2;
      const bool red = !black && x >= 7 && y >= 1 && y <= 5;
      const uint8_t pixel[3] = {static_cast<uint8_t>(black ? 0 : 255), static_cast<uint8_t>(black || red ? 0 : 255),
                                static_cast<uint8_t>(black || red ? 0 : 255)};
      ppm.insert(ppm.end(), pixel, pixel + 3);
    }
  }
  return ppm;
}

// fromimage --palette bwr's two outputs under the same sweep: a success
// writes both planes; a failure leaves both targets as they were, but for
// what its message owns to: a plane's new content in place with its folder
// unflushed, or a first plane that replaced its file before the second
// could be put in place (a new first is removed again).
TEST(OutputFaultSweep, TwoPlanesAppearTogetherOrNeither) {
  const ToolCommand* command = toolFindCommand("fromimage");
  ASSERT_NE(command, nullptr);
  ToolOptions options;
  picToneDefaults(&options.tone);
  options.palette = picFindPalette(PIC_PALETTE_BWR);
  const Conversion conversion = {"fromimage", inksPicture(), Bytes()};
#if defined(_WIN32)
  const bool namings[] = {true};
#else
  const bool namings[] = {false, true};
#endif
  plugin();
  installFaults();
  for (const bool named : namings) {
    for (const Target target : {NEW_TARGET, EXISTING_TARGET}) {
      const std::string folder = scratchPath(std::string("planes") + (named ? "-named" : "-unnamed") +
                                             (target == NEW_TARGET ? "-new" : "-existing"));
      const std::string in = folder + "/in";
      const std::string out = folder + "/out";
      options.secondOut = folder + "/red";
      const auto run = [&]() {
        Outcome outcome{-1, std::string()};
        toolSendMessagesTo(&outcome.messages);
        outcome.status = toolConvert(plugin(), *command, in, out, options);
        toolSendMessagesTo(nullptr);
        return outcome;
      };
      const auto ready = [&]() {
        prepare(folder, conversion, target);
        if (target == EXISTING_TARGET) writeFile(options.secondOut, kOldTarget);
      };
      gSweep = Sweep{0, 0, 0, false, named, ""};
      ready();
      const size_t descriptors = openDescriptors();
      const Outcome clean = run();
      ASSERT_EQ(clean.status, 0) << clean.messages;
      const Bytes planes[2] = {readFile(out), readFile(options.secondOut)};
      ASSERT_NE(planes[0], planes[1]);
      const int total = gSweep.calls;
      for (const int code : {EIO, ENOSPC}) {
        for (int nth = 1; nth <= total + 1; ++nth) {
          SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " scratch, " +
                       (target == NEW_TARGET ? "new" : "existing") + " targets, " + fioErrnoText(code) + " at call " +
                       std::to_string(nth) + " of " + std::to_string(total));
          ready();
          gSweep = Sweep{0, nth, code, false, named, ""};
          const Outcome outcome = run();
          SCOPED_TRACE(std::string("the call failed: ") + gSweep.failed + "; " + outcome.messages);
          EXPECT_EQ(gSweep.fired, nth <= total);
          if (kMustFail.count(gSweep.failed) != 0) {
            EXPECT_EQ(outcome.status, 1);
          }
          const std::string paths[2] = {out, options.secondOut};
          const Bytes before = target == NEW_TARGET ? Bytes() : kOldTarget;
          bool fresh[2];
          for (int p = 0; p < 2; ++p) {
            fresh[p] = readFile(paths[p]) == planes[p];
            if (!fresh[p]) {
              EXPECT_EQ(readFile(paths[p]), before) << "plane " << p << ": the old file or the new";
              EXPECT_EQ(fileExists(paths[p]), target == EXISTING_TARGET) << "plane " << p;
            }
          }
          if (outcome.status == 0) {
            EXPECT_TRUE(fresh[0] && fresh[1]) << "a success writes both";
          } else {
            EXPECT_EQ(outcome.status, 1);
            const bool inPlace = outcome.messages.find("the new content is in place") != std::string::npos;
            const bool replaced = outcome.messages.find("was already replaced") != std::string::npos;
            if (replaced) {
              EXPECT_TRUE(fresh[0] && !fresh[1] && target == EXISTING_TARGET);
            } else if (inPlace) {
              EXPECT_TRUE(fresh[0] && fresh[1]) << "an unflushed folder holds both planes";
            } else {
              EXPECT_FALSE(fresh[0] || fresh[1]) << "a failure writes neither";
            }
          }
          std::set<std::string> expected = {"in"};
          if (fileExists(out)) expected.insert("out");
          if (fileExists(options.secondOut)) expected.insert("red");
          EXPECT_EQ(namesIn(folder), expected) << "no scratch file is left";
          EXPECT_EQ(openDescriptors(), descriptors) << "no descriptor is left open";
          EXPECT_TRUE(kernelIsClean());
        }
      }
    }
  }
  fioSetSyscall(nullptr, nullptr);
}

// An output goes from idle to its scratch file and back, and a call out of
// turn is refused with its code, changing nothing.
TEST(OutputStates, EachCallComesInItsTurn) {
  const std::string folder = scratchPath("states");
  std::filesystem::create_directory(std::filesystem::u8path(folder));
  const std::string out = folder + "/out";
  FioOutput output;
  FioOutputFailure failure;
  EXPECT_FALSE(fioCommitOutput(&output, &failure));
  EXPECT_EQ(failure.reason, FIO_OUTPUT_WRONG_STATE);
  EXPECT_FALSE(fioLendScratch(&output, &failure));
  EXPECT_EQ(failure.reason, FIO_OUTPUT_WRONG_STATE);
  fioAbandonOutput(&output);
  EXPECT_EQ(output.state, FIO_OUTPUT_IDLE);

  ASSERT_TRUE(fioBeginOutput(out, ".states-", &output, &failure)) << failure.cause;
#if defined(_WIN32)
  EXPECT_EQ(output.state, FIO_OUTPUT_NAMED);
#else
  EXPECT_EQ(output.state, FIO_OUTPUT_UNNAMED);
#endif
  const int file = output.file;
  EXPECT_FALSE(fioBeginOutput(out, ".states-", &output, &failure));
  EXPECT_EQ(failure.reason, FIO_OUTPUT_WRONG_STATE);
  EXPECT_EQ(output.file, file) << "a second begin leaves the first scratch file alone";
  std::string error;
  ASSERT_TRUE(fioWriteAll(output.file, "new", 3, &error)) << error;
  ASSERT_TRUE(fioCommitOutput(&output, &failure)) << failure.cause;
  EXPECT_EQ(output.state, FIO_OUTPUT_IDLE);
  EXPECT_EQ(readFile(out), (Bytes{'n', 'e', 'w'}));
  EXPECT_FALSE(fioCommitOutput(&output, &failure));
  EXPECT_EQ(failure.reason, FIO_OUTPUT_WRONG_STATE);

  ASSERT_TRUE(fioBeginOutput("-", ".states-", &output, &failure)) << failure.cause;
  EXPECT_EQ(output.state, FIO_OUTPUT_COPY);
  fioAbandonOutput(&output);
  EXPECT_EQ(output.state, FIO_OUTPUT_IDLE);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"out"}) << "no scratch file is left";
}

// What cannot be begun says why in a code, the output left idle.
TEST(OutputStates, ARefusedBeginNamesItsReason) {
  const std::string folder = scratchPath("refused");
  std::filesystem::create_directory(std::filesystem::u8path(folder));
  const struct {
    std::string target;
    FioOutputReason reason;
  } cases[] = {
      {folder, FIO_OUTPUT_DIRECTORY},
      {folder + "/absent/out", FIO_OUTPUT_NOT_CREATED},
  };
  for (const auto& refused : cases) {
    FioOutput output;
    FioOutputFailure failure;
    EXPECT_FALSE(fioBeginOutput(refused.target, ".states-", &output, &failure)) << refused.target;
    EXPECT_EQ(failure.reason, refused.reason) << refused.target;
    EXPECT_EQ(output.state, FIO_OUTPUT_IDLE) << refused.target;
  }
  EXPECT_TRUE(namesIn(folder).empty());
}

TEST(Syscalls, EveryRowNamesItsCallAndPutsTheSystemsOwnBack) {
  int rows = 0;
  for (const FioSyscall* row = kFioSyscalls; row->name != nullptr; ++row, ++rows) {
    EXPECT_EQ(*row->current, *row->standard) << row->name;
    void* const swapped = reinterpret_cast<void*>(&openDescriptors);
    ASSERT_TRUE(fioSetSyscall(row->name, swapped)) << row->name;
    EXPECT_EQ(*row->current, swapped) << row->name;
  }
  EXPECT_EQ(rows * sizeof(void*), sizeof(FioSystemCalls));
  EXPECT_FALSE(fioSetSyscall("no such call", nullptr));
  fioSetSyscall(nullptr, nullptr);
  for (const FioSyscall* row = kFioSyscalls; row->name != nullptr; ++row) {
    EXPECT_EQ(*row->current, *row->standard) << row->name;
  }
}

}  // namespace
