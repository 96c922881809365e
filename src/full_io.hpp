// Reads and writes carried through: a call interrupted by a signal (EINTR) is made again,
// and a short transfer is continued where it stopped, so that no caller loops on its own.
// These speak as the system calls they wrap: false or -1 with errno set, as they know no
// file's name; their callers name the file in the Failure they report.
#pragma once

#include <cstddef>
#include <sys/types.h>

// One pread of up to `length` bytes at `offset`, made again when interrupted: the bytes
// read (0 at the end of the file), or -1 with errno set. For readers that take what one
// read gives (whole records of it) and read on from there themselves.
ssize_t readSomeAt(int fd, void *bytes, size_t length, off_t offset);

// One read of up to `length` bytes from the descriptor's offset, made again when
// interrupted: the bytes read, 0 at the end, or -1 with errno set.
ssize_t readSome(int fd, void *bytes, size_t length);

// One read as readSome, but a descriptor in non-blocking mode that has nothing yet is
// waited for (poll) rather than spun on, `beforeWait` (when not nullptr) run first each
// time: for standard input and other pipes that a user may have made non-blocking.
ssize_t readWaiting(int fd, void *bytes, size_t length, void (*beforeWait)() = nullptr);

// Reads all `length` bytes at `offset`. False, with errno set, when they could not all be
// read; a file that ends before them is EIO (for a file that holds every byte put there).
bool readAllAt(int fd, void *bytes, size_t length, off_t offset);

// Writes all `length` bytes at `offset`; *written (when not nullptr) is how many were
// written, also on failure. A short write is followed by another, so that a full disk is
// reported, not hidden. False, with errno set, on failure.
bool writeAllAt(int fd, const void *bytes, size_t length, off_t offset, size_t *written);

// Writes all `length` bytes at the descriptor's offset (a pipe, a terminal, a file being
// written from its start); *written as for writeAllAt. A write that takes nothing is EIO.
bool writeAll(int fd, const void *bytes, size_t length, size_t *written);
