// The decimal writer, two digits at a time: every length, and the values around each
// power of ten, against the standard library's own conversion, with the bytes on either
// side of what is written left as they were.

#include "decimal.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What `put` writes of `value` between two guard bytes on either side, with them:
// "##<digits>##".
template <typename Value> std::string written(char *(*put)(char *, Value), Value value) {
    char text[2 + decimalLimit + 2];
    memset(text, '#', sizeof text);
    char *end = put(text + 2, value);
    return std::string(text, end + 2);
}

std::string guarded(const std::string &digits) {
    return "##" + digits + "##";
}

TEST(Decimal, EveryLengthAndEachPowerOfTen) {
    // Numbers whose first two digits are 99 end on the table's last pair, where a bound off
    // by one writes one digit more, in the byte before them.
    std::vector<uint32_t> values = {0,   1,    2,      9,    10,       99,          100,
                                    199, 9999, 999999, 9900, 99999999, 4294967295u, 4294967294u};
    for (uint64_t power = 10; power <= 1000000000; power *= 10)
        for (uint64_t around : {power - 1, power, power + 1})
            values.push_back(static_cast<uint32_t>(around));
    for (uint32_t value : values)
        EXPECT_EQ(written(putDecimal, value), guarded(std::to_string(value)));
}

TEST(Decimal, SixtyFourBitValues) {
    const uint64_t values[] = {0,
                               99,
                               4294967295u,
                               4294967296999999999u,
                               4294967296u,
                               1000000000000u,
                               4294967296000000001u,
                               10000000000000000000u,
                               18446744073709551615u};
    for (uint64_t value : values)
        EXPECT_EQ(written(putLongDecimal, value), guarded(std::to_string(value)));
}

} // namespace
