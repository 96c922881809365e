#include "vcard.hpp"

#include "calendar.hpp"
#include "card_file.hpp"
#include "decimal.hpp"
#include "output.hpp"
#include "repeat_counts.hpp"
#include "utf8.hpp"

#include <cerrno>
#include <cstring>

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

static_assert(recordSize % 8 == 0, "records are hashed eight bytes at a time");

// Hashes two records at once: the two chains of multiplications run side by side, as
// fast as one alone, and an export is mostly made of them.
void hashTwo(const unsigned char *first, const unsigned char *second, uint64_t *firstHash,
             uint64_t *secondHash) {
    uint64_t one = fnvOffsetBasis, two = fnvOffsetBasis;
    for (int word = 0; word < recordSize; word += 8) {
        // Most of a record is zero bytes, eight at a time more often than not.
        uint64_t bytes, otherBytes;
        memcpy(&bytes, first + word, sizeof bytes);
        memcpy(&otherBytes, second + word, sizeof otherBytes);
        if ((bytes | otherBytes) == 0) {
            one *= primePowers.of[8];
            two *= primePowers.of[8];
            continue;
        }
        for (int i = word; i < word + 8; i++) {
            one = (one ^ first[i]) * fnvPrime;
            two = (two ^ second[i]) * fnvPrime;
        }
    }
    *firstHash = one;
    *secondHash = two;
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

uint64_t hashRecord(const unsigned char *record) {
    uint64_t hash, same;
    hashTwo(record, record, &hash, &same);
    return hash;
}

size_t writeVcard(const unsigned char *record, uint64_t hash, uint64_t repeat, char *out) {
    return formatVcard(record, hash, repeat, out);
}

size_t encodeVcard(const unsigned char *record, uint64_t repeat, char *out) {
    uint64_t hash, same;
    hashTwo(record, record, &hash, &same);
    return formatVcard(record, hash, repeat, out);
}

ListingResult writeVcards(int fd, const char *temporaryFolder) {
    // The export's own pass and UIDs; static, so that they are not on the stack. The
    // vCards are formatted in the output's own buffer.
    static ReadingPass pass;
    static uint64_t hashes[passRecords], repeats[passRecords];
    static_assert(vcardLimit <= outputRoomLimit, "room for a vCard at a time");
    UidRepeats uids;
    ListingResult counted = startUidRepeats(&uids, &pass, fd, temporaryFolder);
    if (counted != ListingResult::done) return counted;
    startPass(&pass, fd);
    size_t count = 0;
    const unsigned char *records;
    while (uids.taken < uids.records && (records = nextRecords(&pass, &count)) != nullptr) {
        if (!uidsOf(&uids, records, &count, hashes, repeats)) {
            finishUidRepeats(&uids);
            return ListingResult::temporaryFileFailed;
        }
        for (size_t i = 0; i < count; i++) {
            char *at = reserveOutput(vcardLimit);
            commitOutput(at + formatVcard(records + i * recordSize, hashes[i], repeats[i], at));
        }
    }
    finishUidRepeats(&uids);
    errno = pass.error;
    return pass.error == 0 ? ListingResult::done : ListingResult::cardFileUnread;
}
