// Runs the built program as a user would: in a scratch folder of its own, with given
// keystrokes on standard input, collecting standard output, standard error and the exit
// status. Shared by every test that runs the whole program.
#pragma once

#include <string>
#include <sys/types.h>

struct RunOptions {
    std::string input;        // the keystrokes, fed through a pipe that then closes
    bool closeStdin = false;  // start the program with standard input closed
    bool closeStdout = false; // start it with standard output closed
    std::string stdoutPath;   // when set, standard output goes to this file (/dev/full)
    uid_t uid = 0;            // when not 0, run as this user (the tests run as root)
    long fileSizeLimit = -1;  // when >= 0, RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal that ended it
};

// A new empty folder under the system's temporary folder.
std::string makeScratchDir();

// Removes a scratch folder and all in it.
void removeDir(const std::string &dir);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// Runs the program (KAMARADI_PATH) in `dir`.
RunResult runProgram(const std::string &dir, const RunOptions &options);
RunResult runProgram(const std::string &dir, const std::string &input);
