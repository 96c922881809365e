#include "card_file.hpp"

#include "atomic_file.hpp"
#include "full_io.hpp"
#include "translation.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failed(Failure *error, const char *what, int number) {
    *error = {what, number, nullptr};
    return false;
}

bool failedFor(Failure *error, const char *what, const char *reason) {
    *error = {what, 0, reason};
    return false;
}

bool syncData(int fd) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return fdatasync(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

// Checks that `fd`, opened without waiting, is a regular file, fills *opened with what it
// is, and makes it blocking again for what follows.
bool checkRegularFile(const char *path, int fd, struct stat *opened, Failure *error) {
    if (fstat(fd, opened) != 0) return failed(error, path, errno);
    if (!S_ISREG(opened->st_mode)) return failedFor(error, path, N_("Not a regular file"));
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return failed(error, path, errno);
    return true;
}

// Opens what `path` names now, with `flags`, as a checked regular file.
bool openChecked(const char *path, int flags, int *fd, struct stat *opened, Failure *error) {
    *fd = open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return failed(error, path, errno);
    if (checkRegularFile(path, *fd, opened, error)) return true;
    close(*fd);
    return false;
}

// Where the card file really lies, for replacing it: the file that its path names,
// through any symbolic links, and its backup's name beside it.
struct CardFilePlace {
    char path[PATH_MAX];   // the file itself
    char backup[PATH_MAX]; // the same with "~"
};

// Follows the card file's path `named` through its symbolic links to the file itself.
bool findPlace(CardFilePlace *place, const char *named, Failure *error) {
    int given = snprintf(place->path, sizeof place->path, "%s", named);
    if (given < 0 || static_cast<size_t>(given) >= sizeof place->path)
        return failed(error, named, ENAMETOOLONG);
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(place->path, &st) != 0) return failed(error, named, errno);
        if (!S_ISLNK(st.st_mode)) break;
        if (hops == 40) return failed(error, named, ELOOP);
        char target[PATH_MAX];
        ssize_t got = readlink(place->path, target, sizeof target - 1);
        if (got < 0) return failed(error, named, errno);
        target[got] = '\0';
        // A relative target is relative to the directory of the link.
        const char *slash = strrchr(place->path, '/');
        int directory =
            target[0] == '/' || slash == nullptr ? 0 : static_cast<int>(slash - place->path);
        char joined[PATH_MAX];
        int length = directory == 0 ? snprintf(joined, sizeof joined, "%s", target)
                                    : snprintf(joined, sizeof joined, "%.*s/%s", directory,
                                               place->path, target);
        if (length < 0 || static_cast<size_t>(length) >= sizeof joined)
            return failed(error, named, ENAMETOOLONG);
        memcpy(place->path, joined, static_cast<size_t>(length) + 1);
    }
    int length = snprintf(place->backup, sizeof place->backup, "%s~", place->path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof place->backup)
        return failed(error, named, ENAMETOOLONG);
    return true;
}

// The directory that holds the name `path`: "." for a name without a slash.
bool directoryOf(const char *path, char (&directory)[PATH_MAX], Failure *error) {
    const char *slash = strrchr(path, '/');
    int length = slash == nullptr ? snprintf(directory, sizeof directory, ".")
                 : slash == path  ? snprintf(directory, sizeof directory, "/")
                                  : snprintf(directory, sizeof directory, "%.*s",
                                             static_cast<int>(slash - path), path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof directory)
        return failed(error, path, ENAMETOOLONG);
    return true;
}

bool sameFile(const struct stat &one, const struct stat &other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// True when the backup beside the card file is the card file `held` itself.
bool backupIsCardFile(const CardFilePlace &place, const struct stat &held) {
    struct stat backup;
    return lstat(place.backup, &backup) == 0 && sameFile(backup, held);
}

// What interrupted changes left beside the card file `held`, cleared as far as it goes.
void clearLeftovers(const char *path, const struct stat &held) {
    static CardFilePlace place;
    Failure ignored;
    if (!findPlace(&place, path, &ignored)) return;
    if (backupIsCardFile(place, held)) unlink(place.backup);
    clearLeftoversOf(place.path);
}

} // namespace

bool openCardFile(CardFile *file, const char *path, bool create, Failure *error) {
    file->path = path;
    file->fd = -1;
    file->dataToSync = false;
    file->nameToSync = false;
    file->cleared = false;
    const int update = O_RDWR | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, update);
    if (fd < 0 && errno == ENOENT && create) {
        fd = open(path, update | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            file->nameToSync = true;
        else if (errno == EEXIST)
            // Something appeared under the name meanwhile, or it is a link to nothing:
            // open what is there now, once, and report it if that fails too.
            fd = open(path, update);
    }
    if (fd < 0) return failed(error, path, errno);
    if (!checkRegularFile(path, fd, &file->named, error)) {
        close(fd);
        return false;
    }
    file->fd = fd;
    return true;
}

bool openCardFileToRead(const char *path, int *fd, Failure *error) {
    struct stat opened;
    return openChecked(path, O_RDONLY, fd, &opened, error);
}

bool lockCardFile(CardFile *file, off_t *length, Failure *error) {
    for (;;) {
        // No signal handler is installed, so an interrupted wait cannot occur: every
        // failure is a real one, reported and never retried.
        if (flock(file->fd, LOCK_EX) != 0) return failed(error, file->path, errno);
        struct stat now;
        if (stat(file->path, &now) != 0) {
            int number = errno;
            flock(file->fd, LOCK_UN);
            // Gone from the directory, or the directory itself gone.
            if (number == ENOENT || number == ENOTDIR)
                return failedFor(error, file->path,
                                 N_("removed or replaced while the program ran"));
            return failed(error, file->path, number);
        }
        if (sameFile(now, file->named)) {
            *length = now.st_size;
            if (!file->cleared) clearLeftovers(file->path, file->named);
            file->cleared = true;
            return true;
        }
        // Another run replaced the card file whole: what was written here is in the new
        // one (it was copied under this lock), and the new one is held from now on.
        if (file->dataToSync && !syncData(file->fd)) return failed(error, file->path, errno);
        file->dataToSync = false;
        int fd;
        struct stat opened;
        if (!openChecked(file->path, O_RDWR, &fd, &opened, error)) {
            if (error->error != ENOENT) return false;
            continue; // gone again meanwhile: the name is looked at once more
        }
        close(file->fd);
        file->fd = fd;
        file->named = opened;
    }
}

bool unlockCardFile(CardFile *file, Failure *error) {
    return flock(file->fd, LOCK_UN) == 0 || failed(error, file->path, errno);
}

namespace {

// hasOtherLinks for the card file `held`.
bool linksBesides(const char *path, const struct stat &held, bool *others, Failure *error) {
    *others = false;
    if (held.st_nlink <= 1) return true;
    static CardFilePlace place;
    if (!findPlace(&place, path, error)) return false;
    *others = held.st_nlink - (backupIsCardFile(place, held) ? 1 : 0) > 1;
    return true;
}

} // namespace

bool hasOtherLinks(const CardFile *file, bool *others, Failure *error) {
    struct stat held;
    if (fstat(file->fd, &held) != 0) return failed(error, file->path, errno);
    return linksBesides(file->path, held, others, error);
}

void pridej(kontakt contact, RecordBatch *batch) {
    encodeRecord(contact, batch->records + batch->count * recordSize);
    batch->count++;
}

bool appendBatch(CardFile *file, const RecordBatch &batch, off_t length, size_t *whole,
                 Failure *error) {
    *whole = 0;
    off_t at = length - length % recordSize;
    if (at != length && (ftruncate(file->fd, at) != 0 || !syncData(file->fd)))
        return failed(error, file->path, errno);
    // A short write is followed by another, so that a full disk is reported, not hidden.
    size_t written = 0;
    bool all = writeAllAt(file->fd, batch.records, batch.count * recordSize, at, &written);
    int number = errno;
    *whole = written / recordSize;
    if (written > 0) file->dataToSync = true;
    return all || failed(error, file->path, number);
}

bool syncCardFile(CardFile *file, Failure *error) {
    if (file->dataToSync) {
        file->dataToSync = false;
        if (!syncData(file->fd)) return failed(error, file->path, errno);
    }
    if (file->nameToSync) {
        file->nameToSync = false;
        static char directory[PATH_MAX];
        if (!directoryOf(file->path, directory, error) || !syncDirectory(directory, error))
            return false;
    }
    return true;
}

bool closeCardFile(CardFile *file, Failure *error) {
    int fd = file->fd;
    file->fd = -1;
    return close(fd) == 0 || failed(error, file->path, errno);
}

namespace {

// Copies bytes [from, to) of the card file `source` to the end of `target` (at *at).
bool copyRange(int source, const char *sourceName, off_t from, off_t to, int target, off_t *at,
               const char *targetName, Failure *error) {
    static unsigned char chunk[1 << 18];
    while (from < to) {
        size_t wanted = static_cast<size_t>(std::min<off_t>(to - from, sizeof chunk));
        ssize_t got = readSomeAt(source, chunk, wanted, from);
        if (got < 0) return failed(error, sourceName, errno);
        if (got == 0)
            return failedFor(error, nullptr,
                             N_("the card file changed meanwhile; nothing changed"));
        size_t written;
        if (!writeAllAt(target, chunk, static_cast<size_t>(got), *at, &written))
            return failed(error, targetName, errno);
        from += got;
        *at += got;
    }
    return true;
}

// Writes every whole record of the card file `old` as `rewriter` says, a batch at a
// time, then the `appendedCount` records at `appended`.
bool writeRewritten(int old, const char *oldName, off_t length, RecordRewriter rewriter,
                    void *context, const unsigned char *appended, size_t appendedCount, int fresh,
                    const char *freshName, Failure *error) {
    static unsigned char in[recordSize * 2048], out[recordSize * 2048];
    off_t whole = length - length % recordSize;
    off_t from = 0, at = 0;
    uint64_t number = 0;
    size_t written;
    while (from < whole) {
        size_t wanted = static_cast<size_t>(std::min<off_t>(whole - from, sizeof in));
        ssize_t got = readSomeAt(old, in, wanted, from);
        if (got < 0) return failed(error, oldName, errno);
        size_t records = static_cast<size_t>(got) / recordSize, kept = 0;
        if (records == 0)
            return failedFor(error, nullptr,
                             N_("the card file changed meanwhile; nothing changed"));
        for (size_t k = 0; k < records; k++, number++) {
            const unsigned char *put = nullptr;
            if (!rewriter(context, number, in + k * recordSize, &put))
                return failedFor(error, nullptr,
                                 N_("the card file changed meanwhile; nothing changed"));
            if (put == nullptr) continue;
            memcpy(out + kept * recordSize, put, recordSize);
            kept++;
        }
        if (!writeAllAt(fresh, out, kept * recordSize, at, &written))
            return failed(error, freshName, errno);
        at += static_cast<off_t>(kept * recordSize);
        from += static_cast<off_t>(records * recordSize);
    }
    if (!writeAllAt(fresh, appended, appendedCount * recordSize, at, &written))
        return failed(error, freshName, errno);
    return true;
}

// Writes the new card file: every whole record of the old one, record `number` replaced
// or left out.
bool writeReplacement(int old, const char *oldName, off_t length, uint64_t number,
                      const unsigned char *replacement, int fresh, const char *freshName,
                      Failure *error) {
    off_t whole = length - length % recordSize;
    off_t record = static_cast<off_t>(number) * recordSize;
    off_t at = 0;
    if (!copyRange(old, oldName, 0, record, fresh, &at, freshName, error)) return false;
    size_t written;
    if (replacement != nullptr) {
        if (!writeAllAt(fresh, replacement, recordSize, at, &written))
            return failed(error, freshName, errno);
        at += recordSize;
    }
    return copyRange(old, oldName, record + recordSize, whole, fresh, &at, freshName, error);
}

// Under the lock, with the record checked: the new file written beside the card file and
// put in its place, with the old one's owner and permission bits, the old one kept as the
// backup.
// What goes into the new card file: record `number` replaced or left out, or, with a
// rewriter, every record as it says and records appended after the last.
struct NewContent {
    uint64_t number;
    const unsigned char *replacement;
    RecordRewriter rewriter;
    void *context;
    const unsigned char *appended;
    size_t appendedCount;
};

bool replaceLocked(CardFile *file, const struct stat &held, off_t length, const NewContent &content,
                   Failure *error) {
    static CardFilePlace place;
    static AtomicFile fresh;
    if (!findPlace(&place, file->path, error) || !beginAtomicFile(&fresh, place.path, error))
        return false;
    bool written = content.rewriter != nullptr
                       ? writeRewritten(file->fd, file->path, length, content.rewriter,
                                        content.context, content.appended, content.appendedCount,
                                        fresh.fd, fresh.temporary, error)
                       : writeReplacement(file->fd, file->path, length, content.number,
                                          content.replacement, fresh.fd, fresh.temporary, error);
    if (!written) {
        abortAtomicFile(&fresh);
        return false;
    }
    return commitAtomicFile(&fresh, AtomicCommit{held.st_mode, &held, place.backup, true}, error);
}

} // namespace

bool replaceRecord(CardFile *file, uint64_t number, const unsigned char *shown,
                   const unsigned char *replacement, Failure *error) {
    off_t length = 0;
    if (!lockCardFile(file, &length, error)) return false;
    bool done = false;
    unsigned char now[recordSize];
    ssize_t got = -1;
    if (number < static_cast<uint64_t>(length / recordSize))
        got = readSomeAt(file->fd, now, sizeof now, static_cast<off_t>(number) * recordSize);
    struct stat held;
    bool ready = false, others = false;
    if (got < 0 && number < static_cast<uint64_t>(length / recordSize))
        failed(error, file->path, errno);
    else if (got != recordSize || memcmp(now, shown, recordSize) != 0)
        failedFor(error, nullptr, N_("the card file changed meanwhile; nothing changed"));
    else if (fstat(file->fd, &held) != 0)
        failed(error, file->path, errno);
    else if (linksBesides(file->path, held, &others, error))
        ready = !others || failedFor(error, file->path, N_("has other links; not changed"));
    if (ready)
        done = replaceLocked(file, held, length,
                             NewContent{number, replacement, nullptr, nullptr, nullptr, 0}, error);
    Failure unlocking;
    if (!unlockCardFile(file, &unlocking) && done) {
        *error = unlocking;
        done = false;
    }
    return done;
}

bool rewriteCardFile(CardFile *file, off_t length, RecordRewriter rewriter, void *context,
                     const unsigned char *appended, size_t appendedCount, Failure *error) {
    struct stat held;
    if (fstat(file->fd, &held) != 0) return failed(error, file->path, errno);
    // The backup's link that an interrupted change left was cleared by the lock; one that
    // could not be is no other link all the same.
    bool others = false;
    if (!linksBesides(file->path, held, &others, error)) return false;
    if (others) return failedFor(error, file->path, N_("has other links; not changed"));
    return replaceLocked(file, held, length,
                         NewContent{0, nullptr, rewriter, context, appended, appendedCount}, error);
}
