// The answers checked at a terminal, driven directly: a written answer in; what it stores,
// or the reason it is rejected, out. One table per rule, and one for the whole-line read.

#include "checked_answer.hpp"
#include "input.hpp"
#include "support.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

namespace {

// No accepted row in the tables expects 77 back, so a check that stores something while rejecting
// shows up as a changed value. It serves both the 32-bit phone and the size_t lengths, which it
// fits without loss.
constexpr uint32_t untouched = 77; // what the field holds before the check

// One row is one call: typed goes in, the other fields say what must come out. The last field is
// the input that has to remain for the next read.
struct LineCase {
    const char *label;
    std::string typed;
    bool read;        // false: input ended before a line break
    std::string kept; // what the room of 8 bytes holds, when read
    // The rows whose input ends early expect 3 and 0 here, not 77, so the length has to be stored
    // even when the call returns false.
    size_t length;    // the whole line's length, when read; 77 before
    std::string left;
};

// Empty on purpose: it only gives GoogleTest a suite name and the row type that GetParam returns.
// The TEST_P and the INSTANTIATE macro below must both use this same class name, or the rows never
// reach the test body.
class AnswerLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(AnswerLine, WholeLineTakenItsFirstBytesKept) {
    const LineCase &c = GetParam();
    // Set up before the read and kept alive to the end of the test, because left() is asked
    // afterwards what the read did not take.
    Typed typed(c.typed);
    // One byte more than the room of 8 passed to the read, so index 8 is a guard. With "12345678"
    // all eight places are full, and a terminating zero written after them would land on the guard
    // and fail the test.
    char line[9];
    // Z appears in none of the typed texts, so a guard byte overwritten with input cannot look
    // unchanged.
    memset(line, 'Z', sizeof line);
    size_t length = untouched;
    EXPECT_EQ(readAnswerLine(line, 8, &length), c.read);
    EXPECT_EQ(length, c.length);
    // Only as many bytes as the row names are compared. Nothing is demanded of the bytes after
    // them, and a row with an empty kept text checks nothing here, which suits the rows where no
    // line was read.
    EXPECT_EQ(std::string(line, c.kept.size()), c.kept);
    EXPECT_EQ(line[8], 'Z'); // nothing past the room
    // A line longer than the room must be consumed up to and including its line break. Of
    // "1234567890 abc\nx" only "x" may remain; otherwise "90 abc" would be taken as the answer to
    // the next question.
    EXPECT_EQ(typed.left(), c.left);
}

// The length counts the whole line without its line break, even beyond the room: "1234567890 abc"
// gives 14 while 8 bytes are kept, which is how a caller can tell that the text was cut. A
// carriage return counts as an ordinary byte, so "Jan\r" is 4. GoogleTest needs the names made by
// labelOf to be unique within a suite and free of spaces and punctuation, so keep the labels that
// way.
INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, AnswerLine,
    ::testing::Values(LineCase{"OneLine", "Jan\nNovak\n", true, "Jan", 3, "Novak\n"},
                      LineCase{"EmptyLine", "\nNovak\n", true, "", 0, "Novak\n"},
                      LineCase{"FillsTheRoom", "12345678\nx", true, "12345678", 8, "x"},
                      LineCase{"LongerThanTheRoom", "1234567890 abc\nx", true, "12345678", 14, "x"},
                      LineCase{"CarriageReturnKept", "Jan\r\n", true, "Jan\r", 4, ""},
                      LineCase{"EndedWithoutLineBreak", "Jan", false, "", 3, ""},
                      LineCase{"EndOfInput", "", false, "", 0, ""}),
    labelOf<LineCase>);

// Phone 0 stands for an answer left empty, which is accepted. A written "0" is rejected as a
// leading zero, so a stored 0 cannot come from a typed number.
struct PhoneCase {
    const char *label;
    std::string written;
    PhoneProblem problem;
    uint32_t phone; // what the field holds after the check
};

class Phone : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(Phone, StoredOrRejectedWithItsReason) {
    const PhoneCase &c = GetParam();
    // Starts at 77 so that three outcomes can be told apart: a number stored, 0 stored for an
    // empty answer, and nothing stored.
    uint32_t phone = untouched;
    // The problems are compared by their names, so a failure prints words instead of enum numbers.
    // A new problem therefore needs its own distinct entry in phoneProblemNames. The size is
    // passed separately, so a zero byte inside the answer is part of it and does not end it.
    EXPECT_STREQ(nameIn(phoneProblemNames, parsePhone(c.written.data(), c.written.size(), &phone)),
                 nameIn(phoneProblemNames, c.problem));
    // Checked apart from the problem, since a correct reason alone would not show that a rejected
    // number left the field as it was.
    EXPECT_EQ(phone, c.phone);
}

// Several rows fix which reason wins. "+1 abc" is notANumber, so a bad character outranks a
// foreign code; "+420 0603123456" is leadingZero, so that rule applies after the code is removed.
// Separators may not stand just anywhere: "603-" and "-5" fail, while "(603) 123 456" and "603
// (123 456)" pass. The limit is 4294967295, the largest uint32_t; one more is tooLong. The
// zero-byte literal is split in two because "\0123" would be read as the octal escape \012
// followed by 3; its 7 bytes are 3 + 1 + 3.
INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, Phone,
    ::testing::Values(
        PhoneCase{"Plain", "603123456", PhoneProblem::none, 603123456},
        PhoneCase{"Spaces", "603 123 456", PhoneProblem::none, 603123456},
        PhoneCase{"Dashes", "603-123-456", PhoneProblem::none, 603123456},
        PhoneCase{"Dots", "603.123.456", PhoneProblem::none, 603123456},
        PhoneCase{"Slash", "603/123456", PhoneProblem::none, 603123456},
        PhoneCase{"Parentheses", "(603) 123 456", PhoneProblem::none, 603123456},
        PhoneCase{"ClosingParenthesisLast", "603 (123 456)", PhoneProblem::none, 603123456},
        PhoneCase{"SpacesAround", "  603123456   ", PhoneProblem::none, 603123456},
        PhoneCase{"CzechCodeWithSpaces", "+420 603 123 456", PhoneProblem::none, 603123456},
        PhoneCase{"CzechCodeWithoutSpaces", "+420603123456", PhoneProblem::none, 603123456},
        PhoneCase{"CzechCodeSpacedInside", "+ 42 0 603123456", PhoneProblem::none, 603123456},
        PhoneCase{"CzechCodeWithZeros", "00420 603 123 456", PhoneProblem::none, 603123456},
        PhoneCase{"CzechCodeWithZerosTogether", "00420603123456", PhoneProblem::none, 603123456},
        PhoneCase{"CzechCodeThenDash", "+420-603-123-456", PhoneProblem::none, 603123456},
        PhoneCase{"Largest", "4294967295", PhoneProblem::none, 4294967295u},
        PhoneCase{"LargestWritten", "4 294 967 295", PhoneProblem::none, 4294967295u},
        PhoneCase{"One", "1", PhoneProblem::none, 1}, PhoneCase{"Empty", "", PhoneProblem::none, 0},
        PhoneCase{"OnlySpaces", "   ", PhoneProblem::none, 0},
        PhoneCase{"PastThirtyTwoBits", "4294967296", PhoneProblem::tooLong, untouched},
        PhoneCase{"FarPastThirtyTwoBits", "99999999999999999999999", PhoneProblem::tooLong,
                  untouched},
        PhoneCase{"CzechCodeThenTooLong", "+420 4294967296", PhoneProblem::tooLong, untouched},
        PhoneCase{"Slovak", "+421 903 123 456", PhoneProblem::foreignCode, untouched},
        PhoneCase{"SlovakWithZeros", "00421903123456", PhoneProblem::foreignCode, untouched},
        PhoneCase{"CzechCodeCutShort", "+42", PhoneProblem::foreignCode, untouched},
        // 00 is the start of a country code, with no more of it.
        PhoneCase{"DoubleZeroAlone", "00", PhoneProblem::foreignCode, untouched},
        PhoneCase{"PlusAlone", "+", PhoneProblem::notANumber, untouched},
        PhoneCase{"LeadingZero", "0603123456", PhoneProblem::leadingZero, untouched},
        PhoneCase{"Zero", "0", PhoneProblem::leadingZero, untouched},
        PhoneCase{"ZeroAfterCzechCode", "+420 0603123456", PhoneProblem::leadingZero, untouched},
        PhoneCase{"ZeroInParentheses", "(0) 603", PhoneProblem::leadingZero, untouched},
        PhoneCase{"Letter", "603 123 45x", PhoneProblem::notANumber, untouched},
        PhoneCase{"Word", "nevim", PhoneProblem::notANumber, untouched},
        PhoneCase{"LetterAfterForeignCode", "+1 abc", PhoneProblem::notANumber, untouched},
        PhoneCase{"PlusInside", "603+123", PhoneProblem::notANumber, untouched},
        PhoneCase{"Colon", "603:123", PhoneProblem::notANumber, untouched},
        PhoneCase{"Tab", "603\t123", PhoneProblem::notANumber, untouched},
        PhoneCase{"ZeroByte",
                  std::string("603\0"
                              "123",
                              7),
                  PhoneProblem::notANumber, untouched},
        PhoneCase{"Minus", "-5", PhoneProblem::notANumber, untouched},
        PhoneCase{"DashAtTheEnd", "603-", PhoneProblem::notANumber, untouched},
        PhoneCase{"OnlySeparators", "-()", PhoneProblem::notANumber, untouched},
        PhoneCase{"CzechCodeAlone", "+420", PhoneProblem::notANumber, untouched},
        PhoneCase{"CzechCodeWithZerosAlone", "00420 ", PhoneProblem::notANumber, untouched}),
    labelOf<PhoneCase>);

// Two zero patterns have a meaning: {0, 0, 0} is an answer left empty, and a year of 0 beside a
// real day and month is a date given without its year.
struct DateCase {
    const char *label;
    std::string written;
    DateProblem problem;
    datum date; // what the date holds after the check; {91, 92, 93} before it
};

class Date : public ::testing::TestWithParam<DateCase> {};

TEST_P(Date, StoredOrRejectedWithItsReason) {
    const DateCase &c = GetParam();
    // Three different values, none of them a possible day or month, so a rejected date that was
    // partly written, or had two fields swapped, is noticed. They must stay equal to the constant
    // unchanged below, which the rejected rows expect.
    datum date = {91, 92, 93};
    EXPECT_STREQ(nameIn(dateProblemNames, parseDate(c.written.data(), c.written.size(), &date)),
                 nameIn(dateProblemNames, c.problem));
    // Field by field, so a failure says whether the day, the month or the year is wrong; a day and
    // month read in the wrong order show up as two failures.
    EXPECT_EQ(date.den, c.date.den);
    EXPECT_EQ(date.mesic, c.date.mesic);
    EXPECT_EQ(date.rok, c.date.rok);
}

constexpr datum unchanged = {91, 92, 93};

// The form is judged before the values: "123.4." has too many digits and is notADate, while
// "32-1-2001" has a valid form and is notARealDate. The leap-year rows cover each branch of the
// rule: 2024 divides by 4, 1900 by 100 but not 400, 2000 by 400. Without a year, 29.2. is accepted
// because some year has it, but 30. 2. is not. Year 0000 is refused, which keeps 0 free to mean no
// year. "/" and ":" are the ASCII neighbours of "0" and "9", so they catch a digit test that is
// off by one at either end.
INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, Date,
    ::testing::Values(
        // Each form, with one and two digits for day and month.
        DateCase{"Hyphens", "3-5-1990", DateProblem::none, {3, 5, 1990}},
        DateCase{"HyphensWithZeros", "03-05-1990", DateProblem::none, {3, 5, 1990}},
        DateCase{"Dots", "3.5.1990", DateProblem::none, {3, 5, 1990}},
        DateCase{"DotsWithZeros", "03.05.1990", DateProblem::none, {3, 5, 1990}},
        DateCase{"DotsAndSpaces", "3. 5. 1990", DateProblem::none, {3, 5, 1990}},
        DateCase{"DotsAndSpacesOnlyOnce", "3.5. 1990", DateProblem::none, {3, 5, 1990}},
        DateCase{"DotsAndSeveralSpaces", "31.  12.  1990", DateProblem::none, {31, 12, 1990}},
        DateCase{"Iso", "1990-05-03", DateProblem::none, {3, 5, 1990}},
        DateCase{"IsoOneDigit", "1990-5-3", DateProblem::none, {3, 5, 1990}},
        DateCase{"SpacesAround", "  3-5-1990 ", DateProblem::none, {3, 5, 1990}},
        DateCase{"Empty", "", DateProblem::none, {0, 0, 0}},
        DateCase{"OnlySpaces", "  ", DateProblem::none, {0, 0, 0}},
        // The days of the months.
        DateCase{"ThirtyFirstOfJanuary", "31-1-2001", DateProblem::none, {31, 1, 2001}},
        DateCase{"ThirtySecondOfJanuary", "32-1-2001", DateProblem::notARealDate, unchanged},
        DateCase{"ThirtiethOfApril", "30-4-2001", DateProblem::none, {30, 4, 2001}},
        DateCase{"ThirtyFirstOfApril", "31-4-2001", DateProblem::notARealDate, unchanged},
        DateCase{"TwentyEighthOfFebruary", "28-2-2023", DateProblem::none, {28, 2, 2023}},
        DateCase{"TwentyNinthOfFebruaryCommonYear", "29-2-2023", DateProblem::notARealDate,
                 unchanged},
        DateCase{"TwentyNinthOfFebruary2024", "29-2-2024", DateProblem::none, {29, 2, 2024}},
        DateCase{"TwentyNinthOfFebruary2000", "29.2.2000", DateProblem::none, {29, 2, 2000}},
        DateCase{"TwentyNinthOfFebruary1900", "29.2.1900", DateProblem::notARealDate, unchanged},
        DateCase{"ThirtiethOfFebruaryLeapYear", "30-2-2024", DateProblem::notARealDate, unchanged},
        DateCase{"ThirtyFirstOfFebruary", "31-02-2000", DateProblem::notARealDate, unchanged},
        DateCase{"DayZero", "0-5-1990", DateProblem::notARealDate, unchanged},
        DateCase{"MonthZero", "3-0-1990", DateProblem::notARealDate, unchanged},
        DateCase{"MonthThirteen", "3-13-1990", DateProblem::notARealDate, unchanged},
        DateCase{"IsoMonthThirteen", "1990-13-03", DateProblem::notARealDate, unchanged},
        // A birthday without its year: year 0.
        DateCase{"NoYear", "3.5.", DateProblem::none, {3, 5, 0}},
        DateCase{"NoYearWithASpace", "12. 8.", DateProblem::none, {12, 8, 0}},
        DateCase{"NoYearWithZerosAndSpacesAround", " 03. 05.  ", DateProblem::none, {3, 5, 0}},
        DateCase{"NoYearTwentyNinthOfFebruary", "29.2.", DateProblem::none, {29, 2, 0}},
        DateCase{"NoYearThirtiethOfFebruary", "30. 2.", DateProblem::notARealDate, unchanged},
        DateCase{"NoYearThirtyFirstOfApril", "31.4.", DateProblem::notARealDate, unchanged},
        DateCase{"NoYearMonthThirteen", "1.13.", DateProblem::notARealDate, unchanged},
        DateCase{"NoYearDayZero", "0.5.", DateProblem::notARealDate, unchanged},
        DateCase{"NoYearThreeDigitDay", "123.4.", DateProblem::notADate, unchanged},
        // The years.
        DateCase{"YearOne", "1-1-0001", DateProblem::none, {1, 1, 1}},
        DateCase{"YearOneIso", "0001-01-01", DateProblem::none, {1, 1, 1}},
        DateCase{"YearNineThousandNineHundredNinetyNine",
                 "31.12.9999",
                 DateProblem::none,
                 {31, 12, 9999}},
        DateCase{"YearZero", "1-1-0000", DateProblem::notARealDate, unchanged},
        DateCase{"ThreeDigitYear", "1-1-990", DateProblem::notADate, unchanged},
        DateCase{"TwoDigitYear", "3.5.90", DateProblem::notADate, unchanged},
        DateCase{"FiveDigitYear", "1-1-19905", DateProblem::notADate, unchanged},
        DateCase{"FiveDigitIsoYear", "19905-01-01", DateProblem::notADate, unchanged},
        // No date at all.
        DateCase{"ThreeDigitDay", "123-4-1990", DateProblem::notADate, unchanged},
        DateCase{"ThreeDigitMonth", "1-123-1990", DateProblem::notADate, unchanged},
        DateCase{"IsoThreeDigitDay", "1990-05-003", DateProblem::notADate, unchanged},
        DateCase{"YearAlone", "1990", DateProblem::notADate, unchanged},
        DateCase{"DayAlone", "3", DateProblem::notADate, unchanged},
        DateCase{"NoYearAfterHyphens", "3-5-", DateProblem::notADate, unchanged},
        DateCase{"NoSecondDot", "3.5", DateProblem::notADate, unchanged},
        DateCase{"MixedSeparators", "3.5-1990", DateProblem::notADate, unchanged},
        DateCase{"SpacesAroundHyphens", "3 - 5 - 1990", DateProblem::notADate, unchanged},
        DateCase{"SpaceBeforeDot", "3 .5.1990", DateProblem::notADate, unchanged},
        DateCase{"DotAfterYear", "3. 5. 1990.", DateProblem::notADate, unchanged},
        DateCase{"IsoWithDots", "1990.05.03", DateProblem::notADate, unchanged},
        DateCase{"Slashes", "3/5/1990", DateProblem::notADate, unchanged},
        // Spaces follow only the dots.
        DateCase{"SpaceAfterADash", "3- 5-1990", DateProblem::notADate, unchanged},
        DateCase{"IsoSpaceAfterADash", "1990-05- 03", DateProblem::notADate, unchanged},
        DateCase{"SlashForTheYearsLastDigit", "3-5-200/", DateProblem::notADate, unchanged},
        DateCase{"ColonForTheYearsLastDigit", "3-5-199:", DateProblem::notADate, unchanged},
        DateCase{"SignedDay", "-1-2-1990", DateProblem::notADate, unchanged},
        DateCase{"PlusDay", "+1-2-1990", DateProblem::notADate, unchanged},
        DateCase{"LetterAfter", "3-5-1990x", DateProblem::notADate, unchanged},
        DateCase{"TabAround", "\t3-5-1990", DateProblem::notADate, unchanged},
        DateCase{"Word", "nevim", DateProblem::notADate, unchanged}),
    labelOf<DateCase>);

// Lengths here are bytes, not letters: "Řehoř Dvořák" has 12 characters but counts 16, as each of
// its four accented letters takes two bytes in UTF-8.
struct NameCase {
    const char *label;
    std::string written;
    NameCheck check;
    size_t kept; // how many bytes are stored; 77 when none is
};

class Name : public ::testing::TestWithParam<NameCase> {};

TEST_P(Name, KeptShortenedOrRejected) {
    const NameCase &c = GetParam();
    // Stays 77 for a rejected name. A kept count of 0 is a valid result, the one for an empty
    // name, so 0 could not serve as the mark for nothing stored.
    size_t kept = untouched;
    // The text goes in as const data and comes back unaltered; the result is a verdict and a count
    // of leading bytes to store. Shortening therefore means a smaller count, not an edited name.
    EXPECT_STREQ(nameIn(nameCheckNames, checkName(c.written.data(), c.written.size(), &kept)),
                 nameIn(nameCheckNames, c.check));
    EXPECT_EQ(kept, c.kept);
}

// At most 49 bytes are kept, and the cut never splits a letter. 48 "a" and "ř" make 50 bytes;
// cutting at 49 would leave half of "ř", so 48 are kept. 47 "a" and "ř" make exactly 49 and are
// kept whole; with an "x" after them the name is shortened, still to 49. Control characters are
// looked for in the whole answer, not only in the part that would be stored: one behind 60 letters
// still rejects the name, and rejection wins over shortening.
INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, Name,
    ::testing::Values(
        NameCase{"Plain", "Jan", NameCheck::kept, 3}, NameCase{"Empty", "", NameCheck::kept, 0},
        NameCase{"SpacesKept", " Jan  ", NameCheck::kept, 6},
        NameCase{"CzechLetters", "Řehoř Dvořák", NameCheck::kept, 16},
        // A C1 control is no C0 one: it is stored, and shown as "?" on a terminal.
        NameCase{"CsiKept", "Jan\xc2\x9b", NameCheck::kept, 5},
        NameCase{"FortyNine", letters(49), NameCheck::kept, 49},
        NameCase{"Fifty", letters(50), NameCheck::shortened, 49},
        NameCase{"FourThousand", letters(4000), NameCheck::shortened, 49},
        NameCase{"LetterCutAtFortyNine", std::string(48, 'a') + "ř", NameCheck::shortened, 48},
        NameCase{"LetterEndingAtFortyNine", std::string(47, 'a') + "řx", NameCheck::shortened, 49},
        NameCase{"LetterEndingAtFortyNineKeptWhole", std::string(47, 'a') + "ř", NameCheck::kept,
                 49},
        NameCase{"Tab", "Jan\tNovak", NameCheck::controlCharacter, untouched},
        NameCase{"Escape", "\x1b[2JJan", NameCheck::controlCharacter, untouched},
        NameCase{"Delete", "Jan\x7f", NameCheck::controlCharacter, untouched},
        NameCase{"CarriageReturn", "Jan\r", NameCheck::controlCharacter, untouched},
        NameCase{"ZeroByte", std::string("Ja\0n", 4), NameCheck::controlCharacter, untouched},
        NameCase{"UnitSeparator", "Jan\x1f", NameCheck::controlCharacter, untouched},
        NameCase{"ControlPastTheCut", letters(60) + "\x01" + letters(9),
                 NameCheck::controlCharacter, untouched}),
    labelOf<NameCase>);

// The line that says how many typed-ahead lines were thrown away.
std::string discardedLine(size_t lines) {
    // The writer is given no size, so discardedLimit has to cover the longest possible line,
    // including a count of 20 digits, the most a 64-bit size_t can need. Changing the sentence may
    // mean changing the limit.
    char line[discardedLimit];
    // The returned length sets the end of the string, so no terminating zero is needed. The
    // constructor copies the bytes only after both arguments are evaluated, by which time the line
    // has been written.
    return std::string(line, putDiscardedLine(line, lines));
}

// --- The answers of --remove at a terminal, and the clearing of --edit ---------------------

struct ConfirmationCase {
    const char *label;
    std::string typed;
    // Three outcomes, not two: unclear keeps a mistyped answer apart from a refusal, so that the
    // question can be put again.
    Confirmation said;
};

class ConfirmationAnswer : public ::testing::TestWithParam<ConfirmationCase> {};

TEST_P(ConfirmationAnswer, YesNoOrAskedAgain) {
    const ConfirmationCase &c = GetParam();
    // The size goes along with the text, so "a" followed by a zero byte is two bytes long and
    // unclear, not a plain "a".
    EXPECT_EQ(parseConfirmation(c.typed.data(), c.typed.size()), c.said);
}

// The whole word must match, in either case, once the spaces around it are dropped: "yess" is not
// taken as "yes", nor "a n" as "a". An empty answer is no, so pressing Enter alone does not
// confirm a removal.
INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, ConfirmationAnswer,
    ::testing::Values(ConfirmationCase{"A", "a", Confirmation::yes},
                      ConfirmationCase{"AnoInCapitals", "ANO", Confirmation::yes},
                      ConfirmationCase{"Y", "Y", Confirmation::yes},
                      ConfirmationCase{"YesWithSpaces", "  yEs ", Confirmation::yes},
                      ConfirmationCase{"N", "n", Confirmation::no},
                      ConfirmationCase{"Ne", "Ne", Confirmation::no},
                      ConfirmationCase{"No", "NO", Confirmation::no},
                      ConfirmationCase{"Empty", "", Confirmation::no},
                      ConfirmationCase{"OnlySpaces", "   ", Confirmation::no},
                      ConfirmationCase{"Typo", "yess", Confirmation::unclear},
                      ConfirmationCase{"Word", "smazat", Confirmation::unclear},
                      ConfirmationCase{"TwoWords", "a n", Confirmation::unclear},
                      // Tabs are no spaces, and a letter with a diacritic is another.
                      ConfirmationCase{"Tab", "a\t", Confirmation::unclear},
                      ConfirmationCase{"WithDiacritic", "áno", Confirmation::unclear},
                      ConfirmationCase{"ZeroByte", std::string("a\0", 2), Confirmation::unclear}),
    labelOf<ConfirmationCase>);

// Only true or false here: input from a pipe has no unclear outcome, and whatever is not a clear
// yes does not remove.
struct PipeConfirmationCase {
    const char *label;
    std::string typed;
    bool removes;
};

class PipeConfirmation : public ::testing::TestWithParam<PipeConfirmationCase> {};

TEST_P(PipeConfirmation, OnlyTheCzechYesRemoves) {
    const PipeConfirmationCase &c = GetParam();
    // A separate function from the terminal's check because the rules differ both ways: "yes" and
    // "y" confirm at a terminal but not here, while a tab around the word is accepted here and
    // makes the terminal's answer unclear.
    EXPECT_EQ(confirmsThroughPipe(c.typed.data(), c.typed.size()), c.removes);
}

// Merging the two checks would break rows in one table or the other. Blanks are dropped only
// around the word: " \t a \r" confirms, "a a" does not. "anox" shows that a longer word beginning
// with "ano" is no match.
INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, PipeConfirmation,
    ::testing::Values(PipeConfirmationCase{"A", "a", true},
                      PipeConfirmationCase{"AnoInCapitals", "ANO", true},
                      PipeConfirmationCase{"AnoMixed", "aNo", true},
                      // Spaces, tabs and the CR of CR LF around the word are blanks.
                      PipeConfirmationCase{"BlanksAround", " \t a \r", true},
                      PipeConfirmationCase{"Yes", "yes", false},
                      PipeConfirmationCase{"Y", "y", false}, PipeConfirmationCase{"N", "n", false},
                      PipeConfirmationCase{"Empty", "", false},
                      PipeConfirmationCase{"OnlyBlanks", " \t", false},
                      PipeConfirmationCase{"Longer", "anox", false},
                      PipeConfirmationCase{"TwoWords", "a a", false},
                      PipeConfirmationCase{"WithDiacritic", "áno", false}),
    labelOf<PipeConfirmationCase>);

// An empty answer does not clear, so clearing a field takes a mark of its own, the single dash.
struct ClearCase {
    const char *label;
    std::string typed;
    bool clears;
};

class ClearMark : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearMark, DashAloneClears) {
    const ClearCase &c = GetParam();
    // Asks only whether the answer is the mark. Whether the field in question may be cleared at
    // all is not decided by this call.
    EXPECT_EQ(isClearMark(c.typed.data(), c.typed.size()), c.clears);
}

// The dash must be all that is left once the surrounding spaces are dropped, so names with a
// hyphen and "-5" remain ordinary answers. A tab is not dropped, the same as in the terminal's
// confirmation.
INSTANTIATE_TEST_SUITE_P(CheckedAnswer, ClearMark,
                         ::testing::Values(ClearCase{"Dash", "-", true},
                                           ClearCase{"DashWithSpaces", "  -  ", true},
                                           ClearCase{"Empty", "", false},
                                           ClearCase{"TwoDashes", "--", false},
                                           ClearCase{"DashInAName", "Svobodova-Mala", false},
                                           ClearCase{"NegativeNumber", "-5", false},
                                           ClearCase{"DashAndTab", "-\t", false}),
                         labelOf<ClearCase>);

// The count of lines thrown away is written as it is, however large.
TEST(CheckedAnswer, DiscardedLineSaysHowManyLines) {
    EXPECT_EQ(discardedLine(7), "Zahozeno radku napsanych predem: 7; pokracujte od teto otazky.\n");
    // The largest 64-bit count, 2^64 - 1. It fills the buffer further than any other count can,
    // and a writer that went through a narrower or signed type would print different digits.
    EXPECT_EQ(discardedLine(18446744073709551615u),
              "Zahozeno radku napsanych predem: 18446744073709551615; pokracujte od teto "
              "otazky.\n");
}

// Every rejection says what is expected in one line of its own, in plain ASCII as the
// prompts are, that an 80-column terminal shows without wrapping; a phone number has a
// different line for each of its problems.
TEST(CheckedAnswer, EachRejectionIsOneLineOfItsOwn) {
    // A new rejection text belongs in this list, or none of the checks below will cover it. The
    // two discarded lines differ only in their count, which is enough to keep them distinct; the
    // one with 99999 is 66 characters long.
    const std::string texts[] = {phoneProblemText(PhoneProblem::notANumber),
                                 phoneProblemText(PhoneProblem::foreignCode),
                                 phoneProblemText(PhoneProblem::tooLong),
                                 phoneProblemText(PhoneProblem::leadingZero),
                                 dateProblemText(DateProblem::notADate),
                                 dateProblemText(DateProblem::notARealDate),
                                 controlCharacterText,
                                 unclearConfirmationText,
                                 firstNameNotClearedText,
                                 discardedLine(1),
                                 discardedLine(99999)};
    // A set drops repeats, so two problems sharing one text leave it smaller than the array.
    std::set<std::string> distinct;
    for (const std::string &text : texts) {
        // Adds the text to any failure inside the loop, which would otherwise not say which entry
        // was wrong.
        SCOPED_TRACE(text);
        // Has to come first, and has to stop the test. For an empty text find gives npos, and
        // size() - 1 wraps round to that same value, so the next check would pass.
        ASSERT_FALSE(text.empty());
        // The first line break is also the last character, which proves in one comparison that
        // there is exactly one and that it ends the text.
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        // The line break is not counted, and one column of the 80 stays free, since some terminals
        // wrap as soon as the last column is filled.
        EXPECT_LE(text.size() - 1, 79u);
        // Leaves out the final line break, which is itself below 0x20. Bytes of accented letters
        // fail whichever way char is signed: as negative values they miss the lower bound, as
        // values from 0x80 up the upper one.
        for (char c : text.substr(0, text.size() - 1)) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
        distinct.insert(text);
    }
    // Compared with the array's own size, so adding a text needs no number changed here.
    EXPECT_EQ(distinct.size(), std::size(texts));
    // Kept out of the array because it follows the opposite rule: it must contain no line break at
    // all, so whoever prints it has to end the line.
    const std::string shortened = shortenedText;
    EXPECT_EQ(shortened.find('\n'), std::string::npos);
    // The whole text is tested here, with no last character left out, because there is no line
    // break to skip.
    for (char c : shortened) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

} // namespace
