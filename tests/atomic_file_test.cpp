// The file replaced whole through a new file beside it: its name, mode and lock while it
// is written, and what is left after a commit, an abort and a commit that fails.

#include <gtest/gtest.h>

#include "atomic_file.hpp"
#include "support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The base class is constructed before this member, so its dir can be used in the initialiser.
// Each test decides for itself whether a file, a directory or nothing stands at target.
class AtomicFileTest : public Scratch {
  protected:
    std::string target = dir + "/state";
};

// True when another open file description can take the file's lock: nobody holds it.
bool unheld(const std::string &path) {
    // A flock lock belongs to the open file description, so a fresh open conflicts with a lock
    // held elsewhere in this same process. LOCK_NB makes a held lock return an error instead of
    // hanging the test, and closing fd drops a lock taken here. A file that cannot be opened
    // counts as held.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

TEST_F(AtomicFileTest, NewFileBesideTheTargetPrivateAndHeldWhileWritten) {
    writeFile(target, "old");
    AtomicFile file;
    Failure failure{};
    ASSERT_TRUE(beginAtomicFile(&file, target.c_str(), &failure));
    const std::string temporary = file.temporary;
    EXPECT_EQ(dir, file.directory);
    // Fourteen more characters than the directory: the eight of "/.state." and a suffix of six.
    ASSERT_EQ(dir.size() + 14, temporary.size());
    EXPECT_EQ(dir + "/.state.", temporary.substr(0, dir.size() + 8));
    struct stat st;
    ASSERT_EQ(0, stat(temporary.c_str(), &st));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0, st.st_size);
    EXPECT_FALSE(unheld(temporary)) << "the new file is locked while it is written";
    EXPECT_EQ(FD_CLOEXEC, fcntl(file.fd, F_GETFD) & FD_CLOEXEC);

    ASSERT_EQ(3, write(file.fd, "new", 3));
    ASSERT_TRUE(commitAtomicFile(&file, AtomicCommit{0640, nullptr, nullptr, true}, &failure));
    EXPECT_EQ(-1, file.fd);
    EXPECT_EQ("new", readFile(target));
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // One link means the committed file has no second name left over from writing it.
    EXPECT_EQ(1u, st.st_nlink);
    // Comparing the whole directory also shows that a null backup path leaves no "state~" behind.
    std::map<std::string, std::string> only = {{"state", fileEntry(0640, "new")}};
    EXPECT_EQ(only, snapshot(dir));
}

TEST_F(AtomicFileTest, BackupKeepsTheOldFileAsALink) {
    writeFile(target, "old");
    // A backup from an earlier commit is already in place, so the commit has to replace it; a
    // plain link to that name would fail with EEXIST.
    writeFile(target + "~", "older");
    struct stat old;
    ASSERT_EQ(0, stat(target.c_str(), &old));
    AtomicFile file;
    Failure failure{};
    ASSERT_TRUE(beginAtomicFile(&file, target.c_str(), &failure));
    ASSERT_EQ(3, write(file.fd, "new", 3));
    const std::string backup = target + "~";
    ASSERT_TRUE(
        commitAtomicFile(&file, AtomicCommit{0600, nullptr, backup.c_str(), true}, &failure));
    EXPECT_EQ("new", readFile(target));
    struct stat kept;
    ASSERT_EQ(0, stat(backup.c_str(), &kept));
    // Equal content would also fit a copy; only the inode number, taken before the commit, tells
    // the old file itself from one.
    EXPECT_EQ(old.st_ino, kept.st_ino) << "the backup is the old file itself";
    EXPECT_EQ("old", readFile(backup));
}

TEST_F(AtomicFileTest, AbortLeavesTheTargetAndNoNewFile) {
    writeFile(target, "old");
    // Taken before the new file exists, so the comparison at the end also catches a leftover of
    // it.
    auto before = snapshot(dir);
    AtomicFile file;
    Failure failure{};
    ASSERT_TRUE(beginAtomicFile(&file, target.c_str(), &failure));
    ASSERT_EQ(3, write(file.fd, "new", 3));
    abortAtomicFile(&file);
    EXPECT_EQ(-1, file.fd);
    EXPECT_EQ(before, snapshot(dir));
}

// A rename that cannot be made (the target's name is a directory that is not empty): the
// failure names the target, which stays as it was; the new file is gone.
TEST_F(AtomicFileTest, FailedRenameLeavesTheTargetAndRemovesTheNewFile) {
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    writeFile(target + "/inside", "x");
    auto before = snapshot(dir);
    AtomicFile file;
    Failure failure{};
    // Beginning succeeds even so, since the new file is made in the parent directory; the
    // directory in the way only matters at the rename.
    ASSERT_TRUE(beginAtomicFile(&file, target.c_str(), &failure));
    EXPECT_FALSE(commitAtomicFile(&file, AtomicCommit{0600, nullptr, nullptr, true}, &failure));
    EXPECT_EQ(target, failure.what);
    EXPECT_EQ(EISDIR, failure.error);
    // No abort is called after the failed commit, so the commit itself must have removed the new
    // file.
    EXPECT_EQ(before, snapshot(dir));
}

TEST_F(AtomicFileTest, MissingDirectoryNamedWhenTheNewFileCannotBeMade) {
    const std::string missing = dir + "/none";
    AtomicFile file;
    Failure failure{};
    EXPECT_FALSE(beginAtomicFile(&file, (missing + "/state").c_str(), &failure));
    // The failure names the directory that is missing, not the target or the new file in it.
    EXPECT_EQ(missing, failure.what);
    EXPECT_EQ(ENOENT, failure.error);
    EXPECT_EQ(-1, file.fd);
}

TEST_F(AtomicFileTest, BareNameIsBesideItInTheCurrentDirectory) {
    AtomicFile file;
    Failure failure{};
    ASSERT_EQ(0, chdir(dir.c_str()));
    bool begun = beginAtomicFile(&file, "state", &failure);
    // The name is copied before the abort, and the abort runs before leaving the directory,
    // because the name is relative to it. The working directory belongs to the whole process, so
    // begun is asserted only after the change to "/": a failed ASSERT returns at once and would
    // skip it.
    std::string temporary = begun ? file.temporary : "";
    if (begun) abortAtomicFile(&file);
    ASSERT_EQ(0, chdir("/"));
    ASSERT_TRUE(begun);
    EXPECT_EQ(std::string("."), file.directory);
    EXPECT_EQ("./.state.", temporary.substr(0, 9));
}

// Which names are of a new file's form, and how long the target's name in them is.
struct NameCase {
    const char *label;
    const char *name;
    // Zero means the name is not of the form. Otherwise it is the name's length less eight, for
    // the leading dot, the dot before the suffix and the six suffix characters:
    // ".kamaradi.dat.AbC123" has 20 characters, which gives 12.
    size_t targetLength;
};

class NewFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NewFileName, TargetLengthOrNone) {
    EXPECT_EQ(GetParam().targetLength, atomicTargetLength(GetParam().name));
}

// The suffix is counted from the end, so dots inside the target's name belong to it:
// ".a.b.c.zzzzzz" gives 5. Digits alone are a valid suffix, as in ".x.000000", while "..AbC123"
// leaves nothing for the target and gives 0.
INSTANTIATE_TEST_SUITE_P(
    AtomicFile, NewFileName,
    ::testing::Values(NameCase{"CardFiles", ".kamaradi.dat.AbC123", 12},
                      NameCase{"OneLetterTarget", ".x.000000", 1},
                      NameCase{"TargetWithDots", ".a.b.c.zzzzzz", 5},
                      NameCase{"NoTarget", "..AbC123", 0},
                      NameCase{"NoLeadingDot", "kamaradi.dat.AbC123", 0},
                      NameCase{"FiveLetters", ".kamaradi.dat.AbC12", 0},
                      NameCase{"SevenLetters", ".kamaradi.dat.AbC1234", 0},
                      NameCase{"NoDotBeforeTheLetters", ".kamaradi.datxAbC123", 0},
                      NameCase{"NotALetter", ".kamaradi.dat.AbC-23", 0},
                      NameCase{"NotAsciiLetter", ".kamaradi.dat.AbC\xc3\xa1", 0},
                      NameCase{"Backup", "kamaradi.dat~", 0}),
    labelOf<NameCase>);

} // namespace
