#include "decimal.hpp"

#include <cstring>

char *putLongDecimal(char *to, uint64_t value) {
    if (value <= UINT32_MAX) return putDecimal(to, static_cast<uint32_t>(value));
    to = putLongDecimal(to, value / 1000000000);
    // The last nine digits, with their leading zeros: those of 1xxxxxxxxx after its 1.
    char padded[decimalLimit];
    putDecimal(padded, static_cast<uint32_t>(value % 1000000000 + 1000000000));
    memcpy(to, padded + 1, 9);
    return to + 9;
}
