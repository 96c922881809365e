/*
 * Loops around read, pread, write and pwrite that hide interrupted and partial transfers from
 * callers. readWaiting goes through readSome and readAllAt through readSomeAt, so both inherit the
 * EINTR retry, while the two writers retry for themselves. No state is kept between calls; a
 * failure's cause travels in errno alone.
 */
#include "full_io.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

ssize_t readSomeAt(int fd, void *bytes, size_t length, off_t offset) {
    ssize_t got;
    do got = pread(fd, bytes, length, offset);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t readSome(int fd, void *bytes, size_t length) {
    ssize_t got;
    do got = read(fd, bytes, length);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t readWaiting(int fd, void *bytes, size_t length, void (*beforeWait)()) {
    for (;;) {
        ssize_t got = readSome(fd, bytes, length);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
        if (beforeWait != nullptr) beforeWait();
        pollfd ready = {fd, POLLIN, 0};
        // The result is not looked at: if a signal cuts the wait short, the next read says EAGAIN
        // again and the loop comes back here, running beforeWait once more.
        poll(&ready, 1, -1);
    }
}

bool readAllAt(int fd, void *bytes, size_t length, off_t offset) {
    char *at = static_cast<char *>(bytes);
    while (length > 0) {
        ssize_t got = readSomeAt(fd, at, length, offset);
        if (got < 0) return false;
        if (got == 0) {
            // Reaching the end sets no errno, so without this the caller would report a stale
            // cause.
            errno = EIO;
            return false;
        }
        at += got;
        length -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

bool writeAllAt(int fd, const void *bytes, size_t length, off_t offset, size_t *written) {
    const char *from = static_cast<const char *>(bytes);
    size_t done = 0;
    bool all = true;
    while (done < length) {
        // If 4 of 10 bytes went first, the next turn writes 6 at offset + 4.
        ssize_t put = pwrite(fd, from + done, length - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            all = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    if (written != nullptr) *written = done;
    return all;
}

bool writeAll(int fd, const void *bytes, size_t length, size_t *written) {
    const char *from = static_cast<const char *>(bytes);
    size_t done = 0;
    bool all = true;
    while (done < length) {
        ssize_t put = write(fd, from + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            all = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    if (written != nullptr) *written = done;
    return all;
}
