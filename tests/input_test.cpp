// The answer rules, driven directly: typed bytes in; the value read, the result and the
// bytes left for the next read out. Each rule has its rows; the dialogue's own rows, in
// dialogue_test.cpp, show how the rules play out over the prompts.

#include "input.hpp"
#include "support.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

namespace {

// Gives the outcome as text, so a failed comparison prints a readable name. Whatever is neither
// converted nor mismatched comes out as ended, so a further enumerator would need its own branch
// here, or it would compare equal to ended.
const char *resultName(NumberRead result) {
    return result == NumberRead::converted    ? "NumberRead::converted"
           : result == NumberRead::mismatched ? "NumberRead::mismatched"
                                              : "NumberRead::ended";
}

// One row of the number table. A read that converts nothing leaves the caller's variable alone, so
// the mismatched and ended rows expect 77 again.
struct NumberCase {
    const char *label;
    std::string typed;
    // Most bytes the number may take, its sign included; 0 sets no limit. With 4, "19905" gives
    // 1990 and leaves the 5.
    int width;
    NumberRead result;
    uint32_t value; // what the number holds after the read; 77 before it
    std::string left;
};

class Number : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Number, ValueResultAndWhatIsLeft) {
    const NumberCase &c = GetParam();
    // Has to exist before the read, which is given no source of its own, and must still be there
    // when the leftover bytes are compared.
    Typed typed(c.typed);
    // No converted row expects 77, so a read that reports success without storing its number fails
    // the value check.
    uint32_t value = 77;
    // The read itself happens inside this check, so the value and leftover checks must follow it.
    // STREQ compares the characters of the two names; EXPECT_EQ would compare their pointers.
    EXPECT_STREQ(resultName(readNumber(&value, c.width)), resultName(c.result));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(typed.left(), c.left);
}

// A minus wraps the number within 32 bits: -4294967295 becomes 4294967296 - 4294967295 = 1. Digits
// too large for 32 bits give kMax, and the minus is then not applied, since negating kMax would
// give 1. In -42949672950 the digits before the last still fit, as 4294967295, so the overflow
// comes from multiplying by ten. A sign once taken is not given back: "+-1" mismatches and leaves
// "-1". Ended means that nothing but white space came before the end; a lone "-" is a mismatch.
INSTANTIATE_TEST_SUITE_P(
    Input, Number,
    ::testing::Values(
        NumberCase{"Plain", "123456789\n", 0, NumberRead::converted, 123456789, "\n"},
        NumberCase{"LeadingZeros", "007\n", 0, NumberRead::converted, 7, "\n"},
        NumberCase{"Zero", "0\n", 0, NumberRead::converted, 0, "\n"},
        NumberCase{"Largest", "4294967295\n", 0, NumberRead::converted, kMax, "\n"},
        NumberCase{"BelowLargest", "4294967294\n", 0, NumberRead::converted, kMax - 1, "\n"},
        NumberCase{"PastThirtyTwoBits", "4294967296\n", 0, NumberRead::converted, kMax, "\n"},
        NumberCase{"FarPastThirtyTwoBits", "99999999999999999999999\n", 0, NumberRead::converted,
                   kMax, "\n"},
        NumberCase{"MinusWraps", "-1\n", 0, NumberRead::converted, kMax, "\n"},
        NumberCase{"MinusLargest", "-4294967295\n", 0, NumberRead::converted, 1, "\n"},
        NumberCase{"MinusPastThirtyTwoBits", "-4294967296\n", 0, NumberRead::converted, kMax, "\n"},
        NumberCase{"MinusTenTimesPastThirtyTwoBits", "-42949672950\n", 0, NumberRead::converted,
                   kMax, "\n"},
        NumberCase{"Plus", "+5\n", 0, NumberRead::converted, 5, "\n"},
        NumberCase{"EveryWhiteSpaceSkipped", " \t\n\v\f\r 42\n", 0, NumberRead::converted, 42,
                   "\n"},
        NumberCase{"EndedByCrLf", "42\r\n", 0, NumberRead::converted, 42, "\r\n"},
        NumberCase{"StopsAtNonDigit", "777 123 456\n", 0, NumberRead::converted, 777, " 123 456\n"},
        NumberCase{"StopsAtDot", "1.2\n", 0, NumberRead::converted, 1, ".2\n"},
        // The characters on either side of the digits are none.
        NumberCase{"StopsAtSlash", "1/2\n", 0, NumberRead::converted, 1, "/2\n"},
        NumberCase{"StopsAtColon", "9:5\n", 0, NumberRead::converted, 9, ":5\n"},
        NumberCase{"SlashFirstMismatches", "/5\n", 0, NumberRead::mismatched, 77, "/5\n"},
        NumberCase{"ColonFirstMismatches", ":5\n", 0, NumberRead::mismatched, 77, ":5\n"},
        NumberCase{"WidthOne", "12\n", 1, NumberRead::converted, 1, "2\n"},
        NumberCase{"WidthTwo", "123\n", 2, NumberRead::converted, 12, "3\n"},
        NumberCase{"WidthCountsTheSign", "+12\n", 2, NumberRead::converted, 1, "2\n"},
        NumberCase{"MinusWithinWidth", "-1-\n", 2, NumberRead::converted, kMax, "-\n"},
        NumberCase{"WidthFour", "19905\n", 4, NumberRead::converted, 1990, "5\n"},
        NumberCase{"NoDigitMismatches", "x\n", 0, NumberRead::mismatched, 77, "x\n"},
        NumberCase{"PlusAloneMismatches", "+\n", 0, NumberRead::mismatched, 77, "\n"},
        NumberCase{"MinusAloneMismatches", "-x\n", 0, NumberRead::mismatched, 77, "x\n"},
        NumberCase{"TwoSignsMismatch", "+-1\n", 0, NumberRead::mismatched, 77, "-1\n"},
        NumberCase{"SignUsesUpWidthOne", "-1\n", 1, NumberRead::mismatched, 77, "1\n"},
        NumberCase{"SignThenEndMismatches", "-", 0, NumberRead::mismatched, 77, ""},
        NumberCase{"EndOfInput", "", 0, NumberRead::ended, 77, ""},
        NumberCase{"OnlyWhiteSpaceThenEnd", " \n\t\r\n", 0, NumberRead::ended, 77, ""},
        NumberCase{"DigitsThenEnd", "123", 0, NumberRead::converted, 123, ""}),
    labelOf<NumberCase>);

struct DateCase {
    const char *label;
    std::string typed;
    // Stays true for "x" and for dates cut short, so a true result does not promise that any part
    // was read.
    bool begun; // false: input ended before the date was begun
    // Parts read before a stop are kept, and those after it hold their earlier values: "1.2.1990"
    // expects {1, 92, 93}.
    datum date; // the date after the read; {91, 92, 93} before it
    std::string left;
};

class Date : public ::testing::TestWithParam<DateCase> {};

TEST_P(Date, PartsReadAndWhatIsLeft) {
    const DateCase &c = GetParam();
    Typed typed(c.typed);
    // Three different markers, none of them a number typed in a row, show which parts the read
    // left untouched.
    datum date = {91, 92, 93};
    EXPECT_EQ(readDate(&date), c.begun);
    // Compared part by part, so a failure names the part that differs.
    EXPECT_EQ(date.den, c.date.den);
    EXPECT_EQ(date.mesic, c.date.mesic);
    EXPECT_EQ(date.rok, c.date.rok);
    EXPECT_EQ(typed.left(), c.left);
}

// Day and month take up to two bytes, the year up to four, and a hyphen must directly follow the
// day and the month. "123-4-1990" therefore gives day 12, meets 3 where a hyphen is due and stops
// with "3-4-1990" left. In "+12-3-1980" the plus uses one of the day's two bytes, so the day is 1.
// White space is skipped before a part and does not count towards its width, but before a hyphen
// it stops the date.
INSTANTIATE_TEST_SUITE_P(
    Input, Date,
    ::testing::Values(
        DateCase{"WithZeros", "01-02-1990\n", true, {1, 2, 1990}, "\n"},
        DateCase{"WithoutZeros", "1-2-1990\n", true, {1, 2, 1990}, "\n"},
        DateCase{"ThreeDigitDay", "123-4-1990\n", true, {12, 92, 93}, "3-4-1990\n"},
        DateCase{"ThreeDigitMonth", "1-123-1990\n", true, {1, 12, 93}, "3-1990\n"},
        DateCase{"FiveDigitYear", "1-2-19905\n", true, {1, 2, 1990}, "5\n"},
        DateCase{"SignedDay", "-1-2-1990\n", true, {kMax, 2, 1990}, "\n"},
        DateCase{"PlusTakesTheDaysWidth", "+12-3-1980\n", true, {1, 92, 93}, "2-3-1980\n"},
        DateCase{"WhiteSpaceBeforeEachPart", "\n 1- 2-\t1990\n", true, {1, 2, 1990}, "\n"},
        DateCase{"SpaceBeforeHyphenStops", "1 -2-1990\n", true, {1, 92, 93}, " -2-1990\n"},
        DateCase{"Dots", "1.2.1990\n", true, {1, 92, 93}, ".2.1990\n"},
        DateCase{"NotANumber", "x\n", true, {91, 92, 93}, "x\n"},
        DateCase{"EndedByCrLf", "1-2-1990\r\n", true, {1, 2, 1990}, "\r\n"},
        DateCase{"CutAfterDay", "1", true, {1, 92, 93}, ""},
        DateCase{"CutAfterFirstHyphen", "1-", true, {1, 92, 93}, ""},
        DateCase{"CutAfterMonth", "1-2", true, {1, 2, 93}, ""},
        DateCase{"CutAfterSecondHyphen", "1-2-", true, {1, 2, 93}, ""},
        DateCase{"EndOfInput", "", false, {91, 92, 93}, ""},
        DateCase{"OnlyWhiteSpaceThenEnd", " \n\n", false, {91, 92, 93}, ""}),
    labelOf<DateCase>);

struct LineCase {
    const char *label;
    std::string typed;
    // True also for text that ends without a line break, such as "Jan"; false needs input with no
    // byte left at all.
    bool read;        // false: input had ended
    // Holds at most 49 bytes, the line break among them. It is empty in the EndOfInput row, where
    // the read must still write a terminator at the start of the buffer.
    std::string text; // the buffer up to its terminator
    std::string left;
};

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, TextAndWhatIsLeft) {
    const LineCase &c = GetParam();
    Typed typed(c.typed);
    // readLine is given no size, so the array must have textSize elements. The longest rows put
    // the terminator at index 49.
    char line[textSize];
    // Filled with a nonzero byte, so a zero found after the text must have been written by the
    // read and cannot be left over from the stack.
    memset(line, 'Z', sizeof line);
    EXPECT_EQ(readLine(line), c.read);
    // The text as it lies in the buffer, to the terminator that the read wrote.
    std::string got(line, c.text.size());
    // The length comes from the expected text, so this check alone would accept a longer line that
    // merely begins the same way; the terminator check below catches that.
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(line[c.text.size()], '\0');
    EXPECT_EQ(typed.left(), c.left);
}

// 48 letters and the line break fill the 49 bytes; with 49 letters the break stays for the next
// read. Whether the last byte is a cut letter depends on the byte after it: C5 followed by 99 is
// dropped, and the next read starts at 99, while C5 followed by a line break or the end is kept.
// Rows with a zero byte need the s suffix, as a plain literal would end at the zero. In new rows,
// a hex escape must not be followed directly by a character from 0-9 or a-f, which would become
// part of it.
INSTANTIATE_TEST_SUITE_P(
    Input, Line,
    ::testing::Values(
        LineCase{"LineBreakKept", "Jan\nNovak\n", true, "Jan\n", "Novak\n"},
        LineCase{"EmptyLine", "\nNovak\n", true, "\n", "Novak\n"},
        LineCase{"FortyEightAndLineBreak", letters(48) + "\n", true, letters(48) + "\n", ""},
        LineCase{"FortyNineLeavesTheLineBreak", letters(49) + "\n", true, letters(49), "\n"},
        LineCase{"SixtyKeepsFortyNine", letters(60) + "\n", true, letters(49),
                 letters(60).substr(49) + "\n"},
        // A zero byte ends the answer: the rest of its line goes, its line break stays.
        LineCase{"ZeroByteInLine", "Ja\0n\nNovak\n"s, true, "Ja\n", "Novak\n"},
        LineCase{"ZeroByteFirst", "\0Jan\nNovak\n"s, true, "\n", "Novak\n"},
        LineCase{"ZeroByteInACrLfLine", "Ja\0n\r\nNovak\n"s, true, "Ja\n", "Novak\n"},
        // ... also when input ends before a line break: the zero reads as one.
        LineCase{"ZeroBytesToTheEnd", "Ja\0\0n"s, true, "Ja\n", ""},
        LineCase{"ZeroByteAloneToTheEnd", "\0"s, true, "\n", ""},
        LineCase{"ZeroByteInALongLine", std::string(45, 'a') + "\0"s + letters(30) + "\nX\n"s, true,
                 std::string(45, 'a') + "\n", "X\n"},
        LineCase{"CrLfKeepsTheCarriageReturn", "Jan\r\n", true, "Jan\r\n", ""},
        // A letter cut at byte 49 is dropped whole; the rest of the line stays.
        LineCase{"TwoByteLetterCut", std::string(48, 'a') + "\xc5\x99x\n", true,
                 std::string(48, 'a'), "\x99x\n"},
        LineCase{"TwoByteLetterEndingAtFortyNine", std::string(47, 'a') + "\xc5\x99x\n", true,
                 std::string(47, 'a') + "\xc5\x99", "x\n"},
        LineCase{"LoneLeadOfFortyNineKept", std::string(48, 'a') + "\xc5\n", true,
                 std::string(48, 'a') + "\xc5", "\n"},
        LineCase{"LoneLeadOfFortyNineAtTheEndKept", std::string(48, 'a') + "\xc5", true,
                 std::string(48, 'a') + "\xc5", ""},
        LineCase{"TwoByteLetterLedByD0Cut", std::string(48, 'a') + "\xd0\x94x\n", true,
                 std::string(48, 'a'), "\x94x\n"},
        // Four bytes that continue no letter before the cut: no letter to drop.
        LineCase{"ContinuationBytesBeforeTheCutKept", std::string(45, 'a') + "\x80\x80\x80\x80x\n",
                 true, std::string(45, 'a') + "\x80\x80\x80\x80", "x\n"},
        // Letters of three and four bytes cut, by every lead of their kind: Hangul's EA to
        // ED, the planes' F1 to F3.
        LineCase{"HangulCutAfterItsLeadEA", std::string(48, 'a') + "\xea\xb0\x80x\n", true,
                 std::string(48, 'a'), "\xb0\x80x\n"},
        LineCase{"HangulCutAfterTwoBytesEB", std::string(47, 'a') + "\xeb\x82\x98x\n", true,
                 std::string(47, 'a'), "\x98x\n"},
        LineCase{"HangulCutAfterTwoBytesEC", std::string(47, 'a') + "\xec\x9d\xb4x\n", true,
                 std::string(47, 'a'), "\xb4x\n"},
        LineCase{"HangulCutAfterTwoBytesED", std::string(47, 'a') + "\xed\x95\x9cx\n", true,
                 std::string(47, 'a'), "\x9cx\n"},
        LineCase{"PlaneOneCutAfterThreeBytesF0", std::string(46, 'a') + "\xf0\x9f\x98\x80x\n", true,
                 std::string(46, 'a'), "\x80x\n"},
        LineCase{"PlaneFourCutAfterThreeBytesF1", std::string(46, 'a') + "\xf1\x80\x80\x80x\n",
                 true, std::string(46, 'a'), "\x80x\n"},
        LineCase{"PlaneFifteenCutAfterTwoBytesF3", std::string(47, 'a') + "\xf3\xb0\x80\x80x\n",
                 true, std::string(47, 'a'), "\x80\x80x\n"},
        LineCase{"PlaneSixteenCutAfterItsLeadF4", std::string(48, 'a') + "\xf4\x8f\xbf\xbfx\n",
                 true, std::string(48, 'a'), "\x8f\xbf\xbfx\n"},
        LineCase{"TextThenEnd", "Jan", true, "Jan", ""}, LineCase{"EndOfInput", "", false, "", ""}),
    labelOf<LineCase>);

// Once a read has met the end of input, it stays ended, and nothing reads on.
TEST(Input, EndOfInputIsForGood) {
    // No line break follows the 7, so the first read already meets the end while looking for
    // another digit, and still has to report a converted number.
    Typed typed("7");
    uint32_t value = 0;
    EXPECT_EQ(readNumber(&value, 0), NumberRead::converted);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(peekByte(), EOF);
    // The number, line and single-byte readers are tried in turn after the end, since each must
    // report it for itself.
    EXPECT_EQ(readNumber(&value, 0), NumberRead::ended);
    char line[textSize];
    EXPECT_FALSE(readLine(line));
    EXPECT_EQ(takeByte(), EOF);
}

} // namespace
