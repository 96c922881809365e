#include "checked_answer.hpp"

#include "calendar.hpp"
#include "input.hpp"
#include "phone.hpp"

#include <cstdio>
#include <cstring>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The part of text[*begin, *end) without the bytes of `blanks` before and after it.
void trimBlanks(const char *text, const char *blanks, size_t *begin, size_t *end) {
    size_t count = strlen(blanks);
    while (*begin < *end && memchr(blanks, text[*begin], count) != nullptr) ++*begin;
    while (*end > *begin && memchr(blanks, text[*end - 1], count) != nullptr) --*end;
}

// The part of text[*begin, *end) without the spaces before and after it.
void trimSpaces(const char *text, size_t *begin, size_t *end) {
    trimBlanks(text, " ", begin, end);
}

// The words that answer "Smazat? (a/n):", and whether an answer that is not typed at a
// terminal may say them: through a pipe only the Czech yes ever removed, and scripts rely
// on every other answer keeping the contact.
struct ConfirmationWord {
    const char *word;
    Confirmation said;
    bool throughPipe;
};
constexpr ConfirmationWord confirmationWords[] = {
    {"a", Confirmation::yes, true},  {"ano", Confirmation::yes, true},
    {"y", Confirmation::yes, false}, {"yes", Confirmation::yes, false},
    {"n", Confirmation::no, false},  {"ne", Confirmation::no, false},
    {"no", Confirmation::no, false}};

// What the word text[at, end) says, in any case of its ASCII letters, compared byte for
// byte over its whole length; unclear when it is none of the words (of those allowed
// through a pipe, when `throughPipe`).
Confirmation lookUpConfirmation(const char *text, size_t at, size_t end, bool throughPipe) {
    char word[4] = {};
    size_t size = end - at;
    if (size >= sizeof word) return Confirmation::unclear;
    for (size_t i = 0; i < size; i++) {
        char c = text[at + i];
        word[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const ConfirmationWord &known : confirmationWords)
        if ((known.throughPipe || !throughPipe) && strlen(known.word) == size &&
            memcmp(word, known.word, size) == 0)
            return known.said;
    return Confirmation::unclear;
}

// Takes the run of digits at *at, as far as it goes, and returns how many there were;
// *value is their number when there were at most four.
int takeDigits(const char *text, size_t end, size_t *at, uint32_t *value) {
    int digits = 0;
    uint32_t number = 0;
    for (; *at < end && isDigit(text[*at]); ++*at, digits++)
        if (digits < 4) number = number * 10 + static_cast<unsigned>(text[*at] - '0');
    *value = number;
    return digits;
}

// Takes `separator` at *at; after a dot, the spaces that follow it too.
bool takeSeparator(const char *text, size_t end, size_t *at, char separator) {
    if (*at == end || text[*at] != separator) return false;
    ++*at;
    if (separator == '.')
        while (*at < end && text[*at] == ' ') ++*at;
    return true;
}

// The day or month of a date: one or two digits.
bool isDayOrMonth(int digits) {
    return digits == 1 || digits == 2;
}

// The texts of the rejections, one line each, in Czech without diacritics, as the prompts
// are; each fits a line of 80 columns.
const char *const phoneNotANumberText =
    "Telefon: jen cislice, mezi nimi mezery, - . / ( ); bez telefonu jen Enter.\n";
const char *const phoneForeignCodeText =
    "Telefon: jen ceske cislo, s +420 nebo bez; jine predvolby kartoteka neuchova.\n";
const char *const phoneTooLongText =
    "Telefon: cislo je prilis dlouhe, kartoteka uchova nejvyse 4294967295.\n";
const char *const phoneLeadingZeroText =
    "Telefon: cislo nesmi zacinat nulou, kartoteka ji neuchova.\n";
const char *const notADateText =
    "Datum: napr. 3-5-1990, 3.5.1990, 3. 5. 1990 nebo 1990-05-03; nezname: Enter.\n";
const char *const notARealDateText =
    "Datum: takovy den neni (rok 1 az 9999, 29. 2. jen v prestupnem roce).\n";

} // namespace

const char *const controlCharacterText =
    "Text nesmi obsahovat ridici znaky (Tab, Esc, Ctrl+...), napiste ho znovu.\n";
const char *const shortenedText = "Prilis dlouhe, ulozeno zkracene: ";

bool readAnswerLine(char *line, size_t room, size_t *length) {
    size_t read = 0;
    for (int c = takeByte(); c != '\n'; c = takeByte()) {
        if (c == EOF) {
            *length = read;
            return false;
        }
        if (read < room) line[read] = static_cast<char>(c);
        read++;
    }
    *length = read;
    return true;
}

PhoneProblem parsePhone(const char *text, size_t length, uint32_t *phone) {
    size_t at = 0;
    size_t end = length;
    trimSpaces(text, &at, &end);
    if (at == end) {
        *phone = 0;
        return PhoneProblem::none;
    }
    // A character no written number has is named first: it says most about the slip. The
    // separators stand between digits: a number begins with a digit, the country code's +
    // or an opening parenthesis, and ends with a digit or a closing one, so that "-5" is
    // no phone number.
    for (size_t i = at; i < end; i++)
        if (!isDigit(text[i]) && !isPhoneSeparator(text[i]) && !(text[i] == '+' && i == at))
            return PhoneProblem::notANumber;
    if (!isDigit(text[at]) && text[at] != '+' && text[at] != '(') return PhoneProblem::notANumber;
    if (!isDigit(text[end - 1]) && text[end - 1] != ')') return PhoneProblem::notANumber;

    if (readCountryCode(text, end, &at) == CountryCode::foreign) return PhoneProblem::foreignCode;

    uint64_t value = 0;
    bool anyDigit = false;
    for (; at < end; at++) {
        if (!isDigit(text[at])) continue;
        if (!anyDigit && text[at] == '0') return PhoneProblem::leadingZero;
        anyDigit = true;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        if (value > UINT32_MAX) return PhoneProblem::tooLong;
    }
    if (!anyDigit) return PhoneProblem::notANumber;
    *phone = static_cast<uint32_t>(value);
    return PhoneProblem::none;
}

const char *phoneProblemText(PhoneProblem problem) {
    switch (problem) {
    case PhoneProblem::foreignCode:
        return phoneForeignCodeText;
    case PhoneProblem::tooLong:
        return phoneTooLongText;
    case PhoneProblem::leadingZero:
        return phoneLeadingZeroText;
    default:
        return phoneNotANumberText;
    }
}

DateProblem parseDate(const char *text, size_t length, datum *date) {
    size_t at = 0;
    size_t end = length;
    trimSpaces(text, &at, &end);
    if (at == end) {
        *date = {0, 0, 0};
        return DateProblem::none;
    }
    datum read = {};
    bool yearless = false;
    uint32_t first = 0;
    int firstDigits = takeDigits(text, end, &at, &first);
    bool form;
    if (firstDigits == 4) {
        // rrrr-mm-dd
        read.rok = first;
        form = takeSeparator(text, end, &at, '-') &&
               isDayOrMonth(takeDigits(text, end, &at, &read.mesic)) &&
               takeSeparator(text, end, &at, '-') &&
               isDayOrMonth(takeDigits(text, end, &at, &read.den));
    } else {
        // d-m-rrrr, d.m.rrrr or d. m. rrrr: the same separator twice; d.m. or d. m., a
        // birthday without its year, kept as year 0.
        read.den = first;
        char separator = at < end && text[at] == '.' ? '.' : '-';
        form = isDayOrMonth(firstDigits) && takeSeparator(text, end, &at, separator) &&
               isDayOrMonth(takeDigits(text, end, &at, &read.mesic)) &&
               takeSeparator(text, end, &at, separator);
        yearless = form && separator == '.' && at == end;
        form = form && (yearless || takeDigits(text, end, &at, &read.rok) == 4);
    }
    if (!form || at != end) return DateProblem::notADate;
    if (yearless ? !isYearlessDate(read) : !isRealDate(read)) return DateProblem::notARealDate;
    *date = read;
    return DateProblem::none;
}

const char *dateProblemText(DateProblem problem) {
    return problem == DateProblem::notARealDate ? notARealDateText : notADateText;
}

NameCheck checkName(const char *text, size_t length, size_t *kept) {
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return NameCheck::controlCharacter;
    }
    // As the line read keeps them: at most 49 bytes in the 51-byte field.
    constexpr int nameLimit = textSize - 2;
    if (length <= static_cast<size_t>(nameLimit)) {
        *kept = length;
        return NameCheck::kept;
    }
    *kept = static_cast<size_t>(wholeLettersLength(text, nameLimit));
    return NameCheck::shortened;
}

size_t putDiscardedLine(char *to, size_t lines) {
    int length =
        snprintf(to, discardedLimit,
                 "Zahozeno radku napsanych predem: %zu; pokracujte od teto otazky.\n", lines);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

const char *const unclearConfirmationText = "Odpovezte a (ano), nebo n (ne).\n";
const char *const firstNameNotClearedText =
    "Jmeno smazat nelze: napiste jine, nebo ho Enter ponecha.\n";

Confirmation parseConfirmation(const char *text, size_t length) {
    size_t at = 0;
    size_t end = length;
    trimSpaces(text, &at, &end);
    if (at == end) return Confirmation::no;
    return lookUpConfirmation(text, at, end, false);
}

bool confirmsThroughPipe(const char *text, size_t length) {
    size_t at = 0;
    size_t end = length;
    // A tab, and the CR of a line ended CR LF, are blanks here as well.
    trimBlanks(text, " \t\r", &at, &end);
    return lookUpConfirmation(text, at, end, true) == Confirmation::yes;
}

bool isClearMark(const char *text, size_t length) {
    size_t at = 0;
    size_t end = length;
    trimSpaces(text, &at, &end);
    return end - at == 1 && text[at] == '-';
}
