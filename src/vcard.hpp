// One record of the card file as a vCard 4.0 (RFC 6350), the format that address books,
// phones and mail programs read: what `kamaradi --export` writes for each record.
//
//   BEGIN:VCARD / VERSION:4.0 / UID:kamaradi-<hash>-<k> / FN:<name> <surname> /
//   N:<surname>;<name>;;; / BDAY:<yyyymmdd> / TEL;VALUE=uri:tel:+420<phone> / END:VCARD
//
// Lines end with CRLF and are folded past 75 bytes, never inside a UTF-8 character or an
// escape. The UID stays the same from one export to the next, and when other contacts are
// removed or corrected: the 64-bit FNV-1a hash of the record's 120 bytes, and how many
// records with the same hash come before it in the card file. BDAY only for a real date,
// or as --<mmdd> for a day and month with year 0 (a birthday without its year). TEL only
// for a phone that is not 0: a number of nine digits, as every Czech number has, in the
// global form with +420 that a phone dials from anywhere; any other as it is stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "failure.hpp"

// Room enough for the vCard of any record, folded.
constexpr size_t vcardLimit = 1536;

// Writes the vCard of `record` (its 120 bytes as stored), which `repeat` records of the
// same hash come before in the card file, at `out`; returns its length, at most
// vcardLimit.
size_t encodeVcard(const unsigned char *record, uint64_t repeat, char *out);

// Writes the vCard of `record`, whose hash is `hash` and which `repeat` records of that
// hash come before, at `out`; returns its length, at most vcardLimit.
size_t writeVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out);

// Writes the content line `line` (`length` bytes, without its line break) at `out`, folded
// as every line of these vCards is, with its CRLF; returns the end of what it wrote, at
// most length + 3 * (length / 74 + 1) bytes. For a line the record does not give (--sync
// writes a contact's file with the UID it already had).
char *putFoldedLine(char *out, const char *line, size_t length);

// Writes the vCard of every record of the card file open as `fd` that is whole at the
// start, in file order, to standard output. A large card file is read twice, the UIDs'
// repeats counted through a temporary file in `temporaryDirectory` (see repeat_counts.hpp)
// before anything is written. A failure names the card file or the temporary directory.
bool writeVcards(int fd, const char *cardFilePath, const char *temporaryDirectory,
                 Failure *failure);
