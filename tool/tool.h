// The command-line tool's shared pieces: messages, inputs that may be
// standard input, and outputs that appear only once complete.
#ifndef WBMPTOOL_TOOL_H
#define WBMPTOOL_TOOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "plugin.h"
#include "snapshot.h"

extern const char* const kToolName;

// Prints "wbmptool: FILE: cause" to standard error and returns exit status 1.
int toolFail(const std::string& file, const std::string& cause);

// The result of one step of a command: success, or the file to name in the
// message and the cause. A command runs its steps while they succeed,
// cleans up once, and reports the first failure.
struct ToolStep {
  bool ok;
  std::string file;
  std::string cause;
};
inline ToolStep toolDone() { return ToolStep{true, std::string(), std::string()}; }
inline ToolStep toolFailed(const std::string& file, const std::string& cause) { return ToolStep{false, file, cause}; }
// 0 for success; otherwise prints the message and returns 1.
int toolReport(const ToolStep& step);

// "FLT_ERR_FORMAT (-9): not a WBMP image, ..."
std::string toolDescribeResult(int32_t result);

// How a file name reads in messages: "-" is standard input or output.
std::string toolInputName(const std::string& path);
std::string toolOutputName(const std::string& path);

// A WBMP input: one unchanging snapshot of the file, which the probe and
// the load both read, and its header as the host reads it.
struct WbmpInput {
  std::string name;
  ImgSnapshot snapshot;
  ImgHeader header;
  bool open;
};
// Takes the snapshot and reads the header; a failure names the cause.
ToolStep toolOpenWbmpInput(const std::string& name, WbmpInput* input);
void toolCloseWbmpInput(WbmpInput* input);

// Why the plugin's probe or load refused or failed an input, in plain words
// first, with the result code after them.
std::string toolWhyNotWbmp(const WbmpInput& input, int32_t result);
// What a probed file holds beyond its image, for info and warnings: "" when
// the file is exactly as long as its header promises.
std::string toolLengthNote(const ImgHeader& header);

// An output written to a new file beside its target and moved over the
// target only on success, with the target's mode, owner and group, and
// flushed before and after the move. A symlink is written through: the
// file it leads to is replaced. Standard output and devices get the
// finished bytes copied in instead.
struct PendingOutput {
  std::string target;
  ImgTarget into;
  std::string scratch;
  int file;  // the scratch file, open for writing until closed
  bool copyInto;
};
bool toolBeginOutput(const std::string& target, PendingOutput* output, std::string* error);
// Closes the scratch file; false if its data may be incomplete.
bool toolCloseScratch(PendingOutput* output, std::string* error);
// Readies the scratch file for the kernel, which writes it by name: on
// Windows it is closed (the kernel shares a file it writes with no other
// writer); elsewhere it stays open, so that the length check, the mode and
// the flush need no second open.
bool toolLendScratch(PendingOutput* output, std::string* error);
// Puts the finished output in place; on failure nothing is left behind.
bool toolCommitOutput(PendingOutput* output, std::string* error);
void toolAbandonOutput(PendingOutput* output);

// Ends a command's output: standard output that cannot be written makes
// the command fail, with a message.
int toolFinishStandardOutput(int status);

int toolDemo(const FilterPlugin& plugin, const std::vector<std::string>& args);

#endif
