/*
 * Linear probing over slots the caller owns; nothing here allocates or frees. findHashSlot only
 * locates a slot: the caller fills a free one and raises `used` itself.
 */
#include "hash_table.hpp"

#include <cstring>

uint64_t mixHash(uint64_t hash) {
    // Each step can be undone (the multiplier is odd), so different hashes stay different.
    hash ^= hash >> 31;
    hash *= 0x9e3779b97f4a7c15u;
    hash ^= hash >> 29;
    return hash;
}

void startHashTable(HashTable *table, HashSlot *slots, size_t size) {
    memset(static_cast<void *>(slots), 0, size * sizeof *slots);
    *table = {slots, size, 0};
}

HashSlot *findHashSlot(const HashTable &table, uint64_t hash, SameValue same, const void *sought) {
    size_t mask = table.size - 1;
    // The mask wraps the walk: with 8 slots, 7 is followed by 0.
    for (size_t slot = hashSlot(hash, table.size);; slot = (slot + 1) & mask) {
        HashSlot *at = &table.slots[slot];
        if (at->value == 0) return at;
        if (at->hash == hash && (same == nullptr || same(sought, at->value))) return at;
    }
}

void growHashTable(HashTable *table, HashSlot *larger, size_t size) {
    HashTable grown;
    startHashTable(&grown, larger, size);
    for (size_t slot = 0; slot < table->size; slot++) {
        const HashSlot &at = table->slots[slot];
        if (at.value == 0) continue;
        // Each value is its own: a free slot is found for it, past any of the same hash.
        size_t mask = grown.size - 1, to = hashSlot(at.hash, grown.size);
        while (grown.slots[to].value != 0) to = (to + 1) & mask;
        // The stored hash moves along, so values need not be hashed again.
        grown.slots[to] = at;
        grown.used++;
    }
    *table = grown;
}
