// The answers typed on standard input, read as the C library's formatted input reads
// them, through a buffer of this unit's own. The console asks its questions over it.
//
// The rules:
// - A line read takes bytes up to and including a line break, at most 49 of them. Of a
//   longer line it keeps 49 bytes; when they end inside a UTF-8 character, that
//   character's first bytes are dropped too. The rest of the line stays for the next
//   read.
// - A number read skips white space first (space, \t, \n, \v, \f, \r), line breaks
//   included, waiting for more input if need be. Then it takes an optional sign (+ or -)
//   and decimal digits, at most `width` characters of them, the sign included (0: no
//   limit). A minus negates modulo 2^32; a value past 32 bits, with either sign, is
//   stored as 4294967295.
// - What does not fit is left: the first character that is no digit, or the first past
//   the width, stays for the next read.
// - A number read is converted when it took a digit; mismatched when it did not (the
//   white space and a sign it took are gone, the value is left as it was); ended when
//   input ended before anything but white space.
// - The end of input (end of file, a read error, a closed descriptor) is for good: once
//   a read met it, no read waits for input again.
// - A zero byte ends the answer it stands in: it and the rest of its line are dropped,
//   so the reads see the line break that ends that line right after what came before
//   the zero, and the next line is the next answer. At the end of input too: the zero
//   and what follows it read as one line break, then input ends.
// - Just before a read would wait for input, the wait hook runs (the console writes out
//   its pending output there), so that each question is seen before its answer is
//   awaited, and input typed ahead pays for nothing.
#pragma once

#include "record.hpp"

#include <cstdint>

enum class NumberRead { converted, mismatched, ended };

// Starts reading from descriptor `fd` (the program's standard input): nothing buffered,
// not ended, no wait hook.
void startInput(int fd);

// Runs `beforeWait(context)` each time, just before a read would wait for input.
void setWaitHook(void (*beforeWait)(void *context), void *context);

// The next byte without taking it, or EOF at the end of input.
int peekByte();

// Takes the next byte, or EOF at the end of input.
int takeByte();

// Takes up to `room` of the bytes that a read has brought in and none has taken yet, as
// they are, into `to`, without reading more; returns how many. Typed-ahead input is
// thrown away through it.
size_t takeBuffered(char *to, size_t room);

// The bounded line read, into a 51-byte buffer, zero-terminated: see the rules above.
// A line break that was read is kept in the text. False, with an empty text, when input
// had ended.
bool readLine(char *line);

// Reads an unsigned number into *value: see the rules above.
NumberRead readNumber(uint32_t *value, int width);

// The length of the first `length` bytes of `text` without the bytes of a UTF-8
// character that they end inside of: a lead byte followed by fewer continuation bytes
// than it announces. Bytes that start no character are kept as they are. Every text cut
// to fit a field is cut with it, so that no half of a letter is ever stored.
int wholeLettersLength(const char *text, int length);

// Reads a date as the pattern "%2u-%2u-%4u" does: day, month and year in turn, each "-"
// right after the digits before it, stopping at the first part that does not match and
// leaving the parts after it as they were. False when input ended before the date was
// begun.
bool readDate(datum *date);
