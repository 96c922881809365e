#include "repeat_counts.hpp"

#include "full_io.hpp"
#include "reading_pass.hpp"
#include "record_hash.hpp"
#include "temporary_file.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hash and a number beside it, as the temporary file holds them: in the machine's own
// byte order, as the file never outlives the run that wrote it.
struct HashAnd {
    uint64_t hash;
    uint64_t value; // the record's repeat count in the file's first area, its index in others
};
static_assert(sizeof(HashAnd) == 16, "no padding in the temporary file");

// At each level a group is sorted into this many, by seven more bits of the mixed hash;
// ten levels use all 64, and a group at the tenth holds one hash alone.
constexpr int groupBits = 7;
constexpr int groupCount = 1 << groupBits;
constexpr int lastLevel = (64 + groupBits - 1) / groupBits;
// A group of at most this many hashes is counted in the table at once.
constexpr size_t tableLimit = 8192;
constexpr size_t groupBufferEntries = 128; // 2 KiB per group while sorting

// The work memory: the table while counting, the groups' buffers while sorting, never both
// at once. 256 KiB; static, so that they are neither on the stack nor allocated.
union WorkMemory {
    RepeatSlot slots[2 * tableLimit];
    HashAnd groups[groupCount][groupBufferEntries];
    HashAnd run[groupCount * groupBufferEntries];
};
WorkMemory work;
static_assert(sizeof work.slots == sizeof work.groups, "one size for both uses");

// What is read back from the temporary file: 32 KiB at a time.
HashAnd readBuffer[2048];
// The repeat counts found, waiting to go back to the first area: records one after
// another go in one write, as all those of a card file of copies do.
HashAnd found[256];

// The group of `hash` at `level`: seven bits of its mixed hash, from the top down.
int groupOf(uint64_t hash, int level) {
    uint64_t mixed = mixHash(hash);
    int shift = 64 - groupBits * (level + 1);
    uint64_t bits = shift >= 0 ? mixed >> shift : mixed << -shift;
    return static_cast<int>(bits & (groupCount - 1));
}

// The temporary file: its first area holds each record's hash and repeat count in card
// file order; two more areas of the same size take the groups as they are sorted, each
// level's in the other area than its parent's, within the parent's own place there.
struct Sorting {
    int fd;
    uint64_t records;
    uint64_t foundStart; // the record of found[0]
    size_t foundCount;
};

off_t offsetOf(const Sorting &sorting, int area, uint64_t entry) {
    return static_cast<off_t>((area * sorting.records + entry) * sizeof(HashAnd));
}

bool writeEntries(const Sorting &sorting, int area, uint64_t entry, const HashAnd *entries,
                  size_t count) {
    return writeAllAt(sorting.fd, entries, count * sizeof(HashAnd), offsetOf(sorting, area, entry),
                      nullptr);
}

bool readEntries(const Sorting &sorting, int area, uint64_t entry, HashAnd *entries, size_t count) {
    return readAllAt(sorting.fd, entries, count * sizeof(HashAnd), offsetOf(sorting, area, entry));
}

// Reads the `count` entries of `area` from `first` into readBuffer, a part at a time, and
// hands each part to `take(entries, part, done)`, `done` the entries read before it.
// False, with errno set, when a read fails or `take` does.
template <typename Take>
bool readInParts(const Sorting &sorting, int area, uint64_t first, uint64_t count, Take take) {
    for (uint64_t done = 0; done < count;) {
        size_t part = sizeof readBuffer / sizeof *readBuffer;
        if (count - done < part) part = static_cast<size_t>(count - done);
        if (!readEntries(sorting, area, first + done, readBuffer, part)) return false;
        if (!take(static_cast<const HashAnd *>(readBuffer), part, done)) return false;
        done += part;
    }
    return true;
}

bool flushFound(Sorting *sorting) {
    bool written = writeEntries(*sorting, 0, sorting->foundStart, found, sorting->foundCount);
    sorting->foundCount = 0;
    return written;
}

// Notes that record `index`, of `hash`, comes after `repeat` others of its hash.
bool noteRepeat(Sorting *sorting, uint64_t index, uint64_t hash, uint64_t repeat) {
    bool follows = sorting->foundCount > 0 && sorting->foundStart + sorting->foundCount == index;
    if (sorting->foundCount > 0 &&
        (!follows || sorting->foundCount == sizeof found / sizeof *found))
        if (!flushFound(sorting)) return false;
    if (sorting->foundCount == 0) sorting->foundStart = index;
    found[sorting->foundCount++] = {hash, repeat};
    return true;
}

size_t tableSizeFor(uint64_t hashes) {
    size_t size = 16;
    while (size / 2 < hashes) size *= 2;
    return size;
}

// Counts the `count` entries of `area` from `first`, none of more than tableLimit
// different hashes, in order, and notes each repeat.
bool countGroup(Sorting *sorting, int area, uint64_t first, uint64_t count) {
    RepeatTable table;
    startRepeatTable(&table, work.slots, tableSizeFor(count < tableLimit ? count : tableLimit));
    return readInParts(
        *sorting, area, first, count, [&](const HashAnd *entries, size_t part, uint64_t) {
            for (size_t i = 0; i < part; i++) {
                uint64_t repeat = countBefore(&table, entries[i].hash);
                if (repeat > 0 && !noteRepeat(sorting, entries[i].value, entries[i].hash, repeat))
                    return false;
            }
            return true;
        });
}

// Sorts the `count` entries of `from` at `first`, each with its hash and its index in
// the card file, by their groups at `level` into the same place of area `to`, each group
// in the order of the entries; `sizes` holds the groups' sizes. The entries of the
// first area, in card file order, are each given its index as it is read.
bool sortIntoGroups(const Sorting &sorting, int from, uint64_t first, uint64_t count, int level,
                    const uint64_t *sizes, int to) {
    uint64_t start[groupCount];
    size_t held[groupCount] = {};
    uint64_t at = first;
    for (int group = 0; group < groupCount; group++) {
        start[group] = at;
        at += sizes[group];
    }
    bool sorted = readInParts(
        sorting, from, first, count, [&](const HashAnd *entries, size_t part, uint64_t done) {
            for (size_t i = 0; i < part; i++) {
                HashAnd entry = entries[i];
                if (from == 0) entry.value = first + done + i;
                int group = groupOf(entry.hash, level);
                work.groups[group][held[group]++] = entry;
                if (held[group] < groupBufferEntries) continue;
                if (!writeEntries(sorting, to, start[group], work.groups[group], held[group]))
                    return false;
                start[group] += held[group];
                held[group] = 0;
            }
            return true;
        });
    if (!sorted) return false;
    for (int group = 0; group < groupCount; group++)
        if (held[group] > 0 &&
            !writeEntries(sorting, to, start[group], work.groups[group], held[group]))
            return false;
    return true;
}

// The sizes of the groups at `level` of the `count` entries of `area` at `first`.
bool sizeGroups(const Sorting &sorting, int area, uint64_t first, uint64_t count, int level,
                uint64_t *sizes) {
    for (int group = 0; group < groupCount; group++) sizes[group] = 0;
    return readInParts(sorting, area, first, count,
                       [&](const HashAnd *entries, size_t part, uint64_t) {
                           for (size_t i = 0; i < part; i++)
                               sizes[groupOf(entries[i].hash, level)]++;
                           return true;
                       });
}

// Counts the repeats among the `count` entries of `area` at `first`, which share their
// groups above `level`: at once when they fit the table, else group by group.
bool countRepeats(Sorting *sorting, int area, uint64_t first, uint64_t count, int level) {
    if (count == 0) return true;
    if (count <= tableLimit || level == lastLevel) return countGroup(sorting, area, first, count);
    uint64_t sizes[groupCount];
    if (!sizeGroups(*sorting, area, first, count, level, sizes)) return false;
    for (int group = 0; group < groupCount; group++)
        if (sizes[group] == count) // one group holds them all: no need to move them
            return countRepeats(sorting, area, first, count, level + 1);
    int to = area == 1 ? 2 : 1;
    if (!sortIntoGroups(*sorting, area, first, count, level, sizes, to)) return false;
    for (int group = 0; group < groupCount; group++) {
        if (!countRepeats(sorting, to, first, sizes[group], level + 1)) return false;
        first += sizes[group];
    }
    return true;
}

// Reads the first `records` records of the pass, each one's hash into the first area,
// and the sizes of their groups at the first level. False, with errno set, and *readFailed
// when the card file could not be read; *records becomes the number read.
bool hashIntoFirstArea(ReadingPass *pass, Sorting *sorting, uint64_t *sizes, bool *readFailed) {
    uint64_t hashes[passRecords];
    HashAnd *buffer = work.run;
    const size_t room = sizeof work.run / sizeof *work.run;
    size_t held = 0;
    uint64_t read = 0;
    size_t count = 0;
    for (int group = 0; group < groupCount; group++) sizes[group] = 0;
    while (read < sorting->records) {
        const unsigned char *records = nextRecords(pass, &count);
        if (records == nullptr) break;
        if (count > sorting->records - read) count = static_cast<size_t>(sorting->records - read);
        hashRecords(records, count, hashes);
        for (size_t i = 0; i < count; i++) {
            uint64_t hash = hashes[i];
            sizes[groupOf(hash, 0)]++;
            buffer[held++] = {hash, 0};
            if (held < room) continue;
            if (!writeEntries(*sorting, 0, read + i + 1 - held, buffer, held)) return false;
            held = 0;
        }
        read += count;
    }
    if (pass->error != 0) {
        *readFailed = true;
        errno = pass->error;
        return false;
    }
    sorting->records = read;
    return held == 0 || writeEntries(*sorting, 0, read - held, buffer, held);
}

} // namespace

uint64_t countBefore(RepeatTable *table, uint64_t hash) {
    RepeatSlot *slot = findHashSlot(*table, hash, nullptr, nullptr);
    if (slot->value == 0) {
        slot->hash = hash;
        table->used++;
    }
    return slot->value++;
}

uint64_t countOf(const RepeatTable &table, uint64_t hash) {
    return findHashSlot(table, hash, nullptr, nullptr)->value;
}

bool startUidRepeats(UidRepeats *repeats, ReadingPass *pass, int cardFile, const char *cardFilePath,
                     const char *temporaryDirectory, Failure *failure) {
    struct stat st;
    if (fstat(cardFile, &st) != 0) {
        *failure = systemFailure(cardFilePath, errno);
        return false;
    }
    *repeats = {};
    repeats->cardFile = cardFile;
    repeats->temporaryDirectory = temporaryDirectory;
    repeats->records = static_cast<uint64_t>(st.st_size) / recordSize;
    repeats->temporary = -1;
    if (repeats->records <= tableLimit) {
        startRepeatTable(&repeats->inMemory, work.slots, tableSizeFor(repeats->records));
        return true;
    }

    Sorting sorting = {-1, repeats->records, 0, 0};
    if (!makeTemporaryFile(temporaryDirectory, &sorting.fd, failure)) return false;
    repeats->temporary = sorting.fd;
    startPass(pass, cardFile);
    uint64_t sizes[groupCount];
    bool readFailed = false;
    bool counted = hashIntoFirstArea(pass, &sorting, sizes, &readFailed);
    repeats->records = sorting.records;
    if (counted && sorting.records > 0) {
        // The first level's groups go straight from the first area, which keeps its order.
        counted = sortIntoGroups(sorting, 0, 0, sorting.records, 0, sizes, 1);
        uint64_t first = 0;
        for (int group = 0; counted && group < groupCount; group++) {
            counted = countRepeats(&sorting, 1, first, sizes[group], 1);
            first += sizes[group];
        }
    }
    if (counted && sorting.foundCount > 0) counted = flushFound(&sorting);
    if (counted) return true;
    *failure = systemFailure(readFailed ? cardFilePath : temporaryDirectory, errno);
    finishUidRepeats(repeats);
    return false;
}

bool uidsOf(UidRepeats *repeats, const unsigned char *records, size_t *count, uint64_t *hashes,
            uint64_t *counts, Failure *failure) {
    if (*count > repeats->records - repeats->taken)
        *count = static_cast<size_t>(repeats->records - repeats->taken);
    if (repeats->temporary < 0) {
        hashRecords(records, *count, hashes);
        for (size_t i = 0; i < *count; i++) counts[i] = countBefore(&repeats->inMemory, hashes[i]);
    } else {
        Sorting sorting = {repeats->temporary, repeats->records, 0, 0};
        bool read = readInParts(sorting, 0, repeats->taken, *count,
                                [&](const HashAnd *entries, size_t part, uint64_t done) {
                                    for (size_t i = 0; i < part; i++) {
                                        hashes[done + i] = entries[i].hash;
                                        counts[done + i] = entries[i].value;
                                    }
                                    return true;
                                });
        if (!read) {
            *failure = systemFailure(repeats->temporaryDirectory, errno);
            return false;
        }
    }
    repeats->taken += *count;
    return true;
}

void finishUidRepeats(UidRepeats *repeats) {
    if (repeats->temporary < 0) return;
    closeTemporaryFile(repeats->temporary);
    repeats->temporary = -1;
}
