// The table of the hashes met, which the export's UIDs count their repeats in: each hash
// counted apart from every other (0 among them, though a free slot holds 0 too), however
// they crowd one slot or the table's end, and every count kept when the table grows.
// The counts expected come from a std::map fed the same hashes.

#include "repeat_counts.hpp"
#include "support.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

struct TableCase {
    const char *label;
    size_t size;                   // the table's slots at the start
    std::vector<uint64_t> met;     // the hashes counted, in turn
    size_t grownAt;                // how many are counted before it grows to 4 * size; 0: never
    std::vector<uint64_t> absent;  // hashes never met, looked up afterwards
    std::vector<uint64_t> oneSlot; // hashes the row means to start in one slot of `size`
};

// Hashes found beside the test, as hashSlot places them in 16 slots: 0 and 7 in slot 0,
// 16, 32 and 49 in slot 15, 1 in slot 14, and 5, 11, 9, 15, 13 and 3 in slots 2 to 12;
// each row checks its own.
const TableCase tableCases[] = {
    {"ZeroAndOneCountedApart", 16, {0, 1, 0, 0, 1}, 0, {2, UINT64_MAX}, {}},
    {"ZeroNeverMetCountsNothing", 16, {1, 1, 7}, 0, {0}, {}},
    {"OneHashThreeTimes",
     16,
     {0x8000000000000000u, 0x8000000000000000u, 0x8000000000000000u},
     0,
     {0x8000000000000001u},
     {}},
    // 7 probes past 0's slot, and a hash of the same slot never met past both.
    {"ProbingPastATakenSlot", 16, {0, 7, 7, 0, 7}, 0, {23}, {0, 7, 23}},
    // 32 takes slot 0 past the end, so 0 probes past it in turn; 49 past all three.
    {"ProbingWrapsAtTheEnd", 16, {16, 32, 0, 32, 16, 32}, 0, {49}, {16, 32, 49}},
    // Half the table taken, every slot of even number, each hash in its own: a hash never
    // met of slot 0 probes past them to the free slot 1, not from one taken to another.
    {"HalfTheTableEveryOtherSlot", 16, {0, 5, 11, 9, 15, 13, 3, 1, 0}, 0, {7}, {0, 7}},
    // Eight hashes in 16 slots, some met twice, two of one slot; grown to 64 slots, each
    // met again and 20 more after them.
    {"GrowthKeepsEveryCount",
     16,
     {0,   7,   2,   3,   3,   16,   32,         1000, 7,   UINT64_MAX, UINT64_MAX, 0,   0,   1,
      2,   3,   7,   16,  32,  1000, UINT64_MAX, 100,  101, 102,        103,        104, 105, 106,
      107, 108, 109, 110, 111, 112,  113,        114,  115, 116,        117,        118, 119, 0},
     13,
     {23, 49, 99},
     {}},
};

class Table : public ::testing::TestWithParam<TableCase> {};

TEST_P(Table, EachHashCountedApart) {
    const TableCase &c = GetParam();
    for (uint64_t hash : c.oneSlot)
        ASSERT_EQ(hashSlot(hash, c.size), hashSlot(c.oneSlot[0], c.size)) << hash;
    // Exactly the slots the table may use, so that a probe past them is caught by the
    // sanitizer.
    std::vector<RepeatSlot> slots(c.size), larger;
    RepeatTable table;
    startRepeatTable(&table, slots.data(), slots.size());
    std::map<uint64_t, uint64_t> counted;
    for (size_t i = 0; i < c.met.size(); i++) {
        if (c.grownAt != 0 && i == c.grownAt) {
            larger.resize(4 * c.size);
            growRepeatTable(&table, larger.data(), larger.size());
            // The table must not look at its old slots any more: they are emptied.
            memset(static_cast<void *>(slots.data()), 0, slots.size() * sizeof(RepeatSlot));
            EXPECT_EQ(table.slots, larger.data());
            EXPECT_EQ(table.size, larger.size());
            EXPECT_EQ(table.used, counted.size()) << "grown";
            for (const auto &entry : counted)
                EXPECT_EQ(countOf(table, entry.first), entry.second) << "grown, " << entry.first;
        }
        EXPECT_EQ(countBefore(&table, c.met[i]), counted[c.met[i]]++)
            << "hash " << c.met[i] << ", the " << i << "th met";
    }
    EXPECT_EQ(table.used, counted.size());
    for (const auto &entry : counted)
        EXPECT_EQ(countOf(table, entry.first), entry.second) << entry.first;
    for (uint64_t hash : c.absent) {
        ASSERT_EQ(counted.count(hash), 0u) << "the row's absent hash " << hash << " is met";
        EXPECT_EQ(countOf(table, hash), 0u) << hash;
    }
}

INSTANTIATE_TEST_SUITE_P(RepeatTable, Table, ::testing::ValuesIn(tableCases), labelOf<TableCase>);

} // namespace
