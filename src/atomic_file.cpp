#include "atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool failed(Failure *failure, const char *what, int error) {
    *failure = systemFailure(what, error);
    return false;
}

// Fills the directory and the new file's path from file->target.
bool placeBeside(AtomicFile *file, Failure *failure) {
    const char *target = file->target;
    const char *slash = strrchr(target, '/');
    const char *name = slash == nullptr ? target : slash + 1;
    int directoryLength = slash == nullptr ? 1
                          : slash == target ? 1
                                            : static_cast<int>(slash - target);
    const char *directory = slash == nullptr ? "." : target;
    int lengths[] = {
        snprintf(file->directory, sizeof file->directory, "%.*s", directoryLength, directory),
        snprintf(file->temporary, sizeof file->temporary, "%s%s.%s.XXXXXX", file->directory,
                 slash == target ? "" : "/", name)};
    for (int length : lengths)
        if (length < 0 || static_cast<size_t>(length) >= sizeof file->temporary)
            return failed(failure, target, ENAMETOOLONG);
    return true;
}

} // namespace

bool beginAtomicFile(AtomicFile *file, const char *target, Failure *failure) {
    file->fd = -1;
    int length = snprintf(file->target, sizeof file->target, "%s", target);
    if (length < 0 || static_cast<size_t>(length) >= sizeof file->target)
        return failed(failure, target, ENAMETOOLONG);
    if (!placeBeside(file, failure)) return false;
    int fd = mkstemp(file->temporary);
    if (fd < 0) return failed(failure, file->directory, errno);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Held until it has the target's name for good or has lost it again: a run that opens
    // it meanwhile (as the target, or as a leftover to clear) waits for that.
    if (flock(fd, LOCK_EX) != 0) {
        int error = errno;
        unlink(file->temporary);
        close(fd);
        return failed(failure, file->temporary, error);
    }
    file->fd = fd;
    return true;
}

namespace {

// The new file given its mode and owner, and synced.
bool finishContent(AtomicFile *file, const AtomicCommit &how, Failure *failure) {
    if (how.owner != nullptr &&
        (how.owner->st_uid != geteuid() || how.owner->st_gid != getegid()) &&
        fchown(file->fd, how.owner->st_uid, how.owner->st_gid) != 0)
        return failed(failure, file->temporary, errno);
    if (fchmod(file->fd, how.mode & 07777) != 0) return failed(failure, file->temporary, errno);
    if (fsync(file->fd) != 0) return failed(failure, file->temporary, errno);
    return true;
}

} // namespace

bool commitAtomicFile(AtomicFile *file, const AtomicCommit &how, Failure *failure) {
    bool done = finishContent(file, how, failure);
    // The old content stays reachable as the backup: an older backup goes first, since a
    // hard link cannot replace a name.
    bool linked = false;
    if (done && how.backup != nullptr) {
        if (unlink(how.backup) != 0 && errno != ENOENT)
            done = failed(failure, how.backup, errno);
        linked = done && link(file->target, how.backup) == 0;
        if (done && !linked) done = failed(failure, how.backup, errno);
    }
    bool renamed = done && rename(file->temporary, file->target) == 0;
    if (done && !renamed) done = failed(failure, file->target, errno);
    if (done && how.syncDirectory) done = syncDirectory(file->directory, failure);
    // Not at all: the old file keeps its name, or takes it back from the backup, so that
    // it is left with one name.
    if (!done && renamed && linked) {
        rename(how.backup, file->target);
    } else if (!done && !renamed) {
        if (linked) unlink(how.backup);
        unlink(file->temporary);
    }
    // By now it is gone, or its data and its name are on stable storage: a failed close
    // cannot lose anything.
    close(file->fd);
    file->fd = -1;
    return done;
}

void abortAtomicFile(AtomicFile *file) {
    if (file->fd < 0) return;
    unlink(file->temporary);
    close(file->fd);
    file->fd = -1;
}

bool syncDirectory(const char *directory, Failure *failure) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || failed(failure, directory, errno);
    bool synced = fsync(fd) == 0 || errno == EINVAL;
    int error = errno;
    close(fd);
    return synced || failed(failure, directory, error);
}
