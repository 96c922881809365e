// How --sync tells which record of the card file is which contact of the last sync: a
// table of the changes --edit, --remove and appends make between two syncs, each with the
// pairs it must give.
#include "record.hpp"
#include "sync_pairing.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records by letter: capitals are contacts of their own (no field shared with another);
// a lower-case letter is its capital with the phone changed (three fields shared); '*'
// after a letter, its contact with all four fields changed, so that it shares none.
RecordKey keyOf(char letter, bool allChanged) {
    kontakt contact = {};
    char upper = static_cast<char>(letter & ~0x20);
    snprintf(contact.name, sizeof contact.name, "Name%c%s", upper, allChanged ? "x" : "");
    snprintf(contact.sname, sizeof contact.sname, "Surname%c%s", upper, allChanged ? "x" : "");
    contact.narozeni = {static_cast<uint32_t>(upper - 'A' + 1), allChanged ? 2u : 1u, 1990};
    contact.telefon = 600000000u + static_cast<uint32_t>(upper) * 10 + (letter != upper ? 1 : 0) +
                      (allChanged ? 2 : 0);
    unsigned char record[recordSize];
    encodeRecord(contact, record);
    return keyOfRecord(record, nullptr);
}

std::vector<RecordKey> keysOf(const std::string &letters) {
    std::vector<RecordKey> keys;
    for (size_t k = 0; k < letters.size(); k++) {
        if (letters[k] == '*') continue;
        keys.push_back(keyOf(letters[k], k + 1 < letters.size() && letters[k + 1] == '*'));
    }
    return keys;
}

// The pairing as text: for each old record, the current one it pairs with (a digit), or
// '-' when it was removed; then '/' and, for each current record, '+' when it was added,
// else '.'.
std::string pairing(const std::string &old, const std::string &current) {
    std::vector<RecordKey> before = keysOf(old), now = keysOf(current);
    std::vector<uint32_t> oldPair(before.size()), currentPair(now.size());
    pairRecords(before.data(), before.size(), now.data(), now.size(), oldPair.data(),
                currentPair.data());
    std::string text;
    for (size_t i = 0; i < before.size(); i++) {
        text += oldPair[i] == unpaired ? '-' : static_cast<char>('0' + oldPair[i]);
        if (oldPair[i] != unpaired) {
            EXPECT_EQ(currentPair[oldPair[i]], i) << old << " " << current;
        }
    }
    text += '/';
    for (uint32_t pair : currentPair) text += pair == unpaired ? '+' : '.';
    return text;
}

struct Case {
    const char *what, *old, *current, *pairs;
};

const Case cases[] = {
    {"nothing changed", "ABC", "ABC", "012/..."},
    {"an append", "ABC", "ABCD", "012/...+"},
    {"a removal in the middle", "ABC", "AC", "0-1/.."},
    {"two removals in a row", "ABCD", "AD", "0--1/.."},
    {"the first removed", "ABCDE", "BCDE", "-0123/...."},
    {"the last removed", "ABC", "AB", "01-/.."},
    {"an edit in the middle", "ABC", "AbC", "012/..."},
    {"an edit after a removal", "ABCD", "AcD", "0-12/..."},
    {"an edit before a removal", "ABCD", "AbD", "01-2/..."},
    {"every field changed in the middle: still an edit in its place", "ABC", "AB*C", "012/..."},
    {"every field of two neighbours changed", "ABCD", "AB*C*D", "0123/...."},
    {"every field changed, the first", "ABC", "A*BC", "012/..."},
    {"every field changed at the end: a removal and an addition", "ABC", "ABC*", "01-/..+"},
    {"every field changed next to a removal: a removal and an addition", "ABCD", "AB*D",
     "0--2/.+."},
    {"the first removed and one appended", "ABC", "BCD", "-01/..+"},
    {"a repeated contact, the first edited", "AAB", "aAB", "012/..."},
    {"a repeated contact, the second edited", "AAB", "AaB", "012/..."},
    {"an edit and an append at the end", "AB", "AbE", "01/..+"},
    {"a removal and an append", "ABC", "ACD", "0-1/..+"},
    {"every record edited", "ABC", "abc", "012/..."},
    {"a repeated contact, one removed", "AAB", "AB", "0-1/.."},
    {"a repeated contact, one edited", "AAB", "AaB", "012/..."},
    {"the first sync", "", "AB", "/++"},
    {"every record removed", "AB", "", "--/"},
    {"an edit, a removal and an append at once", "ABCDE", "AcDeF", "0-123/....+"},
};

TEST(SyncPairing, EachChangeBetweenTwoSyncs) {
    for (const Case &c : cases) EXPECT_EQ(pairing(c.old, c.current), c.pairs) << c.what;
}

RecordKey janKey(uint32_t day, uint32_t phone) {
    kontakt contact = {};
    snprintf(contact.name, sizeof contact.name, "Jan");
    snprintf(contact.sname, sizeof contact.sname, "Novak");
    contact.narozeni = {day, 1, 1990};
    contact.telefon = phone;
    unsigned char record[recordSize];
    encodeRecord(contact, record);
    return keyOfRecord(record, nullptr);
}

// An edited record pairs with the first old one that shares two fields, unless the one
// after it shares more: then the first is the one removed.
TEST(SyncPairing, TheNeighbourThatSharesMorePairs) {
    // Two Jans, the second removed and the first given the second's birthday: it shares
    // three fields with the second, two with the first.
    std::vector<RecordKey> before = {janKey(1, 601), janKey(2, 602)};
    std::vector<RecordKey> now = {janKey(2, 603)};
    std::vector<uint32_t> oldPair(2), currentPair(1);
    pairRecords(before.data(), 2, now.data(), 1, oldPair.data(), currentPair.data());
    EXPECT_EQ(oldPair[0], unpaired);
    EXPECT_EQ(oldPair[1], 0u);
    // Sharing as many with both: the first pairs.
    now = {janKey(3, 603)};
    pairRecords(before.data(), 2, now.data(), 1, oldPair.data(), currentPair.data());
    EXPECT_EQ(oldPair[0], 0u);
    EXPECT_EQ(oldPair[1], unpaired);
}

// An old record that shares a single field is no partner: the current one is added.
TEST(SyncPairing, OneSharedFieldIsNoPair) {
    std::vector<RecordKey> before = keysOf("A");
    kontakt contact = {};
    snprintf(contact.name, sizeof contact.name, "NameA");
    contact.telefon = 1;
    unsigned char record[recordSize];
    encodeRecord(contact, record);
    std::vector<RecordKey> now = {keyOfRecord(record, nullptr)};
    EXPECT_EQ(sharedFields(before[0], now[0]), 1);
    std::vector<uint32_t> oldPair(1), currentPair(1);
    pairRecords(before.data(), 1, now.data(), 1, oldPair.data(), currentPair.data());
    EXPECT_EQ(oldPair[0], unpaired);
    EXPECT_EQ(currentPair[0], unpaired);
}

// Records are compared by their fields: bytes after a text's terminator do not count.
TEST(SyncPairing, BytesWithoutMeaningAreNotCompared) {
    kontakt contact = {};
    snprintf(contact.name, sizeof contact.name, "Jan");
    unsigned char clean[recordSize], foreign[recordSize], normalized[recordSize];
    encodeRecord(contact, clean);
    memcpy(foreign, clean, recordSize);
    foreign[nameAt + 10] = 'x';
    foreign[fillerAt] = 7;
    EXPECT_EQ(keyOfRecord(foreign, normalized).hash, keyOfRecord(clean, nullptr).hash);
    EXPECT_EQ(memcmp(normalized, clean, recordSize), 0);
}

} // namespace
