#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "results.h"

const char* const kToolName = "wbmptool";
const char* const kToolScratchPrefix = ".wbmptool-";

int toolFail(const std::string& file, const std::string& cause) {
  std::fflush(stdout);  // keeps the order of answers and messages on a terminal
  std::fprintf(stderr, "%s: %s: %s\n", kToolName, file.c_str(), cause.c_str());
  return 1;
}

int toolReport(const ToolStep& step) { return step.ok ? 0 : toolFail(step.file, step.cause); }

std::string toolDescribeResult(int32_t result) {
  return imgResultName(result) + " (" + std::to_string(result) + "): " + imgResultText(result);
}

std::string toolInputName(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string toolOutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

std::string toolBytes(int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

int toolFinishStandardOutput(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const std::string cause = std::strerror(errno != 0 ? errno : EIO);
  std::fprintf(stderr, "%s: standard output: cannot write: %s\n", kToolName, cause.c_str());
  return 1;
}
