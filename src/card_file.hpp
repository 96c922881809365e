// The card file "kamaradi.dat": the contact record, its 120-byte layout on disk, the
// card file held open (opening, locking, appending, syncing, replacing it whole), and the
// reading pass that every reader of the file uses.
//
// The record, its fields and the dialogue's own functions keep the names the program has
// always had; every other name is English. Of the record's fields, `name` (the first
// name) and `sname` (the surname) are English; the others, and the functions, are Czech:
//   kontakt     contact         datum          date
//   narozeni    birth (the date of birth)      den, mesic, rok   day, month, year
//   telefon     phone           najdi          find
//   pridej      add             nactiData      read the data (of a contact)
//   vypisKontakt     write a contact            vypisKartoteku    write the card file
//   stripNL     strip the line break (English)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "failure.hpp"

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

// Offsets of the fields within a record: two texts, two filler bytes, then day, month,
// year and phone as little-endian 32-bit numbers.
constexpr int nameAt = 0;
constexpr int snameAt = 51;
constexpr int fillerAt = 102;
constexpr int denAt = 104;
constexpr int mesicAt = 108;
constexpr int rokAt = 112;
constexpr int telefonAt = 116;

// The little-endian 32-bit number at `from`, as a record stores its numbers. Inline, as
// the listing reads four of them a record; one load where the machine is little-endian,
// also where the compiler would not merge the bytes' loads (the export joins four
// records' numbers).
inline uint32_t getLittleEndian(const unsigned char *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t number;
    memcpy(&number, from, 4);
    return number;
#else
    return static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
           static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24;
#endif
}

// The eight bytes at `from` as one little-endian word: the first byte lowest, whatever
// the machine's byte order; one load where the machine is little-endian.
inline uint64_t getWord(const unsigned char *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    memcpy(&word, from, 8);
    return word;
#else
    return static_cast<uint64_t>(getLittleEndian(from)) |
           static_cast<uint64_t>(getLittleEndian(from + 4)) << 32;
#endif
}

// The zero bytes of `word`: bit 7 of each byte set for each zero byte, exact up to the
// first; a borrow can set flags only after a zero byte.
inline uint64_t zeroByteFlags(uint64_t word) {
    const uint64_t ones = 0x0101010101010101u;
    return (word - ones) & ~word & (ones << 7);
}

// The number of the lowest bit set in `bits`, which must not be 0.
inline size_t lowestBit(uint64_t bits) {
#if defined(__GNUC__)
    return static_cast<size_t>(__builtin_ctzll(bits));
#else
    size_t bit = 0;
    while ((bits >> bit & 1) == 0) bit++;
    return bit;
#endif
}

// The place of the first zero byte among the eight of `word` (the first byte lowest),
// from 0; 8 when none is zero.
inline size_t firstZeroByte(uint64_t word) {
    uint64_t flags = zeroByteFlags(word);
    return flags == 0 ? 8 : lowestBit(flags) / 8;
}

// The flags of zeroByteFlags as one bit a byte, bit k for byte k: the multiplication
// moves each flag to its own bit of the top byte, no two products meeting or carrying.
inline uint64_t flagPerByte(uint64_t flags) {
    return flags * 0x0002040810204081u >> 56;
}

// The length of a text field: up to its first zero byte, never more than its 51 bytes,
// so a foreign record without a terminator is never read past its field. Inline, as the
// listing measures two texts a record. Most texts end in their first sixteen bytes, so
// those two words are looked at together, with no branch on which of them holds the end;
// the rest a word at a time, the last word ending with the field's last byte.
inline size_t textLength(const char *text) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    uint64_t ends = flagPerByte(zeroByteFlags(getWord(bytes))) |
                    flagPerByte(zeroByteFlags(getWord(bytes + 8))) << 8;
    if (ends != 0) return lowestBit(ends);
    const size_t size = textSize;
    for (size_t at = 16; at + 8 <= size; at += 8) {
        size_t zero = firstZeroByte(getWord(bytes + at));
        if (zero < 8) return at + zero;
    }
    // Bytes 43 to 50: the first five are known not to be zero by now.
    const size_t last = size - 8;
    return last + firstZeroByte(getWord(bytes + last));
}

// Writes `contact` in the on-disk layout: little-endian integers, and every byte without
// meaning (the filler and the rest of a text after its terminator) zero.
void encodeRecord(kontakt contact, unsigned char *record);

// Fills *contact from a record in the on-disk layout.
void decodeRecord(const unsigned char *record, kontakt *contact);

// A failure of the card file names the file or folder concerned ("kamaradi.dat", "."
// or another name beside the card file).
using CardFileError = Failure;

// The card file held open for update, by the dialogue and by the commands that change a
// contact: what was opened, and what is still to be put on stable storage.
struct CardFile {
    int fd;            // open for reading and writing
    struct stat named; // what "kamaradi.dat" named when it was opened (or followed)
    bool dataToSync;   // records written that are not yet synced
    bool nameToSync;   // created by this run: its name in the folder is not yet synced
};

// Opens "kamaradi.dat" in the current folder for update. When it is missing and `create`
// is set, creates it, empty and private to its owner, exclusively, so that a card file
// that appeared meanwhile is opened, never emptied. Opening does not wait (a FIFO in its
// place), and what was opened must be a regular file.
bool openCardFile(CardFile *file, bool create, CardFileError *error);

// Opens "kamaradi.dat" for reading only, checked like openCardFile; creates nothing, so a
// card file one may only read can be read.
bool openCardFileToRead(int *fd, CardFileError *error);

// Takes the exclusive advisory lock under which records are appended or the card file is
// replaced, so that runs changing one card file at once never overwrite each other; the
// lock is never retried. Under it, "kamaradi.dat" must still name the file held: when
// another file has taken its name (another run replaced it whole), that file is opened,
// locked and checked in turn, and held from then on, the old one synced first. Only a
// card file that is gone (no file under the name, or the folder removed) is an error.
// On success, *length is the card file's length under the lock.
bool lockCardFile(CardFile *file, off_t *length, CardFileError *error);

bool unlockCardFile(CardFile *file, CardFileError *error);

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

// Appends the records of `batch` to the card file, whose length under the lock is
// `length`, in one write, at a whole-record boundary, so that they are read back as
// written. A torn record at the end of the file (what a crash or a full disk leaves) is
// first cut off and the cut synced, so that no crash can piece a record together from
// the torn bytes and the new ones. Call it under lockCardFile. On failure, *whole is how
// many of the records were written whole before it.
bool appendBatch(CardFile *file, const RecordBatch &batch, off_t length, size_t *whole,
                 CardFileError *error);

// Puts what was written on stable storage (the data, not the times), and the name of a
// card file this run created. A failed sync is never retried: after it the data may be
// lost. A folder that cannot be synced at all, or may be written but not read, counts as
// synced.
bool syncCardFile(CardFile *file, CardFileError *error);

bool closeCardFile(CardFile *file, CardFileError *error);

// Replaces record `number` (from 0) of the card file, whose 120 bytes must still be
// `shown`, with `replacement`, or removes it when `replacement` is nullptr; the others
// keep their bytes and their order. The change is whole or not at all: under the card
// file's lock, a new private file in the card file's own folder (that of the file a
// symbolic link names) gets every record, is synced, takes the old one's permission
// bits, and is renamed over the card file, whose old content is kept as a hard link
// under its name with "~" (one step of undo); then the folder is synced. A crash at any
// moment leaves the card file whole, old or new; a failure at any step, the folder's sync
// too, leaves it untouched under its one name and removes the new file (an older backup
// may be gone by then). Refused when the record changed since it was shown, or when the
// card file has other hard links (a rename would split them).
bool replaceRecord(CardFile *file, uint64_t number, const unsigned char *shown,
                   const unsigned char *replacement, CardFileError *error);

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

// What a search found.
enum class SearchResult {
    found,      // a record with the surname, in *contact
    notFound,   // the whole card file was read, and none has it
    unreadable, // the card file could not be read, with errno set
};

// Finds the first record whose surname is exactly `surname` (same bytes, same length) in
// the card file open as `fd`. Unless found, *contact is of no meaning.
SearchResult najdi(kontakt *contact, const char *surname, int fd);
