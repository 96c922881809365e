#include "run_program.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

RunResult runProgram(const std::string &dir, const std::string &input) {
    RunOptions options;
    options.input = input;
    return runProgram(dir, options);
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

[[noreturn]] void startChild(const std::string &dir, const std::string &program,
                             const RunOptions &options, int in[2], int out[2], int err[2]) {
    dup2(in[0], STDIN_FILENO);
    if (options.stdoutPath.empty()) {
        dup2(out[1], STDOUT_FILENO);
    } else {
        int fd = open(options.stdoutPath.c_str(), O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.closeStdin) close(STDIN_FILENO);
    if (options.closeStdout) close(STDOUT_FILENO);
    if (options.fileSizeLimit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                        static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.uid != 0 && (setgid(options.uid) != 0 || setuid(options.uid) != 0)) _exit(126);
    execl(program.c_str(), "kamaradi", static_cast<char *>(nullptr));
    _exit(127);
}

} // namespace

RunResult runProgram(const std::string &dir, const RunOptions &options) {
    int in[2], out[2], err[2];
    // Close-on-exec, so that a run started at the same time from another thread does not
    // inherit these ends and keep this run's input open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // A program that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    const std::string &program = programFor(options.uid);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) startChild(dir, program, options, in, out, err);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feed the input and drain both outputs together, so that neither side blocks.
    RunResult result;
    size_t written = 0;
    int feed = in[1];
    if (options.input.empty()) {
        close(feed);
        feed = -1;
    }
    int open = 2;
    while (open > 0 || feed >= 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {feed, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                open--;
            }
        }
        if (feed >= 0 && fds[2].revents != 0) {
            ssize_t put =
                write(feed, options.input.data() + written, options.input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 || written == options.input.size()) {
                close(feed);
                feed = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
