// Failures around the card file and the standard streams: every one is reported in one
// line with status 1, and no contact that was stored before is lost or damaged.

#include "expected.hpp"
#include "run_program.hpp"
#include "scratch.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t nobody = 65534;
const std::string prompts = "Jmeno:Prijmeni:Datum narozeni (dd-mm-rrrr):Tel:";

const Contact jan = {"Jan", "Novak", 1, 2, 1990, 123456789};
const Contact eva = {"Eva", "Svobodova", 31, 12, 1985, 777123456};
const Contact petr = {"Petr", "Dvorak", 15, 6, 2001, 4294967295u};
const Contact iva = {"Iva", "Mala", 9, 9, 1999, 602000111};

std::string records(const std::vector<Contact> &contacts) {
    std::string bytes;
    for (const Contact &c : contacts) bytes += record(c);
    return bytes;
}

std::string cardError(int error) {
    return std::string("kamaradi: kamaradi.dat: ") + strerror(error) + "\n";
}

std::string outputError(int error) {
    return std::string("kamaradi: standard output: ") + strerror(error) + "\n";
}

// Runs the program with a CPU-time limit, so that a run that spins instead of ending is
// killed by SIGXCPU (status 152) instead of hanging the suite. The child inherits the limit
// and counts its own time from zero.
RunResult runBounded(const std::string &dir, const RunOptions &options) {
    rlimit saved;
    getrlimit(RLIMIT_CPU, &saved);
    rusage used;
    getrusage(RUSAGE_SELF, &used);
    rlimit bounded = saved;
    bounded.rlim_cur = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 4);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < bounded.rlim_cur)
        bounded.rlim_cur = saved.rlim_cur;
    setrlimit(RLIMIT_CPU, &bounded);
    RunResult result = runProgram(dir, options);
    setrlimit(RLIMIT_CPU, &saved);
    return result;
}

// --- A card file that cannot be opened or created -----------------------------------------

struct OpenCase {
    const char *label;
    uid_t uid;
    void (*prepare)(const std::string &dir);
    int error; // the reason reported
};

void PrintTo(const OpenCase &c, std::ostream *os) {
    *os << c.label;
}

class OpenFailure : public Scratch, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailure, OneLineStatusOneNothingChanged) {
    const OpenCase &c = GetParam();
    c.prepare(dir);
    auto before = snapshot(dir);

    RunOptions options;
    options.input = typed(jan) + "\nNovak\n";
    options.uid = c.uid;
    RunResult run = runBounded(dir, options);

    EXPECT_EQ(1, run.status) << (run.status == 152 ? "killed by SIGXCPU: it spun instead of ending"
                                                   : "");
    EXPECT_EQ("", run.out); // it fails before the first prompt
    EXPECT_EQ(cardError(c.error), run.err);
    EXPECT_EQ(before, snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, OpenFailure,
    ::testing::Values(
        OpenCase{"ReadOnlyToTheUser", nobody,
                 [](const std::string &dir) {
                     writeFile(dir + "/kamaradi.dat", record(eva));
                     chmod((dir + "/kamaradi.dat").c_str(), 0644);
                 },
                 EACCES},
        OpenCase{"FolderInItsPlace", 0,
                 [](const std::string &dir) {
                     mkdir((dir + "/kamaradi.dat").c_str(), 0755);
                     writeFile(dir + "/kamaradi.dat/inside", "kept");
                 },
                 EISDIR},
        OpenCase{"FolderNotWritableToTheUser", nobody,
                 [](const std::string &dir) { chmod(dir.c_str(), 0755); }, EACCES},
        // Neither there to open nor free to be created exclusively: must not loop for ever.
        OpenCase{"DanglingSymbolicLink", 0,
                 [](const std::string &dir) {
                     ASSERT_EQ(0, symlink("missing", (dir + "/kamaradi.dat").c_str()));
                 },
                 ENOENT}),
    [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.label); });

// --- The disk fills in the middle of a record ---------------------------------------------

struct TornCase {
    const char *label;
    std::string start;           // the card file before the failing run
    std::vector<Contact> typing; // the last of them is cut by the limit
    std::vector<Contact> kept;   // what the file holds whole afterwards
};

void PrintTo(const TornCase &c, std::ostream *os) {
    *os << c.label;
}

class DiskFull : public Scratch, public ::testing::WithParamInterface<TornCase> {};

// Room for two records and 50 bytes of a third.
constexpr long limit = 2 * 120 + 50;

TEST_P(DiskFull, EarlierContactsKeptAndNextRunAppendsOnTheBoundary) {
    const TornCase &c = GetParam();
    if (!c.start.empty()) writeFile(card, c.start);

    RunOptions options;
    for (const Contact &contact : c.typing) options.input += typed(contact);
    options.input += "\nNovak\n";
    options.fileSizeLimit = limit;
    RunResult full = runProgram(dir, options);

    EXPECT_EQ(1, full.status);
    EXPECT_EQ(cardError(EFBIG), full.err);
    // The run stops at once: no prompt after the contact that could not be stored.
    std::string dialogue;
    for (size_t i = 0; i < c.typing.size(); i++) dialogue += prompts;
    EXPECT_EQ(dialogue, full.out);
    std::string bytes = readFile(card);
    ASSERT_EQ(static_cast<size_t>(limit), bytes.size());
    EXPECT_EQ(records(c.kept), bytes.substr(0, 240));
    EXPECT_EQ(record(c.typing.back()).substr(0, 50), bytes.substr(240));

    RunResult next = runProgram(dir, typed(iva) + "\nMala\n");

    EXPECT_EQ(0, next.status);
    EXPECT_EQ("", next.err);
    std::vector<Contact> all = c.kept;
    all.push_back(iva);
    EXPECT_EQ(records(all), readFile(card)); // the torn tail was written over
    std::string listing;
    for (const Contact &contact : all) listing += shown(contact);
    EXPECT_EQ(prompts + "Jmeno:Zadejte hledane prijmeni:Nalezen:\n" + shown(iva) + listing,
              next.out);
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, DiskFull,
    ::testing::Values(TornCase{"ThirdContactOfTheRun", "", {jan, eva, petr}, {jan, eva}},
                      TornCase{"AfterAStartingFile", records({jan, eva}), {petr}, {jan, eva}},
                      // The run's first append replaces a torn tail, its second is torn.
                      TornCase{"AfterATornStartingFile",
                               record(jan) + std::string(30, 'x'),
                               {eva, petr},
                               {jan, eva}}),
    [](const ::testing::TestParamInfo<TornCase> &info) { return std::string(info.param.label); });

// --- Standard output and standard input ---------------------------------------------------

struct OutputCase {
    const char *label;
    std::string stdoutPath;
    bool closeStdout;
    int error;
};

void PrintTo(const OutputCase &c, std::ostream *os) {
    *os << c.label;
}

class UnwritableOutput : public Scratch, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(UnwritableOutput, ReportedAtTheEndAndContactStored) {
    const OutputCase &c = GetParam();
    // Enough contacts that the dialogue is written out while the card file is open, not
    // only at the end: that is when it could land in the card file.
    std::vector<Contact> batch;
    for (uint32_t i = 0; i < 3000; i++)
        batch.push_back({"Jmeno" + std::to_string(i), "Prijmeni" + std::to_string(i), i % 28 + 1,
                         i % 12 + 1, 1950 + i % 60, 600000000 + i});
    RunOptions options;
    for (const Contact &contact : batch) options.input += typed(contact);
    options.input += "\nPrijmeni7\n";
    options.stdoutPath = c.stdoutPath;
    options.closeStdout = c.closeStdout;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(outputError(c.error), run.err);
    // Only the records: none of the dialogue went into the card file.
    std::string bytes = readFile(card);
    EXPECT_EQ(batch.size() * 120, bytes.size());
    EXPECT_TRUE(records(batch) == bytes) << "the card file holds more than the records";
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, UnwritableOutput,
                         ::testing::Values(OutputCase{"FullDevice", "/dev/full", false, ENOSPC},
                                           OutputCase{"Closed", "", true, EBADF}),
                         [](const ::testing::TestParamInfo<OutputCase> &info) {
                             return std::string(info.param.label);
                         });

class StandardInput : public Scratch {};

TEST_F(StandardInput, ClosedIsTheEndOfInput) {
    RunOptions options;
    options.closeStdin = true;
    RunResult run = runBounded(dir, options);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("Jmeno:Zadejte hledane prijmeni:Nenalezen.\n", run.out);
    ASSERT_TRUE(fileExists(card));
    EXPECT_EQ("", readFile(card));
}

// A folder that its user may write in but not read: the new card file's name cannot be
// synced there, which is no failure; the contact is stored and the run goes to its end.
TEST_F(Scratch, FolderWritableButNotReadable) {
    std::string folder = dir + "/write-only";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chown(folder.c_str(), nobody, nobody));
    ASSERT_EQ(0, chmod(folder.c_str(), 0300));
    RunOptions options;
    options.input = typed(jan) + "\nNovak\n";
    options.uid = nobody;
    RunResult run = runBounded(folder, options);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(prompts + "Jmeno:Zadejte hledane prijmeni:Nalezen:\n" + shown(jan) + shown(jan),
              run.out);
    EXPECT_EQ(record(jan), readFile(folder + "/kamaradi.dat"));
}

} // namespace
