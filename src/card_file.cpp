#include "card_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Offsets of the fields within a record.
constexpr int nameAt = 0;
constexpr int snameAt = 51;
constexpr int fillerAt = 102;
constexpr int denAt = 104;
constexpr int mesicAt = 108;
constexpr int rokAt = 112;
constexpr int telefonAt = 116;

void putField(unsigned char *to, const char *text) {
    size_t length = textLength(text);
    memcpy(to, text, length);
    memset(to + length, 0, textSize - length);
}

void putLittleEndian(unsigned char *to, uint32_t value) {
    to[0] = static_cast<unsigned char>(value);
    to[1] = static_cast<unsigned char>(value >> 8);
    to[2] = static_cast<unsigned char>(value >> 16);
    to[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t getLittleEndian(const unsigned char *from) {
    return static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
           static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24;
}

} // namespace

size_t textLength(const char *text) {
    return strnlen(text, textSize);
}

void encodeRecord(kontakt contact, unsigned char *record) {
    putField(record + nameAt, contact.name);
    putField(record + snameAt, contact.sname);
    record[fillerAt] = 0;
    record[fillerAt + 1] = 0;
    putLittleEndian(record + denAt, contact.narozeni.den);
    putLittleEndian(record + mesicAt, contact.narozeni.mesic);
    putLittleEndian(record + rokAt, contact.narozeni.rok);
    putLittleEndian(record + telefonAt, contact.telefon);
}

void decodeRecord(const unsigned char *record, kontakt *contact) {
    memcpy(contact->name, record + nameAt, textSize);
    memcpy(contact->sname, record + snameAt, textSize);
    contact->narozeni.den = getLittleEndian(record + denAt);
    contact->narozeni.mesic = getLittleEndian(record + mesicAt);
    contact->narozeni.rok = getLittleEndian(record + rokAt);
    contact->telefon = getLittleEndian(record + telefonAt);
}

bool lockCardFile(FILE *cardFile) {
    // No signal handler is installed, so an interrupted wait cannot occur: every
    // failure is a real one, reported and never retried.
    return flock(fileno(cardFile), LOCK_EX) == 0;
}

bool unlockCardFile(FILE *cardFile) {
    return flock(fileno(cardFile), LOCK_UN) == 0;
}

bool stillNamedCardFile(const struct stat &opened, off_t *length) {
    struct stat named;
    if (stat(cardFileName, &named) != 0) {
        // Gone from the folder, or the folder itself gone: removed, not an error of ours.
        if (errno == ENOENT || errno == ENOTDIR) errno = 0;
        return false;
    }
    errno = 0;
    *length = named.st_size;
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

void pridej(kontakt contact, RecordBatch *batch) {
    encodeRecord(contact, batch->records + batch->count * recordSize);
    batch->count++;
}

bool appendBatch(const RecordBatch &batch, FILE *cardFile, off_t length, size_t *whole) {
    int fd = fileno(cardFile);
    *whole = 0;
    off_t at = length - length % recordSize;
    if (at != length && (ftruncate(fd, at) != 0 || !syncCardFile(cardFile))) return false;
    // At the offset itself, through the descriptor: the stream is unbuffered and holds
    // nothing of its own. A short write is followed by another, so that a full disk is
    // reported, not hidden.
    size_t size = batch.count * recordSize;
    size_t written = 0;
    while (written < size) {
        ssize_t put =
            pwrite(fd, batch.records + written, size - written, at + static_cast<off_t>(written));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            *whole = written / recordSize;
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

bool syncCardFile(FILE *cardFile) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return fdatasync(fileno(cardFile)) == 0;
#else
    return fsync(fileno(cardFile)) == 0;
#endif
}

bool syncCardFileName() {
    int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder one may write in but not read cannot be opened to be synced: there is no
    // way to do it, and the contacts themselves are synced all the same.
    if (folder < 0) return errno == EACCES;
    // Some file systems cannot sync a folder at all (EINVAL); their names need no sync.
    bool synced = fsync(folder) == 0 || errno == EINVAL;
    int error = errno;
    close(folder);
    errno = error;
    return synced;
}

void startPass(ReadingPass *pass, int fd) {
    pass->fd = fd;
    pass->next = 0;
    pass->at = 0;
    pass->end = 0;
    pass->error = 0;
}

const unsigned char *nextRecord(ReadingPass *pass) {
    if (pass->at == pass->end) {
        // Read on from the first record not yet taken. Bytes of a partial record are
        // never kept: they are read again, with what follows them, at the next call.
        ssize_t got;
        do got = pread(pass->fd, pass->buffer, sizeof pass->buffer, pass->next);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            pass->error = errno;
            return nullptr;
        }
        size_t whole = static_cast<size_t>(got) - static_cast<size_t>(got) % recordSize;
        if (whole == 0) return nullptr; // the end of the file, or a partial record there
        pass->at = 0;
        pass->end = whole;
        pass->next += static_cast<off_t>(whole);
    }
    const unsigned char *record = pass->buffer + pass->at;
    pass->at += recordSize;
    return record;
}

bool readRecord(ReadingPass *pass, kontakt *contact) {
    const unsigned char *record = nextRecord(pass);
    if (record == nullptr) return false;
    decodeRecord(record, contact);
    return true;
}

int najdi(kontakt *contact, const char *surname, FILE *cardFile) {
    // The search's own pass; static, as the program allocates nothing on its paths.
    static ReadingPass pass;
    size_t length = strlen(surname);
    startPass(&pass, fileno(cardFile));
    while (readRecord(&pass, contact)) {
        if (textLength(contact->sname) == length && memcmp(contact->sname, surname, length) == 0) {
            off_t after = pass.next - static_cast<off_t>(pass.end - pass.at);
            return fseeko(cardFile, after, SEEK_SET) == 0 ? 1 : 0;
        }
    }
    if (pass.error == 0) return -1;
    errno = pass.error;
    return 0;
}
