// An output that appears only once it is complete: written to a scratch
// file beside its target and renamed over the target on success, with the
// target's mode, owner, group, ACL and extended attributes, the file
// flushed before the rename and its directory after it. A new target is
// made as redirection makes it (umask, default ACL, the folder's group).
// A symlink is written through where the system follows it for this user:
// the file it leads to is replaced. Standard output ("-"), a name that
// leads to an open descriptor of this process (/dev/stdout,
// /proc/self/fd/N, /dev/fd/N) and devices get the finished bytes copied in
// instead, as cat would: into the descriptor at its position. A failure
// leaves the target as it was and no scratch file behind.
#ifndef FILEIO_OUTPUT_H
#define FILEIO_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

// An extended attribute of a replaced file; the ACL is one of them.
struct FioAttribute {
  std::string name;
  std::string value;
};

// What an output's target is before it is replaced, from one look at it
// (one per symlink followed) and, for a plain file, one open for writing.
// path is the file that gets the content: the target itself, or where its
// symlinks lead.
struct FioTarget {
  std::string path;
  FioPathKind kind;  // of what path names
  int descriptor;    // the open descriptor path leads to, or FIO_NO_FILE
  bool exists;
  // Why the system would not let this user open it for writing through
  // the name given, in words; empty when it would (a descriptor: open for
  // writing).
  std::string refused;
  uint32_t mode;   // permission bits of an existing file
  int64_t owner;   // -1: none to keep
  int64_t group;
  std::vector<FioAttribute> attributes;  // to carry over
  // What an existing plain file is, from the same look, to tell it from
  // another file: false where the look does not say (Windows).
  bool identified;
  uint64_t device;
  uint64_t inode;
};
// false with the cause when the target's links cannot be followed or its
// extended attributes cannot be read.
bool fioInspectTarget(const std::string& target, FioTarget* inspected, std::string* error);
// Gives an open file the replaced target's mode, its owner and group where
// this user may set them, then its extended attributes and ACL. A new
// target's file keeps what the system gave it. false with the cause when
// the mode, the ACL or a user attribute cannot be set; an attribute that
// holds a privilege (security.*, trusted.*) this user may not give is left
// off.
bool fioTakeOverMode(int file, const FioTarget& target, std::string* error);
// What the user can do when the rename over the target failed with code:
// "" when there is nothing to add to the system's message.
std::string fioWhyNotReplaced(const FioTarget& target, int code);

struct FioOutput {
  std::string target;
  FioTarget into;
  // The name a writer opens the scratch file by: its path, or natively
  // /proc/self/fd/N, valid while file is open, where the path is not valid
  // UTF-8 (the kernel takes no other) or the scratch is unlinked.
  std::string scratch;
  std::string scratchPath;  // where it lies, "" once unlinked or while it has no name
  int file;                 // the scratch file, open for writing until closed
  // The scratch beside the target has no name until the commit links it
  // into place (fioCreateUnnamed), so that no signal can leave it behind.
  bool unnamed;
  std::string prefix;  // of scratch names
  bool copyInto;
  int copyTo;  // for a copy: the descriptor it goes to, or FIO_NO_FILE for
               // the device into.path, opened at commit
};

// Inspects the target and makes the scratch file, named with prefix (see
// fioCreateScratchFile), open for writing in output->file; a copy's is
// unlinked at once where it can be (fioCreateUnlinkedScratch). false with
// the cause, naming what the user can change, and nothing made.
bool fioBeginOutput(const std::string& target, const std::string& prefix, FioOutput* output, std::string* error);
// Closes the scratch file; false if its data may be incomplete.
bool fioCloseScratch(FioOutput* output, std::string* error);
// Readies the scratch file for a writer that opens it by name: on Windows
// it is closed (a file written there is shared with no other writer);
// elsewhere it stays open, so that the length check, the mode and the
// flush need no second open.
bool fioLendScratch(FioOutput* output, std::string* error);
// Puts the finished output in place; on failure nothing is left behind.
// Either way the output is done with.
bool fioCommitOutput(FioOutput* output, std::string* error);
// Removes the scratch file: the target stays as it was.
void fioAbandonOutput(FioOutput* output);

#endif
