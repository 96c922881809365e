#include "vcard_text.hpp"

#include "utf8.hpp"

#include <cerrno>
#include <cstring>

namespace {

// What iconv_open returns on failure, written as POSIX writes it, whatever type iconv_t is.
const iconv_t noConverter = (iconv_t)-1;

const unsigned char replacementCharacter[] = {0xEF, 0xBF, 0xBD};

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool sameName(const HeadToken &one, const HeadToken &other) {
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
        if (utf8Sequence(reinterpret_cast<unsigned char *>(out), length, &size) !=
                Utf8Sequence::whole ||
            size != length)
            return false;
        charset->length[byte] = static_cast<unsigned char>(length);
        memcpy(charset->utf8[byte], out, length);
    }
    return true;
}

// `name` as iconv converts it to UTF-8, or nullptr when iconv does not know it.
const Charset *findCharset(Charsets *charsets, const HeadToken &name) {
    if (name.cut) return nullptr;
    for (int i = 0; i < charsets->count; i++) {
        Charset *charset = &charsets->open[i];
        // In its first state: every value's end puts it back there.
        if (sameName(charset->name, name)) return charset;
    }
    char text[headTokenLimit + 1];
    memcpy(text, name.bytes, name.length);
    text[name.length] = '\0';
    iconv_t converter = iconv_open("UTF-8", text);
    if (converter == noConverter) return nullptr;
    Charset *charset;
    if (charsets->count < charsetLimit) {
        charset = &charsets->open[charsets->count++];
    } else {
        charset = &charsets->open[charsets->replaced];
        charsets->replaced = (charsets->replaced + 1) % charsetLimit;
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

// ---- The text given to the sink.

void putText(TextDecoder *decoder, const unsigned char *bytes, size_t length) {
    decoder->sink.text(decoder->sink.context, bytes, length);
}

void putByte(TextDecoder *decoder, unsigned char c) {
    decoder->sink.text(decoder->sink.context, &c, 1);
}

// ---- Escapes and control characters.

// A byte of the text itself: control characters dropped, C1 ones (C2 80 to C2 9F)
// included. The bytes come as valid UTF-8.
void literalByte(TextDecoder *decoder, unsigned char c) {
    if (decoder->c2) {
        decoder->c2 = false;
        if (c >= 0x80 && c <= 0x9F) return;
        putByte(decoder, 0xC2);
        putByte(decoder, c);
        return;
    }
    if (c < 0x20 || c == 0x7F) return;
    if (c == 0xC2) {
        decoder->c2 = true;
        return;
    }
    putByte(decoder, c);
}

void textByte(TextDecoder *decoder, unsigned char c) {
    if (decoder->backslash) {
        decoder->backslash = false;
        switch (c) {
        case '\\':
        case ',':
        case ';':
            literalByte(decoder, c);
            return;
        case 'n':
        case 'N':
            literalByte(decoder, '\n');
            return;
        default:
            literalByte(decoder, '\\');
            break;
        }
    }
    if (c == '\\') {
        decoder->backslash = true;
    } else if (c == ';' || c == ',') {
        decoder->sink.separator(decoder->sink.context, c);
    } else {
        literalByte(decoder, c);
    }
}

// The bytes that textByte must see one at a time: escapes, separators, control
// characters and the lead byte of C1 controls.
struct TextKinds {
    bool special[256];
};

constexpr TextKinds makeTextKinds() {
    TextKinds kinds{};
    for (int c = 0; c < 0x20; c++) kinds.special[c] = true;
    for (const char *c = "\\;,\x7F\xC2"; *c != '\0'; c++)
        kinds.special[static_cast<unsigned char>(*c)] = true;
    return kinds;
}

constexpr TextKinds textKinds = makeTextKinds();

// Checked UTF-8 on its way to the sink.
void textBytes(TextDecoder *decoder, const unsigned char *bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        if (!decoder->backslash && !decoder->c2) {
            size_t start = i;
            while (i < length && !textKinds.special[bytes[i]]) i++;
            if (i > start) putText(decoder, bytes + start, i - start);
            if (i == length) return;
        }
        textByte(decoder, bytes[i++]);
    }
}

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
size_t utf8Text(TextDecoder *decoder, const unsigned char *bytes, size_t length, bool last) {
    size_t at = 0;
    while (at < length) {
        if (!decoder->backslash && !decoder->c2) {
            size_t start = at;
            while (at < length && !utf8Kinds.special[bytes[at]]) at++;
            if (at > start) putText(decoder, bytes + start, at - start);
            if (at == length) break;
        }
        if (bytes[at] < 0x80) {
            textByte(decoder, bytes[at++]);
            continue;
        }
        size_t size = 0;
        Utf8Sequence sequence = utf8Sequence(bytes + at, length - at, &size);
        if (sequence == Utf8Sequence::whole) {
            textBytes(decoder, bytes + at, size);
            at += size;
        } else if (sequence == Utf8Sequence::cutShort && !last) {
            break;
        } else {
            textBytes(decoder, replacementCharacter, sizeof replacementCharacter);
            at++;
        }
    }
    return at;
}

// Passes `bytes` on converted by the table of a charset of one byte per character.
void tableText(TextDecoder *decoder, const unsigned char *bytes, size_t length) {
    const Charset &charset = *decoder->charset;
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
    if (outLength > 0) textBytes(decoder, out, outLength);
}

// Passes `bytes` on converted by iconv, what comes out checked as UTF-8 like any other
// text: a charset that iconv takes for UTF-8 may let invalid bytes through. Returns how
// many bytes it took: all of them, but for a character cut short by their end unless
// `last`. iconv writes whole characters, so its output is never cut short.
size_t iconvText(TextDecoder *decoder, unsigned char *bytes, size_t length, bool last) {
    iconv_t converter = decoder->charset->converter;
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
        utf8Text(decoder, reinterpret_cast<unsigned char *>(out), static_cast<size_t>(outAt - out),
                 true);
        if (done != static_cast<size_t>(-1)) break;
        if (error == E2BIG) continue;
        if (error == EINVAL && !last) break;
        // A byte sequence invalid in the charset, or cut short at the value's end.
        textBytes(decoder, replacementCharacter, sizeof replacementCharacter);
        at = error == EINVAL ? length : at + 1;
    }
    if (last) {
        char *outAt = out;
        size_t outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, &outAt, &outLeft);
        utf8Text(decoder, reinterpret_cast<unsigned char *>(out), static_cast<size_t>(outAt - out),
                 true);
    }
    return at;
}

// Passes the pending decoded bytes on as UTF-8. Unless `last`, the bytes of a character
// that the chunk cuts short stay pending, for the next chunk to complete.
void convertPending(TextDecoder *decoder, bool last) {
    size_t length = decoder->pendingLength;
    if (length == 0) return;
    size_t taken = length;
    if (decoder->charset == nullptr)
        taken = utf8Text(decoder, decoder->pending, length, last);
    else if (decoder->charset->converter == noConverter)
        tableText(decoder, decoder->pending, length);
    else
        taken = iconvText(decoder, decoder->pending, length, last);
    if (taken < length) memmove(decoder->pending, decoder->pending + taken, length - taken);
    decoder->pendingLength = length - taken;
}

void decodedByte(TextDecoder *decoder, unsigned char c) {
    decoder->pending[decoder->pendingLength++] = c;
    if (decoder->pendingLength == convertChunk) convertPending(decoder, false);
}

void decodedBytes(TextDecoder *decoder, const unsigned char *bytes, size_t length) {
    while (length > 0) {
        size_t room = convertChunk - decoder->pendingLength;
        size_t taken = length < room ? length : room;
        memcpy(decoder->pending + decoder->pendingLength, bytes, taken);
        decoder->pendingLength += taken;
        bytes += taken;
        length -= taken;
        if (decoder->pendingLength == convertChunk) convertPending(decoder, false);
    }
}

// ---- Quoted-printable.

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A raw byte of a quoted-printable value.
void quotedByte(TextDecoder *decoder, unsigned char c) {
    for (;;) {
        if (decoder->qpState == 0) {
            if (c == '=')
                decoder->qpState = 1;
            else
                decodedByte(decoder, c);
            return;
        }
        if (decoder->qpState == 1) {
            if (hexValue(c) >= 0) {
                decoder->qpFirst = c;
                decoder->qpState = 2;
                return;
            }
            decodedByte(decoder, '=');
            decoder->qpState = 0;
            continue;
        }
        decoder->qpState = 0;
        if (hexValue(c) >= 0) {
            decodedByte(decoder,
                        static_cast<unsigned char>(hexValue(decoder->qpFirst) * 16 + hexValue(c)));
            return;
        }
        decodedByte(decoder, '=');
        decodedByte(decoder, decoder->qpFirst);
    }
}

// The kinds of bytes for plainText: 1 for those that need a look of their own (control
// characters, DEL, a backslash, every byte beyond ASCII), 2 for separators.
struct PlainKinds {
    unsigned char kind[256];
};

constexpr PlainKinds makePlainKinds() {
    PlainKinds kinds{};
    for (int c = 0; c < 0x20; c++) kinds.kind[c] = 1;
    for (int c = 0x7F; c < 0x100; c++) kinds.kind[c] = 1;
    kinds.kind[static_cast<unsigned char>('\\')] = 1;
    kinds.kind[static_cast<unsigned char>(';')] = 2;
    kinds.kind[static_cast<unsigned char>(',')] = 2;
    return kinds;
}

constexpr PlainKinds plainKinds = makePlainKinds();

// A whole value of printable ASCII without escapes, as most are, given as it lies: its
// bytes are looked at once, without a branch for each. False, with nothing given, when
// it is not plain.
bool plainText(TextDecoder *decoder, const unsigned char *bytes, size_t length) {
    unsigned kinds = 0;
    for (size_t i = 0; i < length; i++) kinds |= plainKinds.kind[bytes[i]];
    if (kinds & 1) return false;
    if (kinds == 0) {
        putText(decoder, bytes, length);
        return true;
    }
    size_t start = 0;
    for (size_t i = 0; i < length; i++) {
        if (plainKinds.kind[bytes[i]] == 0) continue;
        if (i > start) putText(decoder, bytes + start, i - start);
        decoder->sink.separator(decoder->sink.context, bytes[i]);
        start = i + 1;
    }
    if (length > start) putText(decoder, bytes + start, length - start);
    return true;
}

} // namespace

void startCharsets(Charsets *charsets) {
    charsets->count = 0;
    charsets->replaced = 0;
}

void closeCharsets(Charsets *charsets) {
    for (int i = 0; i < charsets->count; i++)
        if (charsets->open[i].converter != noConverter) iconv_close(charsets->open[i].converter);
    charsets->count = 0;
}

bool startText(TextDecoder *decoder, Charsets *charsets, const HeadToken *charset,
               bool quotedPrintable, const TextSink &sink) {
    decoder->sink = sink;
    decoder->quotedPrintable = quotedPrintable;
    decoder->qpState = 0;
    decoder->pendingLength = 0;
    decoder->backslash = false;
    decoder->c2 = false;
    decoder->charset = nullptr;
    if (charset == nullptr || isWord(*charset, "UTF-8") || isWord(*charset, "UTF8")) return true;
    decoder->charset = findCharset(charsets, *charset);
    return decoder->charset != nullptr;
}

void decodeText(TextDecoder *decoder, const unsigned char *bytes, size_t length, bool last) {
    if (last && decoder->charset == nullptr && !decoder->quotedPrintable &&
        decoder->pendingLength == 0 && !decoder->backslash && !decoder->c2 &&
        plainText(decoder, bytes, length))
        return;
    if (decoder->quotedPrintable) {
        for (size_t i = 0; i < length; i++) quotedByte(decoder, bytes[i]);
    } else if (decoder->charset == nullptr && decoder->pendingLength == 0) {
        // UTF-8 with nothing of a letter pending: checked where it lies, and only a
        // letter cut short by the end of these bytes waits for the rest.
        size_t taken = utf8Text(decoder, bytes, length, last);
        memcpy(decoder->pending, bytes + taken, length - taken);
        decoder->pendingLength = length - taken;
    } else {
        decodedBytes(decoder, bytes, length);
    }
    if (last) endText(decoder);
}

void softBreakText(TextDecoder *decoder) {
    if (decoder->qpState == 1) decoder->qpState = 0;
}

void endText(TextDecoder *decoder) {
    if (decoder->qpState == 0 && decoder->pendingLength == 0 && !decoder->backslash) return;
    if (decoder->qpState == 1) decodedByte(decoder, '=');
    if (decoder->qpState == 2) {
        decodedByte(decoder, '=');
        decodedByte(decoder, decoder->qpFirst);
    }
    decoder->qpState = 0;
    convertPending(decoder, true);
    if (decoder->backslash) literalByte(decoder, '\\');
    decoder->backslash = false;
}
