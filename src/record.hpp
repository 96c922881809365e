// The contact record and its 120-byte layout in the card file: the fields, their offsets,
// encoding and decoding, and the word-at-a-time reading of its texts that the listings and
// the hash rely on. Nothing here touches a file.
//
// The record, its fields and the dialogue's own functions keep the names the program has
// always had, Czech for the most part; every other name is English. The glossary of those
// names is in doc/HACKING.md (Names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The card file: records of this layout one after another, no header, no trailer.

// Texts are kept in arrays of 51 bytes; the console stores at most 49 characters.
constexpr int textSize = 51;

// Every record on disk is exactly this long.
constexpr int recordSize = 120;

struct datum {
    uint32_t den;
    uint32_t mesic;
    uint32_t rok;
};

struct kontakt {
    char name[textSize];
    char sname[textSize];
    datum narozeni;
    uint32_t telefon;
};

// Offsets of the fields within a record: two texts, two filler bytes, then day, month,
// year and phone as little-endian 32-bit numbers.
constexpr int nameAt = 0;
constexpr int snameAt = 51;
constexpr int fillerAt = 102;
constexpr int denAt = 104;
constexpr int mesicAt = 108;
constexpr int rokAt = 112;
constexpr int telefonAt = 116;

// The little-endian 32-bit number at `from`, as a record stores its numbers. Inline, as
// the listing reads four of them a record; one load where the machine is little-endian,
// also where the compiler would not merge the bytes' loads (the export joins four
// records' numbers).
inline uint32_t getLittleEndian(const unsigned char *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t number;
    memcpy(&number, from, 4);
    return number;
#else
    return static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
           static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24;
#endif
}

// The eight bytes at `from` as one little-endian word: the first byte lowest, whatever
// the machine's byte order; one load where the machine is little-endian.
inline uint64_t getWord(const unsigned char *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    memcpy(&word, from, 8);
    return word;
#else
    return static_cast<uint64_t>(getLittleEndian(from)) |
           static_cast<uint64_t>(getLittleEndian(from + 4)) << 32;
#endif
}

// The zero bytes of `word`: bit 7 of each byte set for each zero byte, exact up to the
// first; a borrow can set flags only after a zero byte.
inline uint64_t zeroByteFlags(uint64_t word) {
    const uint64_t ones = 0x0101010101010101u;
    return (word - ones) & ~word & (ones << 7);
}

// The number of the lowest bit set in `bits`, which must not be 0.
inline size_t lowestBit(uint64_t bits) {
#if defined(__GNUC__)
    return static_cast<size_t>(__builtin_ctzll(bits));
#else
    size_t bit = 0;
    while ((bits >> bit & 1) == 0) bit++;
    return bit;
#endif
}

// The place of the first zero byte among the eight of `word` (the first byte lowest),
// from 0; 8 when none is zero.
inline size_t firstZeroByte(uint64_t word) {
    uint64_t flags = zeroByteFlags(word);
    return flags == 0 ? 8 : lowestBit(flags) / 8;
}

// The flags of zeroByteFlags as one bit a byte, bit k for byte k: the multiplication
// moves each flag to its own bit of the top byte, no two products meeting or carrying.
inline uint64_t flagPerByte(uint64_t flags) {
    return flags * 0x0002040810204081u >> 56;
}

// The length of a text field: up to its first zero byte, never more than its 51 bytes,
// so a foreign record without a terminator is never read past its field. Inline, as the
// listing measures two texts a record. Most texts end in their first sixteen bytes, so
// those two words are looked at together, with no branch on which of them holds the end;
// the rest a word at a time, the last word ending with the field's last byte.
inline size_t textLength(const char *text) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    uint64_t ends = flagPerByte(zeroByteFlags(getWord(bytes))) |
                    flagPerByte(zeroByteFlags(getWord(bytes + 8))) << 8;
    if (ends != 0) return lowestBit(ends);
    const size_t size = textSize;
    for (size_t at = 16; at + 8 <= size; at += 8) {
        size_t zero = firstZeroByte(getWord(bytes + at));
        if (zero < 8) return at + zero;
    }
    // Bytes 43 to 50: the first five are known not to be zero by now.
    const size_t last = size - 8;
    return last + firstZeroByte(getWord(bytes + last));
}

// Writes `contact` in the on-disk layout: little-endian integers, and every byte without
// meaning (the filler and the rest of a text after its terminator) zero.
void encodeRecord(kontakt contact, unsigned char *record);

// Fills *contact from a record in the on-disk layout.
void decodeRecord(const unsigned char *record, kontakt *contact);
