#include "contact_format.hpp"

#include "calendar.hpp"
#include "decimal.hpp"
#include "output.hpp"
#include "reading_pass.hpp"
#include "utf8.hpp"

#include <cstring>

namespace {

// Whether the texts are shown by the terminal rules; see showForTerminal.
bool forTerminal = false;

// Copies a text field whole, which is cheaper than a copy of a length known only when it
// runs, and returns the end of its text: the bytes after that are written over next.
char *putStoredText(char *to, const char *text) {
    memcpy(to, text, textSize);
    return to + textLength(text);
}

// Writes a text field for a terminal, by the terminal rules (putShownText).
char *putTerminalText(char *to, const char *field) {
    return putShownText(to, reinterpret_cast<const unsigned char *>(field), textLength(field));
}

inline char *putText(char *to, const char *text) {
    return forTerminal ? putTerminalText(to, text) : putStoredText(to, text);
}

} // namespace

char *putDate(char *to, datum date) {
    to = putDecimal(to, date.den);
    to = putBytes(to, ". ", 2);
    to = putDecimal(to, date.mesic);
    if (isYearlessDate(date)) return putBytes(to, ".", 1);
    to = putBytes(to, ". ", 2);
    return putDecimal(to, date.rok);
}

namespace {

// Room for the longest contact block, 169 bytes and a line break, and for what the
// formatting writes past its end: the whole-field copies of its texts and the whole-word
// stores of its other parts.
constexpr size_t blockLimit = 192;

// Writes a text field of a record as it is stored: the whole field is copied, which is
// cheaper than a copy of a length known only when it runs, and its text's end returned,
// so that the bytes after it are written over next.
char *putStoredText(char *to, const unsigned char *field) {
    memcpy(to, field, textSize);
    return to + textLength(reinterpret_cast<const char *>(field));
}

// Writes a text field of a record as it is stored, as putStoredText does, but a text of
// fewer than 16 bytes, as most are, in one store of 16 bytes instead of the field's 51:
// the birthdays write their lines into a buffer of each day's, where fewer stores cost
// less.
char *putShortText(char *to, const unsigned char *field) {
    size_t length = textLength(reinterpret_cast<const char *>(field));
    memcpy(to, field, 16);
    if (length > 16) memcpy(to + 16, field + 16, textSize - 16);
    return to + length;
}

// What a day or a month below 100 is followed by in a date, and its digits before it:
// each four bytes, of which the first three (one digit) or all four (two digits) count.
struct DatePart {
    char bytes[4];
};
struct DateParts {
    DatePart below100[100];
};
constexpr DateParts makeDateParts() {
    DateParts parts = {};
    for (int value = 0; value < 100; value++) {
        char *at = parts.below100[value].bytes;
        if (value >= 10) *at++ = static_cast<char>('0' + value / 10);
        *at++ = static_cast<char>('0' + value % 10);
        *at++ = '.';
        *at = ' ';
    }
    return parts;
}
constexpr DateParts dateParts = makeDateParts();

// How many bytes putDatePart writes for `value`, its ". " included.
size_t datePartLength(uint32_t value) {
    // Those of real dates without a branch on their digits, which the data decide.
    if (value < 100) return 3 + (value >= 10);
    return static_cast<size_t>(decimalLength(value)) + 2;
}

// Writes a day or a month of a date and the ". " after it: one store of four bytes for
// the values of real dates.
char *putDatePart(char *to, uint32_t value) {
    if (value < 100) {
        memcpy(to, dateParts.below100[value].bytes, 4);
        return to + datePartLength(value);
    }
    to = putDecimal(to, value);
    return putBytes(to, ". ", 2);
}

// Whether putYear writes `year` as two pairs, as it does those of four digits; below 1000
// wraps past 9000.
bool isFourDigitYear(uint32_t year) {
    return year - 1000 < 9000;
}

// Writes a year: those of four digits as two pairs, any other as plain decimal.
char *putYear(char *to, uint32_t year) {
    if (!isFourDigitYear(year)) return putDecimal(to, year);
    memcpy(to, decimalPairs + year / 100 * 2, 2);
    memcpy(to + 2, decimalPairs + year % 100 * 2, 2);
    return to + 4;
}

// Whether the birthdays' line of `record` shows its year: all but a birthday without one.
bool showsYear(const unsigned char *record) {
    uint32_t year = getLittleEndian(record + rokAt);
    return year != 0 ||
           !isYearlessDate({getLittleEndian(record + denAt), getLittleEndian(record + mesicAt), 0});
}

// The columns of a birthday's line before the names: the date, two spaces, the age and
// two spaces.
constexpr size_t birthdayDateWidth = 12, ageWidth = 4;

// Writes `age`, below 10000, right-aligned in the four bytes at `to`.
void putAge(char *to, uint32_t age) {
    memcpy(to, decimalPairs + age / 100 * 2, 2);
    memcpy(to + 2, decimalPairs + age % 100 * 2, 2);
    // Leading zeros as spaces: one digit is always shown.
    for (int k = 0; k < 3 && to[k] == '0'; k++) to[k] = ' ';
}

// How many bytes putYear writes for `year`.
size_t yearLength(uint32_t year) {
    return isFourDigitYear(year) ? 4 : static_cast<size_t>(decimalLength(year));
}

// Writes the line of the birthdays of `record`, a whole record in the on-disk layout, at
// `to`, formatted straight from its bytes as putBlock formats a contact block: the texts
// for a terminal when `terminal` is set, else as stored. Writes at most birthdayLimit
// bytes from `to`; returns the line's end.
template <bool terminal>
char *putBirthdayLine(char *to, const unsigned char *record, uint32_t year) {
    const char *name = reinterpret_cast<const char *>(record + nameAt);
    const char *sname = reinterpret_cast<const char *>(record + snameAt);
    char *start = to;
    to = putDatePart(to, getLittleEndian(record + denAt));
    to = putDatePart(to, getLittleEndian(record + mesicAt));
    // Without a year, the space after the month's full stop is the first of the padding.
    uint32_t born = getLittleEndian(record + rokAt);
    bool withYear = showsYear(record);
    if (withYear) to = putYear(to, born);
    // A date wider than its column (none of a real birthday's) pushes the others along.
    char *age = (to > start + birthdayDateWidth ? to : start + birthdayDateWidth) + 2;
    memset(to, ' ', static_cast<size_t>(age + ageWidth + 2 - to));
    if (withYear && born >= 1 && born < year && year - born < 10000) putAge(age, year - born);
    to = age + ageWidth + 2;
    to = terminal ? putTerminalText(to, name) : putShortText(to, record + nameAt);
    *to = ' ';
    to = terminal ? putTerminalText(to + 1, sname) : putShortText(to + 1, record + snameAt);
    *to++ = '\n';
    return to;
}

// Writes the contact block of `record`, a whole record in the on-disk layout, at `to`,
// formatted by hand straight from its bytes: a listing of a large card file is made of
// little else. On a terminal (`terminal` set) the texts are shown by the terminal rules
// and the block ends with a line break, so that the contacts stand apart and the shell's
// prompt starts on a line of its own; elsewhere the texts are written as stored and the
// next block follows right after the phone. Writes at most blockLimit bytes from `to`;
// returns the block's end.
template <bool terminal> char *putBlock(char *to, const unsigned char *record) {
    memcpy(to, "Jmeno: ", 7);
    const char *name = reinterpret_cast<const char *>(record + nameAt);
    const char *sname = reinterpret_cast<const char *>(record + snameAt);
    to = terminal ? putTerminalText(to + 7, name) : putStoredText(to + 7, record + nameAt);
    *to = ' ';
    to = terminal ? putTerminalText(to + 1, sname) : putStoredText(to + 1, record + snameAt);
    memcpy(to, "\nDat. nar:", 10);
    to = putDatePart(to + 10, getLittleEndian(record + denAt));
    to = putDatePart(to, getLittleEndian(record + mesicAt));
    to = putYear(to, getLittleEndian(record + rokAt));
    memcpy(to, "\ntel:", 5);
    to = putDecimal(to + 5, getLittleEndian(record + telefonAt));
    if (terminal) *to++ = '\n';
    return to;
}

} // namespace

void vypisKontakt(kontakt contact) {
    unsigned char record[recordSize];
    encodeRecord(contact, record);
    char *room = reserveOutput(blockLimit);
    commitOutput(forTerminal ? putBlock<true>(room, record) : putBlock<false>(room, record));
}

char *putBirthday(char *to, const unsigned char *record, uint32_t year) {
    return forTerminal ? putBirthdayLine<true>(to, record, year)
                       : putBirthdayLine<false>(to, record, year);
}

size_t birthdayLength(const unsigned char *record) {
    // What a terminal is shown is known only by going through the text: the line itself
    // is the measure there, which no second account of the rules can drift from.
    if (forTerminal) {
        // Static, so that the count of every other line needs no stack frame for it.
        static char line[birthdayLimit];
        return static_cast<size_t>(putBirthdayLine<true>(line, record, 0) - line);
    }
    // Each part as long as what its writer in putBirthdayLine moves past: the date's
    // column is as wide whatever a birthday's date, and the age's whatever the age.
    size_t date = datePartLength(getLittleEndian(record + denAt)) +
                  datePartLength(getLittleEndian(record + mesicAt)) +
                  (showsYear(record) ? yearLength(getLittleEndian(record + rokAt)) : 0);
    return (date > birthdayDateWidth ? date : birthdayDateWidth) + 2 + ageWidth + 2 +
           textLength(reinterpret_cast<const char *>(record + nameAt)) + 1 +
           textLength(reinterpret_cast<const char *>(record + snameAt)) + 1;
}

namespace {

// Writes the contact block of every whole record that `pass` reads from where it stands,
// in file order, straight from the pass's buffer into the output's buffer, all that is
// left of it a room: the only edge a block meets is the buffer's end.
template <bool terminal> void listRecords(ReadingPass *pass) {
    const char *end = nullptr;
    char *at = reserveOutputLeft(blockLimit, &end);
    size_t count = 0;
    while (const unsigned char *record = nextRecords(pass, &count)) {
        for (; count > 0; count--, record += recordSize) {
            if (end - at < static_cast<ptrdiff_t>(blockLimit)) {
                commitOutput(at);
                at = reserveOutputLeft(blockLimit, &end);
            }
            at = putBlock<terminal>(at, record);
        }
    }
    commitOutput(at);
}

} // namespace

bool vypisKartoteku(int cardFile, const char *cardFilePath, Failure *failure) {
    // The listing's own pass; static, so that its buffer is not on the stack.
    static ReadingPass pass;
    startPass(&pass, cardFile);
    if (forTerminal)
        listRecords<true>(&pass);
    else
        listRecords<false>(&pass);
    if (pass.error == 0) return true;
    *failure = systemFailure(cardFilePath, pass.error);
    return false;
}

char *putTextForShowing(char *to, const char *text) {
    return putText(to, text);
}

void writeContactLine(uint64_t number, kontakt contact) {
    // Longest line: 171 bytes, with room for the whole-field copies of the texts.
    char *line = reserveOutput(192);
    char *at = putLongDecimal(line, number);
    *at++ = '\t';
    at = putText(at, contact.name);
    *at++ = ' ';
    at = putText(at, contact.sname);
    *at++ = '\t';
    at = putDate(at, contact.narozeni);
    *at++ = '\t';
    at = putDecimal(at, contact.telefon);
    *at++ = '\n';
    commitOutput(at);
}

void showForTerminal(bool terminal) {
    forTerminal = terminal;
}
