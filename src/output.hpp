// Standard output, buffered by the program itself, so that it decides when bytes go out:
// a hook runs just before any byte is written out, whether because the buffer is full,
// because the program is about to wait for the user, or at the end. The dialogue stores
// its contacts there, so that no prompt is ever seen after a contact that is not yet safe.
//
// A failed write is not retried and does not stop the output: its bytes are lost, the
// first error is kept for the end of the run, and later bytes are written as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Starts writing to descriptor `fd`: nothing pending, no error, no hook.
void startOutput(int fd);

// Runs `beforeWrite(context)` each time just before pending bytes are written out. The
// hook may end the run; it must not put output itself.
void setOutputHook(void (*beforeWrite)(void *context), void *context);

// Adds `length` bytes to the output; when they do not fit, what is pending is written out
// first (hook included), and a block larger than the buffer goes out at once.
void putOutput(const char *bytes, size_t length);

// Adds a prompt or a message to the output as it stands.
inline void writeText(const char *text) { putOutput(text, strlen(text)); }

// Room for `length` bytes (at most outputRoomLimit) at the end of the pending output,
// what is pending written out first when need be (hook included): for output formatted
// in place, then kept with commitOutput.
constexpr size_t outputRoomLimit = 1 << 12;
char *reserveOutput(size_t length);

// As reserveOutput, but the room is all that the buffer has left, at least `length`
// bytes (at most outputRoomLimit); *end is its end. For a long run of blocks formatted in
// place: it goes out in chunks of the buffer's size.
char *reserveOutputLeft(size_t length, const char **end);

// Keeps the bytes formatted in the room that reserveOutput or reserveOutputLeft gave, up
// to `end`.
void commitOutput(const char *end);

// Copies `length` bytes to `to`, room that a block is formatted in; returns their end.
inline char *putBytes(char *to, const char *bytes, size_t length) {
    memcpy(to, bytes, length);
    return to + length;
}

// The hook, then everything pending written out.
void flushOutput();

// How many bytes were put so far: a place in the output to cut it back to.
uint64_t outputMark();

// Drops the pending bytes put after `mark`; bytes already written out stay written.
void cutOutput(uint64_t mark);

// The error of the first write that failed, or 0.
int outputError();
