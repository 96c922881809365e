#include "report.hpp"

#include "output.hpp"
#include "translation.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Writes `prefix` (the program's own, with no %) and the printf-formatted text as one
// line: one format, so that the line goes out in one write and lines of runs at the same
// time do not mix; the formats are the program's own, short.
void writeLine(const char *prefix, const char *format, va_list arguments) {
    char line[256];
    int length = snprintf(line, sizeof line, "%s%s\n", prefix, format);
    if (length > 0 && static_cast<size_t>(length) < sizeof line) {
        vfprintf(stderr, line, arguments);
    } else {
        fputs(prefix, stderr);
        vfprintf(stderr, format, arguments);
        fputc('\n', stderr);
    }
}

} // namespace

void warn(const Failure &failure) {
    // The program's own reasons are marked for the catalog where they are written.
    const char *reason = failure.error != 0 ? strerror(failure.error) : _(failure.reason);
    if (failure.what != nullptr)
        warnf("%s: %s", failure.what, reason);
    else
        warnf("%s", reason);
}

void warnf(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    writeLine("kamaradi: ", format, arguments);
    va_end(arguments);
}

void notef(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    writeLine("", format, arguments);
    va_end(arguments);
}

void fail(const Failure &failure) {
    setOutputHook(nullptr, nullptr); // nothing more is stored on the way out
    flushOutput();
    warn(failure);
    exit(1);
}

int finishOutput() {
    flushOutput();
    if (outputError() != 0) fail(systemFailure(_("standard output"), outputError()));
    return 0;
}
