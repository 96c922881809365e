// The answers checked at a terminal, driven directly: a written answer in; what it stores,
// or the reason it is rejected, out. One table per rule.

#include "checked_answer.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

constexpr uint32_t untouched = 77; // what the field holds before the check

const char *problemName(PhoneProblem problem) {
    switch (problem) {
    case PhoneProblem::none:
        return "none";
    case PhoneProblem::notANumber:
        return "notANumber";
    case PhoneProblem::foreignCode:
        return "foreignCode";
    case PhoneProblem::tooLong:
        return "tooLong";
    case PhoneProblem::leadingZero:
        return "leadingZero";
    }
    return "?";
}

struct PhoneCase {
    const char *label;
    std::string written;
    PhoneProblem problem;
    uint32_t phone; // what the field holds after the check
};

void PrintTo(const PhoneCase &c, std::ostream *os) {
    *os << c.label;
}

class Phone : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(Phone, StoredOrRejectedWithItsReason) {
    const PhoneCase &c = GetParam();
    uint32_t phone = untouched;
    EXPECT_STREQ(problemName(parsePhone(c.written.data(), c.written.size(), &phone)),
                 problemName(c.problem));
    EXPECT_EQ(phone, c.phone);
}

INSTANTIATE_TEST_SUITE_P(
    CheckedAnswer, Phone,
    ::testing::Values(
        PhoneCase{"Plain", "603123456", PhoneProblem::none, 603123456},
        PhoneCase{"Spaces", "603 123 456", PhoneProblem::none, 603123456},
        PhoneCase{"Dashes", "603-123-456", PhoneProblem::none, 603123456},
        PhoneCase{"Dots", "603.123.456", PhoneProblem::none, 603123456},
        PhoneCase{"Slash", "603/123456", PhoneProblem::none, 603123456},
        PhoneCase{"Parentheses", "(603) 123 456", PhoneProblem::none, 603123456},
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
        PhoneCase{"PlusAlone", "+", PhoneProblem::notANumber, untouched},
        PhoneCase{"LeadingZero", "0603123456", PhoneProblem::leadingZero, untouched},
        PhoneCase{"Zero", "0", PhoneProblem::leadingZero, untouched},
        PhoneCase{"ZeroAfterCzechCode", "+420 0603123456", PhoneProblem::leadingZero, untouched},
        PhoneCase{"ZeroInParentheses", "(0) 603", PhoneProblem::leadingZero, untouched},
        PhoneCase{"Letter", "603 123 45x", PhoneProblem::notANumber, untouched},
        PhoneCase{"Word", "nevim", PhoneProblem::notANumber, untouched},
        PhoneCase{"LetterAfterForeignCode", "+1 abc", PhoneProblem::notANumber, untouched},
        PhoneCase{"PlusInside", "603+123", PhoneProblem::notANumber, untouched},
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
    [](const ::testing::TestParamInfo<PhoneCase> &info) { return std::string(info.param.label); });

} // namespace
