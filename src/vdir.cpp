#include "vdir.hpp"

#include "atomic_file.hpp"
#include "full_io.hpp"
#include "reading_pass.hpp"
#include "record.hpp"
#include "record_hash.hpp"
#include "repeat_counts.hpp"
#include "vcard.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The longest name of a file of the export: "kamaradi-", 16 hex digits, "-", 20 decimal
// digits, ".vcf".
constexpr size_t fileNameLimit = 64;

// The directory that holds `path`, a directory that mkdir made (so shorter than PATH_MAX),
// in `parent`: "." for a bare name.
void parentOf(const char *path, char *parent) {
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') end--;
    while (end > 0 && path[end - 1] != '/') end--;
    if (end == 0) {
        memcpy(parent, ".", 2);
        return;
    }
    while (end > 1 && path[end - 1] == '/') end--;
    if (end >= PATH_MAX) end = PATH_MAX - 1;
    memcpy(parent, path, end);
    parent[end] = '\0';
}

void fileNameOf(uint64_t hash, uint64_t repeat, char *name) {
    snprintf(name, fileNameLimit, "kamaradi-%016llx-%llu.vcf",
             static_cast<unsigned long long>(hash), static_cast<unsigned long long>(repeat));
}

// True when `name` is of the export's own form; then *hash and *repeat are its parts.
bool ownFileName(const char *name, uint64_t *hash, uint64_t *repeat) {
    if (strncmp(name, "kamaradi-", 9) != 0) return false;
    const char *at = name + 9;
    *hash = 0;
    for (int i = 0; i < 16; i++, at++) {
        int digit = *at >= '0' && *at <= '9'   ? *at - '0'
                    : *at >= 'a' && *at <= 'f' ? *at - 'a' + 10
                                               : -1;
        if (digit < 0) return false;
        *hash = *hash << 4 | static_cast<uint64_t>(digit);
    }
    if (*at++ != '-' || *at < '0' || *at > '9') return false;
    *repeat = 0;
    for (; *at >= '0' && *at <= '9'; at++) {
        if (*repeat > (UINT64_MAX - 9) / 10) return false;
        *repeat = *repeat * 10 + static_cast<uint64_t>(*at - '0');
    }
    char canonical[fileNameLimit];
    fileNameOf(*hash, *repeat, canonical);
    return strcmp(at, ".vcf") == 0 && strcmp(name, canonical) == 0;
}

// True when the directory already holds `name` as a regular file of exactly these bytes.
bool holds(int directory, const char *name, const char *bytes, size_t length) {
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool same =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(length);
    char stored[vcardLimit + 1];
    size_t got = 0;
    while (same && got <= length) {
        ssize_t part = readSome(fd, stored + got, sizeof stored - got);
        if (part <= 0) break;
        got += static_cast<size_t>(part);
    }
    close(fd);
    return same && got == length && memcmp(stored, bytes, length) == 0;
}

// Puts `bytes` into the directory under `name`, whole or not at all, through a new file
// beside it (whose name does not end in .vcf, so no reader of the directory takes it for
// a contact). The directory is synced once, by the caller, after every file.
bool writeInto(const char *path, const char *name, const char *bytes, size_t length,
               Failure *error) {
    static char target[PATH_MAX + fileNameLimit];
    int made = snprintf(target, sizeof target, "%s/%s", path, name);
    if (made < 0 || static_cast<size_t>(made) >= sizeof target)
        return failedAt(error, path, name, ENAMETOOLONG);
    static AtomicFile file;
    if (!beginAtomicFile(&file, target, error)) return false;
    if (!writeAll(file.fd, bytes, length, nullptr)) {
        int number = errno;
        abortAtomicFile(&file);
        return failedAt(error, file.temporary, nullptr, number);
    }
    return commitAtomicFile(&file, AtomicCommit{S_IRUSR | S_IWUSR, nullptr, nullptr, false}, error);
}

// True when `name` is a new file of an export, written beside a file of the export's own
// form and then renamed: ".<own name>.XXXXXX", or ".kamaradi-XXXXXX" as earlier versions
// named them.
bool newFileName(const char *name) {
    size_t length = atomicTargetLength(name);
    if (length > 0 && length < fileNameLimit) {
        char target[fileNameLimit];
        memcpy(target, name + 1, length);
        target[length] = '\0';
        uint64_t hash, repeat;
        return ownFileName(target, &hash, &repeat);
    }
    static const char earlier[] = ".kamaradi-";
    const size_t stem = sizeof earlier - 1;
    if (strncmp(name, earlier, stem) != 0 || strlen(name) != stem + 6) return false;
    for (const char *at = name + stem; *at != '\0'; at++)
        if (!((*at >= 'a' && *at <= 'z') || (*at >= 'A' && *at <= 'Z') ||
              (*at >= '0' && *at <= '9')))
            return false;
    return true;
}

// Sets *regular when `name` in the directory is a regular file, not a link, a FIFO or a
// directory that merely has a name of the export's form. One that is gone is none.
bool regularFile(int directory, const char *path, const char *name, bool *regular, Failure *error) {
    struct stat st;
    if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *regular = S_ISREG(st.st_mode);
        return true;
    }
    *regular = false;
    return errno == ENOENT || failedAt(error, path, name, errno);
}

// Removes the files of the export's own form whose contact `seen` no longer has, and the
// leftover new files of exports that were killed while they wrote them. Only regular
// files go; one that another export removed first is gone all the same.
bool removeStale(int directory, const char *path, const RepeatTable &seen, bool *changed,
                 Failure *error) {
    int listed = dup(directory);
    if (listed < 0) return failedAt(error, path, nullptr, errno);
    DIR *entries = fdopendir(listed);
    if (entries == nullptr) {
        close(listed);
        return failedAt(error, path, nullptr, errno);
    }
    bool done = true;
    errno = 0;
    while (dirent *entry = readdir(entries)) {
        uint64_t hash, repeat;
        if (newFileName(entry->d_name)) {
            if (clearLeftover(directory, entry->d_name)) *changed = true;
            errno = 0;
            continue;
        }
        if (!ownFileName(entry->d_name, &hash, &repeat) || repeat < countOf(seen, hash)) continue;
        bool regular = false;
        done = regularFile(directory, path, entry->d_name, &regular, error);
        if (!done) break;
        if (regular && unlinkat(directory, entry->d_name, 0) != 0 && errno != ENOENT) {
            done = failedAt(error, path, entry->d_name, errno);
            break;
        }
        if (regular) *changed = true;
        errno = 0;
    }
    if (done && errno != 0) done = failedAt(error, path, nullptr, errno);
    closedir(entries);
    return done;
}

} // namespace

bool exportToDirectory(int cardFile, const char *cardFilePath, const char *path, Failure *error) {
    bool changed = false;
    bool made = mkdir(path, S_IRWXU) == 0;
    if (made)
        changed = true;
    else if (errno != EEXIST)
        return failedAt(error, path, nullptr, errno);
    int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return failedAt(error, path, nullptr, errno);

    // The pass's own buffer and the vCard's; static, so that they are not on the stack.
    static ReadingPass pass;
    static char vcard[vcardLimit];
    // The hashes met, for the UIDs and then for the files no contact has any more: in
    // memory, as the directory holds a file for each of them anyway.
    std::vector<RepeatSlot> slots(1024);
    RepeatTable seen;
    startRepeatTable(&seen, slots.data(), slots.size());
    bool done = true;
    startPass(&pass, cardFile);
    while (const unsigned char *record = nextRecord(&pass)) {
        uint64_t hash = hashRecord(record);
        if (2 * (seen.used + 1) > seen.size) {
            std::vector<RepeatSlot> larger(2 * seen.size);
            growRepeatTable(&seen, larger.data(), larger.size());
            slots.swap(larger);
        }
        uint64_t repeat = countBefore(&seen, hash);
        size_t length = writeVcard(record, hash, repeat, vcard);
        char name[fileNameLimit];
        fileNameOf(hash, repeat, name);
        if (holds(directory, name, vcard, length)) continue;
        done = writeInto(path, name, vcard, length, error);
        if (!done) break;
        changed = true;
    }
    if (done && pass.error != 0) done = failedAt(error, cardFilePath, nullptr, pass.error);
    if (done) done = removeStale(directory, path, seen, &changed, error);
    // A file system that cannot sync a directory at all (EINVAL) needs no sync of its names.
    if (done && changed && fsync(directory) != 0 && errno != EINVAL)
        done = failedAt(error, path, nullptr, errno);
    close(directory);
    // A directory made here has its own name only once its parent is synced.
    static char parent[PATH_MAX];
    if (done && made) {
        parentOf(path, parent);
        done = syncDirectory(parent, error);
    }
    return done;
}
