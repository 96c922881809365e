#include "temporary_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int makeTemporaryFile(const char *folder) {
    // Static, so that its 4 KiB are not on the stack.
    static char path[4096 + sizeof "/kamaradi-XXXXXX"];
    int length = snprintf(path, sizeof path, "%s/kamaradi-XXXXXX", folder);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    if (unlink(path) != 0) {
        closeTemporaryFile(fd);
        return -1;
    }
    return fd;
}

void closeTemporaryFile(int fd) {
    int error = errno;
    close(fd);
    errno = error;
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

bool reserveRoom(int fd, off_t length) {
    int error = posix_fallocate(fd, 0, length);
    if (error == 0 || cannotReserve(error)) return true;
    errno = error;
    return false;
}
