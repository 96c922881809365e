// The country code at the start of a written number: where the number after it begins,
// and which codes are no Czech one.

#include "phone.hpp"
#include "support.hpp"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs a table of written numbers through readCountryCode, one test per row, and checks both the
// code it returns and the offset it stores through its last argument. A row holds the input and
// both expected results, so another spelling needs just another row. A separate test checks the
// limits of isCzechSubscriberNumber.
struct CountryCodeCase {
    const char *label;
    std::string written;
    CountryCode code;
    size_t after; // where the number begins once the code is read
};

class CountryCodes : public ::testing::TestWithParam<CountryCodeCase> {};

TEST_P(CountryCodes, ReadWithWhereTheNumberBegins) {
    const CountryCodeCase &c = GetParam();
    size_t at = 0;
    // Compared as names, so a failed row prints readable text instead of enum values.
    EXPECT_STREQ(nameIn(countryCodeNames, readCountryCode(c.written.data(), c.written.size(), &at)),
                 nameIn(countryCodeNames, c.code));
    EXPECT_EQ(at, c.after);
}

// The offset counts spaces inside the code but not one after it: in "+ 42 0 603" the last code
// digit is at index 5, giving 6, while "+420 603" gives 4, the index of the space. A plus or two
// zeros without a full 420 is foreign, with offset 0.
INSTANTIATE_TEST_SUITE_P(
    Phone, CountryCodes,
    ::testing::Values(CountryCodeCase{"NoCode", "603123456", CountryCode::none, 0},
                      CountryCodeCase{"OneZeroIsNoCode", "0420", CountryCode::none, 0},
                      CountryCodeCase{"Empty", "", CountryCode::none, 0},
                      CountryCodeCase{"Plus", "+420603", CountryCode::czech, 4},
                      CountryCodeCase{"PlusThenSpace", "+420 603", CountryCode::czech, 4},
                      CountryCodeCase{"SpacedInside", "+ 42 0 603", CountryCode::czech, 6},
                      CountryCodeCase{"Zeros", "00420603", CountryCode::czech, 5},
                      CountryCodeCase{"ZerosThenSpace", "00 420 603", CountryCode::czech, 6},
                      CountryCodeCase{"CodeAlone", "+420", CountryCode::czech, 4},
                      CountryCodeCase{"Slovak", "+421903", CountryCode::foreign, 0},
                      CountryCodeCase{"SlovakWithZeros", "00421903", CountryCode::foreign, 0},
                      CountryCodeCase{"CutShort", "+42", CountryCode::foreign, 0},
                      CountryCodeCase{"PlusAlone", "+", CountryCode::foreign, 0},
                      CountryCodeCase{"DashInside", "+4-20", CountryCode::foreign, 0}),
    labelOf<CountryCodeCase>);

// Both ends of the nine-digit range are accepted; their neighbours, with eight and ten digits, are
// refused.
TEST(Phone, CzechSubscriberNumbersHaveNineDigits) {
    EXPECT_FALSE(isCzechSubscriberNumber(99999999));
    EXPECT_TRUE(isCzechSubscriberNumber(100000000));
    EXPECT_TRUE(isCzechSubscriberNumber(999999999));
    EXPECT_FALSE(isCzechSubscriberNumber(1000000000));
}

} // namespace
