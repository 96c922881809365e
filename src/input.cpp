#include "input.hpp"

#include "full_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The bounded line read takes at most this many bytes, a line break included.
constexpr int lineLimit = textSize - 2;

int inputFd = STDIN_FILENO;
unsigned char buffer[1 << 14];
size_t bufferAt = 0;
size_t bufferEnd = 0;
bool inputEnded = false;
void (*waitHook)(void *) = nullptr;
void *waitContext = nullptr;

// True when a read of the input would return at once: input is there, or its end.
bool inputReady() {
    pollfd ready = {inputFd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

// About to wait for input: the console writes out what the user must see first.
void prepareToWait() {
    if (waitHook != nullptr) waitHook(waitContext);
}

// Refills the buffer; false once input has ended.
bool fillBuffer() {
    if (inputEnded) return false;
    if (!inputReady()) prepareToWait();
    // A non-blocking input is waited for without spinning.
    ssize_t got = readWaiting(inputFd, buffer, sizeof buffer, prepareToWait);
    if (got > 0) {
        bufferAt = 0;
        bufferEnd = static_cast<size_t>(got);
        return true;
    }
    inputEnded = true;
    return false;
}

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

// Takes the next byte if it is `expected`; otherwise leaves it.
bool matchByte(int expected) {
    if (peekByte() != expected) return false;
    takeByte();
    return true;
}

} // namespace

int wholeLettersLength(const char *text, int length) {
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

void startInput(int fd) {
    inputFd = fd;
    bufferAt = 0;
    bufferEnd = 0;
    inputEnded = false;
    waitHook = nullptr;
    waitContext = nullptr;
}

void setWaitHook(void (*beforeWait)(void *context), void *context) {
    waitHook = beforeWait;
    waitContext = context;
}

int peekByte() {
    if (bufferAt == bufferEnd && !fillBuffer()) return EOF;
    if (buffer[bufferAt] == '\0') {
        // A zero byte ends its answer: the rest of its line is dropped, and the line
        // break that ends it is what the reads see next, so the next line is the next
        // answer. Input that ends first still ends the line there: the reads see a line
        // break, then the end.
        do {
            bufferAt++;
            if (bufferAt == bufferEnd && !fillBuffer()) {
                buffer[0] = '\n';
                bufferAt = 0;
                bufferEnd = 1;
            }
        } while (buffer[bufferAt] != '\n');
    }
    return buffer[bufferAt];
}

int takeByte() {
    int c = peekByte();
    if (c != EOF) bufferAt++;
    return c;
}

size_t takeBuffered(char *to, size_t room) {
    size_t taken = bufferEnd - bufferAt < room ? bufferEnd - bufferAt : room;
    memcpy(to, buffer + bufferAt, taken);
    bufferAt += taken;
    return taken;
}

bool readLine(char *line) {
    int length = 0;
    bool lineBreak = false;
    while (length < lineLimit && !lineBreak) {
        int c = takeByte();
        if (c == EOF) break;
        line[length++] = static_cast<char>(c);
        lineBreak = c == '\n';
    }
    bool read = length > 0;
    // Cut only when the line goes on: an answer of exactly 49 bytes is kept as typed.
    if (length == lineLimit && !lineBreak && peekByte() != '\n' && peekByte() != EOF)
        length = wholeLettersLength(line, length);
    line[length] = '\0';
    return read;
}

NumberRead readNumber(uint32_t *value, int width) {
    int c = peekByte();
    while (isSpace(c)) {
        takeByte();
        c = peekByte();
    }
    if (c == EOF) return NumberRead::ended;

    int room = width; // what the width still allows, when there is one
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        takeByte();
        room--;
    }
    uint64_t magnitude = 0;
    bool anyDigit = false;
    while ((width == 0 || room > 0) && isDigit(c = peekByte())) {
        takeByte();
        if (width != 0) room--;
        anyDigit = true;
        // Past 32 bits the value only has to stay too large: stop growing it.
        if (magnitude <= UINT32_MAX) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    if (!anyDigit) return NumberRead::mismatched;

    if (magnitude > UINT32_MAX)
        *value = UINT32_MAX;
    else
        *value =
            negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return NumberRead::converted;
}

bool readDate(datum *date) {
    NumberRead day = readNumber(&date->den, 2);
    if (day == NumberRead::ended) return false;
    if (day == NumberRead::converted && matchByte('-') &&
        readNumber(&date->mesic, 2) == NumberRead::converted && matchByte('-'))
        readNumber(&date->rok, 4);
    return true;
}
