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
std::string fioCreateScratchFile(const std::string& directory, const std::string& prefix, int* file,
                                 std::string* error, FioScratchMode mode = FIO_SCRATCH_PRIVATE);

// The scratch file at path is no longer this process's: it was renamed
// into place or removed.
void fioForgetScratch(const std::string& path);

// Removes the scratch file and forgets it.
void fioRemoveScratch(const std::string& path);

#endif
