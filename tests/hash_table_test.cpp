// The one hash table, where its owner decides what a value stands for: values of one
// hash told apart by their owner's test, a hash of the same start slot passed over, the
// first free slot given for what is not there, and every slot kept when the table grows.

#include "hash_table.hpp"
#include "support.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What a value stands for: a word of each value's number.
const char *const words[] = {"", "jan", "eva", "petr", "iva", "ota"};

bool sameWord(const void *sought, uint64_t value) {
    return std::string(static_cast<const char *>(sought)) == words[value];
}

struct Entry {
    uint64_t hash;
    uint64_t value; // the index of its word
};

struct FindCase {
    const char *label;
    std::vector<Entry> stored; // put in turn, each in the slot findHashSlot gives it
    uint64_t hash;             // then sought with
    const char *word;          // this word (nullptr: any value of the hash)
    uint64_t found;            // the value found, 0 for a free slot
};

// 0 and 7 start in one slot of 16 (as repeat_counts_test found them).
const FindCase findCases[] = {
    {"OneHashTwoValuesTheFirst", {{5, 1}, {5, 2}}, 5, "jan", 1},
    {"OneHashTwoValuesTheSecond", {{5, 1}, {5, 2}}, 5, "eva", 2},
    {"OneHashNoValueOfTheWord", {{5, 1}, {5, 2}}, 5, "petr", 0},
    {"TheWordUnderAnotherHash", {{5, 1}, {6, 3}}, 6, "jan", 0},
    {"AnotherHashOfTheSameSlotPassedOver", {{0, 1}, {7, 2}}, 7, "eva", 2},
    {"AnotherHashWithTheSameWordIsNotIt", {{0, 1}}, 7, "jan", 0},
    {"AnyValueOfTheHash", {{0, 1}, {7, 2}, {7, 3}}, 7, nullptr, 2},
    {"AnyValueOfAHashNotThere", {{0, 1}, {7, 2}}, 23, nullptr, 0},
};

class Find : public ::testing::TestWithParam<FindCase> {};

TEST_P(Find, TheSlotOfTheValueOrAFreeOne) {
    const FindCase &c = GetParam();
    std::vector<HashSlot> slots(16), larger(64);
    HashTable table;
    startHashTable(&table, slots.data(), slots.size());
    for (const Entry &entry : c.stored) {
        HashSlot *slot = findHashSlot(table, entry.hash, sameWord, words[entry.value]);
        ASSERT_EQ(slot->value, 0u) << "stored twice: " << words[entry.value];
        *slot = {entry.hash, entry.value};
        table.used++;
    }
    for (int grown = 0; grown < 2; grown++) {
        SCOPED_TRACE(grown ? "grown to 64 slots" : "in 16 slots");
        SameValue same = c.word != nullptr ? sameWord : nullptr;
        HashSlot *slot = findHashSlot(table, c.hash, same, c.word);
        EXPECT_EQ(slot->value, c.found);
        if (c.found != 0) {
            EXPECT_EQ(slot->hash, c.hash);
        }
        for (const Entry &entry : c.stored)
            EXPECT_EQ(findHashSlot(table, entry.hash, sameWord, words[entry.value])->value,
                      entry.value)
                << words[entry.value];
        if (grown == 0) {
            growHashTable(&table, larger.data(), larger.size());
            EXPECT_EQ(table.used, c.stored.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HashTable, Find, ::testing::ValuesIn(findCases), labelOf<FindCase>);

} // namespace
