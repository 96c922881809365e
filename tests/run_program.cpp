#include "run_program.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

std::string makeScratchDir() {
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kamaradi-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // World-writable, so that a run as an unprivileged user can create its card file.
    chmod(pattern.c_str(), 0777);
    return pattern;
}

void removeDir(const std::string &dir) {
    nftw(
        dir.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

namespace {

void snapshotInto(const std::string &dir, const std::string &prefix,
                  std::map<std::string, std::string> &into) {
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr) return;
    while (dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        std::string mode = std::to_string(st.st_mode);
        if (S_ISDIR(st.st_mode)) {
            into[prefix + name] = "dir " + mode;
            snapshotInto(path, prefix + name + "/", into);
        } else if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            ssize_t got = readlink(path.c_str(), target, sizeof target - 1);
            into[prefix + name] = "link " + std::string(target, got > 0 ? got : 0);
        } else if (S_ISREG(st.st_mode)) {
            into[prefix + name] = "file " + mode + " " + readFile(path);
        } else {
            into[prefix + name] = "other " + mode; // opening a FIFO would wait for a writer
        }
    }
    closedir(folder);
}

} // namespace

std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> entries;
    snapshotInto(dir, "", entries);
    return entries;
}

RunResult runProgram(const std::string &dir, const std::string &input) {
    RunOptions options;
    options.input = input;
    return runProgram(dir, options);
}

bool openPseudoTerminal(int *master, int *slave, char *endOfInput) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0) return false;
    const char *name = grantpt(*master) == 0 && unlockpt(*master) == 0 ? ptsname(*master) : nullptr;
    *slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios mode;
    bool ready = *slave >= 0 && tcgetattr(*slave, &mode) == 0;
    if (ready) {
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        if (endOfInput != nullptr) *endOfInput = static_cast<char>(mode.c_cc[VEOF]);
        ready = tcsetattr(*slave, TCSANOW, &mode) == 0;
    }
    if (ready) return true;
    int error = errno;
    if (*slave >= 0) close(*slave);
    close(*master);
    *master = *slave = -1;
    errno = error;
    return false;
}

namespace {

// The build folder may lie where another user cannot reach it (a clone in a private
// temporary folder, say), so a run as another user starts a copy of the program in a
// folder that everybody can read, made once per test process.
const std::string &programFor(uid_t uid) {
    static const std::string built = KAMARADI_PATH;
    static std::string sharedDir;
    static std::string shared;
    if (uid == 0) return built;
    if (shared.empty()) {
        std::string dir = makeScratchDir();
        sharedDir = dir;
        atexit([] { removeDir(sharedDir); });
        chmod(dir.c_str(), 0755);
        writeFile(dir + "/kamaradi", readFile(built));
        chmod((dir + "/kamaradi").c_str(), 0755);
        shared = dir + "/kamaradi";
    }
    return shared;
}

using Clock = std::chrono::steady_clock;

// How long a stage waits for the program to get where it says, before it goes on all the
// same; the program answers in milliseconds, so only a broken run takes this long.
constexpr std::chrono::seconds stagePatience(10);

// More output than any test asks for: a bounded run that writes this much is killed.
constexpr size_t outputLimit = size_t(64) << 20;

// Close-on-exec, so that a run started at the same time from another thread does not
// inherit these ends and keep this run's input open. That takes a second call, so the
// runs' forks wait on this until every run's ends are close-on-exec.
std::mutex forking;

void makePipe(int ends[2]) {
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    for (int i = 0; i < 2; i++)
        if (fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) throw std::runtime_error("fcntl");
}

// A pseudo-terminal in the place of the input and the output pipe: the program's ends
// are its slave side, the test's its master side, each close-on-exec as makePipe's are.
// Echo and output processing off, so that the master side reads the program's output
// byte for byte; *endOfInput is the key that ends the input.
void makeTerminal(int in[2], int out[2], char *endOfInput) {
    int master, slave;
    if (!openPseudoTerminal(&master, &slave, endOfInput))
        throw std::runtime_error("pseudo-terminal");
    in[0] = slave;
    in[1] = fcntl(master, F_DUPFD_CLOEXEC, 0);
    out[0] = master;
    out[1] = fcntl(slave, F_DUPFD_CLOEXEC, 0);
    if (in[1] < 0 || out[1] < 0) throw std::runtime_error("fcntl");
}

// Sets NAME=value in place of what `env` had for NAME.
void setOption(std::vector<std::string> &env, const std::string &entry) {
    std::string name = entry.substr(0, entry.find('=') + 1);
    auto same = [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; };
    env.erase(std::remove_if(env.begin(), env.end(), same), env.end());
    env.push_back(entry);
}

// Adds one option to ASAN_OPTIONS, keeping those already there.
void addSanitizerOption(std::vector<std::string> &env, const std::string &option) {
    const std::string name = "ASAN_OPTIONS=";
    for (std::string &e : env) {
        if (e.compare(0, name.size(), name) != 0) continue;
        e += (e.size() > name.size() ? ":" : "") + option;
        return;
    }
    env.push_back(name + option);
}

std::vector<std::string> environmentFor(const RunOptions &options) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) env.emplace_back(*e);
    if (!options.faults.empty()) {
        const char *preloaded = getenv("LD_PRELOAD");
        std::string preload = KAMARADI_FAULT_INJECT;
        if (preloaded != nullptr && *preloaded != '\0') preload += std::string(":") + preloaded;
        setOption(env, "LD_PRELOAD=" + preload);
        setOption(env, "KAMARADI_FAULTS=" + options.faults);
        // A sanitizer runtime that is not the first library loaded would refuse to start.
        addSanitizerOption(env, "verify_asan_link_order=0");
    }
    if (!options.wrapper.empty() || options.openFilesLimit >= 0)
        addSanitizerOption(env, "detect_leaks=0");
    return env;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// True when the process waits in a read of its standard input, as /proc tells.
bool waitsForInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    in >> number >> fd;
    return number == SYS_read && fd == "0x0";
}

[[noreturn]] void startChild(const std::string &dir, const char *path, char *const *argv,
                             char *const *envp, const RunOptions &options, int in[2], int out[2],
                             int err[2]) {
    if (options.limitSeconds > 0) setpgid(0, 0); // so that a kill reaches a wrapper's child
    if (options.stdinPath.empty()) {
        dup2(in[0], STDIN_FILENO);
    } else {
        int fd = open(options.stdinPath.c_str(), O_RDONLY);
        if (fd < 0) _exit(126);
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    if (options.stdoutPath.empty()) {
        dup2(out[1], STDOUT_FILENO);
    } else {
        int fd = open(options.stdoutPath.c_str(), O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    dup2(options.stderrToStdout ? out[1] : err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.nonBlockingStdin) fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
    if (options.closeStdin) close(STDIN_FILENO);
    if (options.closeStdout) close(STDOUT_FILENO);
    if (options.closeStderr) close(STDERR_FILENO);
    if (options.fileSizeLimit >= 0) {
        // SIGXFSZ keeps its default action: the program must ignore it itself.
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                        static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.openFilesLimit >= 0) {
        // Descriptors the test itself inherited, not close-on-exec, would take the places
        // below the limit that are the program's.
        for (int fd = 3; fd < options.openFilesLimit; fd++) close(fd);
        rlimit limit = {static_cast<rlim_t>(options.openFilesLimit),
                        static_cast<rlim_t>(options.openFilesLimit)};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.limitSeconds > 0) {
        rlimit limit = {static_cast<rlim_t>(options.limitSeconds), RLIM_INFINITY};
        setrlimit(RLIMIT_CPU, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.uid != 0 && (setgid(options.uid) != 0 || setuid(options.uid) != 0)) _exit(126);
    execve(path, argv, envp);
    _exit(127);
}

// Writes into a non-blocking pipe until it takes no more; returns how much went in.
size_t fill(int fd) {
    static const char zeros[4096] = {};
    size_t put = 0;
    for (size_t size = sizeof zeros; size > 0; size /= 2) {
        ssize_t got;
        while ((got = write(fd, zeros, size)) > 0) put += static_cast<size_t>(got);
        if (errno != EAGAIN) throw std::runtime_error("filling standard output");
    }
    return put;
}

} // namespace

RunResult runProgram(const std::string &dir, const RunOptions &options) {
    int in[2], out[2], err[2];
    std::unique_lock<std::mutex> lock(forking);
    char endOfInput = 4;
    if (options.terminal) {
        makeTerminal(in, out, &endOfInput);
    } else {
        makePipe(in);
        makePipe(out);
    }
    makePipe(err);
    // A program that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    size_t filler = 0;
    if (options.stdoutFull) {
        if (fcntl(out[1], F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl");
        filler = fill(out[1]);
    }

    // Everything the child needs is made before the fork.
    const std::string &program = programFor(options.uid);
    std::string path = program;
    std::vector<std::string> args = {"kamaradi"};
    if (!options.wrapper.empty()) {
        path = options.wrapper[0];
        args = options.wrapper;
        args.push_back(program);
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char *> argv = pointersTo(args);
    std::vector<std::string> env = environmentFor(options);
    std::vector<char *> envp = pointersTo(env);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) startChild(dir, path.c_str(), argv.data(), envp.data(), options, in, out, err);
    lock.unlock();
    if (options.limitSeconds > 0) setpgid(child, child);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feed the input and drain both outputs together, so that neither side blocks; feed
    // each stage's input once the program has got there.
    RunResult result;
    std::string pending = options.input; // fed up to `written`
    size_t written = 0;
    size_t stage = 0;
    int feed = in[1];
    if (!options.stdinPath.empty()) {
        close(feed);
        feed = -1;
    }
    int open = 2;
    auto began = Clock::now();
    auto stageSince = began; // when all the input before the next stage was fed
    bool killed = false;
    bool endTyped = false; // the end-of-input key, on a terminal
    auto reached = [&](const Stage &s) {
        if (out[0] < 0) return true;
        if (result.out.size() >= s.awaited.size() && (!s.awaitInputWait || waitsForInput(child)))
            return true;
        if (Clock::now() - stageSince <= stagePatience) return false;
        result.lateStages++;
        return true;
    };
    for (;;) {
        if (feed < 0) written = pending.size(); // nowhere to feed it
        while (written == pending.size() && stage < options.stages.size() &&
               reached(options.stages[stage])) {
            const Stage &s = options.stages[stage++];
            if (stage == 1 && options.stdoutFull) {
                // Emptied before the program gets the stage's input, so that what it writes
                // next finds room.
                while (filler > 0) {
                    char chunk[65536];
                    ssize_t got = read(out[0], chunk, std::min(filler, sizeof chunk));
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) throw std::runtime_error("emptying standard output");
                    filler -= static_cast<size_t>(got);
                }
            }
            if (s.action) s.action();
            pending += s.input;
            stageSince = Clock::now();
        }
        bool waiting = written == pending.size() && stage < options.stages.size();
        if (feed >= 0 && written == pending.size() && !waiting) {
            if (options.terminal && !endTyped) {
                pending += endOfInput;
                endTyped = true;
            } else {
                close(feed);
                feed = -1;
            }
        }
        if (open == 0 && feed < 0) break;

        int timeout = -1;
        if (waiting) timeout = options.stages[stage].awaitInputWait ? 2 : 100;
        if (options.limitSeconds > 0 && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                began + std::chrono::seconds(options.limitSeconds) - Clock::now());
            // So is one whose output has no end, a listing of /dev/zero, say.
            bool flooding = result.out.size() + result.err.size() > outputLimit;
            if (left.count() <= 0 || flooding) {
                kill(-child, SIGKILL);
                kill(child, SIGKILL);
                killed = true;
            } else if (timeout < 0 || left.count() < timeout) {
                timeout = static_cast<int>(left.count());
            }
        }
        if (options.killAfterMilliseconds > 0 && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                began + std::chrono::milliseconds(options.killAfterMilliseconds) - Clock::now());
            if (left.count() <= 0) {
                kill(child, SIGKILL);
                killed = true;
            } else if (timeout < 0 || left.count() < timeout) {
                timeout = static_cast<int>(left.count());
            }
        }
        bool drain = !options.stdoutFull || stage > 0;
        pollfd fds[3] = {{drain ? out[0] : -1, POLLIN, 0},
                         {err[0], POLLIN, 0},
                         {written < pending.size() ? feed : -1, POLLOUT, 0}};
        if (poll(fds, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                size_t skip = i == 0 ? std::min(filler, static_cast<size_t>(got)) : 0;
                filler -= skip;
                (i == 0 ? result.out : result.err)
                    .append(chunk + skip, static_cast<size_t>(got) - skip);
            } else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                open--;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            ssize_t put = write(feed, pending.data() + written, pending.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 && errno != EINTR && errno != EAGAIN) {
                close(feed); // the program is gone
                feed = -1;
            }
            if (written == pending.size()) stageSince = Clock::now();
        }
    }
    int status = 0;
    rusage usage = {};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.waits = usage.ru_nvcsw;
    return result;
}
