// UTF-8 as the program judges it wherever a text is checked: where a stored text leaves
// the card file (for a terminal, for a vCard), and where a vCard's text comes in. The
// card file keeps texts as typed, in any encoding.
#pragma once

#include <cstddef>

enum class Utf8Sequence { whole, cutShort, invalid };

// Whether a valid UTF-8 character starts at `text` (of `length` bytes, at least 1): whole
// (*size its length), cut short by the end of `length` (its bytes so far valid), or
// invalid: a byte that leads no character, a byte that does not continue it, an overlong
// form, a surrogate or a value past U+10FFFF.
Utf8Sequence utf8Sequence(const unsigned char *text, size_t length, size_t *size);

// The length of the valid UTF-8 character that starts `text` (of `length` bytes, at
// least 1), or 0 when no valid character starts there, cut short ones included.
inline size_t utf8Length(const unsigned char *text, size_t length) {
    size_t size = 1;
    return utf8Sequence(text, length, &size) == Utf8Sequence::whole ? size : 0;
}

// Writes `text`, `length` bytes, at `to` as the terminal rules show a text: each control
// character (C0, DEL, and C1 in its UTF-8 form, C2 80 to C2 9F) as one "?", and so each
// byte that is no part of a valid UTF-8 character, such as a raw C1 byte (9B is the 8-bit
// control sequence introducer); every valid character else as it is. Never more than
// `length` bytes; returns the end of what it wrote.
char *putShownText(char *to, const unsigned char *text, size_t length);
