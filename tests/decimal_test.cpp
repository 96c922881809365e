// The decimal writer, two digits at a time: every length, and the values around each
// power of ten, against the standard library's own conversion.

#include "decimal.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string written(uint32_t value) {
    char text[decimalLimit + 1];
    return std::string(text, putDecimal(text, value));
}

std::string writtenLong(uint64_t value) {
    char text[decimalLimit + 1];
    return std::string(text, putLongDecimal(text, value));
}

TEST(Decimal, EveryLengthAndEachPowerOfTen) {
    std::vector<uint32_t> values = {0, 9, 10, 99, 100, 9999, 4294967295u, 4294967294u};
    for (uint64_t power = 10; power <= 1000000000; power *= 10)
        for (uint64_t around : {power - 1, power, power + 1})
            values.push_back(static_cast<uint32_t>(around));
    for (uint32_t value : values) EXPECT_EQ(written(value), std::to_string(value));
}

TEST(Decimal, SixtyFourBitValues) {
    const uint64_t values[] = {0,
                               4294967295u,
                               4294967296u,
                               1000000000000u,
                               4294967296000000001u,
                               10000000000000000000u,
                               18446744073709551615u};
    for (uint64_t value : values) EXPECT_EQ(writtenLong(value), std::to_string(value));
}

} // namespace
