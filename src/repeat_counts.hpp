// The second part of each record's UID: how many records with the same hash come before
// it in the card file. A repeat can come anywhere in the file, so every hash met must be
// remembered; this unit does so in memory that does not grow with the card file.
//
// A small card file is counted in one table as the export reads it. A larger one is read
// once ahead: its hashes go to a temporary file, are sorted by their bits into groups
// whose hashes fit the table, group within group as needed, each group keeping the card
// file's order; each group is then counted in the table, and the counts of the repeats go
// back to the hashes' place in the file, where the export reads them in step with the
// records.
#pragma once

#include "failure.hpp"
#include "hash_table.hpp"
#include "reading_pass.hpp"

#include <cstddef>
#include <cstdint>

// The hashes met and how many times each: a hash table whose values are the counts.
typedef HashSlot RepeatSlot;
typedef HashTable RepeatTable;

inline void startRepeatTable(RepeatTable *table, RepeatSlot *slots, size_t size) {
    startHashTable(table, slots, size);
}

inline void growRepeatTable(RepeatTable *table, RepeatSlot *larger, size_t size) {
    growHashTable(table, larger, size);
}

// The number of times `hash` was met before, which is counted in turn. The table must
// have a free slot.
uint64_t countBefore(RepeatTable *table, uint64_t hash);

// The number of times `hash` was met.
uint64_t countOf(const RepeatTable &table, uint64_t hash);

// The card file's records with the hash and the repeat count of each, for one pass.
struct UidRepeats {
    int cardFile;
    uint64_t records;               // the records the pass covers: those whole at its start
    uint64_t taken;                 // how many of them uidsOf has given
    int temporary;                  // the counts' file, or -1 for a card file counted as it is read
    const char *temporaryDirectory; // where the counts' file was made
    RepeatTable inMemory;           // the table of a small card file
};

// Gets ready to give the UIDs of the whole records of the card file open as `cardFile`
// (at `cardFilePath`),
// as they are at the start. For a large card file, reads them through `pass` first, their
// hashes sorted and counted through a temporary file in `temporaryDirectory`. A failure
// names the card file or the temporary directory; the temporary file is then closed.
bool startUidRepeats(UidRepeats *repeats, ReadingPass *pass, int cardFile, const char *cardFilePath,
                     const char *temporaryDirectory, Failure *failure);

// Of the `count` records at `records`, the next ones of the card file in order: the hash
// and the repeat count of each, at most the records that remain (their number returned
// through *count). False when the temporary file could not be read.
bool uidsOf(UidRepeats *repeats, const unsigned char *records, size_t *count, uint64_t *hashes,
            uint64_t *counts, Failure *failure);

// Closes the temporary file, if any.
void finishUidRepeats(UidRepeats *repeats);
