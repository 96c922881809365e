// Failures around the card file and the standard streams: every one is reported in one
// line with status 1, and no contact that was stored before is lost or damaged.

#include "support.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// --- A card file that cannot be opened or created -----------------------------------------

struct OpenCase {
    const char *label;
    uid_t uid;
    void (*prepare)(const std::string &dir);
    int error; // the reason reported
};

class OpenFailure : public Scratch, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenFailure, OneLineStatusOneNothingChanged) {
    const OpenCase &c = GetParam();
    if (c.uid != 0 && !runsAsRoot())
        GTEST_SKIP() << "runs the program as another user, which needs root";
    c.prepare(dir);
    auto before = snapshot(dir);

    RunOptions options = bounded({}, typed(jan) + "\nNovak\n");
    options.uid = c.uid;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status) << (run.status == 152 || run.status == 137
                                     ? "killed: it spun or hung instead of ending"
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
    labelOf<OpenCase>);

// --- The disk fills in the middle of a record ---------------------------------------------

struct TornCase {
    const char *label;
    std::string start;           // the card file before the failing run
    std::vector<Contact> typing; // the last of them is cut by the limit
    std::vector<Contact> kept;   // what the file holds whole afterwards
};

class DiskFull : public Scratch, public ::testing::WithParamInterface<TornCase> {};

// Room for two records and 50 bytes of a third.
constexpr long limit = 2 * 120 + 50;

TEST_P(DiskFull, EarlierContactsKeptAndNextRunAppendsOnTheBoundary) {
    const TornCase &c = GetParam();
    if (!c.start.empty()) writeFile(card, c.start);

    RunOptions options;
    options.input = answers(c.typing) + "\nNovak\n";
    options.fileSizeLimit = limit;
    RunResult full = runProgram(dir, options);

    EXPECT_EQ(1, full.status);
    EXPECT_EQ(cardError(EFBIG), full.err);
    // The run stops at once: no prompt after the contact that could not be stored.
    EXPECT_EQ(repeated(kContact, c.typing.size()), full.out);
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
    EXPECT_EQ(kContact + kJmeno + kHledane + kNalezen + shown(iva) + listing(all), next.out);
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
    labelOf<TornCase>);

// --- Standard output and standard input ---------------------------------------------------

struct OutputCase {
    const char *label;
    std::string stdoutPath;
    bool closeStdout;
    int error;
};

class UnwritableOutput : public Scratch, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(UnwritableOutput, ReportedAtTheEndAndContactStored) {
    const OutputCase &c = GetParam();
    // Enough contacts that the dialogue is written out while the card file is open, not
    // only at the end: that is when it could land in the card file.
    const std::vector<Contact> batch = numbered(3000);
    RunOptions options;
    options.input = answers(batch) + "\nPrijmeni7\n";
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
                         labelOf<OutputCase>);

class StandardInput : public Scratch {};

TEST_F(StandardInput, ClosedIsTheEndOfInput) {
    RunOptions options = bounded();
    options.closeStdin = true;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(kJmeno + kHledane + kNenalezen, run.out);
    ASSERT_TRUE(fileExists(card));
    EXPECT_EQ("", readFile(card));
}

// A folder that its user may write in but not read: the new card file's name cannot be
// synced there, which is no failure; the contact is stored and the run goes to its end.
TEST_F(Scratch, FolderWritableButNotReadable) {
    if (!runsAsRoot()) GTEST_SKIP() << "runs the program as another user, which needs root";
    std::string folder = dir + "/write-only";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chown(folder.c_str(), nobody, nobody));
    ASSERT_EQ(0, chmod(folder.c_str(), 0300));
    RunOptions options = bounded({}, typed(jan) + "\nNovak\n");
    options.uid = nobody;
    RunResult run = runProgram(folder, options);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(kContact + kJmeno + kHledane + kNalezen + shown(jan) + shown(jan), run.out);
    EXPECT_EQ(record(jan), readFile(folder + "/kamaradi.dat"));
}

} // namespace
