// Numbers as text: plain decimal, with no leading zeros and no padding, as the contact
// block, the birthdays and the export write them.
#pragma once

#include <cstdint>

// The longest number written: 18446744073709551615.
constexpr int decimalLimit = 20;

// Writes `value` in plain decimal at `to`, two digits at a time; returns the end. Inline,
// as the listing of a large card file calls it four times a contact.
inline char *putDecimal(char *to, uint32_t value) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233"
        "34353637383940414243444546474849505152535455565758596061626364656667"
        "6869707172737475767778798081828384858687888990919293949596979899";
    int length = 1;
    for (uint32_t rest = value; rest >= 10; rest /= 10) length++;
    char *end = to + length;
    char *at = end;
    for (; value >= 10; value /= 100) {
        const char *pair = pairs + value % 100 * 2;
        *--at = pair[1];
        *--at = pair[0];
        if (value < 100) return end;
    }
    *--at = static_cast<char>('0' + value);
    return end;
}

// The same for a 64-bit value, such as a record's number in a card file past 4 billion
// records.
char *putLongDecimal(char *to, uint64_t value);
