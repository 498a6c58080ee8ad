/*
 * Words the tool's results, file names and failures, and sends finished lines to the calling
 * thread's sink or to standard error. toolFail, toolNote and toolReport all end in sendMessage,
 * which picks the destination; the other wording functions only return strings. File names are
 * printed as they are passed in, so quoting by toolQuoteName, toolInputName or toolOutputName has
 * to come first. toolFinishStandardOutput bypasses the sink and settles the exit status after the
 * output is flushed.
 */
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "results.h"
#include "text.h"

// The extern declarations in messages.h give these two external linkage; a const defined without
// one would be private to this file.
const char* const kToolName = "wbmptool";
const char* const kToolScratchPrefix = ".wbmptool-";

namespace {

thread_local std::string* tMessageSink = nullptr;

}  // namespace

void toolSendMessagesTo(std::string* sink) { tMessageSink = sink; }

namespace {

void sendMessage(const std::string& line) {
  // With a sink nothing reaches the terminal yet, so standard output needs no flush here.
  if (tMessageSink != nullptr) {
    *tMessageSink += line;
    return;
  }
  std::fflush(stdout);  // keeps the order of answers and messages on a terminal
  std::fputs(line.c_str(), stderr);
}

}  // namespace

// Returning 1 lets a caller report and leave in one statement, as toolReport does.
int toolFail(const std::string& file, const std::string& cause) {
  sendMessage(std::string(kToolName) + ": " + file + ": " + cause + "\n");
  return 1;
}

void toolNote(const std::string& file, const std::string& text) { sendMessage(file + ": " + text + "\n"); }

int toolReport(const ToolStep& step) { return step.ok ? 0 : toolFail(step.file, step.cause); }

std::string toolDescribeResult(int32_t result) {
  return imgResultName(result) + " (" + std::to_string(result) + "): " + imgResultText(result);
}

namespace {

// The length of the UTF-8 sequence of a printable character at text[i],
// or 0 for a control character or a malformed sequence.
size_t printableAt(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x20 || lead == 0x7F) return 0;
  if (lead < 0x80) return 1;
  // The lead byte's high bits give the length: 0xC3 & 0xE0 is 0xC0, so 2 bytes. A continuation
  // byte such as 0x85 matches no pattern and gives 0.
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0) return 0;
  // At the end of the name substr yields fewer bytes than the lead promises; an empty decoding is
  // taken as malformed.
  const std::u16string decoded = fioUtf8ToUtf16(text.substr(i, length));
  // C1 controls (U+0080 to U+009F) act on terminals too.
  if (decoded.empty() || (decoded[0] >= 0x80 && decoded[0] <= 0x9F)) return 0;
  return length;
}

}  // namespace

// The first pass only looks for a byte that needs escaping, so a name with a quote or backslash
// but nothing unprintable comes back unchanged.
std::string toolQuoteName(const std::string& name) {
  bool plain = true;
  for (size_t i = 0; i < name.size() && plain;) {
    const size_t length = printableAt(name, i);
    plain = length != 0;
    // A length of 0 does not advance i, but it also clears plain, which ends the loop.
    i += length;
  }
  if (plain) return name;
  std::string quoted = "$'";
  for (size_t i = 0; i < name.size();) {
    const size_t length = printableAt(name, i);
    if (length != 0) {
      // Inside $'...' these two would end the quoting or start an escape.
      if (name[i] == '\'' || name[i] == '\\') quoted += '\\';
      quoted.append(name, i, length);
      i += length;
      continue;
    }
    // Takes a single byte, even from a longer sequence; the next one is judged afresh. U+0085,
    // stored as C2 85, thus becomes \xC2\x85.
    const unsigned char byte = static_cast<unsigned char>(name[i++]);
    if (byte == '\n') {
      quoted += "\\n";
    } else if (byte == '\t') {
      quoted += "\\t";
    } else if (byte == '\r') {
      quoted += "\\r";
    } else if (byte == 0x1B) {
      quoted += "\\e";
    } else {
      const char digits[] = "0123456789ABCDEF";
      quoted += "\\x";
      // High half first: 0x9B gives 9, then 11, which is B.
      quoted += digits[byte >> 4];
      quoted += digits[byte & 15];
    }
  }
  return quoted + "'";
}

// Only the exact name - means a stream; ./- is shown as a file.
std::string toolInputName(const std::string& path) { return path == "-" ? "standard input" : toolQuoteName(path); }
std::string toolOutputName(const std::string& path) { return path == "-" ? "standard output" : toolQuoteName(path); }

std::string toolBytes(int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string toolFollowTheLastRow(int64_t count, bool more) {
  // The verb is singular only for exactly one byte: with more set, a count of 1 reads "more than 1
  // byte follow".
  return (more ? "more than " : "") + toolBytes(count) + (count == 1 && !more ? " follows" : " follow") +
         " the last row";
}

std::string toolRestNote(PicPbmRest rest, int64_t count) {
  switch (rest) {
    case PIC_PBM_NOTHING_MORE: return std::string();
    case PIC_PBM_ANOTHER_IMAGE: return "it holds more than one image; only the first was converted";
    case PIC_PBM_OTHER_BYTES: break;
  }
  return toolFollowTheLastRow(count) + "; they are not part of the picture";
}

namespace {

std::string folderName(const std::string& path) {
  const std::string folder = fioDirectoryOf(path);
  return folder.empty() ? "." : folder;
}

// Where a rename cannot replace a file, redirection can still write it.
std::string writeInPlace(const std::string& path) {
  // Starts with a semicolon because it continues a parenthesis the caller has opened and closes
  // after it.
  return "; to have it written in place, which is not all or nothing, give - as the output and redirect it (- > " +
         path + ")";
}

}  // namespace

std::string toolOutputError(const FioOutput& output, const FioOutputFailure& failure) {
  const std::string& path = output.into.path;
  const std::string& cause = failure.cause;
  switch (failure.reason) {
    case FIO_OUTPUT_OK: return std::string();
    case FIO_OUTPUT_WRONG_STATE: return "the output was used out of turn";
    case FIO_OUTPUT_NO_COPY_SCRATCH: return "cannot create a scratch file in " + fioTempDirectory() + ": " + cause;
    case FIO_OUTPUT_LINKS: return "cannot write: " + cause;
    case FIO_OUTPUT_ATTRIBUTES_UNREAD: return "cannot write: cannot read its extended attributes: " + cause;
    case FIO_OUTPUT_ATTRIBUTE_UNREAD:
      return "cannot write: cannot read its extended attribute " + failure.name + ": " + cause;
    case FIO_OUTPUT_DESCRIPTOR_READ_ONLY:
      return "cannot write: it leads to descriptor " + std::to_string(output.into.descriptor) +
             ", which is not open for writing";
    case FIO_OUTPUT_DIRECTORY: return "cannot write: is a directory";
    case FIO_OUTPUT_REFUSED: return "cannot write: " + cause + " (it is left as it is)";
    case FIO_OUTPUT_READ_ONLY:
      return "cannot write: " + cause + " (the file is read-only for you; it is left as it is)";
    case FIO_OUTPUT_LINK_NOT_FOLLOWED:
      return "cannot write: " + cause +
             " (the system does not follow a symlink on the way for you: a link in a sticky folder that others may "
             "write is followed only by its owner or the folder's owner; " +
             path + " is left as it is)";
    case FIO_OUTPUT_FOLDER_NOT_WRITABLE:
      return "cannot write: the directory " + folderName(path) + " is not writable for you (" + cause +
             "), and the output is made there as a new file that is then renamed over " + path;
    case FIO_OUTPUT_NOT_CREATED: return "cannot create: " + cause;
    case FIO_OUTPUT_WRITE: return cause;
    case FIO_OUTPUT_ATTRIBUTE_NOT_GIVEN:
      return "cannot give the new file the old one's extended attribute " + failure.name + ": " + cause;
    case FIO_OUTPUT_NO_MEMORY: return "no memory to note a name for removal on interrupt";
    case FIO_OUTPUT_MOUNT_POINT:
      return cause + " (" + path +
             " is a mount point: a file mounted there cannot be replaced by a rename, and the output is made as a new "
             "file renamed over it; it is left as it is" +
             writeInPlace(path) + ")";
    case FIO_OUTPUT_STICKY_FOLDER:
      return cause + " (the folder " + folderName(path) +
             " is sticky: only the file's owner or the folder's may replace a file in it, and the output is made as "
             "a new file renamed over it; it is left as it is" +
             writeInPlace(path) + ")";
    // Here the target already holds the new content, so the message must not say that it was left
    // as it is.
    case FIO_OUTPUT_UNFLUSHED: return "the new content is in place, but the directory could not be flushed: " + cause;
  }
  // Reached only by a reason that no case names.
  return cause;
}

int toolFinishStandardOutput(int status) {
  // The stream's error flag stays set, so a write that failed earlier is caught even when this
  // flush has nothing left to do.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // The cause is taken before fprintf, which may change errno; EIO stands in when errno is 0.
  const std::string cause = fioErrnoText(errno != 0 ? errno : EIO);
  std::fprintf(stderr, "%s: standard output: cannot write: %s\n", kToolName, cause.c_str());
  return 1;
}
