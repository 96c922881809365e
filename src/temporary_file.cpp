#include "temporary_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

bool makeTemporaryFile(const char *directory, int *fd, Failure *failure) {
    // Static, so that its 4 KiB are not on the stack.
    static char path[4096 + sizeof "/kamaradi-XXXXXX"];
    *fd = -1;
    int length = snprintf(path, sizeof path, "%s/kamaradi-XXXXXX", directory);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        *failure = systemFailure(directory, ENAMETOOLONG);
        return false;
    }
    int made = mkstemp(path);
    if (made < 0 || unlink(path) != 0) {
        *failure = systemFailure(directory, errno);
        if (made >= 0) close(made);
        return false;
    }
    *fd = made;
    return true;
}

void closeTemporaryFile(int fd) {
    close(fd);
}

namespace {

// What a file system that cannot reserve room answers; its writes still find room or fail.
bool cannotReserve(int error) {
#if ENOTSUP != EOPNOTSUPP
    if (error == ENOTSUP) return true;
#endif
    return error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

} // namespace

bool reserveRoom(int fd, off_t length, const char *directory, Failure *failure) {
    int error = posix_fallocate(fd, 0, length);
    if (error == 0 || cannotReserve(error)) return true;
    *failure = systemFailure(directory, error);
    return false;
}
