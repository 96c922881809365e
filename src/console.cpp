#include "console.hpp"

#include "decimal.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The bounded line read takes at most this many characters, a line break included.
constexpr int lineLimit = textSize - 2;

unsigned char input[1 << 14];
size_t inputAt = 0;
size_t inputEnd = 0;
bool inputEnded = false;

void (*waitHook)() = nullptr;
bool showForTerminal = false;

// True when a read of standard input would return at once: input is there, or its end.
bool inputReady() {
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

// About to wait for input: the hook first (main puts the stored contacts on stable
// storage there), then whatever was written so far must be seen.
void prepareToWait() {
    if (waitHook != nullptr) waitHook();
    fflush(stdout);
}

// Refills the input buffer from standard input; false once input has ended. A read error
// or a closed descriptor counts as the end of input.
bool fillInput() {
    if (inputEnded) return false;
    if (!inputReady()) prepareToWait();
    for (;;) {
        ssize_t got = read(STDIN_FILENO, input, sizeof input);
        if (got > 0) {
            inputAt = 0;
            inputEnd = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            // A non-blocking standard input: wait for it without spinning.
            prepareToWait();
            pollfd ready = {STDIN_FILENO, POLLIN, 0};
            poll(&ready, 1, -1);
            continue;
        }
        inputEnded = true;
        return false;
    }
}

// The next input character without taking it, or EOF.
int peekChar() {
    if (inputAt == inputEnd && !fillInput()) return EOF;
    return input[inputAt];
}

// Takes the next input character, or EOF.
int takeChar() {
    int c = peekChar();
    if (c != EOF) inputAt++;
    return c;
}

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

enum Scan { converted, mismatched, ended };

// Reads an unsigned decimal number as the formatted input "%Nu" does: white space skipped,
// then an optional sign and digits, at most `width` characters of them (0: no limit).
// A minus negates modulo 2^32; a value beyond 32 bits is stored as the largest one.
// At the first character that does not fit, the read stops and leaves that character.
// `ended` when input ended before anything but white space was seen.
Scan scanNumber(uint32_t *value, int width) {
    int c = peekChar();
    while (isSpace(c)) {
        takeChar();
        c = peekChar();
    }
    if (c == EOF) return ended;

    int room = width; // what the width still allows, when there is one
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        takeChar();
        room--;
    }
    uint64_t magnitude = 0;
    bool anyDigit = false;
    while ((width == 0 || room > 0) && isDigit(c = peekChar())) {
        takeChar();
        if (width != 0) room--;
        anyDigit = true;
        // Past 32 bits the value only has to stay too large: stop growing it.
        if (magnitude <= UINT32_MAX) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    if (!anyDigit) return mismatched;

    if (magnitude > UINT32_MAX)
        *value = UINT32_MAX;
    else
        *value =
            negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return converted;
}

// Takes the next character if it is `expected`; otherwise leaves it.
bool matchChar(int expected) {
    if (peekChar() != expected) return false;
    takeChar();
    return true;
}

// Reads a date as the formatted input "%2u-%2u-%4u" does, into day, month and year in
// turn, stopping at the first part that does not match. False when input ended before
// the date was begun.
bool scanDate(datum *kam) {
    Scan day = scanNumber(&kam->den, 2);
    if (day == ended) return false;
    if (day == converted && matchChar('-') && scanNumber(&kam->mesic, 2) == converted &&
        matchChar('-'))
        scanNumber(&kam->rok, 4);
    return true;
}

// Copies a text field whole, which is cheaper than a copy of a length known only when it
// runs, and returns the end of its text: the bytes after that are written over next.
char *putShownText(char *to, const char *text) {
    memcpy(to, text, textSize);
    return to + textLength(text);
}

// Writes a text field for a terminal: each control character (C0, DEL, and a C1 control
// in its UTF-8 form, C2 80 to C2 9F) as one "?"; every other byte as it is.
char *putTerminalText(char *to, const char *text) {
    size_t length = textLength(text);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            c = '?';
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            c = '?';
            i++;
        }
        *to++ = static_cast<char>(c);
    }
    return to;
}

char *putText(char *to, const char *text) {
    return showForTerminal ? putTerminalText(to, text) : putShownText(to, text);
}

// The length of the first `length` bytes of `text` without the bytes of a UTF-8
// character that they end inside of: a lead byte followed by fewer continuation bytes
// than it announces. Bytes that start no character are kept as they are.
int withoutCutCharacter(const char *text, int length) {
    for (int i = length - 1; i >= 0 && i >= length - 4; i--) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue; // a continuation byte: look further back
        int announced = (c & 0xE0) == 0xC0   ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 1;
        return announced > length - i ? i : length;
    }
    return length;
}

char *putBytes(char *to, const char *bytes, size_t length) {
    memcpy(to, bytes, length);
    return to + length;
}

// Writes a date as it is shown: day, month and year, each of the first two followed by a
// full stop and a space.
char *putDate(char *to, datum date) {
    to = putDecimal(to, date.den);
    to = putBytes(to, ". ", 2);
    to = putDecimal(to, date.mesic);
    to = putBytes(to, ". ", 2);
    return putDecimal(to, date.rok);
}

} // namespace

bool readLine(char *string) {
    int length = 0;
    bool lineBreak = false;
    while (length < lineLimit && !lineBreak) {
        int c = takeChar();
        if (c == EOF) break;
        string[length++] = static_cast<char>(c);
        lineBreak = c == '\n';
    }
    bool read = length > 0;
    // Cut only when the line goes on: an answer of exactly 49 bytes is kept as typed.
    if (length == lineLimit && !lineBreak && peekChar() != '\n' && peekChar() != EOF)
        length = withoutCutCharacter(string, length);
    string[length] = '\0';
    return read;
}

void stripNL(char *string) {
    char *lineBreak = strchr(string, '\n');
    if (lineBreak != nullptr) {
        *lineBreak = '\0';
        return;
    }
    int c;
    do c = takeChar();
    while (c != '\n' && c != EOF);
}

void nactiData(kontakt *kam) {
    writeText("Jmeno:");
    readLine(kam->name);
    stripNL(kam->name);
    if (kam->name[0] == '\0') return;

    writeText("Prijmeni:");
    if (!readLine(kam->sname)) {
        kam->name[0] = '\0';
        return;
    }
    stripNL(kam->sname);

    writeText("Datum narozeni (dd-mm-rrrr):");
    if (!scanDate(&kam->narozeni)) {
        kam->name[0] = '\0';
        return;
    }
    takeChar();

    writeText("Tel:");
    if (scanNumber(&kam->telefon, 0) == ended) {
        kam->name[0] = '\0';
        return;
    }
    takeChar();
}

void vypisKontakt(kontakt osoba) {
    // The whole block, formatted by hand and written at once: a listing of a large card
    // file is made of little else. Longest block: 169 bytes, and room for the whole-field
    // copies of the texts.
    char block[192];
    char *at = block;
    at = putBytes(at, "Jmeno: ", 7);
    at = putText(at, osoba.name);
    *at++ = ' ';
    at = putText(at, osoba.sname);
    at = putBytes(at, "\nDat. nar:", 10);
    at = putDate(at, osoba.narozeni);
    at = putBytes(at, "\ntel:", 5);
    at = putDecimal(at, osoba.telefon);
    fwrite(block, 1, static_cast<size_t>(at - block), stdout);
}

void writeBirthday(kontakt osoba) {
    // Longest line: 139 bytes, and room for the whole-field copies of the texts.
    char line[192];
    char *at = putDate(line, osoba.narozeni);
    *at++ = ' ';
    at = putText(at, osoba.name);
    *at++ = ' ';
    at = putText(at, osoba.sname);
    *at++ = '\n';
    fwrite(line, 1, static_cast<size_t>(at - line), stdout);
}

bool vypisKartoteku(FILE *odkud) {
    // The listing's own pass; static, as the program allocates nothing on its paths.
    static ReadingPass pass;
    kontakt kamarad = {};
    startPass(&pass, fileno(odkud));
    while (readRecord(&pass, &kamarad)) vypisKontakt(kamarad);
    errno = pass.error;
    return pass.error == 0;
}

void writeText(const char *text) {
    fputs(text, stdout);
}

void startConsole() {
    inputAt = 0;
    inputEnd = 0;
    inputEnded = false;
    waitHook = nullptr;
    showForTerminal = isatty(STDOUT_FILENO) == 1;
}

void setWaitHook(void (*beforeWait)()) {
    waitHook = beforeWait;
}
