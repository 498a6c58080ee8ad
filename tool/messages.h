// The tool's messages and the steps of its commands: how a failure is
// reported, and how files are named in messages.
#ifndef WBMPTOOL_MESSAGES_H
#define WBMPTOOL_MESSAGES_H

#include <cstdint>
#include <string>

#include "pic_codecs.h"

#include "output.h"

extern const char* const kToolName;
// The name prefix of the tool's scratch files: outputs beside their
// targets, private copies of inputs.
extern const char* const kToolScratchPrefix;

// Prints "wbmptool: FILE: cause" to standard error, or appends it to this
// thread's sink (toolSendMessagesTo), and returns exit status 1.
int toolFail(const std::string& file, const std::string& cause);

// Prints "FILE: text", a note as info words its answers, where toolFail's
// messages go.
void toolNote(const std::string& file, const std::string& text);

// Where toolFail's messages go on the calling thread: standard error (null,
// the default) or the end of *sink, which the caller owns and keeps alive
// until it sets null again. A batch on many threads gives each file a sink
// and prints them in the order of the inputs. The one piece of per-thread
// state in the tool.
void toolSendMessagesTo(std::string* sink);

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

// A file name as messages show it: as it is when every byte is printable
// UTF-8, else quoted as the shell reads it back ($'...' with \n, \t, \e,
// \xHH), so that no name can move the terminal's cursor or forge a line.
std::string toolQuoteName(const std::string& name);

// How a file name reads in messages, quoted: "-" is standard input or
// output.
std::string toolInputName(const std::string& path);
std::string toolOutputName(const std::string& path);

// "1 byte", "2 bytes".
std::string toolBytes(int64_t count);
// "1 byte follows the last row", "more than 9 bytes follow the last row".
std::string toolFollowTheLastRow(int64_t count, bool more = false);
// What a netpbm input holds after its picture (picPbmRest, picDecoderRest)
// in words; empty for nothing more.
std::string toolRestNote(PicPbmRest rest, int64_t count);

// Why an output could not be begun, lent or committed, in words: what the
// user can change, and the advice where a rename cannot replace the target.
std::string toolOutputError(const FioOutput& output, const FioOutputFailure& failure);

// Ends a command's output: standard output that cannot be written makes
// the command fail, with a message.
int toolFinishStandardOutput(int status);

#endif
