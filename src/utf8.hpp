// UTF-8 as the program judges it wherever a stored text leaves the card file: for a
// terminal, for a vCard. The card file keeps texts as typed, in any encoding.
#pragma once

#include <cstddef>

// The length of the valid UTF-8 character that starts `text` (of `length` bytes, at
// least 1), or 0 when no valid character starts there: a byte that leads no character,
// too few continuation bytes, an overlong form, a surrogate or a value past U+10FFFF.
size_t utf8Length(const unsigned char *text, size_t length);
