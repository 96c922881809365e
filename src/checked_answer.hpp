// The answers checked at a terminal: one table of rules beside the formatted-input rules
// of input.hpp. A person at a keyboard writes numbers and dates as people write them, and
// a slip there must be caught, not stored; input that is not a terminal keeps the
// formatted-input rules, byte for byte, as scripts rely on them. Each rule reads one
// whole answer line, without its line break, and says what it stores or why not.
//
// The rules:
// - Phone: digits, with spaces, dashes, dots, slashes or parentheses between them: it
//   begins with a digit, + or ( and ends with a digit or ). A leading +420 or 00420 (the
//   Czech country code) is dropped; spaces may stand inside and after it. What remains
//   must be a number without a leading zero (the record keeps a number, which cannot
//   hold one) that fits 32 bits. Empty: 0, no phone. Of several faults, a character
//   that has no place in a number is named first, then a foreign code, a leading zero,
//   a number too long.
// - Spaces before and after an answer of numbers are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

// What keeps a written phone number out of the card file.
enum class PhoneProblem { none, notANumber, foreignCode, tooLong, leadingZero };

// Reads a phone number as people write it: digits, with spaces, dashes, dots, slashes or
// parentheses between them; a leading +420 or 00420 (the Czech country code, spaces
// allowed inside/after it as people write "+420 603 ...") is dropped. What remains must be a
// number without a leading zero that fits 32 bits. Empty (or only spaces): 0, none.
// On PhoneProblem::none, *phone holds the number; otherwise *phone is unchanged.
PhoneProblem parsePhone(const char *text, size_t length, uint32_t *phone);
