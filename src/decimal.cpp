#include "decimal.hpp"

#include <cstring>

char *putDecimal(char *to, uint32_t value) {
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

char *putLongDecimal(char *to, uint64_t value) {
    if (value <= UINT32_MAX) return putDecimal(to, static_cast<uint32_t>(value));
    to = putLongDecimal(to, value / 1000000000);
    // The last nine digits, with their leading zeros: those of 1xxxxxxxxx after its 1.
    char padded[decimalLimit];
    putDecimal(padded, static_cast<uint32_t>(value % 1000000000 + 1000000000));
    memcpy(to, padded + 1, 9);
    return to + 9;
}
