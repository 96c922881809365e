// Names compared as a person searching them sees them: without regard to case or
// diacritics, so that "novak" is in "Nováková", "CECH" in "Čech" and "dvořák" in "Dvorak".
// A text is folded, and folded texts are compared byte for byte.
//
// Folding is Unicode's full case folding with the result decomposed (NFD), done by GNU
// libunistring, and then every combining mark (general category M) dropped: "Á", "á" and
// "a" followed by U+0301 all fold to "a", "ß" to "ss". Composed and decomposed texts fold
// alike. Letters that Unicode does not make of a base letter and a mark stay letters of
// their own: "ł", "ø" and "đ" do not fold to "l", "o" and "d".
//
// The texts are the bytes typed, with no character set of their own. What is valid UTF-8
// is folded as above; a byte that is no part of a valid UTF-8 character is kept as it is,
// so that it matches only the same byte (the library itself would turn every such byte
// into U+FFFD, and two different ones would then match).
#pragma once

#include "record.hpp"

#include <cstddef>

// Room for a text field folded. Folding makes a UTF-8 text at most three times as long
// (U+0390 "ΐ": 2 bytes become 6; a Hangul syllable: 3 become 9), code point by code point,
// so any text of a field's 51 bytes fits.
constexpr size_t foldedLimit = 3 * textSize;

// A folded text: its first `length` bytes, with no terminator.
struct FoldedText {
    size_t length;
    char bytes[foldedLimit];
};

// Fills *folded with the first `length` bytes of `text` folded. Always true for a text of
// at most a field's 51 bytes. False with errno EOVERFLOW when the folded text does not fit
// in foldedLimit bytes (then it is longer than any folded field, and in none), or with
// errno ENOMEM when the library had no memory to fold it; *folded is then of no meaning.
bool foldText(const char *text, size_t length, FoldedText *folded);

// True when `sought` occurs in `text`, both folded. An empty `sought` occurs in every text.
bool containsFolded(const FoldedText &text, const FoldedText &sought);

// True when `sought` occurs in the whole name "<first> <second>", all folded: a first name
// and a surname, in either order, as a person writes them together.
bool containsFoldedJoined(const FoldedText &first, const FoldedText &second,
                          const FoldedText &sought);
