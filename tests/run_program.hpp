// Runs the built program as a user would: in a scratch folder of its own, with given
// keystrokes on standard input, collecting standard output, standard error and the exit
// status. Shared by every test that runs the whole program.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A pseudo-terminal, its sides in *master and *slave, both closed on exec, with echo and
// output processing off, so that what one side writes arrives on the other byte for byte;
// its end-of-input key in *endOfInput when that is given. False, with errno set and
// nothing left open, when one of its calls fails.
bool openPseudoTerminal(int *master, int *slave, char *endOfInput = nullptr);

// A point in the middle of a run: once the program has got there, `action` runs (to
// remove or replace its card file, say), then `input` is fed.
struct Stage {
    // Reached when standard output holds as many bytes as this, the dialogue expected so
    // far, or has ended. What it holds is the test's to check, at the end.
    std::string awaited;
    // Reached only once the program also waits in a read of its standard input.
    bool awaitInputWait = false;
    std::function<void()> action;
    std::string input;
};

struct RunOptions {
    std::vector<std::string> args; // the arguments, after the program's name
    std::string input;             // the keystrokes, fed through a pipe that then closes
    std::vector<Stage> stages;     // after `input`, in turn; the pipe closes after the last
    std::string stdinPath;         // when set, standard input is this file or folder instead
    bool closeStdin = false;       // start the program with standard input closed
    bool closeStdout = false;      // start it with standard output closed
    bool closeStderr = false;      // start it with standard error closed
    bool stderrToStdout = false;   // standard error shares standard output's pipe
    bool nonBlockingStdin = false; // its input pipe in non-blocking mode
    // Standard output a non-blocking pipe that is full when the program starts; it is
    // emptied only from the first stage on, and what filled it is not in `out`.
    bool stdoutFull = false;
    std::string stdoutPath;  // when set, standard output goes to this file (/dev/full)
    uid_t uid = 0;           // when not 0, run as this user: only root may (runsAsRoot)
    long fileSizeLimit = -1; // when >= 0, RLIMIT_FSIZE in bytes (SIGXFSZ as it defaults)
    // Standard input and output one pseudo-terminal, with echo and output processing off,
    // so that `out` is the program's output byte for byte. The keystrokes (each ending
    // with a line break) go through its line discipline, a line a read; after the last,
    // the end-of-input key (Ctrl-D) ends the input instead of a closed pipe.
    bool terminal = false;
    // When >= 0, RLIMIT_NOFILE: how many descriptors it may have open at once. A sanitized
    // program then runs without LeakSanitizer, which needs descriptors of its own at exit.
    long openFilesLimit = -1;
    // When > 0, the run is killed once it has used this many seconds of CPU time (status
    // 152, SIGXCPU) or of time at all, or written 64 MiB (status 137, SIGKILL): a run that
    // spins, hangs or writes without end fails instead of stalling the suite.
    int limitSeconds = 0;
    // When > 0, the run is killed (SIGKILL) this many milliseconds after it started,
    // wherever it stands; `out` is all it wrote before. Stage actions hold the kill back
    // while they run.
    int killAfterMilliseconds = 0;
    // When set, the fault-injection library (fault_inject.c) is preloaded with these
    // faults, e.g. "pread=2:EIO".
    std::string faults;
    // When set, the program runs under this command, e.g. strace and its options. A
    // sanitized program then runs without LeakSanitizer, which cannot work under a tracer.
    std::vector<std::string> wrapper;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;       // the exit status, or 128 + the signal that ended it
    double cpuSeconds = 0; // the CPU time it used, user and system
    long waits = 0;        // how often it gave up the processor to wait (voluntary switches)
    int lateStages = 0;    // stages that went on without the program getting there in time
};

// A new empty folder under the system's temporary folder.
std::string makeScratchDir();

// Removes a scratch folder and all in it.
void removeDir(const std::string &dir);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// Everything in a folder, recursively, by relative path: the kind and mode of each entry,
// a file's bytes and a link's target, so that "nothing changed" covers a file's bytes as
// well as a file that should not have been created. A FIFO is not read.
std::map<std::string, std::string> snapshot(const std::string &dir);

// Runs the program (KAMARADI_PATH) in `dir`.
RunResult runProgram(const std::string &dir, const RunOptions &options);
RunResult runProgram(const std::string &dir, const std::string &input);
