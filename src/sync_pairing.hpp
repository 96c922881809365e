// How a sync tells which record of the card file is which contact of the last sync. The
// card file has no ids, but its order is kept: --edit and --remove keep the other records
// in place and in order, and whatever adds a contact appends it. So the records of the
// last sync (in their order then) and the card file's (in their order now) are aligned:
//
// - Equal records (the same four fields) match in order, as the longest runs allow:
//   where the two differ, the sync looks for the next place where they agree again and
//   takes the nearer one (on either side; a tie goes to skipping records of the last
//   sync), so that one removal or one addition does not shift every record after it.
//   Records of the card file are not passed over for a later match when the one at hand
//   shares two fields with the old one there: between two matches nothing was added, so
//   it is that one edited (the first of a repeated contact, edited).
// - Between two such matches (and after the last), the records left on each side pair
//   in order: each current record pairs with the first old one after the last pair,
//   among the next 64, that shares at least two of the four fields (first name,
//   surname, date of birth, phone), or with the one after that when it shares more; the
//   pair is one contact, edited. The old records passed over are removed; a current
//   record without a partner is added. But between two matches, where nothing can have
//   been added (additions append) and both sides hold as many records, none was removed
//   either: the records there pair in order, each one edited however much (--edit may
//   change all four fields of a contact and it keeps its place, file and UID).
//
// Records are compared by their fields only: the bytes without meaning after a text's
// terminator are not.
#pragma once

#include "record.hpp"

#include <cstddef>
#include <cstdint>

// A record as the pairing compares it: the hash of its fields, and a hash of each field.
struct RecordKey {
    uint64_t hash;      // hashRecord of the record with its meaningless bytes zero
    uint32_t fields[4]; // first name, surname, date of birth, phone
};

// The key of `record`, its 120 bytes as stored; *normalized (when not nullptr) gets the
// record with every byte without meaning zero, as a sync stores it.
RecordKey keyOfRecord(const unsigned char *record, unsigned char *normalized);

// How many of the four fields two keys share.
int sharedFields(const RecordKey &a, const RecordKey &b);

constexpr uint32_t unpaired = UINT32_MAX;

// Pairs the last sync's records `old` (n of them) with the current ones (m): oldPair[i]
// is the current record paired with old record i, or unpaired (removed); currentPair[j]
// the old record paired with current record j, or unpaired (added). A pair whose hashes
// are equal is unchanged; any other pair is an edit. Linear when the two agree.
void pairRecords(const RecordKey *old, size_t n, const RecordKey *current, size_t m,
                 uint32_t *oldPair, uint32_t *currentPair);
