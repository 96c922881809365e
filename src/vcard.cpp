#include "vcard.hpp"

#include "calendar.hpp"
#include "card_file.hpp"
#include "decimal.hpp"
#include "output.hpp"
#include "utf8.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

// A text value longer than this is never made: 51 bytes, each at most 3 as U+FFFD.
constexpr size_t valueLimit = 3 * textSize;
// The longest content line before folding: "N:", both texts, and the four semicolons
// around them; longer than "FN:" with the texts and a space.
constexpr size_t contentLimit = 2 + valueLimit + 1 + valueLimit + 3;
static_assert(contentLimit >= 3 + valueLimit + 1 + valueLimit, "room for the FN line");
// Octets of a line before it is folded, its line break not counted.
constexpr size_t foldAt = 75;

char *putBytes(char *to, const char *bytes, size_t length) {
    memcpy(to, bytes, length);
    return to + length;
}

char *putLiteral(char *to, const char *text) {
    return putBytes(to, text, strlen(text));
}

// What becomes of each byte in a text value: written as it is, escaped with a backslash,
// written as \n, left out, or the start of a UTF-8 character to be checked.
enum class ByteKind : unsigned char { asItIs, escaped, lineBreak, leftOut, multiByte };

struct ByteKinds {
    ByteKind of[256];
};

constexpr ByteKinds makeByteKinds() {
    ByteKinds kinds{};
    for (int c = 0; c < 256; c++)
        kinds.of[c] = c >= 0x80               ? ByteKind::multiByte
                      : c < 0x20 || c == 0x7F ? ByteKind::leftOut
                                              : ByteKind::asItIs;
    kinds.of[static_cast<int>('\\')] = kinds.of[static_cast<int>(',')] = ByteKind::escaped;
    kinds.of[static_cast<int>(';')] = ByteKind::escaped;
    kinds.of[static_cast<int>('\n')] = ByteKind::lineBreak;
    return kinds;
}

constexpr ByteKinds byteKinds = makeByteKinds();

// Writes a text field as a vCard text value: backslash, comma and semicolon escaped, a
// line break as \n, other control characters (C0, DEL, C1) left out, and every byte that
// starts no valid UTF-8 character as U+FFFD.
char *putTextValue(char *to, const char *field) {
    const unsigned char *text = reinterpret_cast<const unsigned char *>(field);
    size_t length = textLength(field);
    for (size_t i = 0; i < length;) {
        unsigned char c = text[i];
        switch (byteKinds.of[c]) {
        case ByteKind::asItIs:
            *to++ = static_cast<char>(c);
            i++;
            continue;
        case ByteKind::escaped:
            *to++ = '\\';
            *to++ = static_cast<char>(c);
            i++;
            continue;
        case ByteKind::lineBreak:
            to = putBytes(to, "\\n", 2);
            i++;
            continue;
        case ByteKind::leftOut:
            i++;
            continue;
        case ByteKind::multiByte:
            break;
        }
        size_t size = utf8Length(text + i, length - i);
        if (size == 0) {
            to = putBytes(to, "\xEF\xBF\xBD", 3);
            i++;
            continue;
        }
        bool c1Control = c == 0xC2 && text[i + 1] <= 0x9F;
        if (!c1Control) to = putBytes(to, field + i, size);
        i += size;
    }
    return to;
}

// Writes one content line with its CRLF, folded so that no line is longer than 75 octets:
// each fold is a CRLF and a space, placed neither inside a UTF-8 character nor between a
// backslash and the character it escapes.
char *putLine(char *to, const char *line, size_t length) {
    size_t at = 0;
    size_t room = foldAt;
    while (length - at > room) {
        size_t cut = at + room;
        while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) cut--;
        size_t backslashes = 0;
        while (cut - backslashes > at && line[cut - backslashes - 1] == '\\') backslashes++;
        if (backslashes % 2 == 1) cut--;
        to = putBytes(to, line + at, cut - at);
        to = putBytes(to, "\r\n ", 3);
        at = cut;
        room = foldAt - 1; // the space that begins a folded line counts
    }
    to = putBytes(to, line + at, length - at);
    return putBytes(to, "\r\n", 2);
}

char *putHex(char *to, uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) *to++ = digits[value >> shift & 0xF];
    return to;
}

// Two digits, with a leading zero.
char *putTwoDigits(char *to, uint32_t value) {
    *to++ = static_cast<char>('0' + value / 10);
    *to++ = static_cast<char>('0' + value % 10);
    return to;
}

// The eight bytes at `from` as getWord reads them, and the four as getLittleEndian does:
// one load where the machine is little-endian, also where the compiler would not see it.
inline uint64_t wordAt(const unsigned char *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    memcpy(&word, from, 8);
    return word;
#else
    return getWord(from);
#endif
}

inline uint32_t numberAt(const unsigned char *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t number;
    memcpy(&number, from, 4);
    return number;
#else
    return getLittleEndian(from);
#endif
}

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
    return wordAt(four.first + at) | wordAt(four.second + at) | wordAt(four.third + at) |
           wordAt(four.fourth + at);
}

// How many of the `size` bytes (4, or 9 to 64) at `at` of the four records come before
// the zero bytes that end the part in all of them. Each word is looked at, the last one
// ending with the part's last byte, and the highest that is not zero found without a
// branch.
template <size_t at, size_t size> size_t bytesBeforeZeros(const FourHashes &four) {
    if (size == 4) {
        uint32_t number = numberAt(four.first + at) | numberAt(four.second + at) |
                          numberAt(four.third + at) | numberAt(four.fourth + at);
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

// Writes the vCard of `record`, whose hash is `hash`, the `repeat`th record of that hash
// counting from 0; returns its length.
size_t formatVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out) {
    kontakt contact;
    decodeRecord(record, &contact);
    char name[valueLimit], surname[valueLimit];
    size_t nameLength = static_cast<size_t>(putTextValue(name, contact.name) - name);
    size_t surnameLength = static_cast<size_t>(putTextValue(surname, contact.sname) - surname);

    char line[contentLimit];
    char *at = out;
    at = putLiteral(at, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kamaradi-");
    at = putHex(at, hash);
    *at++ = '-';
    at = putLongDecimal(at, repeat);
    at = putLiteral(at, "\r\n");

    char *end = putLiteral(line, "FN:");
    if (nameLength == 0 && surnameLength == 0) end = putLiteral(end, "(bez jmena)");
    end = putBytes(end, name, nameLength);
    if (nameLength != 0 && surnameLength != 0) *end++ = ' ';
    end = putBytes(end, surname, surnameLength);
    at = putLine(at, line, static_cast<size_t>(end - line));

    end = putLiteral(line, "N:");
    end = putBytes(end, surname, surnameLength);
    *end++ = ';';
    end = putBytes(end, name, nameLength);
    end = putLiteral(end, ";;;");
    at = putLine(at, line, static_cast<size_t>(end - line));

    if (isRealDate(contact.narozeni)) {
        at = putLiteral(at, "BDAY:");
        uint32_t year = contact.narozeni.rok;
        at = putTwoDigits(at, year / 100);
        at = putTwoDigits(at, year % 100);
        at = putTwoDigits(at, contact.narozeni.mesic);
        at = putTwoDigits(at, contact.narozeni.den);
        at = putLiteral(at, "\r\n");
    }
    if (contact.telefon != 0) {
        at = putLiteral(at, "TEL;VALUE=uri:tel:");
        at = putDecimal(at, contact.telefon);
        at = putLiteral(at, "\r\n");
    }
    at = putLiteral(at, "END:VCARD\r\n");
    return static_cast<size_t>(at - out);
}

} // namespace

namespace {

// Makes room for `count` hashes in all, at most half the slots taken.
void makeRoom(HashCounts *table, uint64_t count) {
    size_t size = 1024;
    while (size / 2 < count) size *= 2;
    if (size <= table->hashes.size()) return;
    std::vector<uint64_t> larger(size, 0);
    for (uint64_t hash : table->hashes) {
        if (hash == 0) continue;
        size_t slot = hashSlot(hash, size);
        while (larger[slot] != 0) slot = (slot + 1) & (size - 1);
        larger[slot] = hash;
    }
    table->hashes = std::move(larger);
}

} // namespace

void prefetchSlot(const HashCounts &table, uint64_t hash) {
#if defined(__GNUC__) || defined(__clang__)
    if (!table.hashes.empty())
        __builtin_prefetch(&table.hashes[hashSlot(hash == 0 ? 1 : hash, table.hashes.size())]);
#else
    (void)table;
    (void)hash;
#endif
}

namespace {

// The slot of `hash` in the table, or the free slot where it belongs.
size_t slotOf(const HashCounts &table, uint64_t hash) {
    size_t mask = table.hashes.size() - 1;
    size_t slot = hashSlot(hash, table.hashes.size());
    while (table.hashes[slot] != 0 && table.hashes[slot] != hash) slot = (slot + 1) & mask;
    return slot;
}

} // namespace

void startHashCounts(HashCounts *table, uint64_t expected) {
    table->hashes.clear();
    table->used = 0;
    table->repeats.clear();
    makeRoom(table, expected);
}

uint64_t countBefore(HashCounts *table, uint64_t hash) {
    if (hash == 0) hash = 1; // as unlikely as any other value, and never the free mark
    if (2 * (table->used + 1) > table->hashes.size()) makeRoom(table, 2 * (table->used + 1));
    size_t slot = slotOf(*table, hash);
    if (table->hashes[slot] == 0) {
        table->hashes[slot] = hash;
        table->used++;
        return 0;
    }
    // Met before: the rare repeats are counted apart, so the table holds hashes alone.
    auto repeat = table->repeats.emplace(hash, 1).first;
    return repeat->second++;
}

uint64_t countOf(const HashCounts &table, uint64_t hash) {
    if (hash == 0) hash = 1;
    if (table.hashes.empty() || table.hashes[slotOf(table, hash)] == 0) return 0;
    auto repeat = table.repeats.find(hash);
    return repeat == table.repeats.end() ? 1 : repeat->second;
}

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

size_t writeVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out) {
    return formatVcard(record, hash, repeat, out);
}

size_t encodeVcard(const unsigned char *record, uint64_t repeat, char *out) {
    return formatVcard(record, hashRecord(record), repeat, out);
}

bool writeVcards(int fd) {
    // The export's own pass and hashes; static, so that they are not on the stack. The
    // records of each read are hashed together, the slots of their hashes fetched
    // ahead (the table is far larger than a cache), and the vCards formatted in the
    // output's own buffer.
    static ReadingPass pass;
    static uint64_t hashes[sizeof pass.buffer / recordSize + 1];
    static_assert(vcardLimit <= outputRoomLimit, "room for a vCard at a time");
    HashCounts seen;
    struct stat st;
    startHashCounts(&seen,
                    fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) / recordSize : 0);
    startPass(&pass, fd);
    size_t count = 0;
    while (const unsigned char *records = nextRecords(&pass, &count)) {
        hashRecords(records, count, hashes);
        for (size_t i = 0; i < count; i++) prefetchSlot(seen, hashes[i]);
        for (size_t i = 0; i < count; i++) {
            char *at = reserveOutput(vcardLimit);
            const unsigned char *record = records + i * recordSize;
            commitOutput(at + formatVcard(record, hashes[i], countBefore(&seen, hashes[i]), at));
        }
    }
    errno = pass.error;
    return pass.error == 0;
}
