// The dialogue as a person at a terminal, or a program at the other end of a pipe, sees
// it: each answer is given only once its prompt has arrived. A prompt still sitting in
// the program's output buffer while it waits for input would leave both sides waiting;
// here that fails on a timeout instead of hanging.

#include "checked_answer.hpp"
#include "support.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a prompt may take to arrive; the program answers in milliseconds.
constexpr std::chrono::seconds patience(5);

// A variable of the program's environment: set to `value`, or unset when `unset`.
struct Variable {
    std::string name;
    std::string value;
    bool unset = false;
};
using Environment = std::vector<Variable>;

[[noreturn]] void execProgram(const std::string &dir, const Environment &environment = {}) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const Variable &v : environment) {
        int done = v.unset ? unsetenv(v.name.c_str()) : setenv(v.name.c_str(), v.value.c_str(), 1);
        if (done != 0) _exit(126);
    }
    execl(KAMARADI_PATH, "kamaradi", static_cast<char *>(nullptr));
    _exit(127);
}

// Close-on-exec, so that no program started meanwhile keeps an end of this dialogue open.
bool closeOnExec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    return flags != -1 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != -1;
}

bool closeOnExecPipe(int ends[2]) {
    if (pipe(ends) != 0) return false;
    if (closeOnExec(ends[0]) && closeOnExec(ends[1])) return true;
    close(ends[0]);
    close(ends[1]);
    return false;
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
    // on the master side is the program's output byte for byte. The slave is set up and
    // held open here until the program has it, so that the master never sees it closed.
    // A terminal type that line editing could use: without echo, the answers are plain
    // lines all the same.
    bool startOnTerminal() { return startOnPseudoTerminal(false, {{"TERM", "xterm"}}); }

    // On a pseudo-terminal in its usual mode, as a person's is: echo and output
    // processing on, so that the terminal shows what is typed, and the program's line
    // breaks arrive as CR LF. What arrives on the master side is the echo, the line
    // editor's moves and the program's output, mixed: waitFor finds a text in it.
    bool startOnUsualTerminal(const Environment &environment) {
        return startOnPseudoTerminal(true, environment);
    }

    // Standard input and output on two pipes.
    bool startOnPipes(const Environment &environment = {}) {
        int in[2], out[2];
        if (!closeOnExecPipe(in)) return false;
        if (!closeOnExecPipe(out)) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        pid = fork();
        if (pid == 0) {
            if (dup2(in[0], STDIN_FILENO) != STDIN_FILENO ||
                dup2(out[1], STDOUT_FILENO) != STDOUT_FILENO)
                _exit(125);
            execProgram(dir, environment);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
        return pid > 0;
    }

    // The output from where the test stands on holds `text`, and it arrives in time; the
    // test then stands past it, whatever came before it.
    ::testing::AssertionResult waitFor(const std::string &text) {
        auto deadline = Clock::now() + patience;
        for (;;) {
            size_t found = seen.find(text, at);
            if (found != std::string::npos) {
                at = found + text.size();
                return ::testing::AssertionSuccess();
            }
            if (ended || !readMore(deadline))
                return ::testing::AssertionFailure()
                       << "no \"" << text << "\" in time; got \"" << seen.substr(at) << "\"";
        }
    }

    // The terminal's local modes (echo, its own line editing, signals), as the program
    // leaves them; false when they cannot be read.
    bool localModes(tcflag_t *modes) {
        int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode;
        bool read = slave >= 0 && tcgetattr(slave, &mode) == 0;
        if (slave >= 0) close(slave);
        if (read) *modes = mode.c_lflag;
        return read;
    }

    // The line editor has the terminal: its own mode, with the terminal's line editing
    // (ICANON) off, is set. The editor writes its prompt a moment before it sets that
    // mode; keys typed in that moment would be edited by the terminal itself. A person
    // types later than that.
    ::testing::AssertionResult awaitEditor() {
        auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios mode;
            bool editing = slave >= 0 && tcgetattr(slave, &mode) == 0 && !(mode.c_lflag & ICANON);
            if (slave >= 0) close(slave);
            if (editing) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ::testing::AssertionFailure() << "the line editor did not take the terminal";
    }

  private:
    bool startOnPseudoTerminal(bool usual, const Environment &environment) {
        int master, slave;
        if (!openPseudoTerminal(&master, &slave, &endOfInputKey)) return false;
        termios mode;
        if (usual) {
            if (tcgetattr(slave, &mode) != 0) return false;
            mode.c_lflag |= ECHO | ECHOE | ECHOK | ICANON;
            mode.c_oflag |= OPOST | ONLCR;
            if (tcsetattr(slave, TCSANOW, &mode) != 0) return false;
        }
        from = to = master;
        const char *name = ptsname(master);
        slaveName = name != nullptr ? name : "";
        if (!slaveName.empty()) pid = fork();
        if (pid == 0) {
            // Its own session, with the terminal as the controlling one where opening it
            // makes it so, as at a login.
            if (setsid() < 0) _exit(125);
            int terminal = open(slaveName.c_str(), O_RDWR);
            if (terminal < 0) _exit(125);
            for (int fd = 0; fd <= 2; fd++)
                if (dup2(terminal, fd) != fd) _exit(125);
            execProgram(dir, environment);
        }
        close(slave);
        return pid > 0;
    }

  public:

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

    // Keys typed as they are, several lines at once as a paste gives them, or a part of
    // a line without its Enter.
    ::testing::AssertionResult paste(const std::string &keys) { return type(keys); }

    // On the terminal: the key that ends input (Ctrl-D), typed on an empty line. The
    // terminal stays open, so a program that reads again after it just waits.
    ::testing::AssertionResult typeEndOfInput() { return type(std::string(1, endOfInputKey)); }

    // Ends the entry with an empty first name, seeks `surname`, and reads the rest of the
    // output to its end: the search's report and the listing.
    ::testing::AssertionResult seekAndFinish(const std::string &surname, std::string &rest,
                                             int &status) {
        ::testing::AssertionResult done = expect(kJmeno);
        if (done) done = answer("");
        if (done) done = expect(kHledane);
        if (done) done = answer(surname);
        if (done) done = finish(rest, status);
        return done;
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
    std::string slaveName; // the terminal's, when the program runs on one
    char endOfInputKey = 4; // the terminal's VEOF character, Ctrl-D unless it says otherwise
    int to = -1;
    int from = -1;
    std::string seen;
    size_t at = 0; // how much of `seen` the test has matched so far
    bool ended = false;
};

struct Step {
    std::string prompt;
    std::string answer;
};

// Two contacts, the empty first name, then the search for the second one.
const Step dialogue[] = {
    {kJmeno, "Jan"}, {kPrijmeni, "Novak"},   {kDatum, "01-02-1990"}, {kTel, "123456789"},
    {kJmeno, "Eva"}, {kPrijmeni, "Svoboda"}, {kDatum, "3-4-1985"},   {kTel, "602111222"},
    {kJmeno, ""},    {kHledane, "Svoboda"},
};

// The report of the contact found, then the listing of both, with no final line break.
const char *const reportAndListing = "Nalezen:\n"
                                     "Jmeno: Eva Svoboda\nDat. nar:3. 4. 1985\ntel:602111222"
                                     "Jmeno: Jan Novak\nDat. nar:1. 2. 1990\ntel:123456789"
                                     "Jmeno: Eva Svoboda\nDat. nar:3. 4. 1985\ntel:602111222";

// The same on a terminal: each contact ends its line, the last one too, and a line of its
// own stands between the contact found and the listing.
const char *const reportAndListingOnTerminal =
    "Nalezen:\n"
    "Jmeno: Eva Svoboda\nDat. nar:3. 4. 1985\ntel:602111222\n"
    "Cela kartoteka:\n"
    "Jmeno: Jan Novak\nDat. nar:1. 2. 1990\ntel:123456789\n"
    "Jmeno: Eva Svoboda\nDat. nar:3. 4. 1985\ntel:602111222\n";

void followDialogue(Session &session, const char *expectedRest) {
    for (const Step &step : dialogue) {
        ASSERT_TRUE(session.expect(step.prompt));
        ASSERT_TRUE(session.answer(step.answer));
    }
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(rest, expectedRest);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat").size(), 240u);
}

TEST(Dialogue, EachPromptAppearsOnTerminalBeforeItsAnswerIsAwaited) {
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    followDialogue(session, reportAndListingOnTerminal);
}

TEST(Dialogue, EachPromptArrivesThroughPipeBeforeItsAnswerIsAwaited) {
    Session session;
    ASSERT_TRUE(session.startOnPipes());
    followDialogue(session, reportAndListing);
}

// A Ctrl-D at "Tel:" ends the input for good, though a terminal would deliver more after
// it: the contact is dropped, the surname query gets an empty answer without waiting, and
// the run ends by itself.
TEST(Dialogue, EndOfInputOnTerminalIsNeverWaitedPast) {
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    const Step steps[] = {
        {kJmeno, "Jan"},
        {kPrijmeni, "Novak"},
        {kDatum, "1-2-1990"},
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(session.expect(step.prompt));
        ASSERT_TRUE(session.answer(step.answer));
    }
    ASSERT_TRUE(session.expect(kTel));
    ASSERT_TRUE(session.typeEndOfInput());
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(rest, kHledane + kNenalezen);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(fileExists(session.dir + "/kamaradi.dat"));
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), "");
}

// Stored texts with control characters in them, next to Czech letters, several of whose
// UTF-8 forms end in a byte of the C1 range (ě is C4 9B, č C4 8D, ř C5 99): only C2 80 to
// C2 9F are C1 controls, and C2 A0 (no-break space) is none. The surname searched for
// holds a BEL, typed as it is.
const std::string c1First = "\xc2\x80", csi = "\xc2\x9b", c1Last = "\xc2\x9f";
const std::string noBreakSpace = "\xc2\xa0";
// Bytes that are no part of a valid UTF-8 character: the raw C1 byte 9B (the 8-bit
// control sequence introducer), FF, a lone continuation byte, overlong forms of "/", a
// surrogate, a value past U+10FFFF. Beside them, valid characters at the edges: U+0800,
// the first of three bytes, and U+1F600, of four.
const std::string rawCsi = "\x9b", ff = "\xff", loneContinuation = "\x80";
const std::string overlongTwo = "\xc0\xaf", overlongThree = "\xe0\x80\xaf";
const std::string surrogate = "\xed\xa0\x80", pastLast = "\xf4\x90\x80\x80";
const std::string firstOfThree = "\xe0\xa0\x80", smile = "\xf0\x9f\x98\x80";
// Fields of all 51 bytes, so that the end of the field cuts the last character short; the
// surname starts with a continuation byte, which must not complete the first name's last.
const std::string as(46, 'a'), bs(48, 'b');
const std::string cutTwo = smile + as + "\xc5";
const std::string cutThree = loneContinuation + bs + "\xe2\x82";

const Contact controlled[] = {
    {"\x1b[2JŘehoř", "Dvořák\x07", 1, 2, 1990, 123456789},
    {"Jiří\x7f", "Němec\x01\x1f~", 3, 4, 1985, 602111222},
    {"Zdeněk\t", "Šťastná" + csi + "2J", 5, 6, 1970, 7},
    {c1First + "Ondřej" + c1Last, "Čapek" + noBreakSpace + "\x1b", 7, 8, 2001, 0},
    {rawCsi + "2J" + ff, "Kr" + loneContinuation + "al", 9, 10, 1999, 1},
    {overlongTwo + "etc" + overlongThree, surrogate + "x" + pastLast + firstOfThree, 11, 12, 1960,
     2},
    {cutTwo, cutThree, 13, 1, 2020, 3},
    // Spaces are no controls; C2 7F is no letter: two bytes of none. Numbers whose digits
    // pair as 99, right after the text before them.
    {"Jan Petr", "Novak\xc2\x7f", 1, 2, 9999, 999999},
};
const Contact &searched = controlled[0];

// The same contacts as a terminal shows them: each control one "?", each byte that is no
// part of a valid character one "?", the letters as they are.
const Contact onTerminal[] = {
    {"?[2JŘehoř", "Dvořák?", 1, 2, 1990, 123456789},
    {"Jiří?", "Němec??~", 3, 4, 1985, 602111222},
    {"Zdeněk?", "Šťastná?2J", 5, 6, 1970, 7},
    {"?Ondřej?", "Čapek" + noBreakSpace + "?", 7, 8, 2001, 0},
    {"?2J?", "Kr?al", 9, 10, 1999, 1},
    {"??etc???", "???x????" + firstOfThree, 11, 12, 1960, 2},
    {smile + as + "?", "?" + bs + "??", 13, 1, 2020, 3},
    {"Jan Petr", "Novak??", 1, 2, 9999, 999999},
};
static_assert(std::size(onTerminal) == std::size(controlled), "one row each");

// Looks up the first contact of the card file and lists them all; the rest of the output
// after the surname is exactly the found contact and the listing, as `shownAs` shows
// them (on a terminal each contact ending its line), and the card file keeps every byte
// it had.
void listControlled(Session &session, bool onTerminal,
                    const Contact (&shownAs)[std::size(controlled)]) {
    std::string file;
    for (const Contact &c : controlled) file += record(c);
    const std::string card = session.dir + "/kamaradi.dat";
    writeFile(card, file);
    ASSERT_TRUE(onTerminal ? session.startOnTerminal() : session.startOnPipes());

    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.seekAndFinish(searched.sname, rest, status));

    const std::string end = onTerminal ? "\n" : "";
    std::string expected = kNalezen + shown(shownAs[0]) + end + (onTerminal ? kCelaKartoteka : "");
    for (const Contact &c : shownAs) expected += shown(c) + end;
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(card), file);
}

TEST(Listing, ControlCharactersShownAsQuestionMarksOnTerminal) {
    Session session;
    listControlled(session, true, onTerminal);
}

TEST(Listing, StoredBytesWrittenAsTheyAreThroughPipe) {
    Session session;
    listControlled(session, false, controlled);
}

// Entry at a terminal: each answer a whole line, checked. The prompts of one contact, in
// the order the dialogue asks them.
enum Field { firstName, surname, dateOfBirth, phone };
const std::string prompts[] = {kJmeno, kPrijmeni, kDatum, kTel};

// An answer turned down, and the line that says what is expected.
struct Slip {
    std::string typed;
    std::string rejection;
};

struct EntryCase {
    const char *label;
    Field field;             // where the slips are typed; the other fields get good answers
    std::vector<Slip> slips; // each answered with its line and the same prompt again
    std::string accepted;    // then typed at the same prompt, and taken
    std::string notice;      // what the program writes after it, when anything
    Contact stored;          // the only contact in the card file afterwards
};

class Entry : public ::testing::TestWithParam<EntryCase> {};

// The contact as the listing shows it on a terminal, for the one control character that
// the rows store, a CSI: "?" in its place.
Contact onScreen(Contact c) {
    // Built anew rather than replaced in place: g++ 12 takes a replace here for an
    // overlapping copy when it hardens the build.
    std::string shown;
    for (size_t at = 0; at < c.name.size(); at++) {
        bool csi = c.name.compare(at, 2, "\xc2\x9b") == 0;
        shown += csi ? '?' : c.name[at];
        if (csi) at++;
    }
    c.name = shown;
    return c;
}

// The slips at the keyboard, each followed by a good answer: the card file holds exactly
// the good answers and nothing else, and the entry goes on prompt by prompt. The listing
// then shows the contact on lines of its own.
TEST_P(Entry, OnlyTheAcceptedAnswerIsStored) {
    const EntryCase &c = GetParam();
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    std::string good[] = {"Jan", "Novak", "1-2-1990", "123456789"};
    good[c.field] = c.accepted;
    for (int field = firstName; field <= phone; field++) {
        ASSERT_TRUE(session.expect(prompts[field]));
        if (field == c.field) {
            for (const Slip &slip : c.slips) {
                ASSERT_TRUE(session.answer(slip.typed));
                ASSERT_TRUE(session.expect(slip.rejection));
                ASSERT_TRUE(session.expect(prompts[field]));
            }
        }
        ASSERT_TRUE(session.answer(good[field]));
        if (field == c.field) {
            ASSERT_TRUE(session.expect(c.notice));
        }
    }
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.seekAndFinish("Nikdo", rest, status));
    EXPECT_EQ(rest, kNenalezen + shown(onScreen(c.stored)) + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), record(c.stored));
}

// jan with one field of another value.
Contact janWith(Field field, const std::string &text) {
    Contact c = jan;
    (field == firstName ? c.name : c.sname) = text;
    return c;
}
Contact janBorn(uint32_t den, uint32_t mesic, uint32_t rok) {
    Contact c = jan;
    c.den = den;
    c.mesic = mesic;
    c.rok = rok;
    return c;
}
Contact janCalling(uint32_t telefon) {
    Contact c = jan;
    c.telefon = telefon;
    return c;
}

const std::string notADate = dateProblemText(DateProblem::notADate);
const std::string notARealDate = dateProblemText(DateProblem::notARealDate);
const std::string notANumber = phoneProblemText(PhoneProblem::notANumber);
const std::string foreignCode = phoneProblemText(PhoneProblem::foreignCode);
const std::string tooLong = phoneProblemText(PhoneProblem::tooLong);
const std::string leadingZero = phoneProblemText(PhoneProblem::leadingZero);
const std::string controlCharacter = controlCharacterText;

const std::string sixtyLetters = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh";

INSTANTIATE_TEST_SUITE_P(
    Terminal, Entry,
    ::testing::Values(
        // Written as people write them: taken whole, and the next prompt asks the next field.
        EntryCase{"DateWithDots", dateOfBirth, {}, "3.5.1990", "", janBorn(3, 5, 1990)},
        EntryCase{"DateWithDotsAndSpaces", dateOfBirth, {}, "3. 5. 1990", "", janBorn(3, 5, 1990)},
        EntryCase{"DateIso", dateOfBirth, {}, "1990-05-03", "", janBorn(3, 5, 1990)},
        EntryCase{"DateEmptyIsNotKnown", dateOfBirth, {}, "", "", janBorn(0, 0, 0)},
        EntryCase{"DateWithoutAYear", dateOfBirth, {}, "12.8.", "", janBorn(12, 8, 0)},
        EntryCase{"DateWithoutAYearWithASpace", dateOfBirth, {}, "12. 8.", "", janBorn(12, 8, 0)},
        EntryCase{"PhoneWithCountryCode", phone, {}, "+420 603 123 456", "", janCalling(603123456)},
        EntryCase{"PhoneWithDashes", phone, {}, "603-123-456", "", janCalling(603123456)},
        EntryCase{"SpaceAfterPhone", phone, {}, "603123456 ", "", janCalling(603123456)},
        EntryCase{"PhoneEmptyIsNone", phone, {}, "", "", janCalling(0)},
        // Turned down, with what is expected, until a good answer comes.
        EntryCase{"DateThatIsNoDay",
                  dateOfBirth,
                  {{"31-02-2000", notARealDate}},
                  "29-02-2000",
                  "",
                  janBorn(29, 2, 2000)},
        EntryCase{"DateWithoutAYearThatIsNoDay",
                  dateOfBirth,
                  {{"30. 2.", notARealDate}},
                  "29. 2.",
                  "",
                  janBorn(29, 2, 0)},
        EntryCase{"DateInWordsThenNotKnown",
                  dateOfBirth,
                  {{"nevim", notADate}},
                  "",
                  "",
                  janBorn(0, 0, 0)},
        EntryCase{"SeveralSlipsInARow",
                  dateOfBirth,
                  {{"nevim", notADate}, {"31.4.2001", notARealDate}, {"1-2-90", notADate}},
                  "30.4.2001",
                  "",
                  janBorn(30, 4, 2001)},
        EntryCase{"PhoneWithForeignCode",
                  phone,
                  {{"+421 903 123 456", foreignCode}},
                  "603123456",
                  "",
                  janCalling(603123456)},
        EntryCase{"PhoneWithLeadingZero",
                  phone,
                  {{"0603 123 456", leadingZero}},
                  "603 123 456",
                  "",
                  janCalling(603123456)},
        EntryCase{"PhoneTooLong",
                  phone,
                  {{"4294967296", tooLong}},
                  "4294967295",
                  "",
                  janCalling(4294967295u)},
        EntryCase{"PhoneWithLetter", phone, {{"603 12x 456", notANumber}}, "", "", janCalling(0)},
        EntryCase{
            "FirstNameWithEscape", firstName, {{"\x1b[2JJan", controlCharacter}}, "Jan", "", jan},
        EntryCase{"SurnameWithTab", surname, {{"Novak\t", controlCharacter}}, "Novak", "", jan},
        // Longer than the field: kept in part, and the user is told what.
        EntryCase{"LongSurnameShortened",
                  surname,
                  {},
                  sixtyLetters,
                  shortenedText + sixtyLetters.substr(0, 49) + "\n",
                  janWith(surname, sixtyLetters.substr(0, 49))},
        EntryCase{"LetterAtTheCutLeftOut",
                  firstName,
                  {},
                  std::string(48, 'a') + "řx",
                  shortenedText + std::string(48, 'a') + "\n",
                  janWith(firstName, std::string(48, 'a'))},
        // Shown as the listing shows a name: no control character reaches the terminal.
        EntryCase{"ShortenedNameShownSafely",
                  firstName,
                  {},
                  std::string(46, 'a') + "\xc2\x9b" + "2J" + sixtyLetters,
                  shortenedText + std::string(46, 'a') + "?2\n",
                  janWith(firstName, std::string(46, 'a') + "\xc2\x9b" + "2")}),
    labelOf<EntryCase>);

// What the program writes and what is typed after it.
struct Exchange {
    std::string shown;
    std::string typed;
};

struct EndCase {
    const char *label;
    std::vector<Exchange> before; // whole answer lines
    std::string shown;            // then this
    std::string partial;          // and this is typed without Enter, before Ctrl-D
};

class EndOfInput : public ::testing::TestWithParam<EndCase> {};

// Ctrl-D at any prompt ends the entry, after a rejected answer too, and after text typed
// without Enter (then Ctrl-D twice: the first hands over the text, the second ends input):
// the contact being typed is not stored. After text, what follows starts on a new line.
TEST_P(EndOfInput, EndsTheEntryAndStoresNothing) {
    const EndCase &c = GetParam();
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    for (const Exchange &step : c.before) {
        ASSERT_TRUE(session.expect(step.shown));
        ASSERT_TRUE(session.answer(step.typed));
    }
    ASSERT_TRUE(session.expect(c.shown));
    if (!c.partial.empty()) {
        ASSERT_TRUE(session.paste(c.partial));
        ASSERT_TRUE(session.typeEndOfInput());
    }
    ASSERT_TRUE(session.typeEndOfInput());
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(rest, (c.partial.empty() ? "" : "\n") + kHledane + kNenalezen);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), "");
}

const std::vector<Exchange> nameAndSurname = {{kJmeno, "Jan"}, {kPrijmeni, "Novak"}};
const std::vector<Exchange> allButPhone = {
    {kJmeno, "Jan"}, {kPrijmeni, "Novak"}, {kDatum, "1-2-1990"}};

INSTANTIATE_TEST_SUITE_P(
    Terminal, EndOfInput,
    ::testing::Values(EndCase{"AtSurname", {{kJmeno, "Jan"}}, kPrijmeni, ""},
                      EndCase{"AtDateAfterARejection",
                              {{kJmeno, "Jan"}, {kPrijmeni, "Novak"}, {kDatum, "nevim"}},
                              notADate + kDatum,
                              ""},
                      EndCase{"AtFirstNameAfterText", {}, kJmeno, "Jan"},
                      EndCase{"InsideTheDate", nameAndSurname, kDatum, "1-2-19"},
                      EndCase{"AfterThePhonesDigits", allButPhone, kTel, "603123456"}),
    labelOf<EndCase>);

// A block of several contacts pasted at once is entered line by line, as if typed: each
// line one answer.
TEST(Entry, PastedBlockIsEnteredLineByLine) {
    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    ASSERT_TRUE(session.expect(kJmeno));
    ASSERT_TRUE(session.paste("Jan\nNovak\n3.5.1990\n+420 603 123 456\n"
                              "Eva\nSvoboda\n28-02-2000\n603-123-457 \n"
                              "\nSvoboda\n"));
    ASSERT_TRUE(session.expect(kPrijmeni + kDatum + kTel + kContact + kJmeno + kHledane));
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    const Contact first = {"Jan", "Novak", 3, 5, 1990, 603123456};
    const Contact second = {"Eva", "Svoboda", 28, 2, 2000, 603123457};
    EXPECT_EQ(rest, kNalezen + shown(second) + "\n" + kCelaKartoteka + shown(first) + "\n" +
                        shown(second) + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), record(first) + record(second));
}

// A pasted block of three contacts with a slip in one field of the second: the rest of the
// paste is thrown away, and said so with the number of its lines, before the question is
// asked again; what is typed then completes the second contact. No field of the third
// ever lands in the second.
struct PasteCase {
    const char *label;
    Field field;       // where the second contact's slip is
    std::string slip;  // the answer turned down
    std::string why;   // the line that turns it down
    // Typed after the paste without Enter: a line begun, thrown away and counted too.
    std::string begun = "";
};

class PasteSlip : public ::testing::TestWithParam<PasteCase> {};

TEST_P(PasteSlip, RestOfThePasteThrownAwayNothingMixed) {
    const PasteCase &c = GetParam();
    const Contact first = {"Jan", "Novak", 3, 5, 1990, 603123456};
    const Contact second = {"Eva", "Svobodova", 30, 4, 1980, 777123456};
    const std::string firstLines[] = {"Jan", "Novak", "3.5.1990", "603 123 456"};
    const std::string secondLines[] = {"Eva", "Svobodova", "30.4.1980", "777 123 456"};
    std::string paste;
    for (const std::string &line : firstLines) paste += line + "\n";
    for (int field = firstName; field <= phone; field++)
        paste += (field == c.field ? c.slip : secondLines[field]) + "\n";
    // The third contact, the end of the entry and the search: all typed ahead.
    paste += "Petr\nDvorak\n1.1.1970\n602000111\n\nNovak\n" + c.begun;
    const size_t linesAfterSlip = static_cast<size_t>(phone - c.field) + 6 + !c.begun.empty();

    Session session;
    ASSERT_TRUE(session.startOnTerminal());
    ASSERT_TRUE(session.expect(kJmeno));
    tcflag_t modes = 0;
    ASSERT_TRUE(session.localModes(&modes));
    ASSERT_TRUE(session.paste(paste));
    std::string before = kPrijmeni + kDatum + kTel;
    for (int field = firstName; field <= c.field; field++) before += prompts[field];
    char dropped[discardedLimit];
    const std::string droppedLine(dropped, putDiscardedLine(dropped, linesAfterSlip));
    ASSERT_TRUE(session.expect(before + c.why + droppedLine + prompts[c.field]));
    ASSERT_EQ(droppedLine, "Zahozeno radku napsanych predem: " + std::to_string(linesAfterSlip) +
                               "; pokracujte od teto otazky.\n");
    // The terminal as it was: what is thrown away is read in a mode of the program's own.
    tcflag_t after = 0;
    ASSERT_TRUE(session.localModes(&after));
    EXPECT_EQ(after, modes);
    for (int field = c.field; field <= phone; field++) {
        ASSERT_TRUE(session.answer(secondLines[field]));
        if (field < phone) {
            ASSERT_TRUE(session.expect(prompts[field + 1]));
        }
    }
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.seekAndFinish("Nikdo", rest, status));
    EXPECT_EQ(rest, kNenalezen + shown(first) + "\n" + shown(second) + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), record(first) + record(second));
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, PasteSlip,
    ::testing::Values(PasteCase{"InTheFirstName", firstName, "\x1b[2JEva", controlCharacter},
                      PasteCase{"InTheSurname", surname, "Svo\tbodova", controlCharacter},
                      PasteCase{"InTheDate", dateOfBirth, "31.4.1980", notARealDate},
                      PasteCase{"InThePhone", phone, "777 12x 456", notANumber},
                      PasteCase{"WithALineBegunAtTheEnd", dateOfBirth, "31.4.1980", notARealDate,
                                "Svo"}),
    labelOf<PasteCase>);

// --- Line editing, on a terminal in its usual mode ---------------------------------------

// The keys as a terminal sends them: the arrows, Home, End and Delete as escape sequences,
// the others as their control characters; Enter as a carriage return.
const std::string left = "\x1b[D", right = "\x1b[C", up = "\x1b[A", down = "\x1b[B";
const std::string homeKey = "\x1b[H", endKey = "\x1b[F", del = "\x1b[3~";
const std::string backspace = "\x7f", ctrlA = "\x01", ctrlE = "\x05", ctrlU = "\x15";
const std::string ctrlW = "\x17", ctrlD = "\x04", enter = "\r";

std::string times(const std::string &key, int count) {
    std::string keys;
    for (int i = 0; i < count; i++) keys += key;
    return keys;
}

// A terminal that line editing can use, in a home of its own, so that whatever the run
// might leave there shows.
Environment editingTerminal(const std::string &home) {
    return {{"TERM", "xterm"}, {"HOME", home}, {"LC_ALL", "C.UTF-8"}};
}

// Types `keys` once `prompt` has appeared; the keys of one answer go at once, as a person
// types them faster than the program reads.
::testing::AssertionResult typeAt(Session &session, const std::string &prompt,
                                  const std::string &keys) {
    ::testing::AssertionResult shown = session.waitFor(prompt);
    if (!shown) return shown;
    return session.paste(keys);
}

// The same once the line editor reads the answer.
::testing::AssertionResult editAt(Session &session, const std::string &prompt,
                                  const std::string &keys) {
    ::testing::AssertionResult shown = session.waitFor(prompt);
    if (!shown) return shown;
    ::testing::AssertionResult editing = session.awaitEditor();
    if (!editing) return editing;
    return session.paste(keys);
}

// Every editing key in the field where a person would use it, letters with diacritics
// around the cursor: only the line as edited is stored, and the letters stay whole.
TEST(LineEditing, EditingKeysInEachField) {
    Session session;
    const std::string home = makeScratchDir();
    ASSERT_TRUE(session.startOnUsualTerminal(editingTerminal(home)));
    // "Žofie": Home and a letter before the rest, End, a letter and Backspace after it,
    // and Ctrl-D inside the line, which deletes the letter under the cursor.
    ASSERT_TRUE(editAt(session, kJmeno,
                       "oxfie" + times(left, 4) + ctrlD + homeKey + "Ž" + endKey + "x" + backspace +
                           enter));
    // "Nováková": Delete and Left over letters of two bytes, Right, Backspace.
    ASSERT_TRUE(editAt(session, kPrijmeni,
                       "Nowákováx" + left + del + times(left, 6) + del + "v" + right + backspace + "á" +
                           enter));
    // Ctrl-U deletes the slip typed before, Ctrl-A and Ctrl-E go to the ends.
    ASSERT_TRUE(editAt(session, kDatum,
                       "nevím" + ctrlU + "3.5.19900" + backspace + ctrlA + "0" + ctrlE + enter));
    // Ctrl-W deletes the last group of digits only.
    ASSERT_TRUE(editAt(session, kTel, "603 123 999" + ctrlW + "456" + enter));
    ASSERT_TRUE(editAt(session, kJmeno, enter));
    // The search by folding, edited too: "novakova" finds "Nováková".
    ASSERT_TRUE(editAt(session, kHledane, "nvakova" + homeKey + right + "o" + enter));
    ASSERT_TRUE(session.waitFor("Nalezen:\r\nJmeno: Žofie Nováková\r\n"));
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(status, 0);
    const Contact zofie = {"Žofie", "Nováková", 3, 5, 1990, 603123456};
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), record(zofie));
    EXPECT_TRUE(snapshot(home).empty());
    removeDir(home);
}

// Up and Down go through the answers given to the same question in this run, the one
// turned down too, and nowhere but in memory: nothing is written beside the card file or
// in the home directory.
TEST(LineEditing, UpAndDownThroughTheAnswersToTheSameQuestion) {
    Session session;
    const std::string home = makeScratchDir();
    ASSERT_TRUE(session.startOnUsualTerminal(editingTerminal(home)));
    const std::string answers[][4] = {{"Jan", "Novák", "1.2.1990", "603111222"},
                                      {"Eva", "Svobodová", "3.4.1985", "777222333"}};
    for (const auto &contact : answers)
        for (int field = firstName; field <= phone; field++)
            ASSERT_TRUE(editAt(session, prompts[field], contact[field] + enter));
    ASSERT_TRUE(editAt(session, kJmeno, "Iva" + enter));
    // The surnames, not the first names: Up twice is Novák.
    ASSERT_TRUE(editAt(session, kPrijmeni, up + up + enter));
    // A date turned down, then Up brings it back to be corrected in place.
    ASSERT_TRUE(editAt(session, kDatum, "31.4.1985" + enter));
    ASSERT_TRUE(session.waitFor(notARealDate.substr(0, notARealDate.size() - 1)));
    ASSERT_TRUE(editAt(session, kDatum, up + homeKey + right + del + "0" + enter));
    // Up three times, past the oldest, and Down once: the second phone.
    ASSERT_TRUE(editAt(session, kTel, up + up + up + down + enter));
    ASSERT_TRUE(editAt(session, kJmeno, enter));
    ASSERT_TRUE(editAt(session, kHledane, enter));
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(status, 0);
    const Contact janNovak = {"Jan", "Novák", 1, 2, 1990, 603111222};
    const Contact evaSvobodova = {"Eva", "Svobodová", 3, 4, 1985, 777222333};
    const Contact ivaNovak = {"Iva", "Novák", 30, 4, 1985, 777222333};
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"),
              record(janNovak) + record(evaSvobodova) + record(ivaNovak));
    EXPECT_EQ(snapshot(session.dir).size(), 1u) << "only the card file";
    EXPECT_TRUE(snapshot(home).empty());
    removeDir(home);
}

// Ctrl-D with and without text at the end of the line: input ends, the contact is not
// stored, and after text the program goes on on a new line.
struct EditedEndCase {
    const char *label;
    std::string typed;     // at Jmeno:, before Ctrl-D
    std::string afterward; // what the program writes right after the text
};

class EditedEnd : public ::testing::TestWithParam<EditedEndCase> {};

TEST_P(EditedEnd, EndsTheEntryTheNextLineApart) {
    const EditedEndCase &c = GetParam();
    Session session;
    const std::string home = makeScratchDir();
    ASSERT_TRUE(session.startOnUsualTerminal(editingTerminal(home)));
    ASSERT_TRUE(editAt(session, kJmeno, "Jan" + enter));
    ASSERT_TRUE(editAt(session, kPrijmeni, c.typed + ctrlD));
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(rest, c.typed + c.afterward + kHledane + "Nenalezen.\r\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), "");
    removeDir(home);
}

INSTANTIATE_TEST_SUITE_P(Terminal, EditedEnd,
                         ::testing::Values(EditedEndCase{"OnAnEmptyLine", "", ""},
                                           EditedEndCase{"AfterText", "Nová", "\r\n"}),
                         labelOf<EditedEndCase>);

// A paste with a slip, edited: the rest of the paste is thrown away as without editing.
TEST(LineEditing, PastedSlipThrowsAwayTheRest) {
    Session session;
    const std::string home = makeScratchDir();
    ASSERT_TRUE(session.startOnUsualTerminal(editingTerminal(home)));
    ASSERT_TRUE(editAt(session, kJmeno,
                       "Eva\rSvobodova\r31.4.1980\r777123456\rPetr\rDvorak\r1.1.1970\r602\r\r"));
    char dropped[discardedLimit];
    std::string droppedLine(dropped, putDiscardedLine(dropped, 6));
    droppedLine.insert(droppedLine.size() - 1, "\r");
    ASSERT_TRUE(session.waitFor(droppedLine));
    ASSERT_TRUE(editAt(session, kDatum, "30.4.1980" + enter));
    ASSERT_TRUE(editAt(session, kTel, "777123456" + enter));
    ASSERT_TRUE(editAt(session, kJmeno, enter));
    ASSERT_TRUE(editAt(session, kHledane, enter));
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"),
              record({"Eva", "Svobodova", 30, 4, 1980, 777123456}));
    removeDir(home);
}

// A terminal that cannot be edited on gets plain lines: an arrow key is then a control
// character in the line, turned down, and libedit's own words about the terminal type
// are not shown.
struct PlainCase {
    const char *label;
    Environment environment;
};

class PlainLines : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainLines, ArrowKeyTurnedDown) {
    Session session;
    ASSERT_TRUE(session.startOnUsualTerminal(GetParam().environment));
    ASSERT_TRUE(typeAt(session, kJmeno, "Ale" + left + "\n"));
    ASSERT_TRUE(session.waitFor(controlCharacter.substr(0, controlCharacter.size() - 1)));
    ASSERT_TRUE(typeAt(session, kJmeno, "\n"));
    ASSERT_TRUE(typeAt(session, kHledane, "\n"));
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.finish(rest, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rest, "\r\nNenalezen.\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, PlainLines,
    ::testing::Values(PlainCase{"Dumb", {{"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}}},
                      PlainCase{"UnknownType", {{"TERM", "no-such-terminal"}, {"LC_ALL", "C.UTF-8"}}},
                      PlainCase{"NoType", {{"TERM", "", true}, {"LC_ALL", "C.UTF-8"}}}),
    labelOf<PlainCase>);

// The editor needs UTF-8 to move over whole letters: under a locale of another character
// set, or of none, it takes C.UTF-8, and the letters typed stay whole.
TEST(LineEditing, LettersStayWholeUnderAnyLocale) {
    for (const char *locale : {"C", "POSIX", "cs_CZ.ISO-8859-2"}) {
        SCOPED_TRACE(locale);
        Session session;
        ASSERT_TRUE(session.startOnUsualTerminal({{"TERM", "xterm"}, {"LC_ALL", locale}}));
        ASSERT_TRUE(editAt(session, kJmeno, "Jiříx" + left + backspace + right + backspace + enter));
        for (int field = surname; field <= phone; field++)
            ASSERT_TRUE(editAt(session, prompts[field], enter));
        ASSERT_TRUE(editAt(session, kJmeno, enter));
        ASSERT_TRUE(editAt(session, kHledane, enter));
        std::string rest;
        int status = -1;
        ASSERT_TRUE(session.finish(rest, status));
        EXPECT_EQ(readFile(session.dir + "/kamaradi.dat"), record({"Jiř", "", 0, 0, 0, 0}));
    }
}

// Through pipes the locale is never looked at: the dialogue's bytes are the same under
// any.
TEST(Dialogue, PipedBytesTheSameUnderAnyLocale) {
    for (const char *locale : {"C", "C.UTF-8", "cs_CZ.UTF-8", "POSIX"}) {
        SCOPED_TRACE(locale);
        Session session;
        ASSERT_TRUE(session.startOnPipes({{"LC_ALL", locale}, {"TERM", "xterm"}}));
        followDialogue(session, reportAndListing);
    }
}

// --- The search at a terminal ----------------------------------------------------------

struct SearchCase {
    const char *label;
    bool terminal;
    std::string sought;
    std::string report; // what comes between the answer and the listing
};

class Search : public ::testing::TestWithParam<SearchCase> {};

const std::vector<Contact> searchedFile = {
    {"Jan", "Novák", 1, 2, 1990, 123456789},
    {"Eva", "Novak", 3, 4, 1985, 602111222},
    {"Iva", "NOVA" + std::string("\xcc\x81") + "K", 5, 6, 1970, 7},
    {"Petr", "Dvořák", 7, 8, 2001, 0},
    {"Ota", "Nováková", 9, 10, 1999, 1},
};

// At a terminal the surname is found by folding, exact matches first, every one shown,
// and the listing set apart; through a pipe exactly, the first only, as ever.
TEST_P(Search, FoundContactsThenTheListing) {
    const SearchCase &c = GetParam();
    Session session;
    writeFile(session.dir + "/kamaradi.dat", records(searchedFile));
    ASSERT_TRUE(c.terminal ? session.startOnTerminal() : session.startOnPipes());
    std::string rest;
    int status = -1;
    ASSERT_TRUE(session.seekAndFinish(c.sought, rest, status));
    const std::string end = c.terminal ? "\n" : "";
    std::string expected = c.report;
    for (const Contact &contact : searchedFile) expected += shown(contact) + end;
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Search,
    ::testing::Values(
        SearchCase{"Exact", true, "Dvořák",
                   kNalezen + shown(searchedFile[3]) + "\n" + kCelaKartoteka},
        SearchCase{"Folded", true, "dvorak",
                   kNalezen + shown(searchedFile[3]) + "\n" + kCelaKartoteka},
        // The exact one first, then the folded ones in file order, composed or not.
        SearchCase{"SeveralExactFirst", true, "Novak",
                   "Nalezeno: 3\n" + shown(searchedFile[1]) + "\n" + shown(searchedFile[0]) +
                       "\n" + shown(searchedFile[2]) + "\n" + kCelaKartoteka},
        SearchCase{"SeveralFoldedOnly", true, "NOVÁK",
                   "Nalezeno: 3\n" + shown(searchedFile[0]) + "\n" + shown(searchedFile[1]) +
                       "\n" + shown(searchedFile[2]) + "\n" + kCelaKartoteka},
        // The whole surname, not a part of it: Nováková is not Novák.
        SearchCase{"None", true, "Svobodova", kNenalezen},
        SearchCase{"PartOfASurnameIsNone", true, "Nov", kNenalezen},
        SearchCase{"PipeExactOnly", false, "Novak", kNalezen + shown(searchedFile[1])},
        SearchCase{"PipeFoldedIsNone", false, "novak", kNenalezen}),
    labelOf<SearchCase>);

} // namespace
