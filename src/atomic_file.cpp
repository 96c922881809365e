#include "atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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
    int directoryLength = slash == nullptr  ? 1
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
    // Static, so that the pattern's 4 KiB are not on the stack.
    static char pattern[PATH_MAX];
    memcpy(pattern, file->temporary, sizeof pattern);
    for (;;) {
        memcpy(file->temporary, pattern, sizeof pattern);
        int fd = mkstemp(file->temporary);
        if (fd < 0) return failed(failure, file->directory, errno);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Held until it has the target's name for good or has lost it again: a run that
        // opens it meanwhile (as the target, or as a leftover to clear) waits for that.
        if (flock(fd, LOCK_EX) != 0) {
            int error = errno;
            unlink(file->temporary);
            close(fd);
            return failed(failure, file->temporary, error);
        }
        // Another run clearing leftovers may have taken it for one in the moment between
        // its making and its lock, and removed it: then a new one is made.
        struct stat made, named;
        bool looked = fstat(fd, &made) == 0 && lstat(file->temporary, &named) == 0;
        if (looked && made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
            file->fd = fd;
            return true;
        }
        int error = errno;
        close(fd);
        if (!looked && error != ENOENT) {
            unlink(file->temporary);
            return failed(failure, file->temporary, error);
        }
    }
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
        if (unlink(how.backup) != 0 && errno != ENOENT) done = failed(failure, how.backup, errno);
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

namespace {

// What mkstemp puts in place of the X's: ASCII letters and digits, in any locale.
bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

size_t atomicTargetLength(const char *name) {
    size_t length = strlen(name);
    const size_t letters = 6;
    if (length < 1 + 1 + 1 + letters || name[0] != '.' || name[length - letters - 1] != '.')
        return 0;
    for (size_t at = length - letters; at < length; at++)
        if (!isLetterOrDigit(name[at])) return 0;
    return length - letters - 2;
}

bool clearLeftover(int directory, const char *name) {
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat held, named;
    bool removed =
        fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && unlinkat(directory, name, 0) == 0;
    close(fd);
    return removed;
}

void clearLeftoversOf(const char *target) {
    static AtomicFile place;
    int length = snprintf(place.target, sizeof place.target, "%s", target);
    Failure ignored;
    if (length < 0 || static_cast<size_t>(length) >= sizeof place.target ||
        !placeBeside(&place, &ignored))
        return;
    const char *slash = strrchr(target, '/');
    const char *name = slash == nullptr ? target : slash + 1;
    size_t nameLength = strlen(name);
    DIR *entries = opendir(place.directory);
    if (entries == nullptr) return;
    while (dirent *entry = readdir(entries)) {
        if (atomicTargetLength(entry->d_name) != nameLength ||
            strncmp(entry->d_name + 1, name, nameLength) != 0)
            continue;
        clearLeftover(dirfd(entries), entry->d_name);
    }
    closedir(entries);
}

bool syncDirectory(const char *directory, Failure *failure) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || failed(failure, directory, errno);
    bool synced = fsync(fd) == 0 || errno == EINVAL;
    int error = errno;
    close(fd);
    return synced || failed(failure, directory, error);
}
