// The text of a vCard value, the second layer of reading vCards: from the bytes of a
// value as vcard_lines gives them (unfolded, still encoded) to checked UTF-8 text, in
// pieces as they come.
//
// - Quoted-printable: `=` and two hex digits (either case) are that byte; an '=' not
//   followed by two hex digits is kept as it is.
// - The charset: none, UTF-8 or UTF8 (any case): the bytes are checked as UTF-8. Any
//   other is converted by iconv, as it comes. Whatever comes out is valid UTF-8: every
//   byte of no valid character becomes U+FFFD (as utf8 judges it).
// - The escapes \\ \, \; \n and \N; any other backslash stays as it is. An unescaped ';'
//   or ',' is given apart, for the caller to tell whether it separates anything.
// - Control characters (C0, DEL, C1) are dropped, also those written as \n.
#pragma once

#include "vcard_lines.hpp"

#include <cstddef>
#include <iconv.h>

// Decoded bytes are converted this many at a time.
constexpr size_t convertChunk = 512;

// A charset other than UTF-8, as iconv converts it. A charset of one byte per character
// (the ISO 8859 and Windows code pages that phones write) is kept as a table of what
// iconv makes of each byte, as calling iconv for every short value would cost more than
// all the rest of reading it; any other charset is converted by iconv as it comes.
struct Charset {
    HeadToken name;
    iconv_t converter;         // noConverter once the table is made
    unsigned char length[256]; // of each byte's UTF-8; 0: no character in the charset
    unsigned char utf8[256][3];
};

// The charsets kept open for one input, the oldest replaced first: a vCard's values are
// often in two or three.
constexpr int charsetLimit = 4;
struct Charsets {
    Charset open[charsetLimit];
    int count;
    int replaced;
};

// Makes `charsets` hold none; closeCharsets closes those it opened.
void startCharsets(Charsets *charsets);
void closeCharsets(Charsets *charsets);

// Where the text goes, in order: runs of text, and each unescaped ';' or ','.
struct TextSink {
    void *context;
    void (*text)(void *context, const unsigned char *bytes, size_t length);
    void (*separator)(void *context, unsigned char c);
};

// One value being decoded.
struct TextDecoder {
    TextSink sink;
    bool quotedPrintable;
    int qpState; // 0, or 1 after '=', or 2 after '=' and one hex digit
    unsigned char qpFirst;
    const Charset *charset; // nullptr: read as UTF-8
    unsigned char pending[convertChunk];
    size_t pendingLength;
    bool backslash; // an escape begun
    bool c2;        // the lead byte of a character from U+0080 to U+00BF
};

// Begins a value in `charset` (nullptr: none given), quoted-printable or not, for `sink`.
// False when iconv does not know the charset: there is nothing to decode then.
bool startText(TextDecoder *decoder, Charsets *charsets, const HeadToken *charset,
               bool quotedPrintable, const TextSink &sink);

// The value's next bytes. `last`: the value ends with them, as endText ends it.
void decodeText(TextDecoder *decoder, const unsigned char *bytes, size_t length, bool last);

// A quoted-printable soft line break: the '=' last given is none of the value.
void softBreakText(TextDecoder *decoder);

// The value has ended: what is left of it goes to the sink.
void endText(TextDecoder *decoder);
