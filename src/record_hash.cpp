#include "record_hash.hpp"

#include "record.hpp"

namespace {

constexpr uint64_t fnvOffsetBasis = 0xcbf29ce484222325u;
constexpr uint64_t fnvPrime = 0x100000001b3u;

// FNV-1a's step for a zero byte is a multiplication alone, so a run of k zero bytes is
// one multiplication by the prime's k-th power.
struct PrimePowers {
    uint64_t of[recordSize + 1];
};

constexpr PrimePowers makePrimePowers() {
    PrimePowers powers{};
    powers.of[0] = 1;
    for (int k = 1; k <= recordSize; k++) powers.of[k] = powers.of[k - 1] * fnvPrime;
    return powers;
}

constexpr PrimePowers primePowers = makePrimePowers();

// The number of the highest bit set in `bits`, which must not be 0.
inline size_t highestBit(uint64_t bits) {
#if defined(__GNUC__)
    return 63 - static_cast<size_t>(__builtin_clzll(bits));
#else
    size_t bit = 63;
    while ((bits >> bit & 1) == 0) bit--;
    return bit;
#endif
}

// Four records hashed side by side.
struct FourHashes {
    const unsigned char *first, *second, *third, *fourth;
    uint64_t one, two, three, four;
};

// The word at `at` of each of the four records, joined: a byte of it is zero only where
// it is zero in all four.
inline uint64_t joinedWord(const FourHashes &four, size_t at) {
    return getWord(four.first + at) | getWord(four.second + at) | getWord(four.third + at) |
           getWord(four.fourth + at);
}

// How many of the `size` bytes (4, or 9 to 64) at `at` of the four records come before
// the zero bytes that end the part in all of them. Each word is looked at, the last one
// ending with the part's last byte, and the highest that is not zero found without a
// branch.
template <size_t at, size_t size> size_t bytesBeforeZeros(const FourHashes &four) {
    if (size == 4) {
        uint32_t number = getLittleEndian(four.first + at) | getLittleEndian(four.second + at) |
                          getLittleEndian(four.third + at) | getLittleEndian(four.fourth + at);
        return number == 0 ? 0 : highestBit(number) / 8 + 1;
    }
    constexpr size_t words = (size + 7) / 8;
    uint64_t nonzeroWords = 0; // bit k for the k-th word
    for (size_t k = 0; k < words; k++) {
        size_t from = k + 1 == words ? size - 8 : 8 * k;
        nonzeroWords |= static_cast<uint64_t>(joinedWord(four, at + from) != 0) << k;
    }
    if (nonzeroWords == 0) return 0;
    size_t k = highestBit(nonzeroWords);
    size_t from = k + 1 == words ? size - 8 : 8 * k;
    return from + highestBit(joinedWord(four, at + from)) / 8 + 1;
}

// Hashes the `size` bytes at `at` of each of the four records into its hash: the bytes up
// to the last that is not zero in any of the four one by one, and the zero bytes after
// that in one multiplication.
template <size_t at, size_t size> void hashPart(FourHashes *four) {
    size_t bytes = bytesBeforeZeros<at, size>(*four);
    uint64_t one = four->one, two = four->two, three = four->three, fourth = four->four;
    for (size_t i = at; i < at + bytes; i++) {
        one = (one ^ four->first[i]) * fnvPrime;
        two = (two ^ four->second[i]) * fnvPrime;
        three = (three ^ four->third[i]) * fnvPrime;
        fourth = (fourth ^ four->fourth[i]) * fnvPrime;
    }
    uint64_t rest = primePowers.of[size - bytes];
    four->one = one * rest;
    four->two = two * rest;
    four->three = three * rest;
    four->four = fourth * rest;
}

constexpr size_t hashedTogether = 4;

// Hashes four records at once. A multiplication waits some cycles for the one before it
// in its chain, so one record's chain alone would leave the multiplier idle most of the
// time; four side by side keep it busy. The record is hashed in parts, past the last byte
// of each that is not zero: the two texts (the surname with the filler), then each number.
void hashFour(const unsigned char *const records[hashedTogether], uint64_t *hashes) {
    FourHashes four = {records[0],     records[1],     records[2],     records[3],
                       fnvOffsetBasis, fnvOffsetBasis, fnvOffsetBasis, fnvOffsetBasis};
    hashPart<nameAt, snameAt - nameAt>(&four);
    hashPart<snameAt, denAt - snameAt>(&four);
    hashPart<denAt, 4>(&four);
    hashPart<mesicAt, 4>(&four);
    hashPart<rokAt, 4>(&four);
    hashPart<telefonAt, 4>(&four);
    static_assert(telefonAt + 4 == recordSize, "every byte hashed");
    hashes[0] = four.one;
    hashes[1] = four.two;
    hashes[2] = four.three;
    hashes[3] = four.four;
}

} // namespace

void hashRecords(const unsigned char *records, size_t count, uint64_t *hashes) {
    size_t i = 0;
    for (; i + hashedTogether <= count; i += hashedTogether) {
        const unsigned char *four[hashedTogether];
        for (size_t r = 0; r < hashedTogether; r++) four[r] = records + (i + r) * recordSize;
        hashFour(four, hashes + i);
    }
    if (i == count) return;
    // The last few, with the last one repeated to make up four.
    const unsigned char *four[hashedTogether];
    uint64_t hash[hashedTogether];
    for (size_t r = 0; r < hashedTogether; r++)
        four[r] = records + (i + r < count ? i + r : count - 1) * recordSize;
    hashFour(four, hash);
    for (size_t r = 0; i + r < count; r++) hashes[i + r] = hash[r];
}

uint64_t hashRecord(const unsigned char *record) {
    uint64_t hash;
    hashRecords(record, 1, &hash);
    return hash;
}

uint64_t hashBytes(const void *bytes, size_t length) {
    const unsigned char *at = static_cast<const unsigned char *>(bytes);
    uint64_t hash = fnvOffsetBasis;
    for (size_t k = 0; k < length; k++) hash = (hash ^ at[k]) * fnvPrime;
    return hash;
}
