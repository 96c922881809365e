// An open-addressing table of 64-bit hashes, each with a value beside it, in slots its
// owner provides: a power of two of them, kept at most half used. The one table for
// every set of hashes the program keeps: the repeat counts of the UIDs, the vdir's files
// met, the contacts an import has gathered. A hash starts looking for its slot at
// hashSlot and goes on one slot at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// A hash and its value; the slot is free while `value` is 0.
struct HashSlot {
    uint64_t hash;
    uint64_t value;
};

struct HashTable {
    HashSlot *slots;
    size_t size; // a power of two
    size_t used;
};

// Makes `slots`, `size` of them (a power of two), an empty table.
void startHashTable(HashTable *table, HashSlot *slots, size_t size);

// Moves every slot used of `table` into `larger`, `size` free slots (a power of two,
// more than twice the slots used), which the table then uses.
void growHashTable(HashTable *table, HashSlot *larger, size_t size);

// Tells whether the slot's value stands for what is sought, whose hash it has.
typedef bool (*SameValue)(const void *sought, uint64_t value);

// The slot whose hash is `hash` and whose value `same` takes for `sought` (any value of
// that hash when `same` is nullptr), or the free slot where it belongs. The table must
// have a free slot.
HashSlot *findHashSlot(const HashTable &table, uint64_t hash, SameValue same, const void *sought);

// Where a hash starts looking for its slot in a table of `size` slots, a power of two.
// FNV-1a's low bits are weak (the lowest is the parity of the bytes), so they are mixed
// with the high ones first: without it, similar records crowd into long runs.
uint64_t mixHash(uint64_t hash);
inline size_t hashSlot(uint64_t hash, size_t size) {
    return static_cast<size_t>(mixHash(hash)) & (size - 1);
}
