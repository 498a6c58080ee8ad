// Scratch files: new, private (readable and writable by this user only),
// under short names that do not grow with any target's, and removed if the
// process is interrupted (interrupts.h) until they are forgotten.
#ifndef FILEIO_SCRATCH_H
#define FILEIO_SCRATCH_H

#include <string>

// A new, empty file in directory (with its trailing separator, "" for the
// current one), named prefix + a number unique in this process + ".tmp".
// Returns its path, or an empty string with the cause in *error (errno
// kept). With file given, the file stays open for writing there and the
// caller closes it; otherwise it is closed.
std::string fioCreateScratchFile(const std::string& directory, const std::string& prefix, int* file,
                                 std::string* error);

// The scratch file at path is no longer this process's: it was renamed
// into place or removed.
void fioForgetScratch(const std::string& path);

// Removes the scratch file and forgets it.
void fioRemoveScratch(const std::string& path);

#endif
