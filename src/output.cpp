/*
 * Bytes gather in one static buffer and leave through flushOutput, which runs the hook first. The
 * sum of writtenOut and pendingLength is the running position that marks refer to. Formatting in
 * place takes a reserve call, then commitOutput, with no other output between them.
 */
#include "output.hpp"

#include "full_io.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

int outputFd = STDOUT_FILENO;
char pending[1 << 16];
static_assert(sizeof pending >= outputRoomLimit, "room for any reserved block");
size_t pendingLength = 0;
uint64_t writtenOut = 0; // bytes put before the pending ones
int firstError = 0;
void (*hook)(void *) = nullptr;
void *hookContext = nullptr;

// Writes `length` bytes out, as far as the descriptor takes them.
void writeOut(const char *bytes, size_t length) {
    if (!writeAll(outputFd, bytes, length, nullptr) && firstError == 0) firstError = errno;
}

} // namespace

void startOutput(int fd) {
    outputFd = fd;
    pendingLength = 0;
    writtenOut = 0;
    firstError = 0;
    hook = nullptr;
    hookContext = nullptr;
}

void setOutputHook(void (*beforeWrite)(void *context), void *context) {
    hook = beforeWrite;
    hookContext = context;
}

void flushOutput() {
    if (hook != nullptr) hook(hookContext);
    writeOut(pending, pendingLength);
    // Counted even when the write failed, so that marks taken earlier keep their place.
    writtenOut += pendingLength;
    pendingLength = 0;
}

void putOutput(const char *bytes, size_t length) {
    if (length > sizeof pending - pendingLength) {
        flushOutput();
        // The flush has just run the hook and emptied the buffer, so writing directly keeps the
        // order.
        if (length >= sizeof pending) {
            writeOut(bytes, length);
            writtenOut += length;
            return;
        }
    }
    memcpy(pending + pendingLength, bytes, length);
    pendingLength += length;
}

char *reserveOutput(size_t length) {
    if (length > sizeof pending - pendingLength) flushOutput();
    return pending + pendingLength;
}

char *reserveOutputLeft(size_t length, const char **end) {
    char *room = reserveOutput(length);
    *end = pending + sizeof pending;
    return room;
}

void commitOutput(const char *end) {
    // Sets the length rather than adding to it: `end` must point into the buffer.
    pendingLength = static_cast<size_t>(end - pending);
}

uint64_t outputMark() {
    return writtenOut + pendingLength;
}

void cutOutput(uint64_t mark) {
    // With 100 written and 50 pending, mark 120 keeps 20 pending bytes; mark 80 becomes 100 and
    // keeps none.
    if (mark < writtenOut) mark = writtenOut;
    if (mark < writtenOut + pendingLength) pendingLength = static_cast<size_t>(mark - writtenOut);
}

int outputError() {
    return firstError;
}
