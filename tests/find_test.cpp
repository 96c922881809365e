// kamaradi --find: the contacts whose first name or surname contains a text, without
// regard to case or diacritics, one line each; the folding the search compares by; what a
// terminal is shown; and read errors, which never pass for a search that found nothing.

#include "card_file.hpp"
#include "reading_pass.hpp"
#include "find.hpp"
#include "name_match.hpp"
#include "output.hpp"
#include "support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The combining marks of Czech and Slovak, as a decomposed (NFD) text has them after
// their letter.
const std::string acute = "\xcc\x81", caron = "\xcc\x8c";

// What folds longest: a Hangul syllable, three bytes, folds to three letters of three (U+AC01
// to U+1100 U+1161 U+11A8). A field of them folds to all of foldedLimit.
const std::string syllable = "\xea\xb0\x81";
const std::string longestName = repeated(syllable, textSize / 3);

// Czech and Slovak names, composed (NFC) and decomposed (NFD), in capitals and not, names
// without diacritics, and the name that folds longest. Contact n of the card file is
// people[n - 1].
const std::vector<Contact> people = {
    {"Jan", "Novák", 1, 2, 1990, 123456789},
    {"Marie", "Nova" + acute + "kova" + acute, 24, 12, 1985, 602123456},
    {"Petr", "Čech", 15, 6, 2001, 0},
    {"Jana", "C" + caron + "echova" + acute, 3, 3, 1978, 777000111},
    {"Antonín", "Dvorak", 9, 9, 1841, 4294967295u},
    {"Ondřej", "DVOŘÁK", 1, 1, 2000, 42},
    {"Ľubomír", "Šťastný", 29, 2, 1996, 905123456},
    {"Zuzana", "D" + caron + "uris" + caron + "ova" + acute, 8, 8, 1988, 911222333},
    {"Peter", "Kráľ", 17, 11, 1989, 948000000},
    {"L" + caron + "UDMILA", "HRUŠOVSKÁ", 30, 1, 1975, 2},
    {"Eva", "Svobodova", 5, 10, 1960, 0},
    {"Min", longestName, 12, 7, 1999, 1},
};

// The lines of the contacts numbered (from 1) `numbers` among `contacts`.
std::string linesOf(const std::vector<Contact> &contacts, const std::vector<int> &numbers) {
    std::string lines;
    for (int n : numbers) lines += contactLine(static_cast<uint64_t>(n), contacts[n - 1]);
    return lines;
}

std::vector<int> everyOne(size_t count) {
    std::vector<int> numbers;
    for (size_t n = 1; n <= count; n++) numbers.push_back(static_cast<int>(n));
    return numbers;
}

// --- Texts sought ---------------------------------------------------------------------------

struct FindCase {
    const char *label;
    std::vector<std::string> args;
    std::vector<int> listed; // the numbers of the contacts listed, in file order
};

std::vector<FindCase> findCases() {
    const std::vector<int> all = everyOne(people.size());
    return {
        {"NoTextListsEveryContact", {"--find"}, all},
        {"EmptyTextListsEveryContact", {"--find", ""}, all},
        {"LowerAsciiFindsComposedAndDecomposed", {"--find", "novak"}, {1, 2}},
        {"CapitalsFindComposedAndDecomposed", {"--find", "CECH"}, {3, 4}},
        {"ComposedTextFindsPlainAndCapitals", {"--find", "dvořák"}, {5, 6}},
        {"DecomposedTextFindsPlainAndCapitals",
         {"--find", "dvor" + caron + "a" + acute + "k"},
         {5, 6}},
        {"ComposedCapitals", {"--find", "NOVÁK"}, {1, 2}},
        {"SlovakCapitalsInTheText", {"--find", "ŠŤASTNÝ"}, {7}},
        {"SlovakInTheName", {"--find", "kral"}, {9}},
        {"ComposedTextFindsDecomposedSlovak", {"--find", "ďuriš"}, {8}},
        {"FirstNamesToo", {"--find", "jan"}, {1, 4}},
        // An ASCII name, folded by hand: its Z as much a capital as its A.
        {"LastAsciiCapitalFoundBySmallLetter", {"--find", "zuz"}, {8}},
        {"DecomposedCapitalsInTheFirstName", {"--find", "ľud"}, {10}},
        {"AnyPartOfTheName", {"--find", "ová"}, {1, 2, 4, 8, 11}},
        {"LoneMarkIsInEveryName", {"--find", acute}, all},
        // A whole name, in either order, folded as any name; never parts of two contacts.
        {"WholeName", {"--find", "Jan Novák"}, {1}},
        {"WholeNameSurnameFirst", {"--find", "NOVAK jan"}, {1}},
        {"WholeNameDecomposed", {"--find", "marie novakova"}, {2}},
        {"WholeNameAcrossTheSpace", {"--find", "rie nov"}, {2}},
        {"FirstNameAndSurnameOfTwoContacts", {"--find", "Jan Dvorak"}, {}},
        // Digits: the phones that have them, written with separators or the Czech code;
        // a contact without a phone (0) has no digits.
        {"PhoneDigits", {"--find", "123"}, {1, 2, 7}},
        {"PhoneDigitsWithSeparators", {"--find", "602 123-456"}, {2}},
        {"PhoneDigitsInParentheses", {"--find", "(905) 123"}, {7}},
        {"PhoneWithCountryCode", {"--find", "+420 602 123 456"}, {2}},
        {"PhoneWithCountryCodeWithZeros", {"--find", "00420602123456"}, {2}},
        {"PhoneWithForeignCode", {"--find", "+421 905 123 456"}, {}},
        {"ZeroIsInNoMissingPhone", {"--find", "0"}, {2, 4, 7, 9}},
        {"DigitsOfTheLargestPhone", {"--find", "42"}, {5, 6}},
        {"MoreDigitsThanAnyPhone", {"--find", "12345678901"}, {}},
        {"DigitsAndLettersAreNoPhone", {"--find", "123x"}, {}},
        {"NoMatch", {"--find", "Nikdo"}, {}},
        {"TextThatLooksLikeAnOption", {"--find", "--help"}, {}},
        {"TheNameThatFoldsLongest", {"--find", longestName}, {12}},
        // Longer folded than any name can be: in none, though the part that fits is in one,
        // and no error.
        {"TextLongerThanAnyName", {"--find", longestName + syllable}, {}},
    };
}

class Find : public Scratch, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Find, ListsTheMatchingContactsInFileOrder) {
    const FindCase &c = GetParam();
    writeFile(card, records(people));
    auto before = snapshot(dir);

    RunResult run = runProgram(dir, bounded(c.args));

    EXPECT_EQ(c.listed.empty() ? 1 : 0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(linesOf(people, c.listed), run.out);
    EXPECT_EQ(before, snapshot(dir)) << "the card file changed, or something was created";
}

INSTANTIATE_TEST_SUITE_P(Texts, Find, ::testing::ValuesIn(findCases()), labelOf<FindCase>);

// The lines byte for byte, written out apart from contactLine: numbers past 9, the tabs, the
// stored bytes of decomposed names.
class FindLines : public Scratch {};

TEST_F(FindLines, NumberNameDateAndPhoneSeparatedByTabs) {
    writeFile(card, records(people));

    RunResult run = runProgram(dir, bounded({"--find", "ová"}));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("1\tJan Nov\xc3\xa1k\t1. 2. 1990\t123456789\n"
              "2\tMarie Nova\xcc\x81kova\xcc\x81\t24. 12. 1985\t602123456\n"
              "4\tJana C\xcc\x8c"
              "echova\xcc\x81\t3. 3. 1978\t777000111\n"
              "8\tZuzana D\xcc\x8curis\xcc\x8cova\xcc\x81\t8. 8. 1988\t911222333\n"
              "11\tEva Svobodova\t5. 10. 1960\t0\n",
              run.out);
}

// A birthday without its year (year 0) shows as day and month; a year 0 that makes no
// birthday, and no date at all, as stored.
TEST_F(FindLines, DayAndMonthAloneForABirthdayWithoutAYear) {
    writeFile(card, records({{"Karel", "Bez", 12, 8, 0, 603111222},
                             {"Karla", "Bez", 29, 2, 0, 1},
                             {"Ota", "Bez", 30, 2, 0, 2},
                             {"Iva", "Bez", 0, 0, 0, 0},
                             {"Eva", "Bez", 12, 8, 1990, 3}}));

    RunResult run = runProgram(dir, bounded({"--find", "bez"}));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("1\tKarel Bez\t12. 8.\t603111222\n"
              "2\tKarla Bez\t29. 2.\t1\n"
              "3\tOta Bez\t30. 2. 0\t2\n"
              "4\tIva Bez\t0. 0. 0\t0\n"
              "5\tEva Bez\t12. 8. 1990\t3\n",
              run.out);
}

// --- Read errors ----------------------------------------------------------------------------

struct ReadErrorCase {
    const char *label;
    uint32_t count; // numbered contacts in the card file
    std::vector<std::string> args;
    const char *faults;
    int listedBefore; // the lines written before the read failed
};

// The reading pass reads passRecords records at a time: a pass over 300 takes two reads.
std::vector<ReadErrorCase> readErrorCases() {
    static_assert(passRecords < 300 && 300 <= 2 * passRecords, "300 records in two reads");
    return {
        {"AtTheFirstRead", 2, {"--find"}, "pread=1:EIO", 0},
        // Nothing matched before the failure: the status is 1 either way, the message tells.
        {"AfterNoMatchInTheFirstRead", 300, {"--find", "nikdo"}, "pread=2:EIO", 0},
        {"AfterMatchesInTheFirstRead",
         300,
         {"--find"},
         "pread=2:EIO",
         static_cast<int>(passRecords)},
    };
}

class FindReadError : public Scratch, public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(FindReadError, ReportedAfterWhatWasListed) {
    const ReadErrorCase &c = GetParam();
    const std::vector<Contact> contacts = numbered(c.count);
    writeFile(card, records(contacts));
    RunOptions options = bounded(c.args);
    options.faults = c.faults;

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(cardError(EIO), run.err);
    EXPECT_EQ(linesOf(contacts, everyOne(static_cast<size_t>(c.listedBefore))), run.out);
    EXPECT_EQ(records(contacts), readFile(card));
}

INSTANTIATE_TEST_SUITE_P(CardFile, FindReadError, ::testing::ValuesIn(readErrorCases()),
                         labelOf<ReadErrorCase>);

// --- What a terminal is shown ---------------------------------------------------------------

// Contacts whose names hold control characters (an escape sequence, BEL, a C1 control),
// next to Czech letters.
const std::vector<Contact> controlled = {
    {"\x1b[2JJan", "Novák\x07", 1, 2, 1990, 123456789},
    {"Eva", "Svobodová", 3, 4, 1985, 7},
    {"Petr\xc2\x9b", "Nováček", 5, 6, 2001, 0},
};

struct ShownCase {
    const char *label;
    bool terminal; // standard output a pseudo-terminal, or else a pipe
    std::string out;
};

class FindShown : public Scratch, public ::testing::WithParamInterface<ShownCase> {};

// The search itself, in this process, with standard output on the pseudo-terminal or the
// pipe whose other end is `from`; what arrived there.
std::string listOn(int to, int from, int cardFd, const char *sought) {
    bool passed = false, listed = false;
    withStdoutOn(to, [&] {
        Failure failure;
        passed = listMatches(cardFd, "kamaradi.dat", sought, &listed, &failure);
        flushOutput();
    });
    EXPECT_TRUE(passed && listed);

    std::string out;
    pollfd ready = {from, POLLIN, 0};
    while (poll(&ready, 1, 200) == 1) {
        char chunk[4096];
        ssize_t got = read(from, chunk, sizeof chunk);
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

TEST_P(FindShown, ControlCharactersAsQuestionMarksOnlyOnATerminal) {
    const ShownCase &c = GetParam();
    writeFile(card, records(controlled));
    int cardFd = open(card.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(cardFd, 0);
    int to = -1, from = -1;
    if (c.terminal) {
        ASSERT_TRUE(openTerminal(&from, &to));
    } else {
        int ends[2];
        ASSERT_EQ(0, pipe(ends));
        from = ends[0];
        to = ends[1];
    }

    EXPECT_EQ(c.out, listOn(to, from, cardFd, "NOVA"));
    close(to);
    close(from);
    close(cardFd);
}

INSTANTIATE_TEST_SUITE_P(
    Output, FindShown,
    ::testing::Values(
        ShownCase{"Terminal", true,
                  "1\t?[2JJan Novák?\t1. 2. 1990\t123456789\n3\tPetr? Nováček\t5. 6. 2001\t0\n"},
        ShownCase{"Pipe", false,
                  "1\t\x1b[2JJan Novák\x07\t1. 2. 1990\t123456789\n"
                  "3\tPetr\xc2\x9b Nováček\t5. 6. 2001\t0\n"}),
    labelOf<ShownCase>);

// --- The folding ----------------------------------------------------------------------------

struct FoldCase {
    const char *label;
    std::string text;
    std::string folded;
};

class Fold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(Fold, CaseAndMarksGone) {
    const FoldCase &c = GetParam();
    FoldedText folded;
    ASSERT_TRUE(foldText(c.text.data(), c.text.size(), &folded));
    EXPECT_EQ(c.folded, std::string(folded.bytes, folded.length));
}

INSTANTIATE_TEST_SUITE_P(
    NameMatch, Fold,
    ::testing::Values(FoldCase{"Empty", "", ""},
                      FoldCase{"AsciiCapitalsLowered", "Novak, JAN", "novak, jan"},
                      // The first and last capitals lowered, the bytes beside them kept.
                      FoldCase{"AsciiCapitalsToTheirEnds", "@AZ[`az{", "@az[`az{"},
                      FoldCase{"ComposedCzech", "ČECHOVÁ Dvořák", "cechova dvorak"},
                      FoldCase{"DecomposedCzech", "C" + caron + "echova" + acute, "cechova"},
                      FoldCase{"SlovakLetters", "Ľubomír Šťastný, Kráľ, Ďurišová",
                               "lubomir stastny, kral, durisova"},
                      FoldCase{"DecomposedSlovakCapitals", "L" + caron + "UDMILA", "ludmila"},
                      // Case folding, not lowering: "ß" is "ss", as "STRASSE" folds.
                      FoldCase{"FullCaseFolding", "Straße", "strasse"},
                      // Letters of their own, not a letter and a mark, stay: ł is C5 82.
                      FoldCase{"StrokedLettersStay", "Łódź", "\xc5\x82odz"},
                      FoldCase{"LoneMarkIsNothing", acute + acute, ""},
                      // Bytes that are no part of a valid character are kept as they are; the valid
                      // letters around them are folded all the same.
                      FoldCase{"InvalidBytesKept",
                               "A\xff"
                               "B\xc3",
                               "a\xff"
                               "b\xc3"},
                      FoldCase{"CutLetterKeptAndTheNextFolded", "Dvo\xc5\xc5\x98\xc3\x81k",
                               "dvo\xc5rak"},
                      // Longer than any field, the library's own allocation: folded all the same.
                      FoldCase{"LongTextOfMarks", "a" + repeated(acute, 200) + "B", "ab"}),
    labelOf<FoldCase>);

// A field's 51 bytes of what folds longest fill the folded text; one more is too long.
TEST(NameMatch, AFieldFoldedFitsAndALongerTextDoesNot) {
    FoldedText folded;
    ASSERT_TRUE(foldText(longestName.data(), longestName.size(), &folded));
    EXPECT_EQ(repeated("\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", textSize / 3),
              std::string(folded.bytes, folded.length));

    const std::string longer = longestName + syllable;
    errno = 0;
    EXPECT_FALSE(foldText(longer.data(), longer.size(), &folded));
    EXPECT_EQ(EOVERFLOW, errno);
    const std::string ascii(foldedLimit + 1, 'a');
    errno = 0;
    EXPECT_FALSE(foldText(ascii.data(), ascii.size(), &folded));
    EXPECT_EQ(EOVERFLOW, errno);
}

// The room for a folded field rests on this: no code point folds to more than three times
// its bytes, so that no field of 51 bytes folds longer than foldedLimit.
// Two fields of the longest folding, joined by their space: searched to the joined name's
// last byte, which lies at the end of the room for it (a sanitized build sees any byte
// past it).
TEST(NameMatch, TwoLongestFieldsJoinedToTheirLastByte) {
    const std::string lastSyllable = "\xea\xb0\x82"; // folds to nine bytes too
    const std::string surname = repeated(syllable, textSize / 3 - 1) + lastSyllable;
    FoldedText name, sname, sought;
    ASSERT_TRUE(foldText(longestName.data(), longestName.size(), &name));
    ASSERT_TRUE(foldText(surname.data(), surname.size(), &sname));
    ASSERT_EQ(foldedLimit, sname.length);
    ASSERT_TRUE(foldText(lastSyllable.data(), lastSyllable.size(), &sought));
    EXPECT_TRUE(containsFoldedJoined(name, sname, sought));
    const std::string past = lastSyllable + "a";
    ASSERT_TRUE(foldText(past.data(), past.size(), &sought));
    EXPECT_FALSE(containsFoldedJoined(name, sname, sought));
}

TEST(NameMatch, NoCodePointFoldsToMoreThanThreeTimesItsBytes) {
    int worse = 0;
    for (uint32_t c = 0; c <= 0x10FFFF; c++) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char text[4];
        size_t size;
        if (c < 0x80) {
            text[0] = static_cast<char>(c);
            size = 1;
        } else if (c < 0x800) {
            text[0] = static_cast<char>(0xC0 | c >> 6);
            text[1] = static_cast<char>(0x80 | (c & 0x3F));
            size = 2;
        } else if (c < 0x10000) {
            text[0] = static_cast<char>(0xE0 | c >> 12);
            text[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text[2] = static_cast<char>(0x80 | (c & 0x3F));
            size = 3;
        } else {
            text[0] = static_cast<char>(0xF0 | c >> 18);
            text[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            text[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text[3] = static_cast<char>(0x80 | (c & 0x3F));
            size = 4;
        }
        FoldedText folded;
        if (!foldText(text, size, &folded) || folded.length > 3 * size) {
            if (worse++ < 5) ADD_FAILURE() << "U+" << std::hex << c << " folds past threefold";
        }
    }
    EXPECT_EQ(0, worse);
}

} // namespace
