// A scratch file for a pass that needs more room than memory may take: private, nameless,
// gone when the program ends however it ends.
#pragma once

#include <cstddef>
#include <sys/types.h>

// How an option that reads the card file, and may need a temporary file, ended; errno is
// set after a failure.
enum class ListingResult {
    done,                // every line written to standard output
    cardFileUnread,      // the card file could not be read
    temporaryFileFailed, // the temporary file could not be made, written or read
};

// Makes a temporary file in `folder`, readable and writable by its owner only (mkstemp
// creates it so, and only where no file was), and removes its name at once, so that
// nothing is left behind. The descriptor, or -1 with errno set.
int makeTemporaryFile(const char *folder);

// Closes the temporary file open as `fd`, keeping errno: a file that is only read and
// written back has nothing left to report at its close.
void closeTemporaryFile(int fd);

// Reserves the first `length` bytes of the file open as `fd` on the disk ahead of the
// writes that fill them: a disk without the room fails at once, before a pass is spent,
// and the writes find their blocks allocated. A file system that cannot reserve room is
// written as it comes. False, with errno set, when the room is not there.
bool reserveRoom(int fd, off_t length);
