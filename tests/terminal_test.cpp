// The dialogue as a person at a terminal, or a program at the other end of a pipe, sees
// it: each answer is given only once its prompt has arrived. A prompt still sitting in
// the program's output buffer while it waits for input would leave both sides waiting;
// here that fails on a timeout instead of hanging.

#include "run_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a prompt may take to arrive; the program answers in milliseconds.
constexpr std::chrono::seconds patience(5);

[[noreturn]] void execProgram(const std::string &dir) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(KAMARADI_PATH, "kamaradi", static_cast<char *>(nullptr));
    _exit(127);
}

// A running program and the two ends of its dialogue. Killed and reaped if a test stops
// early, so that no failure leaves it waiting behind.
class Session {
  public:
    Session() : dir(makeScratchDir()) { signal(SIGPIPE, SIG_IGN); }
    ~Session() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (to >= 0 && to != from) close(to);
        if (from >= 0) close(from);
        removeDir(dir);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // On a pseudo-terminal, with echo and output processing off, so that what arrives
    // on the master side is the program's output byte for byte.
    bool startOnTerminal() {
        int master = -1;
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return false;
        if (pid == 0) {
            termios mode;
            if (tcgetattr(STDIN_FILENO, &mode) != 0) _exit(125);
            mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) _exit(125);
            execProgram(dir);
        }
        to = from = master;
        return true;
    }

    // Standard input and output on two pipes.
    bool startOnPipes() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execProgram(dir);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
        return pid > 0;
    }

    // The next output of the program is exactly `text`, and it arrives in time.
    ::testing::AssertionResult expect(const std::string &text) {
        auto deadline = Clock::now() + patience;
        while (seen.size() < at + text.size()) {
            if (ended)
                return ::testing::AssertionFailure() << "output ended while waiting for \"" << text
                                                     << "\"; got \"" << seen.substr(at) << "\"";
            if (!readMore(deadline))
                return ::testing::AssertionFailure()
                       << "no \"" << text << "\" within " << patience.count() << " s; got \""
                       << seen.substr(at) << "\"";
        }
        std::string got = seen.substr(at, text.size());
        at += text.size();
        if (got != text)
            return ::testing::AssertionFailure()
                   << "expected \"" << text << "\", got \"" << got << "\"";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult answer(const std::string &line) { return type(line + "\n"); }

    // On the terminal: the key that ends input (Ctrl-D), typed on an empty line. The
    // terminal stays open, so a program that reads again after it just waits.
    ::testing::AssertionResult typeEndOfInput() {
        termios mode;
        if (tcgetattr(to, &mode) != 0)
            return ::testing::AssertionFailure() << "tcgetattr: " << strerror(errno);
        return type(std::string(1, static_cast<char>(mode.c_cc[VEOF])));
    }

    // Reads the rest of the output to its end and reaps the program.
    ::testing::AssertionResult finish(std::string &rest, int &status) {
        auto deadline = Clock::now() + patience;
        while (!ended) {
            if (!readMore(deadline))
                return ::testing::AssertionFailure()
                       << "output did not end; got \"" << seen.substr(at) << "\"";
        }
        rest = seen.substr(at);
        at = seen.size();
        for (;;) {
            int raw = 0;
            pid_t done = waitpid(pid, &raw, WNOHANG);
            if (done == pid) {
                pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return ::testing::AssertionSuccess();
            }
            if (done < 0 && errno != EINTR)
                return ::testing::AssertionFailure() << "waitpid: " << strerror(errno);
            if (Clock::now() > deadline)
                return ::testing::AssertionFailure() << "the program did not exit";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string dir;

  private:
    ::testing::AssertionResult type(const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t put = write(to, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0)
                return ::testing::AssertionFailure()
                       << "writing \"" << bytes << "\": " << strerror(errno);
            done += static_cast<size_t>(put);
        }
        return ::testing::AssertionSuccess();
    }

    // One read of whatever is available; false on timeout. The end of output is a
    // closed pipe, or EIO on the terminal's master side once the program has gone.
    bool readMore(Clock::time_point deadline) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready = {from, POLLIN, 0};
            int n = poll(&ready, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            char chunk[4096];
            ssize_t got = read(from, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                seen.append(chunk, static_cast<size_t>(got));
            } else {
                ended = true;
            }
            return true;
        }
    }

    pid_t pid = -1;
    int to = -1;
    int from = -1;
    std::string seen;
    size_t at = 0; // how much of `seen` the test has matched so far
    bool ended = false;
};

struct Step {
    const char *prompt;
    const char *answer;
};

// Two contacts, the empty first name, then the search for the second one.
const Step dialogue[] = {
    {"Jmeno:", "Jan"},
    {"Prijmeni:", "Novak"},
    {"Datum narozeni (dd-mm-rrrr):", "01-02-1990"},
    {"Tel:", "123456789"},
    {"Jmeno:", "Eva"},
    {"Prijmeni:", "Svoboda"},
    {"Datum narozeni (dd-mm-rrrr):", "3-4-1985"},
    {"Tel:", "602111222"},
    {"Jmeno:", ""},
    {"Zadejte hledane prijmeni:", "Svoboda"},
};

// The report of the contact found, then the listing of both, with no final line break.
const char *const reportAndListing = "Nalezen:\n"
                                     "Jmeno: Eva Svoboda\nDat. nar:3. 4. 1985\ntel:602111222"
                                     "Jmeno: Jan Novak\nDat. nar:1. 2. 1990\ntel:123456789"
                                     "Jmeno: Eva Svoboda\nDat. nar:3. 4. 1985\ntel:602111222";

void followDialogue(Session &session) {
    for (const Step &step : dialogue) {
        ASSERT_TRUE(session.expect(step.prompt));
        ASSERT_TRUE(session.answer(step.answer));
    }
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(rest, reportAndListing);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat").size(), 240u);
}

TEST(Dialogue, EachPromptAppearsOnTerminalBeforeItsAnswerIsAwaited) {
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    followDialogue(session);
}

TEST(Dialogue, EachPromptArrivesThroughPipeBeforeItsAnswerIsAwaited) {
    Session session;
    ASSERT_TRUE(session.startOnPipes());
    followDialogue(session);
}

// A Ctrl-D at "Tel:" ends the input for good, though a terminal would deliver more after
// it: the contact is dropped, the surname query gets an empty answer without waiting, and
// the run ends by itself.
TEST(Dialogue, EndOfInputOnTerminalIsNeverWaitedPast) {
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    const Step steps[] = {
        {"Jmeno:", "Jan"},
        {"Prijmeni:", "Novak"},
        {"Datum narozeni (dd-mm-rrrr):", "1-2-3"},
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(session.expect(step.prompt));
        ASSERT_TRUE(session.answer(step.answer));
    }
    ASSERT_TRUE(session.expect("Tel:"));
    ASSERT_TRUE(session.typeEndOfInput());
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(rest, "Zadejte hledane prijmeni:Nenalezen.\n");
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(fileExists(session.dir + "/kamaradi.dat"));
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), "");
}

} // namespace
