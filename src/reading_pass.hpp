// The reading pass over the card file, which every reader of it uses: whole records, in
// file order, from a buffer of its own, never a record pieced together from two reads.
#pragma once

#include "record.hpp"

#include <cstddef>
#include <sys/types.h>

// How many records the reading pass reads at a time: its buffer holds that many, whole.
constexpr size_t passRecords = 273;

// The reading pass over the card file: from the first record, one whole record at a time.
// Each reader owns one. Its buffer holds whole records only: a record that was partial
// when it was read (the end of the file, or a torn tail another run is writing over) is
// read again, whole, from its own first byte, never pieced together from two reads.
// Reads are pread calls at the pass's own offset, so no other run's append or truncation
// can disturb the pass; a pass over a descriptor reads the file it was opened on to its
// end, also when another run replaces the card file whole meanwhile.
struct ReadingPass {
    int fd;     // the card file, open for reading
    off_t next; // the file offset of the first record not in the buffer
    size_t at;  // the next record in the buffer
    size_t end; // the end of the whole records in the buffer
    int error;  // after the pass ended: 0 at the end of the file, else the read's errno
    unsigned char buffer[recordSize * passRecords]; // 32,760 bytes: whole records only
};

// Starts `pass` at the card file's first record.
void startPass(ReadingPass *pass, int fd);

// The next whole record, its 120 bytes as stored, valid until the next call; nullptr when
// the pass has ended: at the end of the file or at a partial record (pass->error 0), or on
// a read error (pass->error set).
const unsigned char *nextRecord(ReadingPass *pass);

// Every whole record not yet taken from the pass's buffer, `*count` of them (at least
// one) one after another, the buffer read anew first when all were taken; valid until the
// next call. They are all taken by this call. nullptr when the pass has ended, as with
// nextRecord.
const unsigned char *nextRecords(ReadingPass *pass, size_t *count);

// Fills *contact with the next whole record. False when the pass has ended: at the end of
// the file or at a partial record (pass->error 0), or on a read error (pass->error set).
bool readContact(ReadingPass *pass, kontakt *contact);
