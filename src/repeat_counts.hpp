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
#include "reading_pass.hpp"

#include <cstddef>
#include <cstdint>

// A hash met and how many times: a slot of a RepeatTable, free while `count` is 0.
struct RepeatSlot {
    uint64_t hash;
    uint64_t count;
};

// An open-addressing table of the hashes met, in slots its owner provides: a power of
// two of them, at most half of them used.
struct RepeatTable {
    RepeatSlot *slots;
    size_t size;
    size_t used;
};

// Makes `slots`, `size` of them (a power of two), an empty table.
void startRepeatTable(RepeatTable *table, RepeatSlot *slots, size_t size);

// Moves every hash of `table` and its count into `larger`, `size` free slots (a power
// of two, more than twice the hashes used), which the table then uses.
void growRepeatTable(RepeatTable *table, RepeatSlot *larger, size_t size);

// The number of times `hash` was met before, which is counted in turn. The table must
// have a free slot.
uint64_t countBefore(RepeatTable *table, uint64_t hash);

// The number of times `hash` was met.
uint64_t countOf(const RepeatTable &table, uint64_t hash);

// Where a hash starts looking for its slot in a table of `size` slots, a power of two.
// FNV-1a's low bits are weak (the lowest is the parity of the bytes), so they are mixed
// with the high ones first: without it, similar records crowd into long runs.
uint64_t mixHash(uint64_t hash);
inline size_t hashSlot(uint64_t hash, size_t size) {
    return static_cast<size_t>(mixHash(hash)) & (size - 1);
}

// The card file's records with the hash and the repeat count of each, for one pass.
struct UidRepeats {
    int cardFile;
    uint64_t records;     // the records the pass covers: those whole at its start
    uint64_t taken;       // how many of them uidsOf has given
    int temporary;        // the counts' file, or -1 for a card file counted as it is read
    const char *temporaryDirectory; // where the counts' file was made
    RepeatTable inMemory; // the table of a small card file
};

// Gets ready to give the UIDs of the whole records of the card file open as `cardFile`,
// as they are at the start. For a large card file, reads them through `pass` first, their
// hashes sorted and counted through a temporary file in `temporaryDirectory`. A failure
// names the card file or the temporary directory; the temporary file is then closed.
bool startUidRepeats(UidRepeats *repeats, ReadingPass *pass, int cardFile,
                     const char *temporaryDirectory, Failure *failure);

// Of the `count` records at `records`, the next ones of the card file in order: the hash
// and the repeat count of each, at most the records that remain (their number returned
// through *count). False when the temporary file could not be read.
bool uidsOf(UidRepeats *repeats, const unsigned char *records, size_t *count, uint64_t *hashes,
            uint64_t *counts, Failure *failure);

// Closes the temporary file, if any.
void finishUidRepeats(UidRepeats *repeats);
