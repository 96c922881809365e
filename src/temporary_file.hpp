// A scratch file for a pass that needs more room than memory may take: private, nameless,
// gone when the program ends however it ends. It is read and written through full_io's
// calls; a failure of those is reported as one of its directory, as the file has no name.
#pragma once

#include "failure.hpp"

#include <cstddef>
#include <sys/types.h>

// Makes a temporary file in `directory`, readable and writable by its owner only (mkstemp
// creates it so, and only where no file was), and removes its name at once, so that
// nothing is left behind; *fd is its descriptor. A failure names the directory.
bool makeTemporaryFile(const char *directory, int *fd, Failure *failure);

// Closes the temporary file open as `fd`: a file that is only read and written back has
// nothing left to report at its close.
void closeTemporaryFile(int fd);

// Reserves the first `length` bytes of the file open as `fd`, made in `directory`, on the
// disk ahead of the writes that fill them: a disk without the room fails at once, before a
// pass is spent, and the writes find their blocks allocated. A file system that cannot
// reserve room is written as it comes. False when the room is not there.
bool reserveRoom(int fd, off_t length, const char *directory, Failure *failure);
