/*
 * Reads and writes the state file: a magic, then entries, each a block of fixed size with
 * little-endian numbers, followed by the name and the UID without terminators. Reading goes
 * through one buffered window of the file, either entry after entry from the reader's position or
 * from a given offset. Writing collects bytes in a buffer, and the first error is kept until the
 * finish reports it. The path that failures name is set when a state is opened for reading, so
 * that call comes first.
 */
#include "sync_state.hpp"
#include "translation.hpp"

#include "full_io.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The state file's path as failures name it; static, as the failure keeps it.
char statePath[PATH_MAX + 32];

// Takes the error as a value, since a close() before the call may change errno. Returns false so
// that callers can return it directly.
bool failedOn(Failure *failure, int error) {
    *failure = systemFailure(statePath, error);
    return false;
}

bool brokenState(Failure *failure) {
    *failure =
        ownFailure(statePath, N_("not a sync state of this program; remove it to start anew"));
    return false;
}

// The lowest byte comes first whatever the machine's own order: the bytes 34 12 (hex) give 0x1234.
uint64_t getNumber(const unsigned char *from, int bytes) {
    uint64_t number = 0;
    for (int k = bytes - 1; k >= 0; k--) number = number << 8 | from[k];
    return number;
}

// Returns the place just after the number, so that calls can be chained field by field.
unsigned char *putNumber(unsigned char *to, uint64_t number, int bytes) {
    for (int k = 0; k < bytes; k++) to[k] = static_cast<unsigned char>(number >> 8 * k);
    return to + bytes;
}

// Makes sure the buffer holds the `length` bytes at `offset`, reading as needed. *whole
// is false when the file ends before them.
bool bytesAt(SyncStateReader *reader, off_t offset, size_t length, const unsigned char **bytes,
             bool *whole, Failure *failure) {
    *whole = true;
    off_t end = reader->bufferFrom + static_cast<off_t>(reader->filled);
    // The pointer handed out goes into the buffer, so it holds only until the next call, which may
    // refill it. A length above the buffer's size could never be satisfied and would be reported
    // as not whole.
    if (offset < reader->bufferFrom || offset + static_cast<off_t>(length) > end) {
        reader->bufferFrom = offset;
        reader->filled = 0;
        // Reads on until the buffer is full or the file ends, not just for the bytes asked for, so
        // that following entries are mostly served from memory. A short read is no end; only a
        // read of zero bytes is.
        while (reader->filled < sizeof reader->buffer) {
            ssize_t got = readSomeAt(reader->fd, reader->buffer + reader->filled,
                                     sizeof reader->buffer - reader->filled,
                                     offset + static_cast<off_t>(reader->filled));
            if (got < 0) return failedOn(failure, errno);
            if (got == 0) break;
            reader->filled += static_cast<size_t>(got);
        }
        if (reader->filled < length) {
            *whole = false;
            return true;
        }
    }
    *bytes = reader->buffer + (offset - reader->bufferFrom);
    return true;
}

} // namespace

FileIdentity identityOf(const struct stat &st) {
    return FileIdentity{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                        static_cast<uint32_t>(st.st_mtim.tv_nsec),
                        static_cast<uint64_t>(st.st_ino)};
}

bool openSyncState(int directory, const char *path, SyncStateReader *reader, Failure *failure) {
    snprintf(statePath, sizeof statePath, "%s/%s", path, syncStateName);
    reader->fd = -1;
    reader->next = static_cast<off_t>(syncStateMagicSize);
    reader->bufferFrom = 0;
    reader->filled = 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO of this name, and O_NOFOLLOW makes a
    // symbolic link an error.
    int fd = openat(directory, syncStateName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // No state yet is no failure: the descriptor stays -1, and the first entry read reports the
    // end.
    if (fd < 0 && errno == ENOENT) return true;
    if (fd < 0) return failedOn(failure, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        return failedOn(failure, error);
    }
    // Stored before the checks below, so that closeSyncState can still release the descriptor when
    // one of them fails.
    reader->fd = fd;
    if (!S_ISREG(st.st_mode)) return brokenState(failure);
    const unsigned char *magic = nullptr;
    bool whole = false;
    if (!bytesAt(reader, 0, syncStateMagicSize, &magic, &whole, failure)) return false;
    if (!whole || memcmp(magic, syncStateMagic, syncStateMagicSize) != 0)
        return brokenState(failure);
    return true;
}

// Moves the reader's position, so a following readSyncEntry continues after this entry. An end at
// the offset counts as a broken state, as an entry is expected there.
bool readSyncEntryAt(SyncStateReader *reader, off_t offset, SyncStateEntry *entry,
                     Failure *failure) {
    bool ended = false;
    reader->next = offset;
    off_t at = 0;
    if (!readSyncEntry(reader, entry, &at, &ended, failure)) return false;
    return !ended || brokenState(failure);
}

bool readSyncEntry(SyncStateReader *reader, SyncStateEntry *entry, off_t *offset, bool *ended,
                   Failure *failure) {
    *ended = false;
    *offset = reader->next;
    if (reader->fd < 0) {
        *ended = true;
        return true;
    }
    const unsigned char *bytes = nullptr;
    bool whole = false;
    if (!bytesAt(reader, reader->next, syncEntryFixedSize, &bytes, &whole, failure)) return false;
    // The failed request has refilled the buffer from this entry's start, so what it holds is all
    // that remains: no bytes means a clean end, while even one means an entry cut short.
    if (!whole) {
        // The end of the file: right after an entry, or within one.
        if (reader->filled != 0 || reader->bufferFrom != reader->next) return brokenState(failure);
        *ended = true;
        return true;
    }
    // The fixed part is copied out before the texts are asked for, since that request may
    // overwrite the buffer. The offsets below follow the order in which putSyncEntry writes the
    // numbers; change both together.
    memcpy(entry->record, bytes, recordSize);
    const unsigned char *at = bytes + recordSize;
    entry->file.size = getNumber(at, 8);
    entry->file.mtimeSeconds = static_cast<int64_t>(getNumber(at + 8, 8));
    entry->file.mtimeNanoseconds = static_cast<uint32_t>(getNumber(at + 16, 4));
    entry->file.inode = getNumber(at + 20, 8);
    entry->contentHash = getNumber(at + 28, 8);
    entry->nameLength = static_cast<size_t>(getNumber(at + 36, 2));
    entry->uidLength = static_cast<size_t>(getNumber(at + 38, 2));
    // Checked before the lengths are used to copy into the entry. The UID may be empty, the name
    // may not.
    if (entry->nameLength == 0 || entry->nameLength > syncNameLimit ||
        entry->uidLength > syncUidLimit)
        return brokenState(failure);
    off_t texts = reader->next + static_cast<off_t>(syncEntryFixedSize);
    size_t length = entry->nameLength + entry->uidLength;
    if (!bytesAt(reader, texts, length, &bytes, &whole, failure)) return false;
    if (!whole) return brokenState(failure);
    memcpy(entry->name, bytes, entry->nameLength);
    entry->name[entry->nameLength] = '\0';
    memcpy(entry->uid, bytes + entry->nameLength, entry->uidLength);
    entry->uid[entry->uidLength] = '\0';
    // A contact's file, as a sync names them: never one it would not list (a sync would
    // take its contact for removed) nor one of its own or the card file.
    if (memchr(entry->name, '/', entry->nameLength) != nullptr ||
        memchr(entry->name, '\0', entry->nameLength) != nullptr || entry->name[0] == '.' ||
        entry->nameLength <= 4 || memcmp(entry->name + entry->nameLength - 4, ".vcf", 4) != 0)
        return brokenState(failure);
    // Moved only once the entry has passed every check.
    reader->next = texts + static_cast<off_t>(length);
    return true;
}

void closeSyncState(SyncStateReader *reader) {
    if (reader->fd >= 0) close(reader->fd);
    // Makes a second close harmless, and a later readSyncEntry reports the end.
    reader->fd = -1;
}

namespace {

// After an error nothing more is written, but the buffer is still emptied, so that putBytes can
// run to its end and its callers need no check.
void flushState(SyncStateWriter *writer) {
    if (writer->error == 0 &&
        !writeAllAt(writer->fd, writer->buffer, writer->filled, writer->at, nullptr))
        writer->error = errno;
    writer->at += static_cast<off_t>(writer->filled);
    writer->filled = 0;
}

void putBytes(SyncStateWriter *writer, const void *bytes, size_t length) {
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        // Flushed only when more bytes are waiting: with 10 bytes free and 25 to put, 10 are
        // copied, the buffer is written, and the other 15 start the next one.
        if (writer->filled == sizeof writer->buffer) flushState(writer);
        size_t part = sizeof writer->buffer - writer->filled;
        if (part > length) part = length;
        memcpy(writer->buffer + writer->filled, from, part);
        writer->filled += part;
        from += part;
        length -= part;
    }
}

} // namespace

// The descriptor stays the caller's: nothing here closes it.
void startSyncState(SyncStateWriter *writer, int fd) {
    writer->fd = fd;
    writer->at = 0;
    writer->filled = 0;
    writer->error = 0;
    putBytes(writer, syncStateMagic, syncStateMagicSize);
}

// The lengths must already be within the limits that readSyncEntry enforces; they are stored in
// two bytes each and not checked here.
void putSyncEntry(SyncStateWriter *writer, const SyncStateEntry &entry) {
    unsigned char fixed[syncEntryFixedSize];
    memcpy(fixed, entry.record, recordSize);
    unsigned char *at = fixed + recordSize;
    at = putNumber(at, entry.file.size, 8);
    at = putNumber(at, static_cast<uint64_t>(entry.file.mtimeSeconds), 8);
    at = putNumber(at, entry.file.mtimeNanoseconds, 4);
    at = putNumber(at, entry.file.inode, 8);
    at = putNumber(at, entry.contentHash, 8);
    at = putNumber(at, entry.nameLength, 2);
    putNumber(at, entry.uidLength, 2);
    putBytes(writer, fixed, sizeof fixed);
    putBytes(writer, entry.name, entry.nameLength);
    putBytes(writer, entry.uid, entry.uidLength);
}

// Needed after the last entry, as the final bytes are still in the buffer. On failure errno is the
// first error met, whatever later calls left in it.
bool finishSyncState(SyncStateWriter *writer) {
    flushState(writer);
    errno = writer->error;
    return writer->error == 0;
}
