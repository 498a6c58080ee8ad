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

// Why an output could not be begun, lent or committed: the code, and for
// some the system's words for the call that failed. The words a user reads
// are the tool's.
enum FioOutputReason {
  FIO_OUTPUT_OK,
  FIO_OUTPUT_WRONG_STATE,           // a call that the output's state does not allow
  FIO_OUTPUT_NO_COPY_SCRATCH,       // no scratch file for a copy in the temporary folder
  FIO_OUTPUT_LINKS,                 // the target's symlinks cannot be followed
  FIO_OUTPUT_ATTRIBUTES_UNREAD,     // the target's extended attributes cannot be listed
  FIO_OUTPUT_ATTRIBUTE_UNREAD,      // nor the one named
  FIO_OUTPUT_DESCRIPTOR_READ_ONLY,  // the target names a descriptor open for reading only
  FIO_OUTPUT_DIRECTORY,             // the target is a directory
  FIO_OUTPUT_REFUSED,               // the system would not open the target for writing
  FIO_OUTPUT_READ_ONLY,             // nor would it, the file being read-only for this user
  FIO_OUTPUT_LINK_NOT_FOLLOWED,     // nor would it follow a symlink on the way for this user
  FIO_OUTPUT_FOLDER_NOT_WRITABLE,   // the scratch file cannot be made in a folder not writable
  FIO_OUTPUT_NOT_CREATED,           // the scratch file cannot be made beside the target
  FIO_OUTPUT_WRITE,                 // a write, a flush, a close, a link or a rename failed
  FIO_OUTPUT_ATTRIBUTE_NOT_GIVEN,   // the new file cannot get the old one's attribute named
  FIO_OUTPUT_NO_MEMORY,             // no memory to note a name for removal on interrupt
  FIO_OUTPUT_MOUNT_POINT,           // the rename failed: the target is a mount point
  FIO_OUTPUT_STICKY_FOLDER,         // the rename failed: another user's file in a sticky folder
  FIO_OUTPUT_UNFLUSHED,             // the new content is in place, its folder not flushed
};

struct FioOutputFailure {
  FioOutputReason reason;
  std::string cause;  // the system's words, where a call failed
  std::string name;   // the extended attribute, for the attribute reasons
};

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
  // the name given (one of the refusals, the system's error in
  // refusedCode); FIO_OUTPUT_OK when it would (a descriptor: open for
  // writing).
  FioOutputReason refused;
  int refusedCode;
  uint32_t mode;  // permission bits of an existing file
  int64_t owner;  // -1: none to keep
  int64_t group;
  std::vector<FioAttribute> attributes;  // to carry over
  // What an existing plain file is, from the same look, to tell it from
  // another file: false where the look does not say (Windows).
  bool identified;
  uint64_t device;
  uint64_t inode;
};
// false with the reason when the target's links cannot be followed or its
// extended attributes cannot be read.
bool fioInspectTarget(const std::string& target, FioTarget* inspected, FioOutputFailure* failure);
// Gives an open file the replaced target's mode, its owner and group where
// this user may set them, then its extended attributes and ACL. A new
// target's file keeps what the system gave it. false with the reason when
// the mode, the ACL or a user attribute cannot be set; an attribute that
// holds a privilege (security.*, trusted.*) this user may not give is left
// off.
bool fioTakeOverMode(int file, const FioTarget& target, FioOutputFailure* failure);
// Why the rename over the target failed with code, where the user can do
// something about it (FIO_OUTPUT_MOUNT_POINT, FIO_OUTPUT_STICKY_FOLDER);
// FIO_OUTPUT_WRITE when there is nothing to add to the system's words.
FioOutputReason fioWhyNotReplaced(const FioTarget& target, int code);

// An output goes from idle to one of three scratch files and back to idle,
// committed or abandoned; each call checks that it comes in its turn.
enum FioOutputState {
  FIO_OUTPUT_IDLE,     // not begun, or done with
  FIO_OUTPUT_COPY,     // a scratch file to copy into a descriptor or device at the commit
  FIO_OUTPUT_UNNAMED,  // beside the target, no name until the commit links it
  FIO_OUTPUT_NAMED,    // beside the target, named and removed on interrupt
};

struct FioOutput {
  FioOutputState state = FIO_OUTPUT_IDLE;
  std::string target;
  FioTarget into;
  // The name a writer opens the scratch file by: its path, or natively
  // /proc/self/fd/N, valid while file is open, where the path is not valid
  // UTF-8 (the kernel takes no other) or the scratch is unlinked.
  std::string scratch;
  std::string scratchPath;  // where it lies, "" once unlinked or while it has no name
  int file = FIO_NO_FILE;   // the scratch file, open for writing until closed
  std::string prefix;       // of scratch names
  int copyTo;               // for a copy: the descriptor it goes to, or FIO_NO_FILE for
                            // the device into.path, opened at commit
};

// From idle: inspects the target and makes the scratch file, named with
// prefix (see fioCreateScratchFile), open for writing in output->file; a
// copy's is unlinked at once where it can be (fioCreateUnlinkedScratch).
// false with the reason, and nothing made: the output stays idle.
bool fioBeginOutput(const std::string& target, const std::string& prefix, FioOutput* output, FioOutputFailure* failure);
// Readies the scratch file for a writer that opens it by name: on Windows
// it is closed (a file written there is shared with no other writer);
// elsewhere it stays open, so that the length check, the mode and the
// flush need no second open. false with the reason (the output stays as it
// is, for fioAbandonOutput).
bool fioLendScratch(FioOutput* output, FioOutputFailure* failure);
// Puts the finished output in place; on failure nothing is left behind,
// or with FIO_OUTPUT_UNFLUSHED the new content is in place. Either way the
// output is idle again.
bool fioCommitOutput(FioOutput* output, FioOutputFailure* failure);
// Removes the scratch file: the target stays as it was and the output is
// idle. Nothing to do for an idle output.
void fioAbandonOutput(FioOutput* output);

#endif
