#include "vcard.hpp"

#include "calendar.hpp"
#include "decimal.hpp"
#include "output.hpp"
#include "phone.hpp"
#include "reading_pass.hpp"
#include "record.hpp"
#include "record_hash.hpp"
#include "repeat_counts.hpp"
#include "utf8.hpp"

#include <cstring>

namespace {

// A text value longer than this is never made: 51 bytes, each at most 3 as U+FFFD.
constexpr size_t valueLimit = 3 * textSize;
// The longest content line before folding: "N:", both texts, and the four semicolons
// around them; longer than "FN:" with the texts and a space.
constexpr size_t contentLimit = 2 + valueLimit + 1 + valueLimit + 3;
static_assert(contentLimit >= 3 + valueLimit + 1 + valueLimit, "room for the FN line");
// Octets of a line before it is folded, its line break not counted.
constexpr size_t foldAt = 75;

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

// The bytes of `word` that a text value cannot take as they are: bit 7 of each byte set
// for each control character or terminator (below 0x20, and 0x7F), byte from 0x80 on, or
// backslash, comma or semicolon; exact up to the first, as with zeroByteFlags.
inline uint64_t specialByteFlags(uint64_t word) {
    const uint64_t ones = 0x0101010101010101u, highs = ones << 7;
    uint64_t controls = (word - ones * 0x20) & ~word & highs;
    return controls | zeroByteFlags(word ^ ones * 0x7F) | zeroByteFlags(word ^ ones * '\\') |
           zeroByteFlags(word ^ ones * ',') | zeroByteFlags(word ^ ones * ';') | (word & highs);
}

// Writes a text field as a vCard text value: backslash, comma and semicolon escaped, a
// line break as \n, other control characters (C0, DEL, C1) left out, and every byte that
// starts no valid UTF-8 character as U+FFFD. Eight bytes at a time are copied as they are
// up to the first that is not plain printable ASCII: all of a plain text, mostly. The
// field is read up to 7 bytes past its end (a record always has them after either text),
// and up to 7 bytes past the value's end are written over. *asStored is set when the value
// is the text's own bytes, up to its terminator.
char *putTextValue(char *to, const unsigned char *field, bool *asStored) {
    const uint64_t highs = 0x8080808080808080u;
    size_t i = 0;
    *asStored = true;
    for (;;) {
        uint64_t flags = specialByteFlags(getWord(field + i));
        // The bytes past the field end the text, as its terminator would.
        if (i + 8 > textSize) flags |= highs << 8 * (textSize - i);
        memcpy(to, field + i, 8);
        if (flags == 0) {
            to += 8;
            i += 8;
            continue;
        }
        size_t plain = lowestBit(flags) / 8;
        to += plain;
        i += plain;
        if (i == textSize) return to;
        unsigned char c = field[i];
        if (c == 0) return to;
        *asStored = false;
        switch (byteKinds.of[c]) {
        case ByteKind::asItIs: // not met: such a byte is never flagged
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
        // A terminator within the character's bytes makes it invalid, as no continuation
        // byte is zero: the field's end bounds it alone.
        size_t size = utf8Length(field + i, textSize - i);
        if (size == 0) {
            to = putBytes(to, "\xEF\xBF\xBD", 3);
            i++;
            continue;
        }
        bool c1Control = c == 0xC2 && field[i + 1] <= 0x9F;
        memcpy(to, field + i, 4); // never past the field's 7 bytes of room
        if (!c1Control) to += size;
        i += size;
    }
}

// Copies `length` bytes a word at a time: up to 7 bytes past them are read and written
// over. Each word is read before it is written, so `to` may lie a few bytes after `from`.
char *copyWords(char *to, const char *from, size_t length) {
    for (size_t at = 0; at < length; at += 8) {
        uint64_t word;
        memcpy(&word, from + at, 8);
        memcpy(to + at, &word, 8);
    }
    return to + length;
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

// Ends the content line that was written unfolded from `line` to `end`: its CRLF, or, when
// it is longer than 75 octets, the line folded in its place by way of `scratch` (room for
// contentLimit bytes and 8 more), which keeps a copy of it and 8 zero bytes after.
char *endLine(char *line, char *end, char *scratch) {
    size_t length = static_cast<size_t>(end - line);
    if (length <= foldAt) return putBytes(end, "\r\n", 2);
    memcpy(scratch, line, length);
    memset(scratch + length, 0, 8);
    return putLine(line, scratch, length);
}

// Writes the eight bytes of `word`, the lowest first; one store where the machine is
// little-endian.
char *putWord(char *to, uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(to, &word, 8);
#else
    for (int k = 0; k < 8; k++) to[k] = static_cast<char>(word >> 8 * k);
#endif
    return to + 8;
}

// The 16 hexadecimal digits of `value`, the highest first: each nibble moved to a byte of
// its own, in the order written, then made a digit, all eight of a half at once.
char *putHex(char *to, uint64_t value) {
    for (int half = 0; half < 2; half++) {
        uint64_t bits = half == 0 ? value >> 32 : value & 0xFFFFFFFFu;
        // Bytes 0 to 7 of the word: nibbles 7 to 0 of the half.
        bits = (bits >> 16) | (bits & 0xFFFF) << 32;
        bits = (bits >> 8 & 0x000000FF000000FFu) | (bits & 0x000000FF000000FFu) << 16;
        bits = (bits >> 4 & 0x000F000F000F000Fu) | (bits & 0x000F000F000F000Fu) << 8;
        const uint64_t ones = 0x0101010101010101u;
        uint64_t letters = (bits + ones * 6) >> 4 & ones; // 1 for the nibbles from 10 on
        bits += ones * '0' + letters * ('a' - '0' - 10);
        to = putWord(to, bits);
    }
    return to;
}

// Writes two digits of `value` (below 100), with a leading zero.
char *putTwoDigits(char *to, uint32_t value) {
    return putBytes(to, decimalPairs + value * 2, 2);
}

// Writes the vCard of `record`, whose hash is `hash`, the `repeat`th record of that hash
// counting from 0; returns its length. Formatted straight from the record's bytes, and
// each content line in its place, folded only when it must be.
size_t formatVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out) {
    static const char header[] = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kamaradi-";
    char *at = putBytes(out, header, sizeof header - 1);
    at = putHex(at, hash);
    *at++ = '-';
    if (repeat < 10)
        *at++ = static_cast<char>('0' + repeat);
    else
        at = putLongDecimal(at, repeat);

    // FN: the two text values, joined by a space when both are there.
    at = putBytes(at, "\r\nFN:", 5);
    char *line = at - 3;
    char *name = at;
    bool nameAsStored, surnameAsStored;
    char *nameEnd = putTextValue(name, record + nameAt, &nameAsStored);
    size_t nameLength = static_cast<size_t>(nameEnd - name);
    *nameEnd = ' ';
    char *surname = nameEnd + (nameLength != 0);
    char *surnameEnd = putTextValue(surname, record + snameAt, &surnameAsStored);
    size_t surnameLength = static_cast<size_t>(surnameEnd - surname);
    char *end = surnameLength != 0 ? surnameEnd : nameEnd;
    if (nameLength == 0 && surnameLength == 0) end = putLiteral(name, "(bez jmena)");
    char scratch[contentLimit + 8];
    at = endLine(line, end, scratch);
    // Where the N line copies the values from: a value that is the text's own bytes from
    // the record, rather than read back from bytes just written (which the processor is
    // slow to do); others from the FN line, or when it was folded from its scratch copy.
    const char *nameFrom = name, *surnameFrom = surname;
    if (at != end + 2) {
        nameFrom = scratch + (name - line);
        surnameFrom = scratch + (surname - line);
    }
    const char *text = reinterpret_cast<const char *>(record);
    if (nameAsStored) nameFrom = text + nameAt;
    if (surnameAsStored) surnameFrom = text + snameAt;

    // N: the same values.
    line = at;
    at = putBytes(at, "N:", 2);
    at = copyWords(at, surnameFrom, surnameLength);
    *at++ = ';';
    at = copyWords(at, nameFrom, nameLength);
    at = putBytes(at, ";;;", 3);
    at = endLine(line, at, scratch);

    datum birth = {getLittleEndian(record + denAt), getLittleEndian(record + mesicAt),
                   getLittleEndian(record + rokAt)};
    if (isRealDate(birth)) {
        at = putBytes(at, "BDAY:", 5);
        at = putTwoDigits(at, birth.rok / 100);
        at = putTwoDigits(at, birth.rok % 100);
        at = putTwoDigits(at, birth.mesic);
        at = putTwoDigits(at, birth.den);
        at = putBytes(at, "\r\n", 2);
    } else if (isYearlessDate(birth)) {
        // vCard 4.0's date without a year: --MMDD.
        at = putBytes(at, "BDAY:--", 7);
        at = putTwoDigits(at, birth.mesic);
        at = putTwoDigits(at, birth.den);
        at = putBytes(at, "\r\n", 2);
    }
    uint32_t phone = getLittleEndian(record + telefonAt);
    if (phone != 0) {
        static const char tel[] = "TEL;VALUE=uri:tel:";
        at = putBytes(at, tel, sizeof tel - 1);
        // A number of another length (a short service number) goes out as it is stored.
        if (isCzechSubscriberNumber(phone))
            at = putBytes(at, czechCountryPrefix, sizeof czechCountryPrefix - 1);
        at = putDecimal(at, phone);
        at = putBytes(at, "\r\n", 2);
    }
    static const char footer[] = "END:VCARD\r\n";
    at = putBytes(at, footer, sizeof footer - 1);
    return static_cast<size_t>(at - out);
}

} // namespace

size_t writeVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out) {
    return formatVcard(record, hash, repeat, out);
}

char *putFoldedLine(char *out, const char *line, size_t length) {
    return putLine(out, line, length);
}

size_t encodeVcard(const unsigned char *record, uint64_t repeat, char *out) {
    return formatVcard(record, hashRecord(record), repeat, out);
}

bool writeVcards(int fd, const char *cardFilePath, const char *temporaryDirectory,
                 Failure *failure) {
    // The export's own pass and UIDs; static, so that they are not on the stack. The
    // vCards are formatted in the output's own buffer.
    static ReadingPass pass;
    static uint64_t hashes[passRecords], repeats[passRecords];
    static_assert(vcardLimit <= outputRoomLimit, "room for a vCard at a time");
    UidRepeats uids;
    if (!startUidRepeats(&uids, &pass, fd, cardFilePath, temporaryDirectory, failure)) return false;
    startPass(&pass, fd);
    size_t count = 0;
    const unsigned char *records;
    while (uids.taken < uids.records && (records = nextRecords(&pass, &count)) != nullptr) {
        if (!uidsOf(&uids, records, &count, hashes, repeats, failure)) {
            finishUidRepeats(&uids);
            return false;
        }
        for (size_t i = 0; i < count; i++) {
            char *at = reserveOutput(vcardLimit);
            commitOutput(at + formatVcard(records + i * recordSize, hashes[i], repeats[i], at));
        }
    }
    finishUidRepeats(&uids);
    if (pass.error == 0) return true;
    *failure = systemFailure(cardFilePath, pass.error);
    return false;
}
