// Numbers as text: plain decimal, with no leading zeros and no padding, as the contact
// block, the birthdays and the export write them.
#pragma once

#include <cstdint>

// The longest number written: 18446744073709551615.
constexpr int decimalLimit = 20;

// Writes `value` in plain decimal at `to`, two digits at a time; returns the end.
char *putDecimal(char *to, uint32_t value);

// The same for a 64-bit value, such as a record's number in a card file past 4 billion
// records.
char *putLongDecimal(char *to, uint64_t value);
