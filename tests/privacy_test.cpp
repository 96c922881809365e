// What a run does with what is private: the card file it creates is readable by its owner
// alone, and an answer too long for its field is cut on a character boundary, never in the
// middle of a UTF-8 character. Both end to end, checking every byte of the dialogue and of
// the card file.

#include "support.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <tuple>
#include <vector>

namespace {

// The umask of the test process for as long as it lives: the program started meanwhile
// inherits it, and a failed assertion still restores the one before.
class UmaskFor {
  public:
    explicit UmaskFor(mode_t mask) : saved(umask(mask)) {}
    ~UmaskFor() { umask(saved); }
    UmaskFor(const UmaskFor &) = delete;
    UmaskFor &operator=(const UmaskFor &) = delete;

  private:
    mode_t saved;
};

// --- The card file's mode -----------------------------------------------------------------

struct ModeCase {
    const char *label;
    mode_t mask;
    int existing; // the mode of a card file there before the run; -1: none
    mode_t after; // the card file's mode after the run
};

class CardFileMode : public Scratch, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CardFileMode, PrivateWhenCreatedUnchangedWhenThere) {
    const ModeCase &c = GetParam();
    const std::string start = c.existing < 0 ? "" : record(eva);
    if (c.existing >= 0) {
        writeFile(card, start);
        ASSERT_EQ(0, chmod(card.c_str(), static_cast<mode_t>(c.existing)));
    }

    RunResult run;
    {
        UmaskFor inherited(c.mask);
        run = runProgram(dir, typed(jan) + "\nNovak\n");
    }

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    const std::vector<Contact> listed =
        c.existing < 0 ? std::vector<Contact>{jan} : std::vector<Contact>{eva, jan};
    EXPECT_EQ(kContact + kJmeno + kHledane + kNalezen + shown(jan) + listing(listed), run.out);
    struct stat st;
    ASSERT_EQ(0, lstat(card.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(c.after, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(start + record(jan), readFile(card));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CardFileMode,
    ::testing::Values(ModeCase{"NewUnderUmask022", 022, -1, 0600},
                      ModeCase{"NewUnderUmask002", 002, -1, 0600},
                      ModeCase{"NewUnderUmask077", 077, -1, 0600},
                      // No umask at all: still not readable by others.
                      ModeCase{"NewUnderUmask000", 0, -1, 0600},
                      // A stricter umask narrows it further; the file is still created and
                      // written through the descriptor that created it.
                      ModeCase{"NewUnderUmask277", 0277, -1, 0400},
                      ModeCase{"Existing644UnderUmask022", 022, 0644, 0644},
                      ModeCase{"Existing664UnderUmask077", 077, 0664, 0664},
                      ModeCase{"Existing640UnderUmask000", 0, 0640, 0640}),
    labelOf<ModeCase>);

// --- Long answers cut on a character boundary ---------------------------------------------

std::string a(size_t n) {
    return std::string(n, 'a');
}

const std::string r2 = "\xc5\x99";         // ř
const std::string e3 = "\xe2\x82\xac";     // €
const std::string g4 = "\xf0\x9f\x98\x80"; // 😀
const std::string rest = "xyz";            // what makes a line go on past 49 bytes

struct Cut {
    const char *label;
    std::string line; // the answer as typed, without its line break
    std::string kept; // what of it is stored
};

enum Field { firstName, surname };

void PrintTo(const std::tuple<Cut, Field> &c, std::ostream *os) {
    *os << std::get<0>(c).label
        << (std::get<1>(c) == firstName ? " in the first name" : " in the surname");
}

const Cut cuts[] = {
    // A character across byte 49 goes whole; one that ends at 49 stays whole.
    {"TwoByteEndsAt49", a(47) + r2 + rest, a(47) + r2},
    {"TwoByteLeadAt49", a(48) + r2 + rest, a(48)},
    {"TwoByteStartsAt50", a(49) + r2 + rest, a(49)},
    {"ThreeByteEndsAt49", a(46) + e3 + rest, a(46) + e3},
    {"ThreeByteTwoBytesIn", a(47) + e3 + rest, a(47)},
    {"ThreeByteLeadAt49", a(48) + e3 + rest, a(48)},
    {"ThreeByteStartsAt50", a(49) + e3 + rest, a(49)},
    {"FourByteEndsAt49", a(45) + g4 + rest, a(45) + g4},
    {"FourByteThreeBytesIn", a(46) + g4 + rest, a(46)},
    {"FourByteTwoBytesIn", a(47) + g4 + rest, a(47)},
    {"FourByteLeadAt49", a(48) + g4 + rest, a(48)},
    {"FourByteStartsAt50", a(49) + g4 + rest, a(49)},
    // Nothing but multi-byte characters: the last whole one before the cut stays.
    {"OnlyTwoByte", repeated(r2, 30), repeated(r2, 24)},
    {"OnlyThreeByte", repeated(e3, 20), repeated(e3, 16)},
    {"OnlyFourByte", repeated(g4, 13), repeated(g4, 12)},
    // Four times "Příliš " is 40 bytes; then ž, l, u, ť, o, u reach byte 48 and č starts at 49.
    {"CzechAcrossTheCut", repeated("Příliš ", 4) + "žluťoučký", repeated("Příliš ", 4) + "žluťou"},
    // Bytes that start no character are kept as typed.
    {"StrayContinuationAt49", a(48) + "\x80" + rest, a(48) + "\x80"},
    {"TwoStrayContinuations", a(47) + "\x80\xbf" + rest, a(47) + "\x80\xbf"},
    {"FourStrayContinuations", a(45) + "\x80\x80\x80\x80" + rest, a(45) + "\x80\x80\x80\x80"},
    {"WholeCharacterThenStrays", a(44) + r2 + "\x80\x80\x80" + rest, a(44) + r2 + "\x80\x80\x80"},
    {"FourByteLeadWithFourContinuations", a(44) + "\xf0\x80\x80\x80\x80" + rest,
     a(44) + "\xf0\x80\x80\x80\x80"},
    {"FfAt49", a(48) + "\xff" + rest, a(48) + "\xff"},
    {"F8At49", a(48) + "\xf8" + rest, a(48) + "\xf8"},
    {"FfThenContinuation", a(47) + "\xff\x80" + rest, a(47) + "\xff\x80"},
    // A lead byte that a letter already ended is not the character the cut falls in.
    {"BrokenLeadBeforeTheCut", a(47) + "\xc5" + "b" + rest, a(47) + "\xc5" + "b"},
    // Answers that fit are stored as typed, an incomplete character at their end too.
    {"Exactly49EndingInLead", a(48) + "\xc5", a(48) + "\xc5"},
    {"Exactly49EndingInTwoOfThree", a(47) + "\xe2\x82", a(47) + "\xe2\x82"},
    {"Exactly49EndingInFourByte", a(45) + g4, a(45) + g4},
    {"ShortEndingInLead", "Jan\xc5", "Jan\xc5"},
    {"ShortInvalid", "\xff\xc5\x80\xe2", "\xff\xc5\x80\xe2"},
};

class LongAnswer : public Scratch, public ::testing::WithParamInterface<std::tuple<Cut, Field>> {};

// The contact is typed with the answer in one field, then looked up. A surname is looked up
// by the same answer with another rest past byte 49, so the query must be cut as the
// surname was to find it. The query is the last input, without a line break: an answer of
// 49 bytes there ends at the end of input, and is not cut either.
TEST_P(LongAnswer, CutOnACharacterBoundary) {
    const Cut &c = std::get<0>(GetParam());
    const Field field = std::get<1>(GetParam());
    Contact entered = {"Jan", "Novak", 31, 12, 1999, 777000111};
    Contact stored = entered;
    std::string query = "Novak";
    if (field == firstName) {
        entered.name = c.line;
        stored.name = c.kept;
    } else {
        entered.sname = c.line;
        stored.sname = c.kept;
        query = c.line.size() > 49 ? c.line.substr(0, 49) + "~another rest" : c.line;
    }

    RunResult run = runProgram(dir, typed(entered) + "\n" + query);

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(kContact + kJmeno + kHledane + kNalezen + shown(stored) + shown(stored), run.out);
    EXPECT_EQ(record(stored), readFile(card));
}

INSTANTIATE_TEST_SUITE_P(Answers, LongAnswer,
                         ::testing::Combine(::testing::ValuesIn(cuts),
                                            ::testing::Values(firstName, surname)),
                         [](const ::testing::TestParamInfo<std::tuple<Cut, Field>> &info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) == firstName ? "InFirstName"
                                                                          : "InSurname");
                         });

} // namespace
