// How every unit tells its caller that something failed. A function that can fail
// returns bool, true when it did its job, and on false has filled the caller's Failure;
// any other outcome (found or not, how many) is an out parameter. Units never write the
// failure themselves: the command that called them reports it, through report.hpp.
#pragma once

#include <climits>
#include <cstdio>

struct Failure {
    const char *what;   // the file, directory or thing concerned, as the user named it;
                        // nullptr when the reason says it all
    int error;          // the errno, or 0 with `reason`
    const char *reason; // the program's own reason, when `error` is 0
};

// A failure of the system call that set `error` on `what`.
inline Failure systemFailure(const char *what, int error) { return Failure{what, error, nullptr}; }

// A failure for a reason of the program's own.
inline Failure ownFailure(const char *what, const char *reason) {
    return Failure{what, 0, reason};
}

// Fills *failure with the failure of the system call that set `error` on the file `name`
// of `directory` ("DIRECTORY/NAME"), or on `directory` itself when `name` is nullptr, and
// returns false, for the caller to return. The path is kept in one static buffer, which
// the next call writes over: a failure is reported before another is made.
inline bool failedAt(Failure *failure, const char *directory, const char *name, int error) {
    // A directory's path and one name of it: 255 bytes at the most on the usual systems.
    static char path[PATH_MAX + 256];
    if (name == nullptr)
        snprintf(path, sizeof path, "%s", directory);
    else
        snprintf(path, sizeof path, "%s/%s", directory, name);
    *failure = systemFailure(path, error);
    return false;
}
