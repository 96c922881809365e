// Numbers as text: plain decimal, with no leading zeros and no padding, as the contact
// block, the birthdays and the export write them.
#pragma once

#include <cstdint>
#include <cstring>

// The longest number written: 18446744073709551615.
constexpr int decimalLimit = 20;

// The digits of 00 to 99, two by two.
inline constexpr char decimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// How many decimal digits `value` has, found by comparisons rather than by dividing.
inline int decimalLength(uint32_t value) {
    if (value < 100000) {
        if (value < 100) return value < 10 ? 1 : 2;
        return value < 1000 ? 3 : value < 10000 ? 4 : 5;
    }
    if (value < 10000000) return value < 1000000 ? 6 : 7;
    return value < 100000000 ? 8 : value < 1000000000 ? 9 : 10;
}

// Writes `value` in plain decimal at `to`, from its end, its length known beforehand:
// four digits a step, each step's two pairs apart from the steps before, so that a long
// number is not one long chain of divisions. Returns the end. Inline, as the listing of a
// large card file calls it for every contact.
inline char *putDecimal(char *to, uint32_t value) {
    char *end = to + decimalLength(value);
    char *at = end;
    while (value >= 10000) {
        uint32_t low = value % 10000;
        value /= 10000;
        at -= 4;
        memcpy(at, decimalPairs + low / 100 * 2, 2);
        memcpy(at + 2, decimalPairs + low % 100 * 2, 2);
    }
    if (value >= 100) {
        at -= 2;
        memcpy(at, decimalPairs + value % 100 * 2, 2);
        value /= 100;
    }
    if (value >= 10)
        memcpy(at - 2, decimalPairs + value * 2, 2);
    else
        at[-1] = static_cast<char>('0' + value);
    return end;
}

// The same for a 64-bit value, such as a record's number in a card file past 4 billion
// records.
char *putLongDecimal(char *to, uint64_t value);
