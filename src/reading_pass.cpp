#include "reading_pass.hpp"

#include "full_io.hpp"

#include <cerrno>

void startPass(ReadingPass *pass, int fd) {
    pass->fd = fd;
    pass->next = 0;
    pass->at = 0;
    pass->end = 0;
    pass->error = 0;
}

namespace {

// Fills the pass's buffer with the whole records that follow those read. False when the
// pass has ended: nothing whole was there, or the read failed (pass->error set).
bool readOn(ReadingPass *pass) {
    // Read on from the first record not yet taken. Bytes of a partial record are never
    // kept: they are read again, with what follows them, at the next read.
    ssize_t got = readSomeAt(pass->fd, pass->buffer, sizeof pass->buffer, pass->next);
    if (got < 0) {
        pass->error = errno;
        return false;
    }
    size_t whole = static_cast<size_t>(got) - static_cast<size_t>(got) % recordSize;
    if (whole == 0) return false; // the end of the file, or a partial record there
    pass->at = 0;
    pass->end = whole;
    pass->next += static_cast<off_t>(whole);
    return true;
}

} // namespace

const unsigned char *nextRecord(ReadingPass *pass) {
    if (pass->at == pass->end && !readOn(pass)) return nullptr;
    const unsigned char *record = pass->buffer + pass->at;
    pass->at += recordSize;
    return record;
}

const unsigned char *nextRecords(ReadingPass *pass, size_t *count) {
    if (pass->at == pass->end && !readOn(pass)) return nullptr;
    const unsigned char *records = pass->buffer + pass->at;
    *count = (pass->end - pass->at) / recordSize;
    pass->at = pass->end;
    return records;
}

bool readContact(ReadingPass *pass, kontakt *contact) {
    const unsigned char *record = nextRecord(pass);
    if (record == nullptr) return false;
    decodeRecord(record, contact);
    return true;
}
