// The card file "kamaradi.dat": the contact record, its 120-byte layout on disk,
// appending a record and the reading pass that every reader of the file uses.
//
// The card file stream is opened, flushed and closed by main alone; the functions here
// only position, read and write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// Writes `osoba` in the on-disk layout: little-endian integers, and every byte without
// meaning (the filler and the rest of a text after its terminator) zero.
void encodeRecord(kontakt osoba, unsigned char *zaznam);

// Fills `osoba` from a record in the on-disk layout.
void decodeRecord(const unsigned char *zaznam, kontakt *osoba);

// Takes the exclusive advisory lock under which a record is appended and flushed,
// so that runs appending to one card file at once never overwrite each other.
bool lockCardFile(FILE *kam);
bool unlockCardFile(FILE *kam);

// Appends `osobu` as one record. A torn record at the end of the file (what a crash or a
// full disk leaves) is written over, so the record lands on a whole-record boundary and
// is read back as written. Call it under lockCardFile. False, with errno set, on failure.
bool pridej(kontakt osobu, FILE *kam);

// The reading pass: rewindPass starts it at the first record; readRecord fills `osoba`
// with the next whole record, and is false at the end of the file, at a partial record
// or on a read error, which all end the pass alike. The pass reads through a buffer of
// its own, not the stream's, and there is one pass at a time: rewindPass starts it anew.
void rewindPass(FILE *odkud);
bool readRecord(FILE *odkud, kontakt *osoba);

// Finds the first record whose surname is exactly `jmeno` (same bytes, same length).
// 1 when found, with the record in *osoba; -1 when not, with *osoba of no meaning.
int najdi(kontakt *osoba, const char *jmeno, FILE *kde);
