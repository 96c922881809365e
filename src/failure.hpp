// How every unit tells its caller that something failed. A function that can fail
// returns bool, true when it did its job, and on false has filled the caller's Failure;
// any other outcome (found or not, how many) is an out parameter. Units never write the
// failure themselves: the command that called them reports it, through report.hpp.
#pragma once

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
