// Scratch files: new, private (readable and writable by this user only)
// unless made for a new output, under short names that do not grow with
// any target's, and removed if the process is interrupted (interrupts.h)
// until they are forgotten.
#ifndef FILEIO_SCRATCH_H
#define FILEIO_SCRATCH_H

#include <string>

// How a scratch file is made: private, or as redirection makes a new file
// (for an output that will be a new file, whose permissions, default ACL
// included, the system then gives it as it gives the shell's).
enum FioScratchMode { FIO_SCRATCH_PRIVATE, FIO_SCRATCH_AS_NEW_FILE };

// A new, empty file in directory (with its trailing separator, "" for the
// current one), named prefix + a number unique in this process + ".tmp".
// Returns its path, or an empty string with the cause in *error (errno
// kept). With file given, the file stays open for writing there and the
// caller closes it; otherwise it is closed.
std::string fioCreateScratchFile(const std::string& directory, const std::string& prefix, int* file, std::string* error,
                                 FioScratchMode mode = FIO_SCRATCH_PRIVATE);

// A scratch file for bytes that are read back through its descriptor: made
// as above, open for reading and writing in *file, and unlinked at once
// where the system still names it by the descriptor (Linux), so that no
// signal, not even SIGKILL, can leave it behind. Returns the name that
// opens it while *file is open (/proc/self/fd/N, or where it was not
// unlinked its path), for writers that open files by name; *path gets where
// it lies, "" once unlinked, for fioRemoveScratch. The caller closes *file
// and removes *path. Empty with the cause in *error and nothing made.
std::string fioCreateUnlinkedScratch(const std::string& directory, const std::string& prefix, int* file,
                                     std::string* path, std::string* error);

// The next scratch name in directory with prefix, unique in this process
// (prefix, the process, a serial, ".tmp"); nothing is made.
std::string fioScratchName(const std::string& directory, const std::string& prefix);

// The scratch file at path is no longer this process's: it was renamed
// into place or removed.
void fioForgetScratch(const std::string& path);

// Removes the scratch file and forgets it ("": an unlinked one, nothing).
void fioRemoveScratch(const std::string& path);

// Marks an open scratch file as its process's for as long as it is open:
// a lock, which the system drops when the process ends, even by SIGKILL.
// Nothing on Windows.
void fioHoldScratch(int file);

// Removes from directory the scratch files of prefix that a process of
// this user left when it was killed where no handler runs (SIGKILL, a
// crash): a name of this form (prefix, a process id, a serial, ".tmp")
// that is no link, a plain file of this user with one link, held by no
// process (fioHoldScratch) and whose process is gone. Anything else is
// left, and nothing is followed. Looks once a directory a process, and not
// in a folder whose directory is over 16 KB (hundreds of entries, whose
// reading would cost more than a conversion); POSIX systems only.
void fioClearLeftScratch(const std::string& directory, const std::string& prefix);

#endif
