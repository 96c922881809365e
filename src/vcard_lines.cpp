#include "vcard_lines.hpp"

#include <cerrno>

namespace {

// What iconv_open returns on failure, written as POSIX writes it, whatever type iconv_t is.
const iconv_t noConverter = (iconv_t)-1;

unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

void clearToken(HeadToken *token) {
    token->length = 0;
    token->cut = false;
}

void appendToken(HeadToken *token, unsigned char c) {
    if (token->length < headTokenLimit)
        token->bytes[token->length++] = static_cast<char>(c);
    else
        token->cut = true;
}

void appendTokenBytes(HeadToken *token, const unsigned char *bytes, size_t length) {
    if (length > headTokenLimit - token->length) {
        length = headTokenLimit - token->length;
        token->cut = true;
    }
    memcpy(token->bytes + token->length, bytes, length);
    token->length += length;
}

void appendText(LineReader *reader, const unsigned char *bytes, size_t length) {
    if (length == 1 && reader->textLength < headTextLimit) {
        reader->text[reader->textLength++] = bytes[0];
        return;
    }
    size_t room = headTextLimit - reader->textLength;
    if (length > room) {
        length = room;
        reader->textCut = true;
    }
    memcpy(reader->text + reader->textLength, bytes, length);
    reader->textLength += length;
}

// The head's bytes, kept when the reader keeps them.
void keepText(LineReader *reader, const unsigned char *bytes, size_t length) {
    if (reader->keepsText) appendText(reader, bytes, length);
}

// The encodings that decide where a value's lines end.
void takeEncoding(LineReader *reader, const HeadToken &name, const HeadToken &value, bool bare) {
    if (bare || isWord(name, "TYPE")) {
        const HeadToken &word = bare ? name : value;
        if (isWord(word, "QUOTED-PRINTABLE")) reader->quotedPrintable = true;
        if (isWord(word, "BASE64")) reader->base64 = true;
    } else if (isWord(name, "ENCODING")) {
        if (isWord(value, "QUOTED-PRINTABLE")) reader->quotedPrintable = true;
        if (isWord(value, "BASE64") || isWord(value, "B")) reader->base64 = true;
    }
}

void giveParameter(LineReader *reader, bool bare) {
    static const HeadToken none = {{0}, 0, false};
    const HeadToken &value = bare ? none : reader->parameterValue;
    takeEncoding(reader, reader->parameter, value, bare);
    reader->sink.parameter(reader->sink.context, reader->parameter, value, bare);
}

void startHead(LineReader *reader) {
    clearToken(&reader->name);
    reader->quotedPrintable = reader->base64 = false;
    reader->textLength = 0;
    reader->textCut = false;
    reader->nameAt = 0;
    reader->parametersAt = SIZE_MAX;
    reader->state = HeadState::name;
}

void endName(LineReader *reader) {
    reader->parametersAt = reader->textLength;
}

// The colon: the head is whole, and given once lineBytes knows whether its value is.
void endHead(LineReader *reader) {
    if (reader->parametersAt == SIZE_MAX) reader->parametersAt = reader->textLength;
    reader->state = HeadState::value;
    reader->valueHasBytes = false;
    reader->headReady = true;
}

void giveHead(LineReader *reader, bool whole, const unsigned char *value, size_t valueLength,
              uint64_t end) {
    ContentHead head;
    head.line = reader->lineNumber;
    head.start = reader->lineStart;
    head.name = &reader->name;
    head.quotedPrintable = reader->quotedPrintable;
    head.base64 = reader->base64;
    head.text = reader->text;
    head.textLength = reader->keepsText ? reader->textLength : 0;
    head.textCut = reader->textCut;
    head.nameAt = !reader->keepsText                    ? 0
                  : reader->nameAt < reader->textLength ? reader->nameAt
                                                        : reader->textLength;
    head.parametersAt = reader->keepsText ? reader->parametersAt : 0;
    head.whole = whole;
    head.value = value;
    head.valueLength = valueLength;
    head.end = end;
    reader->sink.head(reader->sink.context, head);
}

// A byte that separates the parts of the head.
void headByte(LineReader *reader, unsigned char c) {
    switch (reader->state) {
    case HeadState::start: // headBytes has begun the head
    case HeadState::name:
        if (c == '.') {
            clearToken(&reader->name); // a group prefix
            keepText(reader, &c, 1);
            reader->nameAt = reader->textLength;
        } else if (c == ';') {
            endName(reader);
            keepText(reader, &c, 1);
            clearToken(&reader->parameter);
            reader->state = HeadState::parameter;
        } else if (c == ':') {
            endName(reader);
            endHead(reader);
        } else {
            appendToken(&reader->name, c);
            keepText(reader, &c, 1);
        }
        return;
    case HeadState::parameter:
        if (c == '=') {
            clearToken(&reader->parameterValue);
            reader->state = HeadState::parameterValue;
        } else if (c == ';' || c == ':') {
            if (reader->parameter.length > 0 || reader->parameter.cut) giveParameter(reader, true);
            clearToken(&reader->parameter);
            if (c == ':') {
                endHead(reader);
                return;
            }
        } else {
            appendToken(&reader->parameter, c);
        }
        keepText(reader, &c, 1);
        return;
    case HeadState::parameterValue:
        if (c == '"') {
            reader->state = HeadState::quoted;
        } else if (c == ',' || c == ';' || c == ':') {
            giveParameter(reader, false);
            clearToken(&reader->parameterValue);
            if (c == ';') {
                clearToken(&reader->parameter);
                reader->state = HeadState::parameter;
            }
            if (c == ':') {
                endHead(reader);
                return;
            }
        } else {
            appendToken(&reader->parameterValue, c);
        }
        keepText(reader, &c, 1);
        return;
    case HeadState::quoted:
        if (c == '"') {
            reader->state = HeadState::parameterValue;
        } else if (c == ',') {
            giveParameter(reader, false);
            clearToken(&reader->parameterValue);
        } else {
            appendToken(&reader->parameterValue, c);
        }
        keepText(reader, &c, 1);
        return;
    case HeadState::value:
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

// Bytes of the line's head, unfolded: reads them up to its colon, and returns how many it
// took (all of them when the colon is not among them).
size_t headBytes(LineReader *reader, const unsigned char *bytes, size_t length) {
    size_t i = 0;
    while (i < length && reader->state != HeadState::value) {
        if (reader->state == HeadState::start) startHead(reader);
        // What is no separator in any part of the head goes to the token being read.
        HeadToken *token = reader->state == HeadState::name        ? &reader->name
                           : reader->state == HeadState::parameter ? &reader->parameter
                                                                   : &reader->parameterValue;
        size_t start = i;
        while (i < length && !headKinds.special[bytes[i]]) i++;
        appendTokenBytes(token, bytes + start, i - start);
        keepText(reader, bytes + start, i - start);
        if (i < length) headByte(reader, bytes[i++]);
    }
    return i;
}

// Bytes of the line, unfolded, its line break not among them. `ends`: they are the
// line's last, and no fold follows; its line break ends at `end`. True when the line
// was given whole with its head: it has ended then.
bool lineBytes(LineReader *reader, const unsigned char *bytes, size_t length, bool ends,
               uint64_t end) {
    bool fromStart = reader->state == HeadState::start;
    size_t i = headBytes(reader, bytes, length);
    const unsigned char *value = bytes + i;
    size_t valueLength = length - i;
    if (valueLength > 0) {
        reader->valueHasBytes = true;
        reader->lastValueByte = value[valueLength - 1];
    }
    if (reader->state != HeadState::value && !reader->keepsText) {
        // No colon yet: the line's bytes are its text if none comes. A line that lies
        // whole here is given where it lies; the pieces of another are kept.
        if (ends && fromStart) {
            reader->lineText = bytes;
            reader->lineTextLength = length;
        } else {
            appendText(reader, bytes, length);
        }
    }
    if (reader->headReady) {
        reader->headReady = false;
        // A soft line break may join the next line to a quoted-printable value.
        bool whole = ends && fromStart &&
                     !(reader->quotedPrintable && valueLength > 0 && reader->lastValueByte == '=');
        giveHead(reader, whole, value, valueLength, end);
        if (whole) {
            reader->base64Tail = reader->base64;
            reader->state = HeadState::start;
            reader->lineStart = end;
            reader->lineNumber = reader->physicalLine;
            return true;
        }
    }
    if (valueLength > 0) reader->sink.value(reader->sink.context, value, valueLength);
    return false;
}

void heldReturnBytes(LineReader *reader) {
    static const unsigned char returns[16] = {'\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                                              '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r'};
    while (reader->heldReturns > 0) {
        size_t count = reader->heldReturns < sizeof returns ? reader->heldReturns : sizeof returns;
        lineBytes(reader, returns, count, false, 0);
        reader->heldReturns -= count;
    }
}

void giveEnd(LineReader *reader, LineKind kind, uint64_t end) {
    LineEnd line;
    line.kind = kind;
    line.line = reader->lineNumber;
    line.start = reader->lineStart;
    line.end = end;
    line.afterBase64 = kind == LineKind::noColon && reader->base64Tail;
    line.text = reader->text;
    line.textLength = kind == LineKind::noColon ? reader->textLength : 0;
    line.textCut = kind == LineKind::noColon && reader->textCut;
    if (reader->lineText != nullptr) {
        line.text = reader->lineText;
        line.textLength =
            reader->lineTextLength < headTextLimit ? reader->lineTextLength : headTextLimit;
        line.textCut = reader->lineTextLength > headTextLimit;
        reader->lineText = nullptr;
    }
    reader->sink.end(reader->sink.context, line);
    reader->lineStart = end;
    reader->lineNumber = reader->physicalLine;
}

// The line has ended at `end`, unless a soft line break joins the next one to it.
void endLine(LineReader *reader, uint64_t end) {
    switch (reader->state) {
    case HeadState::start:
        reader->base64Tail = false;
        giveEnd(reader, LineKind::blank, end);
        return;
    case HeadState::value:
        if (reader->quotedPrintable && reader->valueHasBytes && reader->lastValueByte == '=') {
            reader->valueHasBytes = false;
            reader->sink.softBreak(reader->sink.context);
            return;
        }
        reader->base64Tail = reader->base64;
        reader->state = HeadState::start;
        giveEnd(reader, LineKind::property, end);
        return;
    default:
        reader->state = HeadState::start;
        giveEnd(reader, LineKind::noColon, end);
        return;
    }
}

// Takes bytes of the input past the byte order mark. CRs at their end are held until it
// is known whether an LF follows them; an LF until it is known whether a fold follows it.
void scanBytes(LineReader *reader, const unsigned char *bytes, size_t length) {
    const unsigned char *at = bytes, *end = bytes + length;
    while (at < end) {
        if (reader->lineBreakPending) {
            reader->lineBreakPending = false;
            reader->physicalLine++;
            if (*at == ' ' || *at == '\t') {
                at++;
                continue;
            }
            endLine(reader, reader->breakEnd);
            continue;
        }
        const unsigned char *lineFeed =
            static_cast<const unsigned char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        const unsigned char *stop = lineFeed != nullptr ? lineFeed : end;
        const unsigned char *dataEnd = stop;
        while (dataEnd > at && dataEnd[-1] == '\r') dataEnd--;
        // The byte after the line says, when it is here, that no fold follows.
        bool ends =
            lineFeed != nullptr && lineFeed + 1 < end && lineFeed[1] != ' ' && lineFeed[1] != '\t';
        uint64_t breakEnd = reader->offset + static_cast<uint64_t>(stop + 1 - bytes);
        if (ends) reader->physicalLine++;
        bool ended = false;
        if (dataEnd > at) {
            heldReturnBytes(reader);
            ended = lineBytes(reader, at, static_cast<size_t>(dataEnd - at), ends, breakEnd);
        }
        if (lineFeed == nullptr) {
            reader->heldReturns += static_cast<size_t>(stop - dataEnd);
            break;
        }
        reader->heldReturns = 0;
        at = lineFeed + 1;
        if (ends) {
            if (!ended) endLine(reader, breakEnd);
        } else {
            reader->lineBreakPending = true;
            reader->breakEnd = breakEnd;
        }
    }
    reader->offset += length;
}

} // namespace

bool isWordAnyCase(const char *bytes, size_t length, const char *word) {
    size_t i = 0;
    for (; i < length && word[i] != '\0'; i++)
        if (upper(static_cast<unsigned char>(bytes[i])) != static_cast<unsigned char>(word[i]))
            return false;
    return i == length && word[i] == '\0';
}

void startLines(LineReader *reader, const LineSink &sink, bool keepsText) {
    memset(reader, 0, sizeof *reader);
    reader->sink = sink;
    reader->keepsText = keepsText;
    reader->converter = noConverter;
    reader->physicalLine = 1;
    reader->lineNumber = 1;
}

namespace {

const unsigned char replacementCharacter[] = {0xEF, 0xBF, 0xBD};

// Takes UTF-16 bytes: converted to UTF-8 and scanned, a piece at a time. The bytes of a
// character cut short by the end of these are held for the next ones.
void wideBytes(LineReader *reader, const unsigned char *bytes, size_t length) {
    unsigned char in[4096];
    char out[3 * sizeof in];
    while (length > 0 || reader->wideHeld > 0) {
        size_t taken = sizeof in - reader->wideHeld;
        if (taken > length) taken = length;
        memcpy(in, reader->wide, reader->wideHeld);
        memcpy(in + reader->wideHeld, bytes, taken);
        bytes += taken;
        length -= taken;
        size_t inLength = reader->wideHeld + taken;
        reader->wideHeld = 0;
        char *inAt = reinterpret_cast<char *>(in);
        size_t inLeft = inLength;
        while (inLeft > 0) {
            char *outAt = out;
            size_t outLeft = sizeof out;
            size_t done = iconv(reader->converter, &inAt, &inLeft, &outAt, &outLeft);
            int error = errno;
            scanBytes(reader, reinterpret_cast<unsigned char *>(out),
                      static_cast<size_t>(outAt - out));
            if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
            if (error == EINVAL) { // cut short: held for the bytes that follow
                memcpy(reader->wide, inAt, inLeft);
                reader->wideHeld = inLeft;
                break;
            }
            // No character (a surrogate without its pair): U+FFFD for its two bytes.
            scanBytes(reader, replacementCharacter, sizeof replacementCharacter);
            size_t skipped = inLeft < 2 ? inLeft : 2;
            inAt += skipped;
            inLeft -= skipped;
        }
        if (reader->wideHeld > 0 && length == 0) return;
    }
}

// Decides what the input is from its first bytes (`startHeld` of them: four, or fewer
// where the input ends): UTF-8 (its byte order mark skipped) or UTF-16 of either byte
// order, with its mark or with the zero bytes of ASCII letters, as in "B\0E\0". Then
// takes those bytes.
void decideEncoding(LineReader *reader) {
    const unsigned char *b = reader->start;
    size_t n = reader->startHeld;
    const char *wide = nullptr;
    size_t skip = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        skip = 3;
        reader->offset = reader->lineStart = 3; // the mark lies before the first line
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        wide = "UTF-16LE";
        skip = 2;
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        wide = "UTF-16BE";
        skip = 2;
    } else if (n == 4 && b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) {
        wide = "UTF-16LE";
    } else if (n == 4 && b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0) {
        wide = "UTF-16BE";
    }
    if (wide != nullptr) reader->converter = iconv_open("UTF-8", wide);
    reader->decided = true;
    if (reader->converter != noConverter)
        wideBytes(reader, b + skip, n - skip);
    else
        scanBytes(reader, b + skip, n - skip);
}

} // namespace

void readLines(LineReader *reader, const unsigned char *bytes, size_t length) {
    if (!reader->decided) {
        size_t taken = sizeof reader->start - reader->startHeld;
        if (taken > length) taken = length;
        memcpy(reader->start + reader->startHeld, bytes, taken);
        reader->startHeld += taken;
        bytes += taken;
        length -= taken;
        if (reader->startHeld < sizeof reader->start) return;
        decideEncoding(reader);
    }
    if (reader->converter != noConverter)
        wideBytes(reader, bytes, length);
    else
        scanBytes(reader, bytes, length);
}

void endLines(LineReader *reader) {
    if (!reader->decided) decideEncoding(reader);
    if (reader->wideHeld > 0) { // a character cut short by the input's end
        reader->wideHeld = 0;
        scanBytes(reader, replacementCharacter, sizeof replacementCharacter);
    }
    releaseLines(reader);
    // A last line without its LF ends here; CRs held at its end are its line break.
    reader->heldReturns = 0;
    if (reader->lineBreakPending) {
        reader->lineBreakPending = false;
        reader->physicalLine++;
        endLine(reader, reader->breakEnd);
    } else if (reader->state != HeadState::start) {
        endLine(reader, reader->offset);
    }
}

void releaseLines(LineReader *reader) {
    if (reader->converter != noConverter) iconv_close(reader->converter);
    reader->converter = noConverter;
}

namespace {

// What contentLines gathers: the lines so far, the last one being read.
struct Gathering {
    std::vector<ContentLine> lines;
    ContentLine line;
};

void gatherParameter(void *, const HeadToken &, const HeadToken &, bool) {}

void gatherEnd(void *context, const LineEnd &end) {
    Gathering *gathering = static_cast<Gathering *>(context);
    ContentLine &line = gathering->line;
    line.kind = end.kind;
    line.line = end.line;
    line.start = end.start;
    line.end = end.end;
    if (end.kind == LineKind::noColon)
        line.value.assign(reinterpret_cast<const char *>(end.text), end.textLength);
    gathering->lines.push_back(std::move(line));
    line = ContentLine();
}

void gatherHead(void *context, const ContentHead &head) {
    ContentLine &line = static_cast<Gathering *>(context)->line;
    const char *text = reinterpret_cast<const char *>(head.text);
    line.group.assign(text, head.nameAt > 0 ? head.nameAt - 1 : 0);
    line.name.assign(text + head.nameAt, head.parametersAt - head.nameAt);
    line.parameters.assign(text + head.parametersAt, head.textLength - head.parametersAt);
    if (!head.whole) return;
    line.value.assign(reinterpret_cast<const char *>(head.value), head.valueLength);
    LineEnd end = {LineKind::property, head.line, head.start, head.end, false, nullptr, 0, false};
    gatherEnd(context, end);
}

void gatherValue(void *context, const unsigned char *bytes, size_t length) {
    static_cast<Gathering *>(context)->line.value.append(reinterpret_cast<const char *>(bytes),
                                                         length);
}

void gatherSoftBreak(void *context) {
    std::string &value = static_cast<Gathering *>(context)->line.value;
    if (!value.empty()) value.pop_back(); // the '='
}

} // namespace

std::vector<ContentLine> contentLines(const unsigned char *bytes, size_t length) {
    Gathering gathering;
    gathering.line = ContentLine();
    LineReader reader;
    startLines(
        &reader,
        LineSink{&gathering, gatherParameter, gatherHead, gatherValue, gatherSoftBreak, gatherEnd},
        true);
    readLines(&reader, bytes, length);
    endLines(&reader);
    return std::move(gathering.lines);
}
