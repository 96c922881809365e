// The line of the birthdays after its day (the date, the age turned, the names), written
// straight from a record, and its length as the
// birthdays' counting pass finds it without writing it: the two must agree to the byte,
// or the placing pass leaves lines out. The widest fields, every way a number's length is
// found, and the texts as a terminal is shown them.

#include "contact_format.hpp"
#include "support.hpp"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

struct LineCase {
    const char *label;
    std::string name, sname;
    uint32_t den, mesic, rok;
    bool terminal; // standard output a pseudo-terminal, or else /dev/null
    std::string line;
};

// The year whose birthdays the lines are of: the age shown is turned in it.
const uint32_t turnedIn = 2025;

class BirthdayLine : public ::testing::TestWithParam<LineCase> {};

// Standard output on a pseudo-terminal or /dev/null while `measure` runs.
void withOutputOn(bool terminal, const std::function<void()> &measure) {
    int to = -1, master = -1;
    if (terminal)
        ASSERT_TRUE(openTerminal(&master, &to));
    else
        to = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(to, 0);
    withStdoutOn(to, measure);
    close(to);
    if (master >= 0) close(master);
}

TEST_P(BirthdayLine, WrittenAsExpectedAndMeasuredToTheByte) {
    const LineCase &c = GetParam();
    const std::string bytes = rec(c.name, c.sname, c.den, c.mesic, c.rok, 0);
    const unsigned char *record = reinterpret_cast<const unsigned char *>(bytes.data());
    // Past the room the line may take, bytes that must stay as they are.
    const std::string guard(16, '\x5a');
    char room[birthdayLimit + 16];
    memset(room, 0, sizeof room);
    memcpy(room + birthdayLimit, guard.data(), guard.size());
    std::string written;
    size_t measured = 0;
    withOutputOn(c.terminal, [&] {
        written.assign(room, putBirthday(room, record, turnedIn));
        measured = birthdayLength(record);
    });
    EXPECT_EQ(c.line, written);
    EXPECT_EQ(c.line.size(), measured);
    EXPECT_EQ(guard, std::string(room + birthdayLimit, guard.size()));
}

// The columns before the names: `date` padded to 12, two spaces, `age` right-aligned in
// four (blank for none), two spaces. A wider date pushes the others along.
std::string columns(const std::string &date, const std::string &age) {
    std::string padded = date + std::string(date.size() < 12 ? 12 - date.size() : 0, ' ');
    return padded + "  " + std::string(4 - age.size(), ' ') + age + "  ";
}

const std::string widest(51, 'w');
const std::string widestToo(51, 'x');
const uint32_t largest = 4294967295u;

INSTANTIATE_TEST_SUITE_P(
    Birthdays, BirthdayLine,
    ::testing::Values(
        LineCase{"OneDigitDayAndMonth", "Jan", "Novák", 1, 2, 1990, false,
                 "1. 2. 1990      35  Jan Novák\n"},
        LineCase{"TwoDigitDayAndMonth", "Eva", "Malá", 31, 12, 9999, false,
                 columns("31. 12. 9999", "") + "Eva Malá\n"},
        LineCase{"EmptyTexts", "", "", 5, 7, 1000, false, columns("5. 7. 1000", "1025") + " \n"},
        LineCase{"YearsOfOneToThreeDigits", "A", "B", 9, 10, 999, false,
                 columns("9. 10. 999", "1026") + "A B\n"},
        LineCase{"YearOfOneDigit", "A", "B", 9, 10, 7, false,
                 columns("9. 10. 7", "2018") + "A B\n"},
        LineCase{"YearOfFiveDigits", "A", "B", 1, 1, 10000, false,
                 columns("1. 1. 10000", "") + "A B\n"},
        LineCase{"DayAndMonthPastNinetyNine", "A", "B", 100, 123456789, 0, false,
                 columns("100. 123456789. 0", "") + "A B\n"},
        LineCase{"BornInTheYearNoAge", "A", "B", 1, 2, 2025, false,
                 columns("1. 2. 2025", "") + "A B\n"},
        LineCase{"BornAfterTheYearNoAge", "A", "B", 1, 2, 2030, false,
                 columns("1. 2. 2030", "") + "A B\n"},
        LineCase{"AgeOfFourDigits", "A", "B", 1, 2, 1, false, "1. 2. 1       2024  A B\n"},
        LineCase{"WithoutAYear", "Jan", "Novák", 12, 8, 0, false,
                 columns("12. 8. ", "") + "Jan Novák\n"},
        LineCase{"WithoutAYearTwentyNinthOfFebruary", "A", "B", 29, 2, 0, false,
                 columns("29. 2. ", "") + "A B\n"},
        LineCase{"WithoutAYearOnATerminal", "Hana\x1b", "", 1, 12, 0, true,
                 columns("1. 12. ", "") + "Hana? \n"},
        LineCase{"YearZeroOfNoBirthday", "A", "B", 30, 2, 0, false,
                 columns("30. 2. 0", "") + "A B\n"},
        LineCase{"TextsOfSixteenAndSeventeenBytes", repeated("a", 16), repeated("b", 17), 1, 1,
                 2000, false,
                 columns("1. 1. 2000", "25") + repeated("a", 16) + " " + repeated("b", 17) + "\n"},
        LineCase{"WidestFields", widest, widestToo, largest, largest, largest, false,
                 columns("4294967295. 4294967295. 4294967295", "") + widest + " " + widestToo +
                     "\n"},
        LineCase{"WidestFieldsOnATerminal", widest, widestToo, largest, 1000000000, largest, true,
                 columns("4294967295. 1000000000. 4294967295", "") + widest + " " + widestToo +
                     "\n"},
        LineCase{"ControlCharactersAsStored", "Hana\x1b[31m", "Ko\x7fs\xc2\x9b", 15, 6, 1975, false,
                 columns("15. 6. 1975", "50") + "Hana\x1b[31m Ko\x7fs\xc2\x9b\n"},
        LineCase{"ControlCharactersOnATerminal", "Hana\x1b[31m", "Ko\x7fs\xc2\x9b", 15, 6, 1975,
                 true, columns("15. 6. 1975", "50") + "Hana?[31m Ko?s?\n"},
        LineCase{"ACharacterCutByTheFieldsEndOnATerminal", repeated("a", 50) + "\xc5",
                 repeated("\x01", 51), 29, 2, 2024, true,
                 columns("29. 2. 2024", "1") + repeated("a", 50) + "? " + repeated("?", 51) +
                     "\n"}),
    labelOf<LineCase>);

} // namespace
