// The card file kept whole, and every failure around it reported: read errors, a card
// file that is no regular file or that is removed or replaced while the program runs, the
// syncs that put each stored contact on stable storage before its next prompt, and calls
// that fail. The failures come from the preloaded fault_inject library; the syncs are
// seen with strace.

#include "card_file.hpp"
#include "reading_pass.hpp"
#include "support.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string replaced = "kamaradi: kamaradi.dat: removed or replaced while the program ran\n";
const std::string notRegular = "kamaradi: kamaradi.dat: Not a regular file\n";

// --- A read of the card file fails ---------------------------------------------------------

struct ReadCase {
    const char *label;
    uint32_t count; // numbered contacts in the card file
    std::string sought;
    const char *faults;
    std::string out; // what was written before the failure
};

// The reading pass reads passRecords records at a time: a pass over 300 takes two reads,
// and one over 2 records that does not stop early takes a second read that finds the end.
std::vector<ReadCase> readCases() {
    static_assert(passRecords < 300 && 300 <= 2 * passRecords, "300 records in two reads");
    const std::vector<Contact> many = numbered(300);
    const std::string found = kJmeno + kHledane + kNalezen + shown(many[0]);
    return {
        {"SearchAtItsFirstRead", 2, "Nikdo", "pread=1:EIO", kJmeno + kHledane},
        // The end of the first buffer is not the end of the file: nothing is "Nenalezen".
        {"SearchAtItsSecondRead", 300, "Nikdo", "pread=2:EIO", kJmeno + kHledane},
        {"ListingAtItsFirstRead", 300, "Prijmeni0", "pread=2:EIO", found},
        {"ListingAtItsSecondRead", 300, "Prijmeni0", "pread=3:EIO",
         found + listing({many.begin(), many.begin() + passRecords})},
        {"ListingAfterNotFound", 2, "Nikdo", "pread=3:EIO", kJmeno + kHledane + kNenalezen},
    };
}

class ReadError : public Scratch, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadError, StopsAtOnceAfterWhatWasShown) {
    const ReadCase &c = GetParam();
    const std::string start = records(numbered(c.count));
    writeFile(card, start);

    RunOptions options = bounded();
    options.input = "\n" + c.sought + "\n";
    options.faults = c.faults;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(cardError(EIO), run.err);
    EXPECT_TRUE(sameBytes(c.out, run.out));
    EXPECT_TRUE(sameBytes(start, readFile(card)));
}

INSTANTIATE_TEST_SUITE_P(CardFile, ReadError, ::testing::ValuesIn(readCases()), labelOf<ReadCase>);

// --- The card file is no regular file ------------------------------------------------------

struct NotRegularCase {
    const char *label;
    void (*make)(const std::string &card);
    bool fifo; // watched for anything written into it
};

class NotRegular : public Scratch, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(NotRegular, RefusedBeforeAnyPrompt) {
    const NotRegularCase &c = GetParam();
    c.make(card);
    auto before = snapshot(dir);
    int watch = c.fifo ? open(card.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(c.fifo, watch >= 0);

    RunOptions options = bounded();
    options.input = typed(jan) + "\nNovak\n";
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(notRegular, run.err);
    EXPECT_EQ(before, snapshot(dir));
    if (watch >= 0) {
        char byte;
        EXPECT_EQ(0, read(watch, &byte, 1)) << "something was written into the FIFO";
        close(watch);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, NotRegular,
    ::testing::Values(NotRegularCase{"Fifo",
                                     [](const std::string &card) {
                                         ASSERT_EQ(0, mkfifo(card.c_str(), 0600));
                                     },
                                     true},
                      NotRegularCase{"LinkToDevZero",
                                     [](const std::string &card) {
                                         ASSERT_EQ(0, symlink("/dev/zero", card.c_str()));
                                     },
                                     false},
                      NotRegularCase{"LinkToDevNull",
                                     [](const std::string &card) {
                                         ASSERT_EQ(0, symlink("/dev/null", card.c_str()));
                                     },
                                     false}),
    labelOf<NotRegularCase>);

class CardFileLink : public Scratch {};

// A link to a regular file is followed: the file it names is the card file.
TEST_F(CardFileLink, ToARegularFileElsewhereIsFollowed) {
    const std::string target = aside() + "/target.dat";
    writeFile(target, record(eva));
    ASSERT_EQ(0, symlink(target.c_str(), card.c_str()));

    RunOptions options = bounded();
    options.input = typed(jan) + "\nNovak\n";
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(eva) + shown(jan),
              run.out);
    EXPECT_TRUE(sameBytes(records({eva, jan}), readFile(target)));
    EXPECT_EQ((std::map<std::string, std::string>{{"kamaradi.dat", "link " + target}}),
              snapshot(dir));
}

// --- The card file is removed or replaced while the program runs ---------------------------

struct ChangeCase {
    const char *label;
    void (*change)(const std::string &dir);
    // The contacts of the card file that took the name, if one did: the next contact is
    // stored there. None: the card file is gone, and the run ends.
    std::optional<std::vector<Contact>> replacedWith;
    long openFiles = -1; // when >= 0, how many descriptors the run may have
    // What the run says when a folder took the name; none: the name is free.
    const char *folderTaken = nullptr;
};

class ChangedMidRun : public Scratch, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedMidRun, NextContactStoredWhereTheNameIsOrRefused) {
    const ChangeCase &c = GetParam();
    int held = -1; // the card file of the run's start, wherever it went
    RunOptions options = bounded();
    options.openFilesLimit = c.openFiles;
    options.input = typed(jan);
    options.stages = {{kContact + kJmeno, false,
                       [&] {
                           held = open(card.c_str(), O_RDONLY | O_CLOEXEC);
                           c.change(dir);
                       },
                       typed(eva) + "\nNovak\n"}};
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    ASSERT_GE(held, 0);
    char bytes[4 * 120];
    ssize_t got = pread(held, bytes, sizeof bytes, 0);
    close(held);
    EXPECT_EQ(record(jan), std::string(bytes, static_cast<size_t>(std::max<ssize_t>(got, 0))));
    if (c.replacedWith) {
        std::vector<Contact> now = *c.replacedWith;
        now.push_back(eva);
        EXPECT_EQ(0, run.status);
        EXPECT_EQ("", run.err);
        EXPECT_EQ(kContact + kContact + kJmeno + kHledane + kNenalezen + listing(now), run.out);
        EXPECT_TRUE(sameBytes(records(now), readFile(dir + "/kamaradi.dat")));
    } else {
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(c.folderTaken != nullptr ? c.folderTaken : replaced, run.err);
        EXPECT_EQ(kContact + kContact, run.out); // stopped at the second contact, at once
        struct stat named;                       // no card file was made under the name
        int found = stat((dir + "/kamaradi.dat").c_str(), &named);
        if (c.folderTaken == nullptr)
            EXPECT_NE(0, found);
        else
            EXPECT_TRUE(found == 0 && S_ISDIR(named.st_mode));
    }
}

// The card file replaced under its name by another, of Petr: a new file renamed over it.
void replaceByPetr(const std::string &dir) {
    writeFile(dir + "/new.dat", record(petr));
    ASSERT_EQ(0, rename((dir + "/new.dat").c_str(), (dir + "/kamaradi.dat").c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, ChangedMidRun,
    ::testing::Values(ChangeCase{"Removed",
                                 [](const std::string &dir) {
                                     ASSERT_EQ(0, unlink((dir + "/kamaradi.dat").c_str()));
                                 },
                                 std::nullopt},
                      ChangeCase{"Renamed",
                                 [](const std::string &dir) {
                                     ASSERT_EQ(0, rename((dir + "/kamaradi.dat").c_str(),
                                                         (dir + "/old.dat").c_str()));
                                 },
                                 std::nullopt},
                      ChangeCase{"ReplacedByAnother", replaceByPetr, std::vector<Contact>{petr}},
                      // Five descriptors: the folder's, opened for the sync of the new card
                      // file's name, is free again for the card file that replaced it.
                      ChangeCase{"ReplacedWithFiveDescriptors", replaceByPetr,
                                 std::vector<Contact>{petr}, 5},
                      ChangeCase{"RemovedAndCreatedAgain",
                                 [](const std::string &dir) {
                                     ASSERT_EQ(0, unlink((dir + "/kamaradi.dat").c_str()));
                                     writeFile(dir + "/kamaradi.dat", "");
                                 },
                                 std::vector<Contact>{}},
                      // The name now a link into what is no folder: gone all the same.
                      ChangeCase{"NameLinkedIntoAFile",
                                 [](const std::string &dir) {
                                     ASSERT_EQ(0, unlink((dir + "/kamaradi.dat").c_str()));
                                     writeFile(dir + "/file", "");
                                     ASSERT_EQ(0, symlink("file/kamaradi.dat",
                                                          (dir + "/kamaradi.dat").c_str()));
                                 },
                                 std::nullopt},
                      // Not looked at again and again: a folder stays a folder.
                      ChangeCase{"ReplacedByAFolder",
                                 [](const std::string &dir) {
                                     ASSERT_EQ(0, unlink((dir + "/kamaradi.dat").c_str()));
                                     ASSERT_EQ(0, mkdir((dir + "/kamaradi.dat").c_str(), 0700));
                                 },
                                 std::nullopt, -1, "kamaradi: kamaradi.dat: Is a directory\n"},
                      ChangeCase{"FolderRemoved",
                                 [](const std::string &dir) {
                                     ASSERT_EQ(0, unlink((dir + "/kamaradi.dat").c_str()));
                                     ASSERT_EQ(0, rmdir(dir.c_str()));
                                 },
                                 std::nullopt}),
    labelOf<ChangeCase>);

// --- Syncs, as strace sees them ------------------------------------------------------------

// Bytes as strace -xx writes them: every one as \xNN.
std::string unhex(const std::string &text) {
    std::string bytes;
    for (size_t at = 0; at + 4 <= text.size() && text.compare(at, 2, "\\x") == 0; at += 4)
        bytes += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
    return bytes;
}

// Bytes made readable for a failure message: what is not printable as \xNN.
std::string printable(const std::string &bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

// One traced call: "name(fd<path>, "data"...) = result" with -y and -xx; `rest` is what
// follows the descriptor.
struct Call {
    std::string name, path, data, rest;
    int fd = -1;
    long result = -1;
};

std::optional<Call> parseCall(const std::string &line) {
    auto digit = [&](size_t at) {
        return at < line.size() && isdigit(static_cast<unsigned char>(line[at])) != 0;
    };
    size_t open = line.find('(');
    if (open == std::string::npos || !digit(open + 1)) return std::nullopt;
    Call call;
    call.name = line.substr(0, open);
    size_t at = open + 1;
    call.fd = std::atoi(line.c_str() + at);
    while (digit(at)) at++;
    if (at < line.size() && line[at] == '<') {
        size_t close = line.find('>', at);
        if (close == std::string::npos) return std::nullopt;
        call.path = unhex(line.substr(at + 1, close - at - 1));
        at = close + 1;
    }
    if (line.compare(at, 3, ", \"") == 0) call.data = unhex(line.substr(at + 3));
    call.rest = line.substr(at);
    size_t equals = line.rfind(") = ");
    if (equals != std::string::npos) call.result = std::atol(line.c_str() + equals + 4);
    return call;
}

std::vector<Call> parseTrace(const std::string &trace) {
    std::vector<Call> calls;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line))
        if (std::optional<Call> call = parseCall(line)) calls.push_back(*call);
    return calls;
}

// The run's dialogue, card file writes and syncs, in order, one line each:
// "prompt ..." (written to standard output), "answer ..." (read from standard input),
// "store ..." (written to the card file), "sync" (the card file), "sync folder", "lock"
// and "unlock" (the card file's), "truncate N" (the card file cut to N bytes).
std::vector<std::string> events(const std::vector<Call> &calls, const std::string &folder) {
    const std::string card = folder + "/kamaradi.dat";
    std::vector<std::string> found;
    for (const Call &call : calls) {
        bool sync = call.name == "fdatasync" || call.name == "fsync";
        if (call.name == "write" && call.fd == 1) {
            found.push_back("prompt " + printable(call.data));
        } else if (call.name == "read" && call.fd == 0) {
            found.push_back("answer " + printable(call.data));
        } else if ((call.name == "write" || call.name == "pwrite64") && call.path == card) {
            found.push_back("store " + printable(call.data));
        } else if (sync && call.path == card) {
            found.push_back("sync");
        } else if (sync && call.path == folder) {
            found.push_back("sync folder");
        } else if (call.name == "flock" && call.path == card) {
            found.push_back(call.rest.find("LOCK_UN") != std::string::npos ? "unlock" : "lock");
        } else if (call.name == "ftruncate" && call.path == card) {
            found.push_back("truncate " + call.rest.substr(2, call.rest.find(')') - 2));
        }
    }
    return found;
}

class Traced : public Scratch {
  protected:
    void SetUp() override {
        strace = findStrace();
        ASSERT_FALSE(strace.empty())
            << "strace is not installed: the sync tests need it (apt-get install strace)";
    }

    // Runs the program under strace, tracing `calls`; the trace's events in `traced`.
    RunResult runTraced(RunOptions options, const char *calls) {
        const std::string trace = aside() + "/trace";
        options.wrapper = {strace, "-o",         trace,   "-qq", "-y",
                           "-xx",  "-s",         "65536", "-e",  std::string("trace=") + calls,
                           "-e",   "signal=none"};
        RunResult run = runProgram(dir, options);
        char *real = realpath(dir.c_str(), nullptr);
        folder = real != nullptr ? real : dir;
        free(real);
        tracedCalls = parseTrace(readFile(trace));
        traced = events(tracedCalls, folder);
        return run;
    }

    std::string strace;
    std::string folder; // the run's folder as the trace names it
    std::vector<Call> tracedCalls;
    std::vector<std::string> traced;
};

struct SyncCase {
    const char *label;
    std::vector<Contact> start; // the card file before the run, when not empty
    bool terminal = false;      // typed on a pseudo-terminal, else through pipes
};

class PromptByPrompt : public Traced, public ::testing::WithParamInterface<SyncCase> {};

// Each answer is given only once its prompt has arrived, through pipes or on a terminal.
// Each contact stored must be on stable storage before the next prompt goes out and the
// next answer is awaited; a card file the run created has its name synced too, once.
TEST_P(PromptByPrompt, EachContactSyncedBeforeTheNextPrompt) {
    const SyncCase &c = GetParam();
    if (!c.start.empty()) writeFile(card, records(c.start));
    const std::vector<Contact> entered = {jan, eva};
    struct Step {
        std::string prompt, answer;
        const Contact *stored; // the contact this answer completes
    };
    std::vector<Step> steps;
    for (const Contact &e : entered) {
        std::istringstream fields(typed(e));
        std::string name, sname, date, phone;
        std::getline(fields, name);
        std::getline(fields, sname);
        std::getline(fields, date);
        std::getline(fields, phone);
        steps.push_back({kJmeno, name, nullptr});
        steps.push_back({kPrijmeni, sname, nullptr});
        steps.push_back({kDatum, date, nullptr});
        steps.push_back({kTel, phone, &e});
    }
    steps.push_back({kJmeno, "", nullptr});
    steps.push_back({kHledane, "Novak", nullptr});

    RunOptions options = bounded();
    options.terminal = c.terminal;
    std::vector<std::string> expected;
    if (c.start.empty()) expected.push_back("sync folder");
    std::string shownSoFar;
    for (const Step &step : steps) {
        shownSoFar += step.prompt;
        options.stages.push_back({shownSoFar, false, nullptr, step.answer + "\n"});
        expected.push_back("prompt " + printable(step.prompt));
        expected.push_back("answer " + printable(step.answer + "\n"));
        if (step.stored != nullptr) {
            expected.push_back("store " + printable(record(*step.stored)));
            expected.push_back("sync");
        }
    }
    std::vector<Contact> all = c.start;
    all.insert(all.end(), entered.begin(), entered.end());
    // On a terminal each contact shown ends its line.
    const std::string end = c.terminal ? "\n" : "";
    std::string report = kNalezen + shown(jan) + end + (c.terminal ? kCelaKartoteka : "");
    for (const Contact &contact : all) report += shown(contact) + end;
    expected.push_back("prompt " + printable(report));

    RunResult run = runTraced(options, "read,write,pwrite64,fdatasync,fsync");

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(shownSoFar + report, run.out);
    EXPECT_EQ(expected, traced);
    EXPECT_TRUE(sameBytes(records(all), readFile(card)));
}

INSTANTIATE_TEST_SUITE_P(Sync, PromptByPrompt,
                         ::testing::Values(SyncCase{"NewCardFile", {}},
                                           SyncCase{"ExistingCardFile", {petr}},
                                           SyncCase{"NewCardFileOnATerminal", {}, true},
                                           SyncCase{"ExistingCardFileOnATerminal", {petr}, true}),
                         labelOf<SyncCase>);

struct TypedAheadCase {
    const char *label;
    bool fromFile;  // the answers in a file; else all at once in a pipe
    uint32_t count; // contacts entered
    long mostSyncs; // syncs of the card file at most
};

constexpr size_t recordBytes = 120; // one record in the card file

// Goes through the trace in order: at each write to standard output, every contact whose
// "Tel:" ends before the end of that write must be written to the card file already (the
// records expected, in order, each write at the end of the ones before) and synced since,
// and the new card file's name synced too.
::testing::AssertionResult safeBeforeShown(const std::vector<Call> &calls,
                                           const std::string &folder, const std::string &expected) {
    const std::string card = folder + "/kamaradi.dat";
    const size_t contacts = expected.size() / recordBytes;
    size_t stored = 0; // bytes written to the card file, as expected
    size_t synced = 0; // how many of them a sync covers
    bool nameSynced = false;
    size_t shownEnd = 0;
    for (const Call &call : calls) {
        bool sync = (call.name == "fdatasync" || call.name == "fsync") && call.result == 0;
        if (call.name == "pwrite64" && call.path == card) {
            size_t at =
                static_cast<size_t>(std::atol(call.rest.c_str() + call.rest.rfind(", ") + 2));
            if (call.result < 0 || at != stored ||
                expected.compare(stored, static_cast<size_t>(call.result), call.data, 0,
                                 static_cast<size_t>(call.result)) != 0)
                return ::testing::AssertionFailure()
                       << "a write of other records than the next ones, at byte " << at
                       << " of the card file, after " << stored << " bytes";
            stored += static_cast<size_t>(call.result);
        } else if (sync && call.path == card) {
            synced = stored;
        } else if (sync && call.path == folder) {
            nameSynced = true;
        } else if (call.name == "write" && call.fd == 1 && call.result > 0) {
            shownEnd += static_cast<size_t>(call.result);
            size_t complete = std::min(contacts, (shownEnd - 1) / kContact.size());
            if (complete * recordBytes > synced || (complete > 0 && !nameSynced))
                return ::testing::AssertionFailure()
                       << "the output up to byte " << shownEnd << " is shown after contact "
                       << complete << ", with " << synced / recordBytes
                       << " contacts synced, the card file's name "
                       << (nameSynced ? "synced" : "not synced");
        }
    }
    return ::testing::AssertionSuccess();
}

class TypedAhead : public Traced, public ::testing::WithParamInterface<TypedAheadCase> {};

// Answers that are all there already are never waited for: thousands of contacts cost a
// few locks, writes and syncs, not one each, and the last contact is synced all the same.
// Yet the output that goes out when its buffer is full shows nothing after a contact's
// "Tel:" before that contact is safe. A new card file has no torn tail to cut.
TEST_P(TypedAhead, FewSyncsAndNoPromptBeforeTheContactsBeforeItAreSafe) {
    const TypedAheadCase &c = GetParam();
    const std::vector<Contact> batch = numbered(c.count);
    RunOptions options = bounded();
    const std::string input = answers(batch) + "\nPrijmeni7\n";
    if (c.fromFile) {
        writeFile(aside() + "/answers", input);
        options.stdinPath = aside() + "/answers";
    } else {
        options.input = input;
    }

    RunResult run = runTraced(options, "write,pwrite64,fdatasync,fsync,flock,ftruncate");

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    const std::string dialogue = repeated(kContact, batch.size());
    EXPECT_TRUE(sameBytes(
        dialogue + kJmeno + kHledane + kNalezen + shown(batch[7]) + listing(batch), run.out));
    EXPECT_TRUE(sameBytes(records(batch), readFile(card)));
    EXPECT_TRUE(safeBeforeShown(tracedCalls, folder, records(batch)));
    auto counted = [&](const std::string &prefix) {
        return std::count_if(traced.begin(), traced.end(), [&](const std::string &e) {
            return e.compare(0, prefix.size(), prefix) == 0 &&
                   (e.size() == prefix.size() || e[prefix.size()] == ' ');
        });
    };
    long syncs = counted("sync");
    EXPECT_GE(syncs, 1);
    EXPECT_LE(syncs, c.mostSyncs);
    const long most = c.count / 200;
    EXPECT_GE(counted("lock"), 1);
    EXPECT_LE(counted("lock"), most);
    EXPECT_LE(counted("store"), most);
    EXPECT_EQ(0, counted("truncate"));
    EXPECT_EQ(1, std::count(traced.begin(), traced.end(), "sync folder"));
    auto lastStore = std::find_if(traced.rbegin(), traced.rend(), [](const std::string &e) {
        return e.compare(0, 6, "store ") == 0;
    });
    auto lastSync = std::find(traced.rbegin(), traced.rend(), "sync");
    EXPECT_TRUE(lastSync < lastStore) << "the last contact stored is never synced";
}

INSTANTIATE_TEST_SUITE_P(Sync, TypedAhead,
                         ::testing::Values(TypedAheadCase{"InAPipe", false, 1000, 3},
                                           TypedAheadCase{"InAFile", true, 1000, 3},
                                           TypedAheadCase{"ThreeThousandInAPipe", false, 3000,
                                                          3000 / 200}),
                         labelOf<TypedAheadCase>);

struct TornTailCase {
    const char *label;
    std::string start;                 // the card file before the run
    std::vector<std::string> expected; // its locks, cuts, writes and syncs
};

class TornTail : public Traced, public ::testing::WithParamInterface<TornTailCase> {};

// A torn tail is cut off at the last record boundary and the cut synced before the new
// record is written there, so that no crash leaves a record pieced together from the torn
// bytes and the new ones; a card file of whole records is not cut at all.
TEST_P(TornTail, CutAndSyncedBeforeTheRecordIsWritten) {
    const TornTailCase &c = GetParam();
    writeFile(card, c.start);
    RunOptions options = bounded();
    writeFile(aside() + "/answers", typed(jan) + "\nNovak\n");
    options.stdinPath = aside() + "/answers";

    RunResult run = runTraced(options, "pwrite64,fdatasync,fsync,flock,ftruncate");

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.expected, traced);
    const std::string whole = c.start.substr(0, c.start.size() - c.start.size() % recordBytes);
    EXPECT_TRUE(sameBytes(whole + record(jan), readFile(card)));
}

std::vector<TornTailCase> tornTailCases() {
    const std::string stored = "store " + printable(record(jan));
    return {
        {"TornAfterARecord",
         record(eva) + record(petr).substr(0, 70),
         {"lock", "truncate 120", "sync", stored, "unlock", "sync"}},
        {"OneTornByteOnly", "\x07", {"lock", "truncate 0", "sync", stored, "unlock", "sync"}},
        {"WholeRecords", record(eva), {"lock", stored, "unlock", "sync"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Append, TornTail, ::testing::ValuesIn(tornTailCases()),
                         labelOf<TornTailCase>);

// --- Runs killed at any moment ------------------------------------------------------------

class Killed : public Scratch {};

// Contacts piped in chunks that end anywhere, a pause after each, so that the run waits
// now and then, as input typed ahead in bursts does, and lasts long enough to be killed at
// moments spread over it; the seed is fixed, so that a failure repeats. Whatever the run
// got out before the kill, every contact whose "Tel:" the output goes past is in the card
// file, whole and in order, and the card file is the records expected cut anywhere: a
// prefix of them, the last one perhaps torn.
TEST_F(Killed, EveryContactWhoseNextPromptWasShownIsStored) {
    const std::vector<Contact> entered = numbered(2000);
    const std::string input = answers(entered) + "\nPrijmeni7\n";
    const std::string stored = records(entered);
    const std::string whole = repeated(kContact, entered.size()) + kJmeno + kHledane + kNalezen +
                              shown(entered[7]) + listing(entered);

    std::mt19937 random(15);
    std::vector<size_t> cuts;
    for (int i = 0; i < 15; i++) cuts.push_back(random() % input.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(input.size());
    auto piped = [&](int killAfter) {
        RunOptions options = bounded();
        options.killAfterMilliseconds = killAfter;
        options.input = input.substr(0, cuts[0]);
        for (size_t i = 1; i < cuts.size(); i++)
            options.stages.push_back({"", false, [] { usleep(4000); },
                                      input.substr(cuts[i - 1], cuts[i] - cuts[i - 1])});
        return options;
    };

    // Runs killed at moments spread over one left alone, a round at a time. How long a run
    // takes varies with the machine's load from one run to the next, so a round's moments
    // may all miss the entry; then another round, timed again, until enough runs have
    // been killed while contacts were entered.
    const int runs = 12;
    const int rounds = 5;
    int killedEntering = 0; // runs killed when some contacts were stored, not all
    for (int round = 0; round < rounds && killedEntering < runs / 4; round++) {
        // A run left alone, to know how long one takes here and now.
        unlink(card.c_str());
        auto began = std::chrono::steady_clock::now();
        RunResult full = runProgram(dir, piped(0));
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        ASSERT_EQ(0, full.status);
        ASSERT_TRUE(sameBytes(whole, full.out));
        ASSERT_TRUE(sameBytes(stored, readFile(card)));

        for (int run = 0; run < runs; run++) {
            unlink(card.c_str()); // a run killed early leaves none
            ASSERT_FALSE(fileExists(card));
            // One moment in each twelfth of the run.
            const int delay =
                1 + static_cast<int>(took * (run + (random() % 1000) / 1000.0) / runs);
            SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
            RunResult killed = runProgram(dir, piped(delay));
            const std::string file = readFile(card);

            EXPECT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0) << killed.status;
            EXPECT_TRUE(sameBytes(whole.substr(0, killed.out.size()), killed.out));
            EXPECT_TRUE(sameBytes(stored.substr(0, file.size()), file));
            const size_t shownPast =
                killed.out.empty()
                    ? 0
                    : std::min(entered.size(), (killed.out.size() - 1) / kContact.size());
            EXPECT_GE(file.size() / recordBytes, shownPast)
                << "the output went past the Tel: of " << shownPast << " contacts";
            if (killed.status != 0 && file.size() > 0 && file.size() < stored.size())
                killedEntering++;
        }
    }
    EXPECT_GE(killedEntering, runs / 4)
        << "too few runs were killed while contacts were entered, in " << rounds << " rounds";
}

// --- Failing calls and standard descriptors ------------------------------------------------

// Where the answers come from; `typed`: on a terminal, each once its prompt has arrived.
// late: every answer at once, once the program waits after its first prompt.
enum class Input { pipe, file, closed, folder, typed, late };
enum class Errors { own, closed, onStdout }; // where standard error goes

struct FailureCase {
    const char *label;
    std::optional<std::string> start; // the card file before the run, if any
    std::string input;
    Input how;
    const char *faults;
    Errors errors;
    int status;
    std::string out;
    std::string err;
    std::optional<std::string> card; // the card file afterwards; none: never created
    long openFiles = -1;             // when >= 0, how many descriptors the run may have
    bool stdoutClosed = false;       // start it with standard output closed
};

std::vector<FailureCase> failureCases() {
    const std::string two = typed(jan) + typed(eva) + "\nNovak\n";
    const std::string one = typed(jan) + "\nNovak\n";
    const std::string wholeRun = kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan);
    const std::string noLock = cardError(ENOLCK);
    const std::string none = kJmeno + kHledane + kNenalezen;
    const std::string bothRun =
        kContact + kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan) + shown(eva);
    // More contacts than a batch holds: the first batchLimit are appended when the next is
    // taken.
    const std::vector<Contact> many = numbered(batchLimit + 27);
    const std::string manyTyped = answers(many) + "\nNovak\n";
    const std::string firstBatch = records({many.begin(), many.begin() + batchLimit});
    auto promptsOf = [&](size_t contacts) {
        std::string text;
        for (size_t i = 0; i < contacts; i++) text += kContact;
        return text;
    };
    const auto own = Errors::own;
    // Most answers come from a file, all there from the start: the program waits for none,
    // so its first sync comes at the end of the entry, and the output is the same in every
    // run.
    return {
        {"LockFails", std::nullopt, two, Input::file, "flock=1:ENOLCK", own, 1, kContact, noLock,
         ""},
        // The unlock after the batch of both contacts: they are stored and synced all the
        // same, so the output goes on to the point where it stood.
        {"UnlockFails", std::nullopt, two, Input::file, "flock=2:ENOLCK", own, 1,
         kContact + kContact + kJmeno, noLock, records({jan, eva})},
        // The record cannot be written: it is not stored, and no next prompt says it is.
        {"WriteFails", record(eva), two, Input::file, "pwrite=1:ENOSPC", own, 1, kContact,
         cardError(ENOSPC), record(eva)},
        // The same once the first prompt went out alone: the output is cut back as far, not
        // to what went out.
        {"WriteFailsAfterTheFirstPromptWentOut", record(eva), two, Input::late, "pwrite=1:ENOSPC",
         own, 1, kContact, cardError(ENOSPC), record(eva)},
        // Neither contact is safe: the output stops where the first of them was complete.
        {"SyncFails", std::nullopt, two, Input::file, "fdatasync=1:EIO", own, 1, kContact,
         cardError(EIO), records({jan, eva})},
        // Typed: the first contact is safe before the second is asked for; the second one's
        // sync fails, and no prompt follows it.
        {"SyncOfTheSecondTypedContactFails", std::nullopt, two, Input::typed, "fdatasync=2:EIO",
         own, 1, kContact + kContact, cardError(EIO), records({jan, eva})},
        // A write that the disk takes in part is followed by one for the rest; an interrupted
        // one is made again.
        {"ShortWrite", std::nullopt, two, Input::file, "pwrite=1-1:SHORT", own, 0, bothRun, "",
         records({jan, eva})},
        {"WriteInterrupted", std::nullopt, two, Input::file, "pwrite=1-1:EINTR", own, 0, bothRun,
         "", records({jan, eva})},
        // The interrupted write of the first batch leaves EINTR in errno; the input's end,
        // which a read tells by returning nothing, is the end all the same.
        {"WriteInterruptedThenInputEnds", std::nullopt, answers(many), Input::file,
         "pwrite=1-1:EINTR", own, 0,
         promptsOf(300) + kJmeno + kHledane + kNenalezen + listing(many), "", records(many)},
        // The rest of the batch cannot be written: the first contact, whole, is synced as far
        // as that goes, and the output goes on to where the second one stood.
        {"ShortWriteThenDiskFull", std::nullopt, two, Input::file,
         "pwrite=1-1:SHORT,pwrite=2:ENOSPC", own, 1, kContact + kContact, cardError(ENOSPC),
         record(jan)},
        // That sync fails too: no contact is safe, and the output stops at the first one.
        {"ShortWriteThenDiskFullUnsynced", std::nullopt, two, Input::file,
         "pwrite=1-1:SHORT,pwrite=2:ENOSPC,fdatasync=1:EIO", own, 1, kContact, cardError(ENOSPC),
         record(jan)},
        // The second batch cannot be written: the first, written but not yet synced, is synced
        // before the failure is reported, and the output goes on to the second batch.
        {"SecondBatchFails", std::nullopt, manyTyped, Input::file, "pwrite=2:ENOSPC", own, 1,
         promptsOf(batchLimit + 1), cardError(ENOSPC), firstBatch},
        {"SecondBatchFailsFirstUnsynced", std::nullopt, manyTyped, Input::file,
         "pwrite=2:ENOSPC,fdatasync=1:EIO", own, 1, kContact, cardError(ENOSPC), firstBatch},
        // A contact's four prompts are 47 bytes: the output's 64 KiB fill up inside the
        // third prompt of the 1,395th contact and go out there, the 1,394 before it synced
        // first. The last sync fails: the output stops where the 1,395th was complete, the
        // first contact not safe since then, not where the output last went out.
        {"SyncAfterTheOutputWentOutFails", std::nullopt, answers(numbered(1400)) + "\nNovak\n",
         Input::file, "fdatasync=2:EIO", own, 1, promptsOf(1395), cardError(EIO),
         records(numbered(1400))},
        // What the name of the card file holds cannot be looked at under the lock: that is no
        // card file removed or replaced, and the error says what it is.
        {"NameCannotBeLookedAt", record(eva), one, Input::file, "stat=1:EIO", own, 1, kContact,
         cardError(EIO), record(eva)},
        // Nor can the card file just opened: nothing is asked, and the error says what it is.
        {"OpenedCardFileCannotBeLookedAt", record(eva), one, Input::file, "fstat=1:EIO", own, 1, "",
         cardError(EIO), record(eva)},
        // The new card file's name is not safe, nor its contact; the folder is named.
        {"FolderSyncFails", std::nullopt, one, Input::file, "fsync=1:EIO", own, 1, kContact,
         "kamaradi: .: Input/output error\n", record(jan)},
        // Four descriptors: the standard ones and the new card file; none is left to open its
        // folder for the sync of its name. The folder is named, and the contact not shown
        // as safe.
        {"FolderCannotBeOpened", std::nullopt, one, Input::file, "", own, 1, kContact,
         "kamaradi: .: Too many open files\n", record(jan), 4},
        // Only a folder one may not read counts as synced when it cannot be opened.
        {"FolderOpenFails", std::nullopt, one, Input::file, "folder=1:EIO", own, 1, kContact,
         "kamaradi: .: Input/output error\n", record(jan)},
        // A file system that cannot sync a folder has nothing to sync there.
        {"FolderSyncUnsupported", std::nullopt, one, Input::file, "fsync=1:EINVAL", own, 0,
         wholeRun, "", record(jan)},
        {"CloseFails", std::nullopt, one, Input::file, "close=1:EIO", own, 1, wholeRun,
         cardError(EIO), record(jan)},
        // Standard error is held by /dev/null, so the card file does not take its place, and
        // the message goes nowhere.
        {"StderrClosedWhenUnlockFails", std::nullopt, two, Input::file, "flock=2:ENOLCK",
         Errors::closed, 1, kContact + kContact + kJmeno, "", records({jan, eva})},
        // Standard input is held too: the records are not read as answers.
        {"StdinClosedBesideContacts", records({jan, eva}), "", Input::closed, "", own, 0,
         none + shown(jan) + shown(eva), "", records({jan, eva})},
        {"NoDevNullToHoldStdin", std::nullopt, one, Input::closed, "open=1:ENOENT", own, 1, "",
         "kamaradi: /dev/null: No such file or directory\n", std::nullopt},
        // Nothing open past the standard descriptors, as a shell starts a program: the
        // message still goes to standard error.
        {"NoDevNullToHoldStdinNothingElseOpen", std::nullopt, one, Input::closed, "open=1:ENOENT",
         own, 1, "", "kamaradi: /dev/null: No such file or directory\n", std::nullopt, 16},
        {"NoDevNullToHoldStderr", std::nullopt, one, Input::pipe, "open=1:ENOENT", Errors::closed,
         1, "", "", std::nullopt},
        {"NoDevNullToHoldStdout", std::nullopt, one, Input::pipe, "open=1:ENOENT", own, 1, "",
         "kamaradi: /dev/null: No such file or directory\n", std::nullopt, -1, true},
        // What was written before the failure comes before its message.
        {"ErrorAfterTheDialogueOnOnePipe", std::nullopt, two, Input::file, "flock=2:ENOLCK",
         Errors::onStdout, 1, kContact + kContact + kJmeno + noLock, "", records({jan, eva})},
        {"StdinIsAFolder", record(jan), "", Input::folder, "", own, 0, none + shown(jan), "",
         record(jan)},
        // The torn tail cannot be cut: nothing is written after it, and the card file stays
        // as it was.
        {"CutOfATornTailFails", record(eva) + "\x07", one, Input::file, "ftruncate=1:EIO", own, 1,
         kContact, cardError(EIO), record(eva) + "\x07"},
        {"TornTailOfOneByte", record(eva) + "\x07", one, Input::pipe, "", own, 0,
         kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(eva) + shown(jan), "",
         records({eva, jan})},
    };
}

// The answers of `input` typed one by one: each line only once its prompt has arrived, as
// the dialogue asks them (four prompts a contact, the surname's after an empty first name).
std::vector<Stage> typedOneByOne(const std::string &input) {
    const std::string fields[] = {kJmeno, kPrijmeni, kDatum, kTel};
    std::vector<Stage> stages;
    std::string shownSoFar;
    std::istringstream lines(input);
    std::string line;
    int step = 0; // a contact's fields, then 4: the surname sought, 5: what follows it
    while (std::getline(lines, line)) {
        if (step == 5) {
            stages.back().input += line + "\n";
            continue;
        }
        shownSoFar += step < 4 ? fields[step] : kHledane;
        stages.push_back({shownSoFar, false, nullptr, line + "\n"});
        step = step == 0 && line.empty() ? 4 : step < 4 ? (step + 1) % 4 : 5;
    }
    return stages;
}

class Failure : public Scratch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, ReportedAndCardFileWhole) {
    const FailureCase &c = GetParam();
    if (c.start) writeFile(card, *c.start);
    RunOptions options = bounded();
    switch (c.how) {
    case Input::pipe:
        options.input = c.input;
        break;
    case Input::file:
        writeFile(aside() + "/answers", c.input);
        options.stdinPath = aside() + "/answers";
        break;
    case Input::closed:
        options.closeStdin = true;
        break;
    case Input::folder:
        options.stdinPath = aside();
        break;
    case Input::typed:
        options.terminal = true;
        options.stages = typedOneByOne(c.input);
        break;
    case Input::late:
        options.stages = {{"", true, nullptr, c.input}};
        break;
    }
    options.faults = c.faults;
    options.openFilesLimit = c.openFiles;
    options.closeStderr = c.errors == Errors::closed;
    options.closeStdout = c.stdoutClosed;
    options.stderrToStdout = c.errors == Errors::onStdout;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
    if (c.card) {
        EXPECT_TRUE(sameBytes(*c.card, readFile(card)));
    } else {
        EXPECT_FALSE(fileExists(card));
    }
}

INSTANTIATE_TEST_SUITE_P(Run, Failure, ::testing::ValuesIn(failureCases()), labelOf<FailureCase>);

// Standard output is a non-blocking pipe, full while the program waits for its first
// answer, so that the prompt is lost; it is emptied before the end, where the rest goes
// out. Only the error kept from the failed write still tells, and the run must not end
// with 0.
class StandardOutput : public Scratch {};

TEST_F(StandardOutput, LostWhileWaitingIsReportedAtTheEnd) {
    RunOptions options = bounded();
    options.stdoutFull = true;
    options.stages = {{"", true, nullptr, typed(jan) + "\nNovak\n"}};
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(outputError(EAGAIN), run.err);
    // All of the dialogue but what the failed write held, the first prompt at most: the C
    // library may drop it or keep it.
    const std::string whole = kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan);
    const size_t lost = whole.size() - std::min(whole.size(), run.out.size());
    EXPECT_TRUE(lost <= kJmeno.size() && whole.substr(lost) == run.out)
        << "got \"" << run.out << "\"";
    EXPECT_EQ(record(jan), readFile(card));
}

// The first write to standard output as strace alters it: interrupted by a signal before
// it wrote a byte, it is made again; said to have written bytes that it skipped, the rest
// follows from the next, down to the last byte. Nothing else is lost, nor reported. The
// answers come from a file, so that the whole output is that first write.
struct InjectedWriteCase {
    const char *label;
    bool interrupted; // else it says it wrote `skipped` bytes
    long skipped;     // of the output, or when negative all of it but so many bytes
};

class InjectedWrite : public Scratch, public ::testing::WithParamInterface<InjectedWriteCase> {};

TEST_P(InjectedWrite, RestWrittenAndRunEndsWell) {
    const InjectedWriteCase &c = GetParam();
    const std::string strace = findStrace();
    ASSERT_FALSE(strace.empty()) << "strace is not installed (apt-get install strace)";
    const std::string whole = kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan);
    const size_t skipped = c.skipped < 0 ? whole.size() - static_cast<size_t>(-c.skipped)
                                         : static_cast<size_t>(c.skipped);
    const std::string inject =
        c.interrupted ? "error=EINTR" : "retval=" + std::to_string(skipped);
    RunOptions options = bounded();
    writeFile(aside() + "/answers", typed(jan) + "\nNovak\n");
    options.stdinPath = aside() + "/answers";
    options.wrapper = {strace, "-o", "/dev/null", "-e", "trace=write",
                       "-e", "inject=write:" + inject + ":when=1", "-e", "signal=none"};
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(whole.substr(skipped), run.out);
    EXPECT_EQ(record(jan), readFile(card));
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, InjectedWrite,
                         ::testing::Values(InjectedWriteCase{"Interrupted", true, 0},
                                           InjectedWriteCase{"OneByteTaken", false, 1},
                                           InjectedWriteCase{"AllButTheLastByteTaken", false, -1}),
                         labelOf<InjectedWriteCase>);

// A non-blocking standard input is waited on when its answers come late: not spun on, nor
// polled again and again; and when it ends while it is waited on, the entry ends at once.
struct NonBlockingCase {
    const char *label;
    std::vector<Stage> stages; // the pipe closes after the last
    std::string out;
};

class NonBlockingInput : public Scratch, public ::testing::WithParamInterface<NonBlockingCase> {};

TEST_P(NonBlockingInput, WaitedForWithoutSpinningOrPolling) {
    const NonBlockingCase &c = GetParam();
    RunOptions options = bounded();
    options.limitSeconds = 5; // a run that spins or waits on is killed within seconds
    options.nonBlockingStdin = true;
    options.stages = c.stages;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(record(jan), readFile(card));
    // Half a second or more of waiting: a program that spins uses most of it, and one that
    // polls every millisecond gives up the processor hundreds of times.
    EXPECT_LT(run.cpuSeconds, 0.25);
    EXPECT_LT(run.waits, 100);
}

std::vector<NonBlockingCase> nonBlockingCases() {
    auto pause = [] { usleep(250 * 1000); };
    return {
        {"AnswersComeLate",
         {{kJmeno, false, pause, "Jan\nNovak\n"},
          {kJmeno + kPrijmeni + kDatum, false, pause, "01-02-1990\n123456789\n"},
          {kContact + kJmeno, false, pause, "\nNovak\n"}},
         kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan)},
        {"InputEndsWhileWaitedFor",
         {{kJmeno, false, pause, typed(jan)}, {kContact + kJmeno, false, pause, ""}},
         kContact + kJmeno + kHledane + kNenalezen + shown(jan)},
    };
}

INSTANTIATE_TEST_SUITE_P(StandardInput, NonBlockingInput, ::testing::ValuesIn(nonBlockingCases()),
                         labelOf<NonBlockingCase>);

} // namespace
