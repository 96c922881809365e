// The program's diagnostics on standard error: one line each, "kamaradi: " first, then
// the thing concerned and the reason. The prefix is written here and nowhere else.
#pragma once

#include "failure.hpp"

// Writes `failure` as one line: "kamaradi: WHAT: REASON", or "kamaradi: REASON".
void warn(const Failure &failure);

// Writes one line "kamaradi: " followed by the printf-formatted text and a line break.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void warnf(const char *format, ...);

// Writes one line of a note that names its own place first, as "FILE:LINE: TEXT" (the
// notes of --import on what a vCard lost), without the prefix: the printf-formatted
// text and a line break.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void notef(const char *format, ...);

// Ends the run with status 1 after reporting `failure`: the output written so far goes
// out first (without storing anything more), so that the line follows it.
[[noreturn]] void fail(const Failure &failure);

// The exit status of a run that went to its end: like cat and tee, 0 only when standard
// output really took what was written; when it did not, that is reported as `fail` does.
int finishOutput();
