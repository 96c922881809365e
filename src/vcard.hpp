// One record of the card file as a vCard 4.0 (RFC 6350), the format that address books,
// phones and mail programs read: what `kamaradi --export` writes for each record.
//
//   BEGIN:VCARD / VERSION:4.0 / UID:kamaradi-<hash>-<k> / FN:<name> <surname> /
//   N:<surname>;<name>;;; / BDAY:<yyyymmdd> / TEL;VALUE=uri:tel:<phone> / END:VCARD
//
// Lines end with CRLF and are folded past 75 bytes, never inside a UTF-8 character or an
// escape. The UID stays the same from one export to the next, and when other contacts are
// removed or corrected: the 64-bit FNV-1a hash of the record's 120 bytes, and how many
// records with the same hash come before it in the card file. BDAY only for a real date,
// TEL only for a phone that is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Room enough for the vCard of any record, folded.
constexpr size_t vcardLimit = 1536;

// Writes the vCard of `record` (its 120 bytes as stored), which `repeat` records of the
// same hash come before in the card file, at `out`; returns its length, at most
// vcardLimit.
size_t encodeVcard(const unsigned char *record, uint64_t repeat, char *out);

// How many records of each hash an export has met so far: the second part of a UID. An
// open-addressing table of the hashes met, which grows with the card file, as a hash
// that repeats may come anywhere in it; the few that repeat are counted apart.
struct HashCounts {
    std::vector<uint64_t> hashes; // 0: a free slot; a hash of 0 is kept as 1
    size_t used = 0;
    std::unordered_map<uint64_t, uint64_t> repeats; // times met, of those met twice or more
};

// Starts an empty table with room for `expected` hashes, so that a card file of that
// many records is counted without the table growing.
void startHashCounts(HashCounts *table, uint64_t expected);

// The number of records with `hash` met before this one, which is counted in turn.
uint64_t countBefore(HashCounts *table, uint64_t hash);

// Asks the processor to fetch the slot of `hash` ahead of its countBefore, where the
// compiler can; the table of a large card file is far larger than any cache.
void prefetchSlot(const HashCounts &table, uint64_t hash);

// The number of records with `hash` met so far.
uint64_t countOf(const HashCounts &table, uint64_t hash);

// Where a record's hash starts looking for its slot in a table of `size` slots, a power
// of two. FNV-1a's low bits are weak (the lowest is the parity of the bytes), so they are
// mixed with the high ones first: without it, similar records crowd into long runs.
inline size_t hashSlot(uint64_t hash, size_t size) {
    hash ^= hash >> 31;
    hash *= 0x9e3779b97f4a7c15u;
    hash ^= hash >> 29;
    return static_cast<size_t>(hash) & (size - 1);
}

// The 64-bit FNV-1a hash of a record's 120 bytes: the first part of its UID.
uint64_t hashRecord(const unsigned char *record);

// The hashes of `count` records one after another, each as hashRecord's, at `hashes`:
// several records at a time, much faster than one by one.
void hashRecords(const unsigned char *records, size_t count, uint64_t *hashes);

// Writes the vCard of `record`, whose hash is `hash` and which `repeat` records of that
// hash come before, at `out`; returns its length, at most vcardLimit.
size_t writeVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out);

// Writes the vCard of every whole record of the card file open as `fd`, in file order,
// to standard output. False, with errno set, when the card file could not be read.
bool writeVcards(int fd);
