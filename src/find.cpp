#include "find.hpp"

#include "contact_format.hpp"
#include "decimal.hpp"
#include "name_match.hpp"
#include "output.hpp"
#include "phone.hpp"
#include "reading_pass.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The most digits a phone has: a record's 32 bits in decimal.
constexpr size_t phoneDigitsLimit = 10;

// The digits of `sought` when it is written as a phone number is, or a part of one: digits,
// with the separators people put between them, and a leading Czech country code (which the
// card file does not keep, see readCountryCode) dropped. False when it is no such text, has
// no digits, or more than any phone: then it is in no phone.
bool phoneDigits(const char *sought, char *digits, size_t *count) {
    size_t end = strlen(sought);
    size_t at = 0;
    while (at < end && sought[at] == ' ') at++;
    bool plus = at < end && sought[at] == '+';
    // After a +, only the Czech code: a foreign number is in no phone of the card file.
    // Digits that begin 00 without it are sought as they are.
    if (readCountryCode(sought, end, &at) == CountryCode::foreign && plus) return false;
    size_t found = 0;
    for (; at < end; at++) {
        if (isPhoneSeparator(sought[at])) continue;
        if (sought[at] < '0' || sought[at] > '9' || found == phoneDigitsLimit) return false;
        digits[found++] = sought[at];
    }
    if (found == 0) return false;
    *count = found;
    return true;
}

// True when the phone `telefon` has the digits `digits` in it; no phone (0) has none.
bool phoneContains(uint32_t telefon, const char *digits, size_t count) {
    if (telefon == 0) return false;
    char written[decimalLimit];
    size_t length = static_cast<size_t>(putDecimal(written, telefon) - written);
    for (size_t at = 0; at + count <= length; at++)
        if (memcmp(written + at, digits, count) == 0) return true;
    return false;
}

// Folds the text field `field` into *folded. False, with errno set, when it could not be
// folded, which a field's size rules out.
bool foldField(const char *field, FoldedText *folded) {
    return foldText(field, textLength(field), folded);
}

// Sets *contains when `sought` is in the first name or the surname of `contact`, or in its
// whole name in either order, all folded. False, with errno set, when a field could not be
// folded.
bool nameContains(const kontakt &contact, const FoldedText &sought, bool *contains) {
    static FoldedText name, sname;
    if (!foldField(contact.name, &name) || !foldField(contact.sname, &sname)) return false;
    *contains = containsFolded(name, sought) || containsFolded(sname, sought) ||
                containsFoldedJoined(name, sname, sought) ||
                containsFoldedJoined(sname, name, sought);
    return true;
}

} // namespace

bool listMatches(int fd, const char *cardFilePath, const char *sought, bool *listed,
                 Failure *failure) {
    // The pass and the folded text sought; static, so that the pass's buffer is not on
    // the stack.
    static ReadingPass pass;
    static FoldedText soughtFolded;
    *listed = false;
    if (sought == nullptr) sought = "";
    // A text that folds longer than any field can is in no name; the card file is read to
    // its end all the same, so that one that cannot be read is reported, not taken for a
    // search that found nothing.
    bool findable = foldText(sought, strlen(sought), &soughtFolded);
    if (!findable && errno != EOVERFLOW) {
        *failure = systemFailure(cardFilePath, errno);
        return false;
    }

    char digits[phoneDigitsLimit];
    size_t digitCount = 0;
    bool byPhone = phoneDigits(sought, digits, &digitCount);

    uint64_t number = 0;
    kontakt contact;
    startPass(&pass, fd);
    while (readContact(&pass, &contact)) {
        number++;
        bool contains = byPhone && phoneContains(contact.telefon, digits, digitCount);
        if (!contains && findable && !nameContains(contact, soughtFolded, &contains)) {
            *failure = systemFailure(cardFilePath, errno);
            return false;
        }
        if (!contains) continue;
        writeContactLine(number, contact);
        *listed = true;
    }
    if (pass.error == 0) return true;
    *failure = systemFailure(cardFilePath, pass.error);
    return false;
}

namespace {

// How a surname matches the one sought.
enum class SurnameMatch { none, exact, folded };

SurnameMatch matchSurname(const char *sname, const char *surname, const FoldedText &sought,
                          bool findable) {
    if (strcmp(sname, surname) == 0) return SurnameMatch::exact;
    if (!findable) return SurnameMatch::none;
    static FoldedText folded;
    if (!foldField(sname, &folded)) return SurnameMatch::none;
    bool same =
        folded.length == sought.length && memcmp(folded.bytes, sought.bytes, sought.length) == 0;
    return same ? SurnameMatch::folded : SurnameMatch::none;
}

// One pass over the card file: counts the matches of both kinds, or, when `shown` is not
// none, shows the contacts that match so, `wanted` of them at most.
bool surnamePass(int fd, const char *cardFilePath, const char *surname, SurnameMatch shown,
                 uint64_t wanted, uint64_t *exact, uint64_t *folded, Failure *failure) {
    static ReadingPass pass;
    static FoldedText sought;
    bool findable = foldText(surname, strlen(surname), &sought);
    if (!findable && errno != EOVERFLOW) {
        *failure = systemFailure(cardFilePath, errno);
        return false;
    }
    kontakt contact;
    uint64_t seen = 0;
    startPass(&pass, fd);
    while ((shown == SurnameMatch::none || seen < wanted) && readContact(&pass, &contact)) {
        SurnameMatch match = matchSurname(contact.sname, surname, sought, findable);
        if (match == SurnameMatch::none) continue;
        if (shown == SurnameMatch::none) {
            ++*(match == SurnameMatch::exact ? exact : folded);
        } else if (match == shown) {
            vypisKontakt(contact);
            seen++;
        }
    }
    if (pass.error == 0) return true;
    *failure = systemFailure(cardFilePath, pass.error);
    return false;
}

} // namespace

void writeFoundHeading(uint64_t found) {
    if (found == 0) {
        writeText("Nenalezen.\n");
    } else if (found == 1) {
        writeText("Nalezen:\n");
    } else {
        char heading[32 + decimalLimit];
        char *end = putLongDecimal(heading + 10, found);
        memcpy(heading, "Nalezeno: ", 10);
        *end++ = '\n';
        putOutput(heading, static_cast<size_t>(end - heading));
    }
}

bool showSurnameMatches(int fd, const char *cardFilePath, const char *surname, Failure *failure) {
    uint64_t exact = 0, folded = 0;
    if (!surnamePass(fd, cardFilePath, surname, SurnameMatch::none, 0, &exact, &folded, failure))
        return false;
    writeFoundHeading(exact + folded);
    if (exact + folded == 0) return true;
    uint64_t ignored = 0;
    if (exact > 0 && !surnamePass(fd, cardFilePath, surname, SurnameMatch::exact, exact, &ignored,
                                  &ignored, failure))
        return false;
    if (folded > 0 && !surnamePass(fd, cardFilePath, surname, SurnameMatch::folded, folded,
                                   &ignored, &ignored, failure))
        return false;
    writeText("Cela kartoteka:\n");
    return true;
}
