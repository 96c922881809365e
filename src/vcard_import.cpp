#include "vcard_import.hpp"

#include "calendar.hpp"
#include "input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The bytes of a name kept, as the dialogue keeps them.
constexpr int nameLimit = textSize - 2;

// The bytes of a used BDAY or TEL value kept: far more than any date or number, so that
// what is cut off never turns a bad value into a good one.
constexpr size_t valueLimit = 256;

// Names of properties and parameters, and parameter values, are kept to this many bytes;
// a longer one is none that this unit knows.
constexpr size_t tokenLimit = sizeof(ImportFailure::charset) - 1;

// Decoded bytes are converted this many at a time.
constexpr size_t convertChunk = 512;

// The ranking of TELs: a preferred one by its PREF number (TYPE=pref and bare PREF count
// as 1), then a mobile one, then any; the lower wins, the first of equals.
constexpr unsigned prefLimit = 1000;
constexpr unsigned cellRank = prefLimit + 1;
constexpr unsigned anyRank = prefLimit + 2;
constexpr unsigned noTelRank = prefLimit + 3;

struct Token {
    char bytes[tokenLimit + 1];
    size_t length;
    bool overflow; // longer than tokenLimit: matches nothing
};

void clearToken(Token *token) {
    token->length = 0;
    token->overflow = false;
}

void appendToken(Token *token, unsigned char c) {
    if (token->length < tokenLimit)
        token->bytes[token->length++] = static_cast<char>(c);
    else
        token->overflow = true;
}

void appendTokenBytes(Token *token, const unsigned char *bytes, size_t length) {
    if (length > tokenLimit - token->length) {
        length = tokenLimit - token->length;
        token->overflow = true;
    }
    memcpy(token->bytes + token->length, bytes, length);
    token->length += length;
}

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// True when `bytes` is `word` (upper case ASCII) in any case.
bool sameWord(const char *bytes, size_t length, const char *word) {
    size_t i = 0;
    for (; i < length && word[i] != '\0'; i++)
        if (upper(static_cast<unsigned char>(bytes[i])) != static_cast<unsigned char>(word[i]))
            return false;
    return i == length && word[i] == '\0';
}

// The same for a word given as a literal; compared as written first, as vCards mostly
// write their words.
template <size_t size> bool isWordAt(const char *bytes, size_t length, const char (&word)[size]) {
    return length == size - 1 &&
           (memcmp(bytes, word, size - 1) == 0 || sameWord(bytes, length, word));
}

template <size_t size> bool isWord(const Token &token, const char (&word)[size]) {
    return !token.overflow && isWordAt(token.bytes, token.length, word);
}

// The same, around spaces and tabs: for BEGIN, END and VERSION, whose values are words.
template <size_t size>
bool isTrimmedWord(const char *bytes, size_t length, const char (&word)[size]) {
    if (isWordAt(bytes, length, word)) return true;
    size_t from = 0, to = length;
    while (from < to && (bytes[from] == ' ' || bytes[from] == '\t')) from++;
    while (to > from && (bytes[to - 1] == ' ' || bytes[to - 1] == '\t')) to--;
    return isWordAt(bytes + from, to - from, word);
}

// A text bound for a field of the card file: its first 49 bytes, cut to whole letters
// once it is complete.
struct FieldText {
    char bytes[textSize];
    int length;
};

void keepByte(FieldText *text, unsigned char c) {
    if (text->length < nameLimit) text->bytes[text->length++] = static_cast<char>(c);
}

void keepBytes(FieldText *text, const unsigned char *bytes, size_t length) {
    size_t room = static_cast<size_t>(nameLimit - text->length);
    if (length > room) length = room;
    memcpy(text->bytes + text->length, bytes, length);
    text->length += static_cast<int>(length);
}

// Copies the first `length` bytes of `bytes` to the field `to` (51 bytes, all zero so far),
// cut to whole letters.
void putField(char *to, const char *bytes, int length) {
    if (length > nameLimit) length = nameLimit;
    length = wholeLettersLength(bytes, length);
    memcpy(to, bytes, static_cast<size_t>(length));
}

struct ValueText {
    char bytes[valueLimit];
    size_t length;
};

void keepValueByte(ValueText *text, unsigned char c) {
    if (text->length < valueLimit) text->bytes[text->length++] = static_cast<char>(c);
}

void keepValueBytes(ValueText *text, const unsigned char *bytes, size_t length) {
    if (length > valueLimit - text->length) length = valueLimit - text->length;
    memcpy(text->bytes + text->length, bytes, length);
    text->length += length;
}

// What a used value was: where it began and whether its charset could be read. A value
// whose charset is unknown breaks the input only once it proves to be used.
struct Slot {
    bool present;
    bool unknownCharset;
    uint64_t line;
    Token charset;
};

// Everything read so far of the vCard being read.
struct Card {
    uint64_t line; // of its BEGIN:VCARD
    bool lists;    // unescaped commas in N separate list items (3.0, 4.0); not in 2.1
    Slot n, fn, bday, tel;
    int component; // of N: 0 the family name, 1 the given name, then the rest
    FieldText family, given;
    // FN, as it goes: its first 49 bytes, the first 49 bytes after its last space so far,
    // where that space is, and its length.
    FieldText fnStart, fnLastWord;
    size_t fnLastSpace; // SIZE_MAX: no space
    size_t fnLength;
    ValueText birthday;
    bool omitYear;
    ValueText phone;
    unsigned telRank;
};

// Where the bytes of a value go.
enum class Target : unsigned char { none, word, n, fn, bday, tel };

enum class Property : unsigned char { other, begin, end, version, n, fn, bday, tel };

// The current content line, from its name to its colon.
struct Head {
    Token name;
    Property property; // known once the name has ended
    Token parameter;
    Token value;
    bool quotedPrintable;
    bool base64;
    bool omitYear;
    bool cell;
    bool preferred;
    unsigned prefRank;
    bool hasCharset;
    Token charset;
};

enum class LineState : unsigned char { start, name, parameter, parameterValue, quoted, value };

// What iconv_open returns on failure, written as POSIX writes it, whatever type iconv_t is.
const iconv_t noConverter = (iconv_t)-1;

// A charset other than UTF-8, as iconv converts it. A charset of one byte per character
// (the ISO 8859 and Windows code pages that phones write) is kept as a table of what
// iconv makes of each byte, as calling iconv for every short value would cost more than
// all the rest of reading it; any other charset is converted by iconv as it comes.
struct Charset {
    Token name;
    iconv_t converter;         // noConverter once the table is made
    unsigned char length[256]; // of each byte's UTF-8; 0: no character in the charset
    unsigned char utf8[256][3];
};

// The charsets kept open: a vCard's values are often in two or three.
constexpr int charsetLimit = 4;

struct Parser {
    ImportedCardHandler handler;
    void *context;
    ImportFailure *failure;
    bool failed;

    // The physical layer: the line being read, CRs not yet known to end a line, and an
    // LF whose line may still be folded.
    uint64_t line;
    size_t heldReturns;
    bool lineBreakPending;

    // The content line.
    LineState state;
    uint64_t propertyLine;
    Head head;
    bool base64Tail; // lines without a colon still belong to a base64 value
    bool valueHasBytes;
    unsigned char lastValueByte;

    // The value being decoded.
    Property property;
    Target target;
    Token word;
    int qpState; // 0, or 1 after '=', or 2 after '=' and one hex digit
    unsigned char qpFirst;
    const Charset *charset; // nullptr: read as UTF-8
    unsigned char pending[convertChunk];
    size_t pendingLength;
    bool backslash; // an escape begun
    bool c2;        // the lead byte of a character from U+0080 to U+00BF

    // The vCards: how deep in nesting, and whether any ended.
    int depth;
    bool anyCard;
    Card card;
    ImportedCard imported; // the last one given to the handler

    // The charsets opened so far, the oldest replaced first.
    Charset charsets[charsetLimit];
    int charsetCount;
    int charsetReplaced;
};

void fail(Parser *parser, ImportError error, uint64_t line) {
    parser->failed = true;
    parser->failure->error = error;
    parser->failure->line = line;
}

void failCharset(Parser *parser, const Slot &slot) {
    fail(parser, ImportError::unknownCharset, slot.line);
    char *shown = parser->failure->charset;
    for (size_t i = 0; i < slot.charset.length; i++) {
        unsigned char c = static_cast<unsigned char>(slot.charset.bytes[i]);
        shown[i] = c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    shown[slot.charset.length] = '\0';
}

enum class Sequence { whole, cutShort, invalid };

// Whether a valid UTF-8 character starts at `text` (of `length` bytes, length >= 1), its
// lead byte not ASCII: whole (*size its length), cut short by the end of `length` (its
// bytes so far valid), or invalid. Overlong forms, surrogates and values past U+10FFFF
// are invalid, as the export sees them.
Sequence utf8Sequence(const unsigned char *text, size_t length, size_t *size) {
    unsigned char lead = text[0];
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        *size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        *size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        *size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return Sequence::invalid;
    }
    for (size_t i = 1; i < *size; i++) {
        if (i == length) return Sequence::cutShort;
        unsigned char from = i == 1 ? low : 0x80, to = i == 1 ? high : 0xBF;
        if (text[i] < from || text[i] > to) return Sequence::invalid;
    }
    return Sequence::whole;
}

bool sameName(const Token &one, const Token &other) {
    if (one.length != other.length) return false;
    for (size_t i = 0; i < one.length; i++)
        if (upper(static_cast<unsigned char>(one.bytes[i])) !=
            upper(static_cast<unsigned char>(other.bytes[i])))
            return false;
    return true;
}

// Makes the table of `charset` when each of its bytes is one character (at most three
// bytes of UTF-8) or none; true when it could.
bool makeTable(Charset *charset) {
    for (int byte = 0; byte < 256; byte++) {
        char in = static_cast<char>(byte);
        char out[8];
        char *inAt = &in, *outAt = out;
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(charset->converter, nullptr, nullptr, nullptr, nullptr);
        size_t done = iconv(charset->converter, &inAt, &inLeft, &outAt, &outLeft);
        size_t length = static_cast<size_t>(outAt - out);
        if (done == static_cast<size_t>(-1) && errno == EILSEQ) {
            charset->length[byte] = 0;
            continue;
        }
        if (done == static_cast<size_t>(-1) || inLeft != 0 || length == 0 || length > 3)
            return false;
        size_t size = 0;
        if (length > 1 && (utf8Sequence(reinterpret_cast<unsigned char *>(out), length, &size) !=
                               Sequence::whole ||
                           size != length))
            return false;
        charset->length[byte] = static_cast<unsigned char>(length);
        memcpy(charset->utf8[byte], out, length);
    }
    return true;
}

// `name` as iconv converts it to UTF-8, or nullptr when iconv does not know it.
const Charset *findCharset(Parser *parser, const Token &name) {
    if (name.overflow) return nullptr;
    for (int i = 0; i < parser->charsetCount; i++) {
        Charset *charset = &parser->charsets[i];
        if (!sameName(charset->name, name)) continue;
        if (charset->converter != noConverter)
            iconv(charset->converter, nullptr, nullptr, nullptr, nullptr); // its first state
        return charset;
    }
    char text[tokenLimit + 1];
    memcpy(text, name.bytes, name.length);
    text[name.length] = '\0';
    iconv_t converter = iconv_open("UTF-8", text);
    if (converter == noConverter) return nullptr;
    Charset *charset;
    if (parser->charsetCount < charsetLimit) {
        charset = &parser->charsets[parser->charsetCount++];
    } else {
        charset = &parser->charsets[parser->charsetReplaced];
        parser->charsetReplaced = (parser->charsetReplaced + 1) % charsetLimit;
        if (charset->converter != noConverter) iconv_close(charset->converter);
    }
    charset->name = name;
    charset->converter = converter;
    if (makeTable(charset)) {
        iconv_close(converter);
        charset->converter = noConverter;
    } else {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return charset;
}

// ---- The text of a used value: escapes, control characters, and where each byte goes.

void emitByte(Parser *parser, unsigned char c) {
    Card *card = &parser->card;
    switch (parser->target) {
    case Target::n:
        if (card->component == 0) keepByte(&card->family, c);
        if (card->component == 1) keepByte(&card->given, c);
        return;
    case Target::fn:
        if (c == ' ') {
            card->fnLastSpace = card->fnLength;
            card->fnLastWord.length = 0;
        } else {
            keepByte(&card->fnLastWord, c);
        }
        keepByte(&card->fnStart, c);
        card->fnLength++;
        return;
    case Target::bday:
        keepValueByte(&card->birthday, c);
        return;
    case Target::tel:
        keepValueByte(&card->phone, c);
        return;
    case Target::none:
    case Target::word:
        return;
    }
}

// A byte of the text itself: control characters dropped, C1 ones (C2 80 to C2 9F)
// included. The bytes come as valid UTF-8.
void literalByte(Parser *parser, unsigned char c) {
    if (parser->c2) {
        parser->c2 = false;
        if (c >= 0x80 && c <= 0x9F) return;
        emitByte(parser, 0xC2);
        emitByte(parser, c);
        return;
    }
    if (c < 0x20 || c == 0x7F) return;
    if (c == 0xC2) {
        parser->c2 = true;
        return;
    }
    emitByte(parser, c);
}

// An unescaped separator: a new component of N, or a new item of its list.
void separatorByte(Parser *parser, unsigned char c) {
    if (parser->target != Target::n) {
        literalByte(parser, c);
    } else if (c == ';') {
        parser->card.component++;
    } else if (parser->card.lists) {
        literalByte(parser, ' ');
    } else {
        literalByte(parser, c);
    }
}

void textByte(Parser *parser, unsigned char c) {
    if (parser->backslash) {
        parser->backslash = false;
        switch (c) {
        case '\\':
        case ',':
        case ';':
            literalByte(parser, c);
            return;
        case 'n':
        case 'N':
            literalByte(parser, '\n');
            return;
        default:
            literalByte(parser, '\\');
            break;
        }
    }
    if (c == '\\')
        parser->backslash = true;
    else if (c == ';' || c == ',')
        separatorByte(parser, c);
    else
        literalByte(parser, c);
}

// A run of bytes that go to the value as they are: the same as emitByte for each.
void emitRun(Parser *parser, const unsigned char *bytes, size_t length) {
    Card *card = &parser->card;
    switch (parser->target) {
    case Target::n:
        if (card->component == 0) keepBytes(&card->family, bytes, length);
        if (card->component == 1) keepBytes(&card->given, bytes, length);
        return;
    case Target::fn: // the run holds no space
        keepBytes(&card->fnLastWord, bytes, length);
        keepBytes(&card->fnStart, bytes, length);
        card->fnLength += length;
        return;
    case Target::bday:
        keepValueBytes(&card->birthday, bytes, length);
        return;
    case Target::tel:
        keepValueBytes(&card->phone, bytes, length);
        return;
    case Target::none:
    case Target::word:
        return;
    }
}

// The bytes that textByte must see one at a time: escapes, separators, spaces (FN is
// split at them), control characters and the lead byte of C1 controls.
struct TextKinds {
    bool special[256];
};

constexpr TextKinds makeTextKinds() {
    TextKinds kinds{};
    for (int c = 0; c < 0x20; c++) kinds.special[c] = true;
    for (const char *c = "\\;, \x7F\xC2"; *c != '\0'; c++)
        kinds.special[static_cast<unsigned char>(*c)] = true;
    return kinds;
}

constexpr TextKinds textKinds = makeTextKinds();

void textBytes(Parser *parser, const unsigned char *bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        if (!parser->backslash && !parser->c2) {
            size_t start = i;
            while (i < length && !textKinds.special[bytes[i]]) i++;
            if (i > start) emitRun(parser, bytes + start, i - start);
            if (i == length) return;
        }
        textByte(parser, bytes[i++]);
    }
}

const unsigned char replacementCharacter[] = {0xEF, 0xBF, 0xBD};

// ---- The charset: UTF-8 checked, or any other converted by iconv.

// The bytes of UTF-8 text that utf8Text must look at one at a time: those textBytes
// does, and every byte of a letter beyond ASCII, which is checked.
constexpr TextKinds makeUtf8Kinds() {
    TextKinds kinds = makeTextKinds();
    for (int c = 0x80; c < 0x100; c++) kinds.special[c] = true;
    return kinds;
}

constexpr TextKinds utf8Kinds = makeUtf8Kinds();

// Passes `bytes` on as checked UTF-8: each invalid byte becomes U+FFFD. Returns how many
// bytes it took: all of them, but for a character cut short by their end unless `last`.
size_t utf8Text(Parser *parser, const unsigned char *bytes, size_t length, bool last) {
    size_t at = 0;
    while (at < length) {
        if (!parser->backslash && !parser->c2) {
            size_t start = at;
            while (at < length && !utf8Kinds.special[bytes[at]]) at++;
            if (at > start) emitRun(parser, bytes + start, at - start);
            if (at == length) break;
        }
        if (bytes[at] < 0x80) {
            textByte(parser, bytes[at++]);
            continue;
        }
        size_t size = 0;
        Sequence sequence = utf8Sequence(bytes + at, length - at, &size);
        if (sequence == Sequence::whole) {
            textBytes(parser, bytes + at, size);
            at += size;
        } else if (sequence == Sequence::cutShort && !last) {
            break;
        } else {
            textBytes(parser, replacementCharacter, sizeof replacementCharacter);
            at++;
        }
    }
    return at;
}

// Passes `bytes` on converted by the table of a charset of one byte per character.
void tableText(Parser *parser, const unsigned char *bytes, size_t length) {
    const Charset &charset = *parser->charset;
    unsigned char out[3 * convertChunk];
    size_t outLength = 0;
    for (size_t at = 0; at < length; at++) {
        unsigned char byte = bytes[at];
        if (charset.length[byte] == 0) {
            memcpy(out + outLength, replacementCharacter, sizeof replacementCharacter);
            outLength += sizeof replacementCharacter;
        } else {
            memcpy(out + outLength, charset.utf8[byte], charset.length[byte]);
            outLength += charset.length[byte];
        }
    }
    if (outLength > 0) textBytes(parser, out, outLength);
}

// Passes `bytes` on converted by iconv. Returns how many bytes it took: all of them, but
// for a character cut short by their end unless `last`.
size_t iconvText(Parser *parser, unsigned char *bytes, size_t length, bool last) {
    iconv_t converter = parser->charset->converter;
    char out[4 * convertChunk];
    size_t at = 0;
    while (at < length) {
        char *in = reinterpret_cast<char *>(bytes + at);
        size_t inLeft = length - at;
        char *outAt = out;
        size_t outLeft = sizeof out;
        size_t done = iconv(converter, &in, &inLeft, &outAt, &outLeft);
        int error = errno;
        at = length - inLeft;
        textBytes(parser, reinterpret_cast<unsigned char *>(out), static_cast<size_t>(outAt - out));
        if (done != static_cast<size_t>(-1)) break;
        if (error == E2BIG) continue;
        if (error == EINVAL && !last) break;
        // A byte sequence invalid in the charset, or cut short at the value's end.
        textBytes(parser, replacementCharacter, sizeof replacementCharacter);
        at = error == EINVAL ? length : at + 1;
    }
    if (last) {
        char *outAt = out;
        size_t outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, &outAt, &outLeft);
        textBytes(parser, reinterpret_cast<unsigned char *>(out), static_cast<size_t>(outAt - out));
    }
    return at;
}

// Passes the pending decoded bytes on as UTF-8. Unless `last`, the bytes of a character
// that the chunk cuts short stay pending, for the next chunk to complete.
void convertPending(Parser *parser, bool last) {
    size_t length = parser->pendingLength;
    size_t taken = length;
    if (parser->charset == nullptr)
        taken = utf8Text(parser, parser->pending, length, last);
    else if (parser->charset->converter == noConverter)
        tableText(parser, parser->pending, length);
    else
        taken = iconvText(parser, parser->pending, length, last);
    if (taken < length) memmove(parser->pending, parser->pending + taken, length - taken);
    parser->pendingLength = length - taken;
}

void decodedByte(Parser *parser, unsigned char c) {
    parser->pending[parser->pendingLength++] = c;
    if (parser->pendingLength == convertChunk) convertPending(parser, false);
}

// ---- Quoted-printable.

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A raw byte of a used value. An '=' not followed by two hex digits is kept as it is.
void rawByte(Parser *parser, unsigned char c) {
    if (!parser->head.quotedPrintable) {
        decodedByte(parser, c);
        return;
    }
    for (;;) {
        if (parser->qpState == 0) {
            if (c == '=')
                parser->qpState = 1;
            else
                decodedByte(parser, c);
            return;
        }
        if (parser->qpState == 1) {
            if (hexValue(c) >= 0) {
                parser->qpFirst = c;
                parser->qpState = 2;
                return;
            }
            decodedByte(parser, '=');
            parser->qpState = 0;
            continue;
        }
        parser->qpState = 0;
        if (hexValue(c) >= 0) {
            decodedByte(parser,
                        static_cast<unsigned char>(hexValue(parser->qpFirst) * 16 + hexValue(c)));
            return;
        }
        decodedByte(parser, '=');
        decodedByte(parser, parser->qpFirst);
    }
}

// ---- Parameters and the start of a value.

bool isDigits(const Token &token) {
    if (token.overflow || token.length == 0) return false;
    for (size_t i = 0; i < token.length; i++)
        if (token.bytes[i] < '0' || token.bytes[i] > '9') return false;
    return true;
}

void markPreferred(Head *head, unsigned rank) {
    if (!head->preferred || rank < head->prefRank) head->prefRank = rank;
    head->preferred = true;
}

// A TYPE value, or a bare parameter (2.1), which is a TYPE value or an encoding.
void takeType(Head *head, const Token &value) {
    if (isWord(value, "PREF")) markPreferred(head, 1);
    if (isWord(value, "CELL")) head->cell = true;
    if (isWord(value, "QUOTED-PRINTABLE")) head->quotedPrintable = true;
    if (isWord(value, "BASE64")) head->base64 = true;
}

// One parameter value, or a bare parameter when `bare`.
void takeParameter(Head *head, bool bare) {
    const Token &name = head->parameter;
    const Token &value = head->value;
    if (bare) {
        takeType(head, name);
    } else if (isWord(name, "TYPE")) {
        takeType(head, value);
    } else if (isWord(name, "ENCODING")) {
        if (isWord(value, "QUOTED-PRINTABLE")) head->quotedPrintable = true;
        if (isWord(value, "BASE64") || isWord(value, "B")) head->base64 = true;
    } else if (isWord(name, "CHARSET")) {
        head->hasCharset = true;
        head->charset = value;
    } else if (isWord(name, "PREF")) {
        if (isDigits(value)) {
            unsigned rank = 0;
            for (size_t i = 0; i < value.length && rank < prefLimit; i++)
                rank = rank * 10 + static_cast<unsigned>(value.bytes[i] - '0');
            markPreferred(head, rank < prefLimit ? rank : prefLimit);
        }
    } else if (isWord(name, "X-APPLE-OMIT-YEAR")) {
        head->omitYear = true;
    }
}

// The property that a name, of any case, stands for.
Property propertyOf(const char *name, size_t length) {
    if (length == 0) return Property::other;
    switch (upper(static_cast<unsigned char>(name[0]))) {
    case 'B':
        return isWordAt(name, length, "BEGIN")  ? Property::begin
               : isWordAt(name, length, "BDAY") ? Property::bday
                                                : Property::other;
    case 'E':
        return isWordAt(name, length, "END") ? Property::end : Property::other;
    case 'F':
        return isWordAt(name, length, "FN") ? Property::fn : Property::other;
    case 'N':
        return length == 1 ? Property::n : Property::other;
    case 'T':
        return isWordAt(name, length, "TEL") ? Property::tel : Property::other;
    case 'V':
        return isWordAt(name, length, "VERSION") ? Property::version : Property::other;
    default:
        return Property::other;
    }
}

// The name's end: the property it names is known.
void endName(Head *head) {
    head->property =
        head->name.overflow ? Property::other : propertyOf(head->name.bytes, head->name.length);
}

// Begins decoding a used value into `slot`: its charset looked up, its state reset.
// False when its charset is unknown: the value is then skipped, the slot marked.
bool startDecoding(Parser *parser, Slot *slot) {
    slot->present = true;
    slot->unknownCharset = false;
    slot->line = parser->propertyLine;
    clearToken(&slot->charset);
    parser->qpState = 0;
    parser->pendingLength = 0;
    parser->backslash = false;
    parser->c2 = false;
    parser->charset = nullptr;
    const Head &head = parser->head;
    if (!head.hasCharset || isWord(head.charset, "UTF-8") || isWord(head.charset, "UTF8"))
        return true;
    parser->charset = findCharset(parser, head.charset);
    if (parser->charset == nullptr) {
        slot->unknownCharset = true;
        slot->charset = head.charset;
        return false;
    }
    return true;
}

void startValue(Parser *parser) {
    parser->state = LineState::value;
    parser->valueHasBytes = false;
    parser->target = Target::none;
    Card *card = &parser->card;
    Head *head = &parser->head;
    Property property = head->property;
    parser->property = property;
    if (property == Property::begin || property == Property::end ||
        (property == Property::version && parser->depth == 1)) {
        parser->target = Target::word;
        clearToken(&parser->word);
        return;
    }
    if (parser->depth != 1) return;
    Target target = Target::none;
    switch (property) {
    case Property::n:
        if (card->n.present) return;
        card->component = 0;
        card->family.length = card->given.length = 0;
        if (startDecoding(parser, &card->n)) target = Target::n;
        break;
    case Property::fn:
        if (card->fn.present) return;
        card->fnStart.length = card->fnLastWord.length = 0;
        card->fnLastSpace = SIZE_MAX;
        card->fnLength = 0;
        if (startDecoding(parser, &card->fn)) target = Target::fn;
        break;
    case Property::bday:
        if (card->bday.present) return;
        card->birthday.length = 0;
        card->omitYear = head->omitYear;
        if (startDecoding(parser, &card->bday)) target = Target::bday;
        break;
    case Property::tel: {
        unsigned rank = head->preferred ? head->prefRank : head->cell ? cellRank : anyRank;
        if (rank >= card->telRank) return;
        card->telRank = rank;
        card->phone.length = 0;
        if (startDecoding(parser, &card->tel)) target = Target::tel;
        break;
    }
    default:
        return;
    }
    parser->target = target;
}

// ---- The end of a vCard.

void addNote(ImportedCard *card, ImportLoss loss, uint64_t line, const char *value, size_t length) {
    ImportNote *note = &card->notes[card->noteCount++];
    note->loss = loss;
    note->phoneProblem = PhoneProblem::none;
    note->line = line;
    if (length > importValueSize - 1) length = importValueSize - 1;
    length = static_cast<size_t>(wholeLettersLength(value, static_cast<int>(length)));
    memcpy(note->value, value, length);
    memset(note->value + length, 0, importValueSize - length);
}

bool digitsAt(const char *text, size_t length, size_t at, size_t count, uint32_t *value) {
    if (at + count > length) return false;
    uint32_t number = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    *value = number;
    return true;
}

// Reads a BDAY value into *date; false when it is of no form read here, or no real date.
bool readBirthday(const ValueText &value, bool omitYear, datum *date) {
    const char *text = value.bytes;
    size_t length = value.length;
    uint32_t year = 0, month = 0, day = 0;
    bool read;
    if (length >= 2 && text[0] == '-' && text[1] == '-') {
        read = (length == 6 && digitsAt(text, length, 2, 2, &month) &&
                digitsAt(text, length, 4, 2, &day)) ||
               (length == 7 && digitsAt(text, length, 2, 2, &month) && text[4] == '-' &&
                digitsAt(text, length, 5, 2, &day));
        omitYear = true;
    } else {
        size_t end = 8;
        read = digitsAt(text, length, 0, 4, &year) && digitsAt(text, length, 4, 2, &month) &&
               digitsAt(text, length, 6, 2, &day);
        if (!read) {
            end = 10;
            read = digitsAt(text, length, 0, 4, &year) && length >= 10 && text[4] == '-' &&
                   digitsAt(text, length, 5, 2, &month) && text[7] == '-' &&
                   digitsAt(text, length, 8, 2, &day);
        }
        read = read && (length == end || text[end] == 'T');
    }
    if (!read) return false;
    // Without a year, a date that is real in some year: in a leap year.
    datum checked = {day, month, omitYear ? 2000 : year};
    if (!isRealDate(checked)) return false;
    *date = {day, month, omitYear ? 0 : year};
    return true;
}

// Makes `out` a vCard of `line` with nothing in it yet: its contact all zero, no notes.
// The notes beyond its count are left as they are, as addNote fills each one whole.
void clearImported(ImportedCard *out, uint64_t line) {
    memset(out->contact.name, 0, textSize);
    memset(out->contact.sname, 0, textSize);
    out->contact.narozeni = {0, 0, 0};
    out->contact.telefon = 0;
    out->skipped = false;
    out->line = line;
    out->noteCount = 0;
}

void finishCard(Parser *parser) {
    Card *card = &parser->card;
    parser->anyCard = true;
    const Slot *broken = card->n.unknownCharset      ? &card->n
                         : card->bday.unknownCharset ? &card->bday
                         : card->tel.unknownCharset  ? &card->tel
                                                     : nullptr;
    if (broken != nullptr) {
        failCharset(parser, *broken);
        return;
    }
    ImportedCard &out = parser->imported;
    clearImported(&out, card->line);
    kontakt *contact = &out.contact;
    if (card->n.present) {
        putField(contact->name, card->given.bytes, card->given.length);
        putField(contact->sname, card->family.bytes, card->family.length);
    }
    if (contact->name[0] == '\0' && contact->sname[0] == '\0' && card->fn.present) {
        if (card->fn.unknownCharset) {
            failCharset(parser, card->fn);
            return;
        }
        // The export writes "(bez jmena)" for a contact without a name: none here either.
        bool placeholder = card->n.present && card->fnLength == 11 &&
                           memcmp(card->fnStart.bytes, "(bez jmena)", 11) == 0;
        if (!placeholder && card->fnLastSpace == SIZE_MAX) {
            putField(contact->name, card->fnStart.bytes, card->fnStart.length);
        } else if (!placeholder) {
            int before = card->fnLastSpace < static_cast<size_t>(card->fnStart.length)
                             ? static_cast<int>(card->fnLastSpace)
                             : card->fnStart.length;
            putField(contact->name, card->fnStart.bytes, before);
            putField(contact->sname, card->fnLastWord.bytes, card->fnLastWord.length);
        }
    }
    if (contact->name[0] == '\0' && contact->sname[0] == '\0') {
        memset(contact, 0, sizeof *contact);
        out.skipped = true;
        addNote(&out, ImportLoss::noName, card->line, "", 0);
        parser->handler(parser->context, &out);
        return;
    }
    if (card->bday.present && !readBirthday(card->birthday, card->omitYear, &contact->narozeni))
        addNote(&out, ImportLoss::birthday, card->bday.line, card->birthday.bytes,
                card->birthday.length);
    if (card->tel.present) {
        const char *number = card->phone.bytes;
        size_t length = card->phone.length;
        if (length >= 4 && sameWord(number, 4, "TEL:")) {
            number += 4;
            length -= 4;
            const void *parameters = memchr(number, ';', length);
            if (parameters != nullptr)
                length = static_cast<size_t>(static_cast<const char *>(parameters) - number);
        }
        PhoneProblem problem = parsePhone(number, length, &contact->telefon);
        if (problem != PhoneProblem::none) {
            contact->telefon = 0;
            addNote(&out, ImportLoss::phone, card->tel.line, number, length);
            out.notes[out.noteCount - 1].phoneProblem = problem;
        }
    }
    parser->handler(parser->context, &out);
}

// A new vCard: none of its values read yet. The fields that a value fills are cleared
// when that value begins.
void startCard(Parser *parser) {
    Card *card = &parser->card;
    card->line = parser->propertyLine;
    card->lists = true;
    Slot *slots[] = {&card->n, &card->fn, &card->bday, &card->tel};
    for (Slot *slot : slots) {
        slot->present = false;
        slot->unknownCharset = false;
    }
    card->telRank = noTelRank;
}

// ---- The end of a value, and of a content line.

// The value of BEGIN, END or VERSION, whole: a vCard begins or ends, or its version
// says whether N has lists.
void endWord(Parser *parser, const char *bytes, size_t length) {
    Property property = parser->property;
    if (property == Property::version) {
        parser->card.lists = !isTrimmedWord(bytes, length, "2.1");
    } else if (!isTrimmedWord(bytes, length, "VCARD")) {
        return; // BEGIN or END of something else
    } else if (property == Property::begin) {
        if (parser->depth == 0) startCard(parser);
        parser->depth++;
    } else if (parser->depth > 0) {
        if (--parser->depth == 0) finishCard(parser);
    }
}

void endValue(Parser *parser) {
    switch (parser->target) {
    case Target::none:
        return;
    case Target::word:
        if (!parser->word.overflow) endWord(parser, parser->word.bytes, parser->word.length);
        return;
    default:
        break;
    }
    if (parser->qpState == 1) decodedByte(parser, '=');
    if (parser->qpState == 2) {
        decodedByte(parser, '=');
        decodedByte(parser, parser->qpFirst);
    }
    parser->qpState = 0;
    convertPending(parser, true);
    if (parser->backslash) literalByte(parser, '\\');
    parser->backslash = false;
}

void startHead(Parser *parser) {
    Head *head = &parser->head;
    clearToken(&head->name);
    head->quotedPrintable = head->base64 = head->omitYear = false;
    head->cell = head->preferred = head->hasCharset = false;
    head->prefRank = 0;
    parser->propertyLine = parser->line;
    parser->state = LineState::name;
}

void headByte(Parser *parser, unsigned char c) {
    Head *head = &parser->head;
    switch (parser->state) {
    case LineState::start: // lineBytes has begun the head
    case LineState::name:
        if (c == '.') {
            clearToken(&head->name); // a group prefix
        } else if (c == ';') {
            endName(head);
            clearToken(&head->parameter);
            parser->state = LineState::parameter;
        } else if (c == ':') {
            endName(head);
            startValue(parser);
        } else {
            appendToken(&head->name, c);
        }
        return;
    case LineState::parameter:
        if (c == '=') {
            clearToken(&head->value);
            parser->state = LineState::parameterValue;
        } else if (c == ';' || c == ':') {
            if (head->parameter.length > 0 || head->parameter.overflow) takeParameter(head, true);
            clearToken(&head->parameter);
            if (c == ':') startValue(parser);
        } else {
            appendToken(&head->parameter, c);
        }
        return;
    case LineState::parameterValue:
        if (c == '"') {
            parser->state = LineState::quoted;
        } else if (c == ',' || c == ';' || c == ':') {
            takeParameter(head, false);
            clearToken(&head->value);
            if (c == ';') {
                clearToken(&head->parameter);
                parser->state = LineState::parameter;
            }
            if (c == ':') startValue(parser);
        } else {
            appendToken(&head->value, c);
        }
        return;
    case LineState::quoted:
        if (c == '"') {
            parser->state = LineState::parameterValue;
        } else if (c == ',') {
            takeParameter(head, false);
            clearToken(&head->value);
        } else {
            appendToken(&head->value, c);
        }
        return;
    case LineState::value:
        return;
    }
}

// The bytes that separate the parts of a content line's head.
struct HeadKinds {
    bool special[256];
};

constexpr HeadKinds makeHeadKinds() {
    HeadKinds kinds{};
    for (const char *c = ".;:=,\""; *c != '\0'; c++)
        kinds.special[static_cast<unsigned char>(*c)] = true;
    return kinds;
}

constexpr HeadKinds headKinds = makeHeadKinds();

void valueBytes(Parser *parser, const unsigned char *bytes, size_t length) {
    parser->valueHasBytes = true;
    parser->lastValueByte = bytes[length - 1];
    if (parser->target == Target::none) return;
    if (parser->target == Target::word) {
        appendTokenBytes(&parser->word, bytes, length);
        return;
    }
    if (parser->head.quotedPrintable) {
        for (size_t i = 0; i < length; i++) rawByte(parser, bytes[i]);
        return;
    }
    if (parser->charset == nullptr && parser->pendingLength == 0) {
        // UTF-8 with nothing of a letter pending: checked where it lies, and only a
        // letter cut short by the end of these bytes waits for the rest.
        size_t taken = utf8Text(parser, bytes, length, false);
        memcpy(parser->pending, bytes + taken, length - taken);
        parser->pendingLength = length - taken;
        return;
    }
    while (length > 0) {
        size_t room = convertChunk - parser->pendingLength;
        size_t taken = length < room ? length : room;
        memcpy(parser->pending + parser->pendingLength, bytes, taken);
        parser->pendingLength += taken;
        bytes += taken;
        length -= taken;
        if (parser->pendingLength == convertChunk) convertPending(parser, false);
    }
}

// Bytes of the content line's head, unfolded: reads them up to its colon, and returns how
// many it took (all of them when the colon is not among them).
size_t headBytes(Parser *parser, const unsigned char *bytes, size_t length) {
    size_t i = 0;
    while (i < length && parser->state != LineState::value) {
        if (parser->state == LineState::start) startHead(parser);
        // What is no separator in any part of the head goes to the token being read.
        Token *token = parser->state == LineState::name        ? &parser->head.name
                       : parser->state == LineState::parameter ? &parser->head.parameter
                                                               : &parser->head.value;
        size_t start = i;
        while (i < length && !headKinds.special[bytes[i]]) i++;
        appendTokenBytes(token, bytes + start, i - start);
        if (i < length) headByte(parser, bytes[i++]);
    }
    return i;
}

// Bytes of the content line, unfolded, its line break not among them.
void lineBytes(Parser *parser, const unsigned char *bytes, size_t length) {
    size_t i = headBytes(parser, bytes, length);
    if (i < length) valueBytes(parser, bytes + i, length - i);
}

// The bytes that end a name at the start of a line, or a group prefix before it.
constexpr HeadKinds makeNameKinds() {
    HeadKinds kinds{};
    for (const char *c = ".;:"; *c != '\0'; c++)
        kinds.special[static_cast<unsigned char>(*c)] = true;
    return kinds;
}

constexpr HeadKinds nameKinds = makeNameKinds();

// The bytes that keep a value from being plain text, which is its own text as it lies:
// control characters, DEL, the backslash of an escape, and every byte beyond ASCII.
constexpr TextKinds makePlainKinds() {
    TextKinds kinds{};
    for (int c = 0; c < 0x20; c++) kinds.special[c] = true;
    for (int c = 0x7F; c < 0x100; c++) kinds.special[c] = true;
    kinds.special[static_cast<unsigned char>('\\')] = true;
    return kinds;
}

constexpr TextKinds plainKinds = makePlainKinds();

// The same for the names of N, where a comma may separate the items of a list.
constexpr TextKinds makePlainNameKinds() {
    TextKinds kinds = makePlainKinds();
    kinds.special[static_cast<unsigned char>(',')] = true;
    return kinds;
}

constexpr TextKinds plainNameKinds = makePlainNameKinds();

// True when `bytes` hold no byte that `kinds` marks; every byte is looked at, without a
// branch for each.
bool noneOf(const TextKinds &kinds, const unsigned char *bytes, size_t length) {
    bool found = false;
    for (size_t i = 0; i < length; i++) found |= kinds.special[bytes[i]];
    return !found;
}

// N's first two components, the family and the given name, taken where they lie when
// they are plain text without a comma; the later components are dropped whatever they
// hold. False when the two are not plain.
bool plainNames(Card *card, const unsigned char *bytes, size_t length) {
    const unsigned char *end = bytes + length;
    const unsigned char *familyEnd = static_cast<const unsigned char *>(memchr(bytes, ';', length));
    if (familyEnd == nullptr) familyEnd = end;
    const unsigned char *given = familyEnd < end ? familyEnd + 1 : end;
    const unsigned char *givenEnd =
        static_cast<const unsigned char *>(memchr(given, ';', static_cast<size_t>(end - given)));
    if (givenEnd == nullptr) givenEnd = end;
    size_t familyLength = static_cast<size_t>(familyEnd - bytes);
    size_t givenLength = static_cast<size_t>(givenEnd - given);
    if (!noneOf(plainNameKinds, bytes, familyLength) || !noneOf(plainNameKinds, given, givenLength))
        return false;
    keepBytes(&card->family, bytes, familyLength);
    keepBytes(&card->given, given, givenLength);
    return true;
}

// FN, when it is plain text, taken where it lies: its start, and its last word after its
// last space. False when it is not plain.
bool plainFullName(Card *card, const unsigned char *bytes, size_t length) {
    if (!noneOf(plainKinds, bytes, length)) return false;
    size_t lastWord = length;
    while (lastWord > 0 && bytes[lastWord - 1] != ' ') lastWord--;
    card->fnLastSpace = lastWord > 0 ? lastWord - 1 : SIZE_MAX;
    keepBytes(&card->fnStart, bytes, length);
    keepBytes(&card->fnLastWord, bytes + lastWord, length - lastWord);
    card->fnLength = length;
    return true;
}

// BDAY or TEL, when it is plain text, taken where it lies. False when it is not plain.
bool plainValue(ValueText *text, const unsigned char *bytes, size_t length) {
    if (!noneOf(plainKinds, bytes, length)) return false;
    keepValueBytes(text, bytes, length);
    return true;
}

// Takes the value of a whole line where it lies, when it needs no decoding: the word of
// BEGIN, END or VERSION, a value that is skipped, or a used one of plain text without a
// charset. True when it did: nothing of it is left for endValue. Quoted-printable values
// are never taken, as a soft line break may join the next line to them.
bool takeWholeValue(Parser *parser, const unsigned char *bytes, size_t length) {
    if (parser->head.quotedPrintable) return false;
    Card *card = &parser->card;
    switch (parser->target) {
    case Target::none:
        return true;
    case Target::word:
        if (length <= tokenLimit) endWord(parser, reinterpret_cast<const char *>(bytes), length);
        break;
    case Target::n:
        if (parser->charset != nullptr || !plainNames(card, bytes, length)) return false;
        break;
    case Target::fn:
        if (parser->charset != nullptr || !plainFullName(card, bytes, length)) return false;
        break;
    case Target::bday:
        if (parser->charset != nullptr || !plainValue(&card->birthday, bytes, length)) return false;
        break;
    case Target::tel:
        if (parser->charset != nullptr || !plainValue(&card->phone, bytes, length)) return false;
        break;
    }
    parser->target = Target::none;
    return true;
}

// A content line that lies whole in `bytes`, unfolded, its line break not among them:
// the same as lineBytes, its name and its value read where they lie. True when its value
// was taken whole, so that nothing of the line is left for endLine.
bool takeWholeLine(Parser *parser, const unsigned char *bytes, size_t length) {
    startHead(parser);
    size_t start = 0, at = 0;
    for (;;) {
        while (at < length && !nameKinds.special[bytes[at]]) at++;
        if (at == length || bytes[at] != '.') break;
        start = ++at; // past a group prefix
    }
    if (at == length) return false; // no colon: endLine tells what the line is
    Head *head = &parser->head;
    head->property = propertyOf(reinterpret_cast<const char *>(bytes + start), at - start);
    if (bytes[at++] == ';') {
        clearToken(&head->parameter);
        parser->state = LineState::parameter;
        at += headBytes(parser, bytes + at, length - at);
        if (parser->state != LineState::value) return false;
    } else {
        startValue(parser);
    }
    if (takeWholeValue(parser, bytes + at, length - at)) return true;
    if (at < length) valueBytes(parser, bytes + at, length - at);
    return false;
}

// The content line has ended, unless a soft line break joins the next one to it.
void endLine(Parser *parser) {
    switch (parser->state) {
    case LineState::start:
        parser->base64Tail = false; // a blank line
        return;
    case LineState::value:
        if (parser->head.quotedPrintable && parser->valueHasBytes && parser->lastValueByte == '=') {
            if (parser->qpState == 1) parser->qpState = 0;
            parser->valueHasBytes = false;
            return;
        }
        endValue(parser);
        parser->base64Tail = parser->head.base64;
        parser->state = LineState::start;
        return;
    default:
        parser->state = LineState::start;
        if (!parser->base64Tail) fail(parser, ImportError::notAProperty, parser->propertyLine);
        return;
    }
}

// A content line that lies whole in `bytes`, unfolded, and its line break, not among them
// but known to be no fold: the same as lineBytes and endLine.
void wholeLine(Parser *parser, const unsigned char *bytes, size_t length) {
    bool taken = length > 0 && takeWholeLine(parser, bytes, length);
    parser->line++;
    if (!taken) {
        endLine(parser);
        return;
    }
    // What endLine does after a value taken whole.
    parser->base64Tail = parser->head.base64;
    parser->state = LineState::start;
}

// ---- The physical lines.

void heldReturnBytes(Parser *parser) {
    static const unsigned char returns[16] = {'\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                                              '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r'};
    while (parser->heldReturns > 0) {
        size_t count = parser->heldReturns < sizeof returns ? parser->heldReturns : sizeof returns;
        lineBytes(parser, returns, count);
        parser->heldReturns -= count;
    }
}

// Takes the next bytes of the input. CRs at the end of the bytes are held until it is
// known whether an LF follows them; an LF until it is known whether a fold follows it.
void scanBytes(Parser *parser, const unsigned char *bytes, size_t length) {
    const unsigned char *at = bytes, *end = bytes + length;
    while (at < end && !parser->failed) {
        if (parser->lineBreakPending) {
            parser->lineBreakPending = false;
            parser->line++;
            if (*at == ' ' || *at == '\t') {
                at++;
                continue;
            }
            endLine(parser);
            continue;
        }
        const unsigned char *lineFeed =
            static_cast<const unsigned char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        const unsigned char *stop = lineFeed != nullptr ? lineFeed : end;
        const unsigned char *dataEnd = stop;
        while (dataEnd > at && dataEnd[-1] == '\r') dataEnd--;
        if (lineFeed != nullptr && lineFeed + 1 < end && lineFeed[1] != ' ' &&
            lineFeed[1] != '\t' && parser->state == LineState::start && parser->heldReturns == 0) {
            // The whole line is here, and the byte after it says that no fold follows.
            wholeLine(parser, at, static_cast<size_t>(dataEnd - at));
            at = lineFeed + 1;
            continue;
        }
        if (dataEnd > at) {
            heldReturnBytes(parser);
            lineBytes(parser, at, static_cast<size_t>(dataEnd - at));
        }
        if (lineFeed != nullptr) {
            parser->heldReturns = 0;
            parser->lineBreakPending = true;
            at = lineFeed + 1;
        } else {
            parser->heldReturns += static_cast<size_t>(stop - dataEnd);
            at = end;
        }
    }
}

void endInput(Parser *parser) {
    // A last line without its LF ends here; CRs held at its end are its line break.
    if (parser->lineBreakPending || parser->state != LineState::start) endLine(parser);
    if (parser->failed) return;
    if (parser->depth > 0)
        fail(parser, ImportError::noEnd, parser->card.line);
    else if (!parser->anyCard)
        fail(parser, ImportError::noVcard, 1);
}

// Reads into `buffer`; the bytes read, 0 at the end of input, -1 (errno set) on an error.
ssize_t readSome(int fd, unsigned char *buffer, size_t size) {
    for (;;) {
        ssize_t got = read(fd, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd ready = {fd, POLLIN, 0};
        poll(&ready, 1, -1);
    }
}

} // namespace

bool importVcards(int fd, ImportedCardHandler handler, void *context, ImportFailure *failure) {
    Parser parser;
    memset(&parser, 0, sizeof parser);
    parser.handler = handler;
    parser.context = context;
    parser.failure = failure;
    parser.line = 1;
    memset(failure, 0, sizeof *failure);

    static const unsigned char byteOrderMark[] = {0xEF, 0xBB, 0xBF};
    size_t markMatched = 0; // bytes of the mark seen at the start; 3 once it is past
    unsigned char buffer[1 << 16];
    for (;;) {
        ssize_t got = readSome(fd, buffer, sizeof buffer);
        if (got < 0) {
            failure->readErrno = errno;
            fail(&parser, ImportError::readError, parser.line);
            break;
        }
        if (got == 0) break;
        size_t at = 0, length = static_cast<size_t>(got);
        while (markMatched < 3 && at < length && buffer[at] == byteOrderMark[markMatched]) {
            markMatched++;
            at++;
        }
        if (markMatched < 3 && at < length) {
            // No mark after all: what looked like its start is the input's.
            scanBytes(&parser, byteOrderMark, markMatched);
            markMatched = 3;
        }
        scanBytes(&parser, buffer + at, length - at);
        if (parser.failed) break;
    }
    if (!parser.failed) {
        if (markMatched < 3) scanBytes(&parser, byteOrderMark, markMatched);
        endInput(&parser);
    }
    for (int i = 0; i < parser.charsetCount; i++)
        if (parser.charsets[i].converter != noConverter) iconv_close(parser.charsets[i].converter);
    return !parser.failed;
}

char *importFailureReason(const ImportFailure *failure, char *out, size_t size) {
    switch (failure->error) {
    case ImportError::none:
        snprintf(out, size, "read whole");
        break;
    case ImportError::noVcard:
        snprintf(out, size, "no vCard in it");
        break;
    case ImportError::noEnd:
        snprintf(out, size, "no END:VCARD for this BEGIN:VCARD");
        break;
    case ImportError::notAProperty:
        snprintf(out, size, "not a vCard property (no colon)");
        break;
    case ImportError::readError:
        snprintf(out, size, "%s", strerror(failure->readErrno));
        break;
    case ImportError::unknownCharset:
        snprintf(out, size, "unknown charset %s", failure->charset);
        break;
    }
    return out;
}
