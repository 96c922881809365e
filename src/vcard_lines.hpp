// The lines of vCard text, the first layer of reading vCards: where each content line
// lies, and its head split as `group.NAME;PARAM=VALUE,VALUE;BARE:value`. It knows nothing
// of what a property means; the decoding of values is vcard_text's, the reading of a card
// into a contact vcard_import's. Besides --import, --sync reads a vCard file with it to
// rewrite some of its lines in place and copy every other line byte for byte.
//
// - The input is UTF-8, or UTF-16 of either byte order, with its byte order mark or
//   without (told by the zero bytes of its first two letters), converted to UTF-8 first.
//   A byte order mark is skipped: a UTF-8 one's bytes lie before the first line. The
//   offsets of a UTF-16 input are those of its UTF-8 form.
// - Lines end at LF, with any CRs before it. A line break followed by a space or a tab
//   is a fold: the line break and that one byte go, and the line goes on.
// - A quoted-printable value (ENCODING=QUOTED-PRINTABLE, or 2.1's bare QUOTED-PRINTABLE)
//   whose line ends in '=' goes on on the next line: that '=' and the line break are a
//   soft line break.
// - The lines tile the input: each one begins where the one before it ended, from the
//   first byte after the byte order mark to the last. Blank lines and lines without a
//   colon are lines too.
// - Names of parameters and their values are tokens of at most 47 bytes; a longer one is
//   marked as cut, so that it matches no word. A quoted parameter value may hold ';',
//   ':' and ','; an unquoted one is a list split at ','. A parameter without '=' (2.1's
//   `TEL;CELL;PREF`) is bare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

// A name, or a parameter's name or value, as read.
constexpr size_t headTokenLimit = 47;
struct HeadToken {
    char bytes[headTokenLimit + 1];
    size_t length;
    bool cut; // longer than headTokenLimit: matches no word
};

// True when `bytes` is `word` (upper case ASCII) in any case.
bool isWordAnyCase(const char *bytes, size_t length, const char *word);

// The same for a word given as a literal; compared as written first, as vCards mostly
// write their words.
template <size_t size> bool isWordAt(const char *bytes, size_t length, const char (&word)[size]) {
    return length == size - 1 &&
           (memcmp(bytes, word, size - 1) == 0 || isWordAnyCase(bytes, length, word));
}

template <size_t size> bool isWord(const HeadToken &token, const char (&word)[size]) {
    return !token.cut && isWordAt(token.bytes, token.length, word);
}

// The bytes of a head kept as text, and of a line without a colon: far more than any
// head a client writes.
constexpr size_t headTextLimit = 1024;

// A content line's head, once its colon is read.
struct ContentHead {
    uint64_t line;                // the physical line it begins on, counted from 1
    uint64_t start;               // the offset of its first byte in the input
    const HeadToken *name;        // the property's name, without its group
    bool quotedPrintable, base64; // the encoding its parameters give
    // The head as text, unfolded, without its colon: group and dot, name, parameters (from
    // the ';' before the first). Its first headTextLimit bytes; `textCut` when longer.
    const unsigned char *text;
    size_t textLength;
    bool textCut;
    size_t nameAt;       // where the name begins in `text`: after the group's dot, or 0
    size_t parametersAt; // where the parameters begin: at their first ';', or the end
    // The line lay whole in what was read: its value is `value`, and the line ended with
    // it, its line break at `end`. No value, softBreak or end follows for it then.
    bool whole;
    const unsigned char *value;
    size_t valueLength;
    uint64_t end;
};

enum class LineKind : unsigned char {
    property, // a content line: its head was given, then its value
    blank,    // nothing but its line break (and CRs)
    noColon,  // no colon outside quotes: no property
};

// A line, once it has ended.
struct LineEnd {
    LineKind kind;
    uint64_t line;  // the physical line it begins on
    uint64_t start; // the offset of its first byte
    uint64_t end;   // the offset past its last line break (or the input's end)
    // For noColon: whether it follows a base64 value (or another such line), as 2.1
    // writes a base64 value on lines of their own up to a blank line.
    bool afterBase64;
    // For noColon: its bytes, unfolded, the first headTextLimit of them (`textCut` when
    // more), without its line break.
    const unsigned char *text;
    size_t textLength;
    bool textCut;
};

// Where the pieces of the lines go, in input order, each valid only during its call: for
// a content line, each parameter, then its head, then (unless the head came whole with
// its value) its value in pieces, a soft line break between them, and its end; for any
// other line, its end alone.
struct LineSink {
    void *context;
    // A parameter value, one of a list; or a bare parameter (`value` then empty).
    void (*parameter)(void *context, const HeadToken &name, const HeadToken &value, bool bare);
    void (*head)(void *context, const ContentHead &head);
    // Bytes of the value, unfolded, without the line break.
    void (*value)(void *context, const unsigned char *bytes, size_t length);
    // A quoted-printable soft line break: the value's last '=' given so far is none of it.
    void (*softBreak)(void *context);
    void (*end)(void *context, const LineEnd &end);
};

enum class HeadState : unsigned char { start, name, parameter, parameterValue, quoted, value };

// The reader's state between two pieces of input.
struct LineReader {
    LineSink sink;
    bool keepsText;         // the heads' text is kept for ContentHead
    uint64_t offset;        // of the next byte given
    uint64_t physicalLine;  // the line that byte is on
    bool decided;           // whether the input is UTF-8 or UTF-16 is known
    unsigned char start[4]; // the input's first bytes, held until it is
    size_t startHeld;
    iconv_t converter;     // from UTF-16 to UTF-8; (iconv_t)-1 for UTF-8
    unsigned char wide[4]; // UTF-16 bytes of a character cut short, held
    size_t wideHeld;
    size_t heldReturns;    // CRs not yet known to end a line
    bool lineBreakPending; // an LF whose line may still be folded
    uint64_t breakEnd;     // the offset past that LF

    // The logical line being read.
    HeadState state;
    uint64_t lineNumber, lineStart;
    HeadToken name, parameter, parameterValue;
    bool quotedPrintable, base64;
    bool base64Tail; // lines without a colon still belong to a base64 value
    bool headReady;  // its colon read, its head not yet given
    bool valueHasBytes;
    unsigned char lastValueByte;
    unsigned char text[headTextLimit];
    size_t textLength;
    bool textCut;
    const unsigned char *lineText; // a line without a colon that lay whole where it was read
    size_t lineTextLength;
    size_t nameAt, parametersAt;
};

// Gets `reader` ready for an input whose first byte is at offset 0. Unless `keepsText`,
// ContentHead's text is empty: most readers need only the name and the parameters.
void startLines(LineReader *reader, const LineSink &sink, bool keepsText);

// Takes the next `length` bytes of the input.
void readLines(LineReader *reader, const unsigned char *bytes, size_t length);

// The input has ended: a last line without its line break ends here. Releases what the
// reader holds.
void endLines(LineReader *reader);

// Releases what the reader holds, for an input read no further.
void releaseLines(LineReader *reader);

// A line of a whole vCard file as --sync rewrites it: where it lies and what it holds.
struct ContentLine {
    LineKind kind;
    uint64_t line;       // the physical line it begins on
    uint64_t start, end; // its bytes: its first one, and past its last line break
    // For a property, as ContentHead gives them: the group (without its dot, empty
    // without), the name, the parameters from the ';' before the first ("" without).
    std::string group, name, parameters;
    // The value, unfolded, soft line breaks joined, still encoded; for noColon, the line.
    std::string value;
};

// The lines of `bytes` in order, tiling them after any byte order mark.
std::vector<ContentLine> contentLines(const unsigned char *bytes, size_t length);
