// The card file "kamaradi.dat": the contact record, its 120-byte layout on disk,
// appending a record, the reading pass that every reader of the file uses, and the
// checks and syncs that keep a stored contact stored.
//
// The card file stream is opened, flushed and closed by main alone; the functions here
// only position, read, write and sync it.
//
// The record, its fields and the dialogue's own functions keep the Czech names the
// program has always had; every other name is English. The Czech words:
//   kamarad     friend          kartoteka      card file
//   kontakt     contact         jmeno          (first) name
//   prijmeni    surname         datum narozeni date of birth (narozeni: birth)
//   den, mesic, rok   day, month, year         telefon   phone
//   najdi       find            pridej         add
//   vypis       print, list     nacti (data)   read (the data)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

constexpr const char *cardFileName = "kamaradi.dat";

// Texts are kept in arrays of 51 bytes; the console stores at most 49 characters.
constexpr int textSize = 51;

// Every record on disk is exactly this long; the file has no header and no trailer.
constexpr int recordSize = 120;

struct datum {
    uint32_t den;
    uint32_t mesic;
    uint32_t rok;
};

struct kontakt {
    char name[textSize];
    char sname[textSize];
    datum narozeni;
    uint32_t telefon;
};

// The length of a text field: up to its first zero byte, never more than its 51 bytes,
// so a foreign record without a terminator is never read past its field.
size_t textLength(const char *text);

// Writes `contact` in the on-disk layout: little-endian integers, and every byte without
// meaning (the filler and the rest of a text after its terminator) zero.
void encodeRecord(kontakt contact, unsigned char *record);

// Fills *contact from a record in the on-disk layout.
void decodeRecord(const unsigned char *record, kontakt *contact);

// Takes the exclusive advisory lock under which a record is appended and flushed,
// so that runs appending to one card file at once never overwrite each other.
// False, with errno set, on failure; a failure is never retried.
bool lockCardFile(FILE *cardFile);
bool unlockCardFile(FILE *cardFile);

// True when "kamaradi.dat" in the current folder still names the card file that was
// opened as `opened` (the same device and inode), and then *length is the card file's
// length now. The open file keeps its inode from being reused, so the same inode under
// the name also means the file is still linked. False with errno 0 when it was removed,
// renamed or replaced (or its folder removed); false with errno set when the name could
// not be looked up for another reason. Call it under lockCardFile, so that the answers
// still hold when the record is appended.
bool stillNamedCardFile(const struct stat &opened, off_t *length);

// Records waiting to be appended together, in the on-disk layout: input typed ahead is
// stored a batch at a time, under one lock and in one write, rather than a record at a
// time.
constexpr size_t batchLimit = 273;
struct RecordBatch {
    size_t count;
    unsigned char records[recordSize * batchLimit];
};

// Adds `contact` to `batch` as one record. Call it only when the batch is not full.
void pridej(kontakt contact, RecordBatch *batch);

// Appends the records of `batch` to the card file whose length is `length` (as
// stillNamedCardFile gives it under the lock), in one write, at a whole-record boundary,
// so that they are read back as written. A torn record at the end of the file (what a
// crash or a full disk leaves) is first cut off and the cut synced, so that no crash can
// piece a record together from the torn bytes and the new ones. Call it under
// lockCardFile. False, with errno set, on failure; then *whole is how many of the records
// were written whole before it. The stream's own position is left as it was: every
// reader and writer positions itself.
bool appendBatch(const RecordBatch &batch, FILE *cardFile, off_t length, size_t *whole);

// Puts what was written to the card file on stable storage (its data, not its times).
// False, with errno set, on failure: then the data may be lost, and it is not retried.
bool syncCardFile(FILE *cardFile);

// Puts the card file's name in the current folder on stable storage, once a run has
// created it. A file system that cannot sync a folder, and a folder that may be written
// but not read, count as done.
bool syncCardFileName();

// The reading pass over the card file: from the first record, one whole record at a time.
// Each reader owns one. Its buffer holds whole records only: a record that was partial
// when it was read (the end of the file, or a torn tail another run is writing over) is
// read again, whole, from its own first byte, never pieced together from two reads.
// Reads are pread calls at the pass's own offset, so the stream's position is left to the
// appends, and no other run's append or truncation can disturb the pass.
struct ReadingPass {
    int fd;     // the card file, open for reading
    off_t next; // the file offset of the first record not in the buffer
    size_t at;  // the next record in the buffer
    size_t end; // the end of the whole records in the buffer
    int error;  // after the pass ended: 0 at the end of the file, else the read's errno
    unsigned char buffer[recordSize * 273]; // 32,760 bytes: whole records only
};

// Starts `pass` at the card file's first record.
void startPass(ReadingPass *pass, int fd);

// The next whole record, its 120 bytes as stored, valid until the next call; nullptr when
// the pass has ended: at the end of the file or at a partial record (pass->error 0), or on
// a read error (pass->error set).
const unsigned char *nextRecord(ReadingPass *pass);

// Fills *contact with the next whole record. False when the pass has ended: at the end of
// the file or at a partial record (pass->error 0), or on a read error (pass->error set).
bool readRecord(ReadingPass *pass, kontakt *contact);

// Finds the first record whose surname is exactly `surname` (same bytes, same length).
// 1 when found, with the record in *contact and the stream positioned right after that
// record; -1 when the whole file was read and none has it; 0 when the card file could
// not be read or positioned, with errno set. After -1 and 0, *contact is of no meaning.
int najdi(kontakt *contact, const char *surname, FILE *cardFile);
