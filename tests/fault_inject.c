/* Fails chosen system and library calls of the program, for the tests. Loaded with
 * LD_PRELOAD; KAMARADI_FAULTS says what to fail, e.g. "pread=3:EIO,flock=2:ENOLCK": the
 * third and every later pread fails with EIO, the second and every later flock with
 * ENOLCK. A lasting failure is what a broken disk or lock server gives, and it leaves no
 * doubt about which call the program gets to see failing. "unlink=1-1:EACCES" fails only
 * the calls from the first to the first, for a call whose later ones clean up after it.
 * "rename=1:KILL" stops the program with SIGKILL at the first rename, before the call is
 * made: a crash at that step. "pwrite=1-1:SHORT" makes the first pwrite succeed short, as a
 * disk that fills or a signal may: it transfers only the first half of the bytes asked for
 * (at least one), and returns how many; only pread and pwrite take it. "pread=3-3:END"
 * makes the third pread read nothing, as at the end of a file that shrank meanwhile; only
 * pread takes it. A kind may be given more than once, for ranges of its calls:
 * "pwrite=1-1:SHORT,pwrite=2:ENOSPC" makes the first pwrite short and fails the second and
 * every later one; the first range given that holds a call says what becomes of it. Each
 * kind counts its own calls:
 *
 *   pread      pread, pread64 and their fortified forms
 *   pwrite     pwrite and pwrite64
 *   flock      flock: locks and unlocks alike, which alternate in a run
 *   fdatasync  fdatasync
 *   fsync      fsync
 *   seek       fseeko, lseek and their 64-bit forms: every way the card file is positioned
 *   fclose     fclose; the stream is closed all the same, as close(2) does when it fails
 *   ftruncate  ftruncate and its 64-bit form
 *   close      close of a descriptor open on a file named kamaradi.dat only; it is closed
 *              all the same
 *   open       opens of /dev/null only: the card file, its folder and the libraries still open
 *   folder     opens of a folder (O_DIRECTORY): the card file's, for the sync of its names
 *   stat       stat and stat64 of a path whose last part is kamaradi.dat
 *   fstat      fstat and fstat64 of a descriptor open on a file named kamaradi.dat
 *   mkstemp    mkstemp and mkstemp64: the new file of a card file replaced whole
 *   fchmod     fchmod
 *   fchown     fchown
 *   link       link
 *   unlink     unlink: an older backup, a rewrite's cleanup, the birthdays' temporary file
 *   rename     rename
 *   fallocate  posix_fallocate and its 64-bit form, which give the error as their result
 *
 * A kind that works on a descriptor (pread, pwrite, fdatasync, fsync, seek, ftruncate,
 * fchmod, fchown, fallocate) may be limited to one file: "pread@tmp=2:EIO" fails the
 * second and every later read of the temporary file, "pwrite@dat=1:ENOSPC" the first
 * write of the card file. Such a kind counts the calls on that file alone:
 *
 *   @dat       a descriptor open on a file named kamaradi.dat
 *   @tmp       a descriptor open on the program's temporary file: a kamaradi-XXXXXX whose
 *              name is gone
 *
 * Errors are given by name (EIO) or number. A list that cannot be read ends the program
 * with status 125 at its first call of one of these, so that a typo in a test shows.
 *
 * KAMARADI_FAULT_LOG names a file that each pread and pwrite appends a line to, so that a
 * test learns what the program does rather than assuming it: the kind, the file (dat,
 * tmp, or - for any other), the bytes asked for and the result, e.g. "pread dat 4096
 * 4096", "pwrite tmp 512 -1".
 *
 * Built without sanitizers: it is loaded before the sanitizer runtime of a sanitized
 * program, and must not need one itself. */
/* The plain and the 64-bit forms are defined apart: neither may stand for the other. */
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum kind {
    PREAD,
    PWRITE,
    FLOCK,
    FDATASYNC,
    FSYNC,
    SEEK,
    FCLOSE,
    FTRUNCATE,
    OPEN,
    FOLDER,
    STAT,
    CLOSE,
    MKSTEMP,
    FCHMOD,
    FCHOWN,
    LINK,
    UNLINK,
    RENAME,
    FSTAT,
    FALLOCATE,
    KINDS
};

static const char *const names[KINDS] = {"pread", "pwrite", "flock",     "fdatasync", "fsync",
                                         "seek",  "fclose", "ftruncate", "open",      "folder",
                                         "stat",  "close",  "mkstemp",   "fchmod",    "fchown",
                                         "link",  "unlink", "rename",    "fstat",     "fallocate"};

/* The errors that stand for a stop with SIGKILL, and for a call that succeeds short,
 * rather than a failure. */
#define KILLED (-1)
#define SHORT (-2)
#define ENDED (-3)

/* How many ranges of its calls a kind may be given. */
#define RANGES 4

/* The file a call works on, for the kinds that may be limited to one. */
enum file { ANY, CARD_FILE, TEMPORARY_FILE, FILES };
static const char *const fileNames[FILES] = {"", "dat", "tmp"};

static struct {
    struct {
        long from;  /* the first call that fails */
        long until; /* the last one, 0 for every call from `from` on */
        int error;  /* or KILLED, or SHORT */
    } range[RANGES];
    int ranges; /* how many are given */
    long calls;
} faults[KINDS][FILES];

/* Whether some fault of a kind is limited to a file: only then is the file looked up. */
static int limited[KINDS];
static int logFd = -1;

typedef void (*function)(void);

/* The next definition of `name` after this library: the C library's, or a sanitizer's.
 * Copied, not cast, from the object pointer dlsym gives: ISO C has no such conversion. */
static function next(const char *name) {
    void *found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
        static const char what[] = "fault_inject: no next definition of a call\n";
        if (write(2, what, sizeof what - 1) < 0) _exit(125);
        _exit(125);
    }
    function call;
    memcpy(&call, &found, sizeof call);
    return call;
}

#define NEXT(name, type) ((type)next(name))

/* The kinds that work on a descriptor, which a fault may limit to one file. */
static int byDescriptor(int kind) {
    switch (kind) {
    case PREAD: case PWRITE: case FDATASYNC: case FSYNC: case SEEK: case FTRUNCATE:
    case FCHMOD: case FCHOWN: case FALLOCATE:
        return 1;
    default:
        return 0;
    }
}

/* The file descriptor `fd` is open on, as /proc tells: the card file, the temporary file,
 * or ANY for another; into `path` when given. */
static enum file fileNamed(int fd, char *path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t got = readlink(link, path, size - 1);
    if (got < 0) return ANY;
    path[got] = '\0';
    const char *slash = strrchr(path, '/');
    const char *name = slash != NULL ? slash + 1 : path;
    if (strcmp(name, "kamaradi.dat") == 0) return CARD_FILE;
    static const char gone[] = " (deleted)";
    size_t length = strlen(name);
    if (strncmp(name, "kamaradi-", 9) == 0 && length == 9 + 6 + sizeof gone - 1 &&
        strcmp(name + length - (sizeof gone - 1), gone) == 0)
        return TEMPORARY_FILE;
    return ANY;
}

/* The file a call of `kind` on `fd` counts for: looked up only when a fault names one, or
 * the calls are logged. */
static void readFaults(void);
static enum file fileOf(int kind, int fd) {
    readFaults();
    char path[4096];
    return limited[kind] || logFd >= 0 ? fileNamed(fd, path, sizeof path) : ANY;
}


static const struct {
    const char *name;
    int value;
} errors[] = {
    {"EIO", EIO},       {"ENOLCK", ENOLCK}, {"ENOSPC", ENOSPC},         {"EBADF", EBADF},
    {"EINVAL", EINVAL}, {"ENOENT", ENOENT}, {"EMFILE", EMFILE},         {"ESPIPE", ESPIPE},
    {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"EINTR", EINTR},           {"EACCES", EACCES},
    {"EPERM", EPERM},   {"EMLINK", EMLINK}, {"EXDEV", EXDEV},           {"KILL", KILLED},
    {"SHORT", SHORT},   {"END", ENDED},     {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}};

static void unreadable(const char *list) {
    static const char what[] = "fault_inject: cannot read KAMARADI_FAULTS: ";
    /* Nothing more to do if even this fails: the status tells. */
    if (write(2, what, sizeof what - 1) < 0 || write(2, list, strlen(list)) < 0 ||
        write(2, "\n", 1) < 0)
        _exit(125);
    _exit(125);
}

static int errorNamed(const char *text, size_t length) {
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; i++)
        if (strlen(errors[i].name) == length && memcmp(errors[i].name, text, length) == 0)
            return errors[i].value;
    char *end;
    long number = strtol(text, &end, 10);
    return end == text + length && number > 0 ? (int)number : 0;
}

/* Reads the list once, on the first call that might fail: without allocating, as it may
 * run inside the sanitizer's own start. */
static void readFaults(void) {
    static int done;
    if (done) return;
    done = 1;
    const char *log = getenv("KAMARADI_FAULT_LOG");
    if (log != NULL)
        logFd = NEXT("open", int (*)(const char *, int, ...))(
            log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char *list = getenv("KAMARADI_FAULTS");
    if (list == NULL) return;
    const char *at = list;
    while (*at != '\0') {
        size_t length = strcspn(at, ",");
        const char *equals = memchr(at, '=', length);
        const char *colon = equals ? memchr(equals, ':', length - (size_t)(equals - at)) : NULL;
        if (colon == NULL) unreadable(list);
        const char *atSign = memchr(at, '@', (size_t)(equals - at));
        const char *kindEnd = atSign != NULL ? atSign : equals;
        int kind = 0;
        while (kind < KINDS && (strlen(names[kind]) != (size_t)(kindEnd - at) ||
                                memcmp(names[kind], at, (size_t)(kindEnd - at)) != 0))
            kind++;
        int file = ANY;
        if (atSign != NULL) {
            size_t nameLength = (size_t)(equals - atSign - 1);
            file = CARD_FILE;
            while (file < FILES && (strlen(fileNames[file]) != nameLength ||
                                    memcmp(fileNames[file], atSign + 1, nameLength) != 0))
                file++;
            if (file == FILES || kind == KINDS || !byDescriptor(kind)) unreadable(list);
            limited[kind] = 1;
        }
        char *end;
        long from = strtol(equals + 1, &end, 10);
        long until = 0;
        if (*end == '-') {
            const char *last = end + 1;
            until = strtol(last, &end, 10);
            if (end == last || until < from) unreadable(list);
        }
        int error = errorNamed(colon + 1, length - (size_t)(colon + 1 - at));
        if (kind == KINDS || end != colon || from < 1 || error == 0) unreadable(list);
        if (error == SHORT && kind != PREAD && kind != PWRITE) unreadable(list);
        if (error == ENDED && kind != PREAD) unreadable(list);
        if (faults[kind][file].ranges == RANGES) unreadable(list);
        int given = faults[kind][file].ranges++;
        faults[kind][file].range[given].from = from;
        faults[kind][file].range[given].until = until;
        faults[kind][file].range[given].error = error;
        at += length;
        if (*at == ',') at++;
    }
}

/* What becomes of a call: made as asked, failed, or made short. */
enum fate { MADE, FAILED, SHORTENED, NOTHING };

/* Counts a call of `kind` and says what becomes of it; FAILED with errno set. A call that
 * is to be a crash does not return. */
static enum fate fateIn(enum kind kind, enum file file) {
    long call = ++faults[kind][file].calls;
    for (int given = 0; given < faults[kind][file].ranges; given++) {
        long from = faults[kind][file].range[given].from;
        long until = faults[kind][file].range[given].until;
        if (call < from || (until != 0 && call > until)) continue;
        int error = faults[kind][file].range[given].error;
        if (error == KILLED) {
            kill(getpid(), SIGKILL);
            _exit(125); /* not reached: SIGKILL cannot be caught */
        }
        if (error == SHORT) return SHORTENED;
        if (error == ENDED) return NOTHING;
        errno = error;
        return FAILED;
    }
    return MADE;
}

/* Counts a call of `kind` on `file` (ANY when it works on no descriptor, or on one that
 * no fault names), and says what becomes of it: the faults of every file first. */
static enum fate fateOf(enum kind kind, enum file file) {
    readFaults();
    enum fate fate = fateIn(kind, ANY);
    if (file == ANY) return fate;
    int error = errno;
    enum fate own = fateIn(kind, file);
    if (fate == MADE) return own;
    errno = error;
    return fate;
}

/* True, with errno set, when a call of `kind` is to fail. */
static int failing(enum kind kind) {
    return fateOf(kind, ANY) == FAILED;
}

/* The same for a call on descriptor `fd`, which a fault may name the file of. */
static int failingOn(enum kind kind, int fd) {
    return fateOf(kind, fileOf(kind, fd)) == FAILED;
}

/* The bytes a call of `kind` on `file` for `count` bytes transfers; (size_t)-1, with errno
 * set, when it is to fail. */
static size_t transferred(enum kind kind, enum file file, size_t count) {
    switch (fateOf(kind, file)) {
    case FAILED:
        return (size_t)-1;
    case SHORTENED:
        return count > 1 ? count / 2 : count;
    case NOTHING:
        return 0;
    default:
        return count;
    }
}


/* Appends the line of a pread or pwrite to the log, when there is one, keeping errno;
 * returns `result`. */
static ssize_t logged(enum kind kind, int fd, size_t asked, ssize_t result) {
    if (logFd < 0) return result;
    int error = errno;
    char path[4096], line[128];
    enum file file = fileNamed(fd, path, sizeof path);
    int length = snprintf(line, sizeof line, "%s %s %zu %zd\n", names[kind],
                          file == ANY ? "-" : fileNames[file], asked, result);
    if (length > 0 && write(logFd, line, (size_t)length) < 0) _exit(125);
    errno = error;
    return result;
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
    size_t made = transferred(PREAD, fileOf(PREAD, fd), count);
    if (made == (size_t)-1) return logged(PREAD, fd, count, -1);
    return logged(PREAD, fd, count,
                  NEXT("pread", ssize_t(*)(int, void *, size_t, off_t))(fd, buffer, made, offset));
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
    size_t made = transferred(PREAD, fileOf(PREAD, fd), count);
    if (made == (size_t)-1) return logged(PREAD, fd, count, -1);
    return logged(PREAD, fd, count,
                  NEXT("pread64", ssize_t(*)(int, void *, size_t, off64_t))(fd, buffer, made,
                                                                          offset));
}

ssize_t __pread_chk(int fd, void *buffer, size_t count, off_t offset, size_t size) {
    size_t made = transferred(PREAD, fileOf(PREAD, fd), count);
    if (made == (size_t)-1) return logged(PREAD, fd, count, -1);
    return logged(PREAD, fd, count,
                  NEXT("__pread_chk", ssize_t(*)(int, void *, size_t, off_t, size_t))(
                      fd, buffer, made, offset, size));
}

ssize_t __pread64_chk(int fd, void *buffer, size_t count, off64_t offset, size_t size) {
    size_t made = transferred(PREAD, fileOf(PREAD, fd), count);
    if (made == (size_t)-1) return logged(PREAD, fd, count, -1);
    return logged(PREAD, fd, count,
                  NEXT("__pread64_chk", ssize_t(*)(int, void *, size_t, off64_t, size_t))(
                      fd, buffer, made, offset, size));
}

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    size_t made = transferred(PWRITE, fileOf(PWRITE, fd), count);
    if (made == (size_t)-1) return logged(PWRITE, fd, count, -1);
    return logged(PWRITE, fd, count,
                  NEXT("pwrite", ssize_t(*)(int, const void *, size_t, off_t))(fd, buffer, made,
                                                                             offset));
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset) {
    size_t made = transferred(PWRITE, fileOf(PWRITE, fd), count);
    if (made == (size_t)-1) return logged(PWRITE, fd, count, -1);
    return logged(PWRITE, fd, count,
                  NEXT("pwrite64", ssize_t(*)(int, const void *, size_t, off64_t))(
                      fd, buffer, made, offset));
}

int flock(int fd, int operation) {
    if (failing(FLOCK)) return -1;
    return NEXT("flock", int (*)(int, int))(fd, operation);
}

int fdatasync(int fd) {
    if (failingOn(FDATASYNC, fd)) return -1;
    return NEXT("fdatasync", int (*)(int))(fd);
}

int fsync(int fd) {
    if (failingOn(FSYNC, fd)) return -1;
    return NEXT("fsync", int (*)(int))(fd);
}

int fseeko(FILE *stream, off_t offset, int whence) {
    if (failingOn(SEEK, fileno(stream))) return -1;
    return NEXT("fseeko", int (*)(FILE *, off_t, int))(stream, offset, whence);
}

int fseeko64(FILE *stream, off64_t offset, int whence) {
    if (failingOn(SEEK, fileno(stream))) return -1;
    return NEXT("fseeko64", int (*)(FILE *, off64_t, int))(stream, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) {
    if (failingOn(SEEK, fd)) return -1;
    return NEXT("lseek", off_t(*)(int, off_t, int))(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    if (failingOn(SEEK, fd)) return -1;
    return NEXT("lseek64", off64_t(*)(int, off64_t, int))(fd, offset, whence);
}

int fclose(FILE *stream) {
    int fail = failing(FCLOSE);
    int error = errno;
    int closed = NEXT("fclose", int (*)(FILE *))(stream);
    if (!fail) return closed;
    errno = error;
    return EOF;
}

int ftruncate(int fd, off_t length) {
    if (failingOn(FTRUNCATE, fd)) return -1;
    return NEXT("ftruncate", int (*)(int, off_t))(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (failingOn(FTRUNCATE, fd)) return -1;
    return NEXT("ftruncate64", int (*)(int, off64_t))(fd, length);
}

/* Only /dev/null and folders count, so that the loader's and the sanitizer's opens do
 * not. */
static int failingOpen(const char *path, int flags) {
    if (strcmp(path, "/dev/null") == 0) return failing(OPEN);
    return (flags & O_DIRECTORY) != 0 && failing(FOLDER);
}

static mode_t modeOf(int flags, va_list more) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(more, mode_t) : 0;
}

int open(const char *path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    mode_t mode = modeOf(flags, more);
    va_end(more);
    if (failingOpen(path, flags)) return -1;
    return NEXT("open", int (*)(const char *, int, ...))(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    mode_t mode = modeOf(flags, more);
    va_end(more);
    if (failingOpen(path, flags)) return -1;
    return NEXT("open64", int (*)(const char *, int, ...))(path, flags, mode);
}

int __open_2(const char *path, int flags) {
    if (failingOpen(path, flags)) return -1;
    return NEXT("__open_2", int (*)(const char *, int))(path, flags);
}

int __open64_2(const char *path, int flags) {
    if (failingOpen(path, flags)) return -1;
    return NEXT("__open64_2", int (*)(const char *, int))(path, flags);
}

/* True when `fd` is open on a file named kamaradi.dat, as /proc tells. */
static int onCardFile(int fd) {
    char path[4096];
    return fileNamed(fd, path, sizeof path) == CARD_FILE;
}

int close(int fd) {
    int fail = onCardFile(fd) && failing(CLOSE);
    int error = errno;
    int closed = NEXT("close", int (*)(int))(fd);
    if (!fail) return closed;
    errno = error;
    return -1;
}

/* True when the last part of `path` is kamaradi.dat. */
static int namesCardFile(const char *path) {
    const char *slash = strrchr(path, '/');
    return strcmp(slash != NULL ? slash + 1 : path, "kamaradi.dat") == 0;
}

int stat(const char *path, struct stat *status) {
    if (namesCardFile(path) && failing(STAT)) return -1;
    return NEXT("stat", int (*)(const char *, struct stat *))(path, status);
}

int stat64(const char *path, struct stat64 *status) {
    if (namesCardFile(path) && failing(STAT)) return -1;
    return NEXT("stat64", int (*)(const char *, struct stat64 *))(path, status);
}

int fstat(int fd, struct stat *status) {
    if (onCardFile(fd) && failing(FSTAT)) return -1;
    return NEXT("fstat", int (*)(int, struct stat *))(fd, status);
}

int fstat64(int fd, struct stat64 *status) {
    if (onCardFile(fd) && failing(FSTAT)) return -1;
    return NEXT("fstat64", int (*)(int, struct stat64 *))(fd, status);
}

int mkstemp(char *pattern) {
    if (failing(MKSTEMP)) return -1;
    return NEXT("mkstemp", int (*)(char *))(pattern);
}

int mkstemp64(char *pattern) {
    if (failing(MKSTEMP)) return -1;
    return NEXT("mkstemp64", int (*)(char *))(pattern);
}

int fchmod(int fd, mode_t mode) {
    if (failingOn(FCHMOD, fd)) return -1;
    return NEXT("fchmod", int (*)(int, mode_t))(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (failingOn(FCHOWN, fd)) return -1;
    return NEXT("fchown", int (*)(int, uid_t, gid_t))(fd, owner, group);
}

int link(const char *from, const char *to) {
    if (failing(LINK)) return -1;
    return NEXT("link", int (*)(const char *, const char *))(from, to);
}

int unlink(const char *path) {
    if (failing(UNLINK)) return -1;
    return NEXT("unlink", int (*)(const char *))(path);
}

int rename(const char *from, const char *to) {
    if (failing(RENAME)) return -1;
    return NEXT("rename", int (*)(const char *, const char *))(from, to);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
    if (failingOn(FALLOCATE, fd)) return errno;
    return NEXT("posix_fallocate", int (*)(int, off_t, off_t))(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    if (failingOn(FALLOCATE, fd)) return errno;
    return NEXT("posix_fallocate64", int (*)(int, off64_t, off64_t))(fd, offset, length);
}
