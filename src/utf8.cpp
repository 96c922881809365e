/*
 * Judges a UTF-8 character by its lead byte and continuation bytes, and copies text for a terminal
 * by that verdict, with "?" for whatever may not be shown.
 */
#include "utf8.hpp"

Utf8Sequence utf8Sequence(const unsigned char *text, size_t length, size_t *size) {
    unsigned char lead = text[0];
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead < 0x80) {
        *size = 1;
        return Utf8Sequence::whole;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        *size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        *size = 3;
        // E0 80 80 would be an overlong U+0000, hence A0 as the lowest second byte.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        *size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return Utf8Sequence::invalid;
    }
    for (size_t i = 1; i < *size; i++) {
        // Tested before text[i] is read; a bad byte earlier has already returned invalid.
        if (i == length) return Utf8Sequence::cutShort;
        unsigned char from = i == 1 ? low : 0x80, to = i == 1 ? high : 0xBF;
        if (text[i] < from || text[i] > to) return Utf8Sequence::invalid;
    }
    return Utf8Sequence::whole;
}

char *putShownText(char *to, const unsigned char *text, size_t length) {
    for (size_t i = 0; i < length;) {
        unsigned char c = text[i];
        if (c >= 0x20 && c < 0x7F) {
            *to++ = static_cast<char>(c);
            i++;
            continue;
        }
        size_t size = c < 0x80 ? 1 : utf8Length(text + i, length - i);
        // size > 1 guarantees that text[i + 1] lies within the text.
        bool shown = size > 1 && !(c == 0xC2 && text[i + 1] <= 0x9F);
        if (shown) {
            for (size_t k = 0; k < size; k++) to[k] = static_cast<char>(text[i + k]);
            to += size;
        } else {
            *to++ = '?';
        }
        i += size == 0 ? 1 : size;
    }
    return to;
}
