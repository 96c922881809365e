// --remove N and --edit N end to end: the card file's exact bytes after each, the answers
// that change it and those that do not, the backup, the owner and permission bits kept, a
// symbolic link kept, a hard-linked card file refused; a failure at each step of the
// rewrite (from the preloaded fault_inject library, or a full disk) leaves the old card
// file and nothing else; a run killed at each step leaves a whole card file; and the
// export's UIDs of the other contacts survive a change.

#include "checked_answer.hpp"
#include "support.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Neither a date nor a phone: both shown as 0, and asked for with empty brackets.
const Contact ota = {"Ota", "Bez", 0, 0, 0, 0};

const std::vector<Contact> three = {jan, eva, petr};

const std::string removed = "Smazano.\n";
const std::string saved = "Ulozeno.\n";
const std::string unchanged = "Nic nezmeneno.\n";
const std::string linked = "kamaradi: kamaradi.dat: has other links; not changed\n";

// The new file's name ends in six characters that mkstemp chose; a message naming it is
// compared with XXXXXX in their place.
std::string withoutRandomName(std::string text) {
    const std::string stem = "/.kamaradi.dat.";
    size_t at = text.find(stem);
    if (at != std::string::npos && at + stem.size() + 6 <= text.size())
        text.replace(at + stem.size(), 6, "XXXXXX");
    return text;
}

// --- What each answer does to the card file ------------------------------------------------

struct ChangeCase {
    const char *label;
    std::vector<Contact> start; // the card file before the run
    std::string tail;           // bytes of a torn record after them
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
    // The card file afterwards, with the old one as kamaradi.dat~; none: the folder just
    // as before, no backup made and no file left behind.
    std::optional<std::vector<Contact>> after;
    std::string olderBackup = {}; // kamaradi.dat~ before the run, when not empty
    const char *faults = "";      // what fault_inject fails in the run
    bool terminal = false;        // the answers typed on a terminal, else through a pipe
};

const Contact josef = {"Josef", "Novy", 3, 4, 1980, 603123456};
// Born in a year of no known day or month, with the phone 1.
const Contact yearAlone = {"Ota", "Rok", 0, 0, 1990, 1};

// `answer` and spaces after it, `length` bytes in all, and its line break.
std::string filled(const std::string &answer, size_t length) {
    return answer + std::string(length - answer.size(), ' ') + "\n";
}

const std::string notADate =
    "Datum: napr. 3-5-1990, 3.5.1990, 3. 5. 1990 nebo 1990-05-03; nezname: Enter.\n";
const std::string phoneTooLong =
    "Telefon: cislo je prilis dlouhe, kartoteka uchova nejvyse 4294967295.\n";
const Contact otaDated = {"Ota", "Bez", 29, 2, 2024, 42};
const Contact otaYearless = {"Ota", "Bez", 12, 8, 0, 0};
const std::string fiftyNine(59, 'x');
const Contact shortened = {std::string(49, 'x'), "Dvorak", 15, 6, 2001, 4294967295u};

// Jan's record as another program may write it: bytes after the texts' terminators and
// in the filler that carry no meaning.
const std::string foreignJan = [] {
    std::string bytes = record(jan);
    bytes.replace(10, 5, "junk!");
    bytes.replace(102, 2, "XY");
    return bytes;
}();

std::vector<ChangeCase> changeCases() {
    const std::vector<std::string> remove1 = {"--remove", "1"}, remove2 = {"--remove", "2"},
                                   remove3 = {"--remove", "3"}, remove4 = {"--remove", "4"},
                                   edit1 = {"--edit", "1"}, edit2 = {"--edit", "2"},
                                   edit3 = {"--edit", "3"}, edit4 = {"--edit", "4"};
    // Past the last offset a file can have: such a number is still only past the end.
    const std::vector<std::string> removeFar = {"--remove", "76861433640456466"},
                                   editFar = {"--edit", "18446744073709551609"};
    const std::vector<Contact> onlyIva = {iva}, onlyJan = {jan}, onlyOta = {ota}, none = {},
                               janAndEva = {jan, eva}, onlyYear = {yearAlone};
    const std::string declined = contactLine(2, eva) + ask + unchanged;
    return {
        {"RemoveFirst", three, "", remove1, "a\n", 0, contactLine(1, jan) + ask + removed, "",
         std::vector<Contact>{eva, petr}},
        {"RemoveMiddle", three, "", remove2, "ano\n", 0, contactLine(2, eva) + ask + removed, "",
         std::vector<Contact>{jan, petr}},
        {"RemoveLast", three, "", remove3, "ANO\n", 0, contactLine(3, petr) + ask + removed, "",
         std::vector<Contact>{jan, eva}},
        {"RemoveOnly", onlyIva, "", remove1, " a \n", 0, contactLine(1, iva) + ask + removed, "",
         std::vector<Contact>{}},
        // An answer without its line break is no answer, as at a terminal, where a line
        // is handed over without Enter only on the way to the end of input.
        {"RemoveAnsweredWithoutLineBreak", three, "", remove2, "Ano", 1, declined, "",
         std::nullopt},
        // Bytes of no whole record are no contact: the new card file leaves them out, the
        // backup keeps them.
        {"RemoveBeforeATornTail", janAndEva, std::string(50, '\x07'), remove1, "a\n", 0,
         contactLine(1, jan) + ask + removed, "", std::vector<Contact>{eva}},
        {"RemoveReplacesAnOlderBackup", three, "", remove2, "a\n", 0,
         contactLine(2, eva) + ask + removed, "", std::vector<Contact>{jan, petr}, record(iva)},
        // A line ended by CR LF, as a file written on Windows has it: the CR is a blank.
        {"RemoveAnsweredWithCrLf", three, "", remove2, "a\r\n", 0,
         contactLine(2, eva) + ask + removed, "", std::vector<Contact>{jan, petr}},
        // The first answerLimit bytes of a line are checked, and a longer line is none.
        {"RemoveAnsweredInTheLongestLineChecked", three, "", remove2,
         std::string(answerLimit - 1, ' ') + "a\n", 0, contactLine(2, eva) + ask + removed, "",
         std::vector<Contact>{jan, petr}},
        {"DeclinedPastTheLongestLineChecked", three, "", remove2,
         std::string(answerLimit, ' ') + "a\n", 1, declined, "", std::nullopt},
        // The card file's lock cannot be given up once it is replaced: the change is made,
        // and the run fails with the message, not with "Smazano.".
        {"RemovedThenTheUnlockFails", three, "", remove2, "a\n", 1, contactLine(2, eva) + ask,
         cardError(ENOLCK), std::vector<Contact>{jan, petr}, "", "flock=3:ENOLCK"},
        // The lock cannot be had: the error says so, and nothing is changed.
        {"RemoveWithoutTheLock", three, "", remove2, "a\n", 1, contactLine(2, eva) + ask,
         cardError(ENOLCK), std::nullopt, "", "flock=1:ENOLCK"},
        // The contact cannot be read to be shown: that is no contact missing.
        {"RemoveOfAnUnreadableContact", three, "", remove2, "a\n", 1, "", cardError(EIO),
         std::nullopt, "", "pread=1:EIO"},
        // An interrupted read of the copy is made again.
        {"RemoveWithTheCopyInterrupted", three, "", remove2, "a\n", 0,
         contactLine(2, eva) + ask + removed, "", std::vector<Contact>{jan, petr}, "",
         "pread=3-3:EINTR"},
        {"DeclinedN", three, "", remove2, "n\n", 1, declined, "", std::nullopt},
        {"DeclinedEmptyLine", three, "", remove2, "\n", 1, declined, "", std::nullopt},
        {"DeclinedEndOfInput", three, "", remove2, "", 1, declined, "", std::nullopt},
        {"DeclinedAnox", three, "", remove2, "anox\n", 1, declined, "", std::nullopt},
        // Only the first line is the answer.
        {"DeclinedYesOnTheNextLine", three, "", remove2, "\na\n", 1, declined, "", std::nullopt},
        {"DeclinedKeepsAnOlderBackup", three, "", remove2, "n\n", 1, declined, "", std::nullopt,
         record(iva)},
        // At a terminal the English yes and no are understood, and a slip is asked again
        // rather than taken for a no.
        {"RemoveOnTerminalY", three, "", remove2, "y\n", 0, contactLine(2, eva) + ask + removed,
         "", std::vector<Contact>{jan, petr}, "", "", true},
        {"RemoveOnTerminalYesInCapitals", three, "", remove2, " YES \n", 0,
         contactLine(2, eva) + ask + removed, "", std::vector<Contact>{jan, petr}, "", "", true},
        {"RemoveOnTerminalAno", three, "", remove2, "Ano\n", 0, contactLine(2, eva) + ask + removed,
         "", std::vector<Contact>{jan, petr}, "", "", true},
        {"RemoveOnTerminalA", three, "", remove2, "a\n", 0, contactLine(2, eva) + ask + removed, "",
         std::vector<Contact>{jan, petr}, "", "", true},
        {"DeclinedOnTerminalNo", three, "", remove2, "NO\n", 1, declined, "", std::nullopt, "", "",
         true},
        {"DeclinedOnTerminalNe", three, "", remove2, "ne\n", 1, declined, "", std::nullopt, "", "",
         true},
        {"DeclinedOnTerminalN", three, "", remove2, "n\n", 1, declined, "", std::nullopt, "", "",
         true},
        {"DeclinedOnTerminalEmpty", three, "", remove2, "\n", 1, declined, "", std::nullopt, "", "",
         true},
        // Through a pipe, as ever: only a and ano remove.
        {"DeclinedThroughPipeY", three, "", remove2, "y\n", 1, declined, "", std::nullopt},
        {"DeclinedThroughPipeYes", three, "", remove2, "yes\n", 1, declined, "", std::nullopt},
        // "-" alone clears a surname, a date of birth and a phone, wherever the answers come
        // from; a first name cannot be cleared, and is asked again.
        {"EditClearingSurnameDateAndPhone", three, "", edit2, "\n-\n-\n-\n", 0,
         contactLine(2, eva) + editPrompts(eva) + saved, "",
         std::vector<Contact>{jan, {"Eva", "", 0, 0, 0, 0}, petr}},
        {"EditClearingWithSpacesAround", three, "", edit2, "\n - \n \t\n -  \n\n", 0,
         contactLine(2, eva) + editPrompts(eva, 0, 3) + notADate + editPrompts(eva, 2, 3) +
             editPrompts(eva, 3) + saved,
         "", std::vector<Contact>{jan, {"Eva", "", 0, 0, 0, 777123456}, petr}},
        {"EditClearingOnTerminal", three, "", edit1, "\n\n-\n-\n", 0,
         contactLine(1, jan) + editPrompts(jan) + saved, "",
         std::vector<Contact>{{"Jan", "Novak", 0, 0, 0, 0}, eva, petr}, "", "", true},
        {"EditFirstNameNotCleared", three, "", edit2, "-\nEvka\n\n\n\n", 0,
         contactLine(2, eva) + editPrompts(eva, 0, 1) + firstNameNotClearedText + editPrompts(eva) +
             saved,
         "", std::vector<Contact>{jan, {"Evka", "Svobodova", 31, 12, 1985, 777123456}, petr}},
        {"EditFirstNameNotClearedThenKept", three, "", edit2, "-\n\n\n\n\n", 0,
         contactLine(2, eva) + editPrompts(eva, 0, 1) + firstNameNotClearedText + editPrompts(eva) +
             unchanged,
         "", std::nullopt},
        // A dash among other text is text: a surname may hold one.
        {"EditSurnameWithADash", three, "", edit2, "\nSvobodova-Mala\n\n\n", 0,
         contactLine(2, eva) + editPrompts(eva) + saved, "",
         std::vector<Contact>{jan, {"Eva", "Svobodova-Mala", 31, 12, 1985, 777123456}, petr}},
        {"EditSurname", three, "", edit2, "\nNovotna\n\n\n", 0,
         contactLine(2, eva) + editPrompts(eva) + saved, "",
         std::vector<Contact>{jan, evaNovotna, petr}},
        {"EditFirstEveryField", three, "", edit1, "Josef\nNovy\n3. 4. 1980\n+420 603 123 456\n", 0,
         contactLine(1, jan) + editPrompts(jan) + saved, "",
         std::vector<Contact>{josef, eva, petr}},
        // Each answer rejected is said why and asked again, with the value still current.
        {"EditRejectedAnswersThenGoodOnes", three, "", edit3,
         "Pe\ttra\nPetra\nDvorakova\n31-02-2000\n31.1.2000\nabc\n+44 20 1234\n602-111-222\n", 0,
         contactLine(3, petr) + "Jmeno [Petr]:" +
             "Text nesmi obsahovat ridici znaky (Tab, Esc, Ctrl+...), napiste ho znovu.\n" +
             "Jmeno [Petr]:Prijmeni [Dvorak]:Datum narozeni (dd-mm-rrrr) [15-06-2001]:" +
             "Datum: takovy den neni (rok 1 az 9999, 29. 2. jen v prestupnem roce).\n" +
             "Datum narozeni (dd-mm-rrrr) [15-06-2001]:Tel [4294967295]:" +
             "Telefon: jen cislice, mezi nimi mezery, - . / ( ); bez telefonu jen Enter.\n" +
             "Tel [4294967295]:" +
             "Telefon: jen ceske cislo, s +420 nebo bez; jine predvolby kartoteka neuchova.\n" +
             "Tel [4294967295]:" + saved,
         "", std::vector<Contact>{jan, eva, petra}},
        {"EditTooLongNameIsCut", three, "", edit3, fiftyNine + "\n\n\n\n", 0,
         contactLine(3, petr) + "Jmeno [Petr]:Prilis dlouhe, ulozeno zkracene: " +
             std::string(49, 'x') + "\n" + editPrompts(petr, 1) + saved,
         "", std::vector<Contact>{jan, eva, shortened}},
        {"EditGivesADateAndAPhone", onlyOta, "", edit1, "\n\n2024-02-29\n42\n", 0,
         "1\tOta Bez\t0. 0. 0\t0\n" + editPrompts(ota) + saved, "", std::vector<Contact>{otaDated}},
        // A date and a phone that fill the longest line checked are taken, spaces and all;
        // a byte more, and they are no date and a phone too long.
        {"EditAnswersFillingTheLongestLineChecked", onlyJan, "", edit1,
         "\n\n" + filled("3. 4. 1980", answerLimit) + filled("603 123 456", answerLimit), 0,
         contactLine(1, jan) + editPrompts(jan) + saved, "",
         std::vector<Contact>{{"Jan", "Novak", 3, 4, 1980, 603123456}}},
        {"EditAnswersPastTheLongestLineChecked", onlyJan, "", edit1,
         "\n\n" + filled("3. 4. 1980", answerLimit + 1) + "\n" +
             filled("603 123 456", answerLimit + 1) + "\n",
         0,
         contactLine(1, jan) + editPrompts(jan, 0, 3) + notADate + editPrompts(jan, 2, 4) +
             phoneTooLong + editPrompts(jan, 3) + unchanged,
         "", std::nullopt},
        // A birthday without a year is given as day and month, and shown so in the line
        // and in the brackets, in a form the answer takes back.
        {"EditGivesABirthdayWithoutAYear", onlyOta, "", edit1, "\n\n12. 8.\n\n", 0,
         "1\tOta Bez\t0. 0. 0\t0\n" + editPrompts(ota) + saved, "",
         std::vector<Contact>{otaYearless}},
        {"EditShowsABirthdayWithoutAYear", std::vector<Contact>{otaYearless}, "", edit1,
         "\n\n12.8.\n\n", 0,
         "1\tOta Bez\t12. 8.\t0\nJmeno [Ota]:Prijmeni [Bez]:Datum narozeni (dd-mm-rrrr) [12.8.]:"
         "Tel []:" +
             unchanged,
         "", std::nullopt},
        // A year alone and the phone 1 are values, shown in the brackets.
        {"EditShowsAYearAloneAndThePhoneOne", onlyYear, "", edit1, "\n\n\n\n", 0,
         contactLine(1, yearAlone) + editPrompts(yearAlone) + unchanged, "", std::nullopt},
        {"EditKeepingEveryField", three, "", edit2, "\n\n\n\n", 0,
         contactLine(2, eva) + editPrompts(eva) + unchanged, "", std::nullopt},
        {"EditTypingTheSameValues", three, "", edit1, "Jan\nNovak\n1.2.1990\n123 456 789\n", 0,
         contactLine(1, jan) + editPrompts(jan) + unchanged, "", std::nullopt},
        {"EditInputEndsAtTheDate", three, "", edit1, "\nNovotny\n", 1,
         contactLine(1, jan) + editPrompts(jan, 0, 3) + unchanged, "", std::nullopt},
        {"RemovePastTheEnd", three, "", remove4, "a\n", 1, "",
         "kamaradi: kamaradi.dat: there is no contact 4\n", std::nullopt},
        {"EditPastTheEnd", three, "", edit4, "\n\n\n\n", 1, "",
         "kamaradi: kamaradi.dat: there is no contact 4\n", std::nullopt},
        {"RemoveTheTornTail", onlyJan, std::string(50, '\x07'), remove2, "a\n", 1, "",
         "kamaradi: kamaradi.dat: there is no contact 2\n", std::nullopt},
        {"RemoveFromAnEmptyCardFile", none, "", remove1, "a\n", 1, "",
         "kamaradi: kamaradi.dat: there is no contact 1\n", std::nullopt},
        {"RemoveFarPastTheEnd", three, "", removeFar, "a\n", 1, "",
         "kamaradi: kamaradi.dat: there is no contact 76861433640456466\n", std::nullopt},
        {"EditFarPastTheEnd", three, "", editFar, "\n", 1, "",
         "kamaradi: kamaradi.dat: there is no contact 18446744073709551609\n", std::nullopt},
        // The largest number of 64 bits is a number too, past the end like any other.
        {"EditAtTheLargestNumber",
         three,
         "",
         {"--edit", "18446744073709551615"},
         "\n",
         1,
         "",
         "kamaradi: kamaradi.dat: there is no contact 18446744073709551615\n",
         std::nullopt},
        // A foreign record whose fields are all kept is not rewritten: its bytes without
        // meaning stay, and with them its UID.
        {"EditKeepingEveryFieldOfAForeignRecord", none, foreignJan, edit1, "\n\n\n\n", 0,
         contactLine(1, jan) + editPrompts(jan) + unchanged, "", std::nullopt},
    };
}

class Change : public Scratch, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(Change, CardFileBytesAfterwards) {
    const ChangeCase &c = GetParam();
    const std::string start = records(c.start) + c.tail;
    writeFile(card, start);
    ASSERT_EQ(0, chmod(card.c_str(), 0600));
    if (!c.olderBackup.empty()) writeFile(card + "~", c.olderBackup);
    auto before = snapshot(dir);

    RunOptions options = bounded(c.args, c.input);
    options.faults = c.faults;
    options.terminal = c.terminal;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
    auto expected = before;
    if (c.after) {
        expected["kamaradi.dat"] = fileEntry(0600, records(*c.after));
        expected["kamaradi.dat~"] = fileEntry(0600, start);
    }
    EXPECT_EQ(expected, snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(Contact, Change, ::testing::ValuesIn(changeCases()), labelOf<ChangeCase>);

// --remove at a terminal, each answer typed once its question has come: a slip is said
// what is expected and asked again, never taken for a no.
struct SlipCase {
    const char *label;
    std::vector<std::string> answers; // each typed with Enter; then Ctrl-D
    int asked;                        // how often the question was asked
    bool removed;
};

class RemovalSlips : public Scratch, public ::testing::WithParamInterface<SlipCase> {};

TEST_P(RemovalSlips, AskedAgainUntilTheAnswerIsClear) {
    const SlipCase &c = GetParam();
    writeFile(card, records({jan, eva, petr}));
    RunOptions options = bounded({"--remove", "2"});
    options.terminal = true;
    std::string shown = contactLine(2, eva) + ask;
    for (const std::string &answer : c.answers) {
        options.stages.push_back({shown, true, nullptr, answer + "\n"});
        shown += unclearConfirmationText + ask;
    }
    // Ctrl-D, which comes after the last answer, only once the question is asked again.
    if (static_cast<size_t>(c.asked) > c.answers.size())
        options.stages.push_back({shown, true, nullptr, ""});

    RunResult run = runProgram(dir, options);

    std::string expected = contactLine(2, eva) + ask;
    for (int i = 1; i < c.asked; i++) expected += unclearConfirmationText + ask;
    expected += c.removed ? removed : unchanged;
    EXPECT_EQ(expected, run.out);
    EXPECT_EQ(c.removed ? 0 : 1, run.status);
    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(c.removed ? records({jan, petr}) : records({jan, eva, petr}), readFile(card));
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, RemovalSlips,
    ::testing::Values(SlipCase{"SlipThenYes", {"x", "yes"}, 2, true},
                      SlipCase{"TwoSlipsThenNo", {"anox", "ja", "n"}, 3, false},
                      SlipCase{"SlipThenEmpty", {"smazat", ""}, 2, false},
                      SlipCase{"SlipThenEndOfInput", {"yess"}, 2, false}),
    labelOf<SlipCase>);

// A card file that is not there is not created: there is nothing to change.
TEST_F(Scratch, NoCardFileToChange) {
    for (const char *option : {"--remove", "--edit"}) {
        SCOPED_TRACE(option);
        RunResult run = runProgram(dir, bounded({option, "1"}, "a\n"));
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(systemError("kamaradi.dat", ENOENT), run.err);
        EXPECT_TRUE(snapshot(dir).empty());
    }
}

// --- The owner and permission bits of the card file are kept -------------------------------

struct ModeCase {
    const char *label;
    mode_t mode;
    uid_t owner; // and group, unless it has one of its own
    std::optional<gid_t> group = {};
};

class KeptMode : public Scratch, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(KeptMode, NewCardFileHasTheOldOnesOwnerAndBits) {
    const ModeCase &c = GetParam();
    if (!runsAsRoot()) GTEST_SKIP() << "gives the card file its owner (chown), which needs root";
    writeFile(card, records(three));
    const gid_t group = c.group.value_or(c.owner);
    ASSERT_EQ(0, chown(card.c_str(), c.owner, group));
    ASSERT_EQ(0, chmod(card.c_str(), c.mode));

    RunResult run = runProgram(dir, bounded({"--remove", "2"}, "a\n"));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    struct stat st;
    ASSERT_EQ(0, lstat(card.c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(c.owner, st.st_uid);
    EXPECT_EQ(group, st.st_gid);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ(records({jan, petr}), readFile(card));
    ASSERT_EQ(0, lstat((card + "~").c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 07777) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(records(three), readFile(card + "~"));
}

INSTANTIATE_TEST_SUITE_P(CardFile, KeptMode,
                         ::testing::Values(ModeCase{"Private", 0600, 0},
                                           ModeCase{"GroupReads", 0640, 0},
                                           ModeCase{"EveryoneReads", 0644, 0},
                                           ModeCase{"GroupWrites", 0660, 0},
                                           ModeCase{"OwnedByAnother", 0604, nobody},
                                           // The run's own user, another group.
                                           ModeCase{"GroupOfAnother", 0640, 0, nobody},
                                           ModeCase{"SetGroupIdAndSticky", 03640, 0}),
                         labelOf<ModeCase>);

// --- A symbolic link keeps its link; the file it names is replaced in its own folder ------

struct LinkCase {
    const char *label;
    // Links to make, each its path in the run's folder and its target ("@" for that folder).
    std::vector<std::pair<std::string, std::string>> links;
    std::string real; // the card file itself, in the run's folder
};

class LinkedCardFile : public Scratch, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedCardFile, LinkKeptFileReplacedBesideItself) {
    const LinkCase &c = GetParam();
    for (const char *folder : {"/elsewhere", "/hops"})
        ASSERT_EQ(0, mkdir((dir + folder).c_str(), 0755));
    writeFile(dir + "/" + c.real, records(three));
    ASSERT_EQ(0, chmod((dir + "/" + c.real).c_str(), 0640));
    for (const auto &link : c.links) {
        std::string target = link.second[0] == '@' ? dir + link.second.substr(1) : link.second;
        ASSERT_EQ(0, symlink(target.c_str(), (dir + "/" + link.first).c_str()));
    }
    auto before = snapshot(dir);

    RunResult run = runProgram(dir, bounded({"--edit", "1"}, "\nNovotny\n\n\n"));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(contactLine(1, jan) + editPrompts(jan) + saved, run.out);
    EXPECT_EQ("", run.err);
    auto expected = before;
    expected[c.real] = fileEntry(0640, records({janNovotny, eva, petr}));
    expected[c.real + "~"] = fileEntry(0640, records(three));
    EXPECT_EQ(expected, snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, LinkedCardFile,
    ::testing::Values(
        LinkCase{
            "RelativeIntoAFolder", {{"kamaradi.dat", "elsewhere/real.dat"}}, "elsewhere/real.dat"},
        LinkCase{"Absolute", {{"kamaradi.dat", "@/elsewhere/real.dat"}}, "elsewhere/real.dat"},
        // A relative target is relative to the folder of the link that holds it.
        LinkCase{"ThroughALinkInAnotherFolder",
                 {{"kamaradi.dat", "hops/next.dat"}, {"hops/next.dat", "../elsewhere/real.dat"}},
                 "elsewhere/real.dat"},
        LinkCase{"ToAFileBesideIt", {{"kamaradi.dat", "real.dat"}}, "real.dat"},
        // 40 links one after another, as many as the system follows in a path.
        LinkCase{"ThroughFortyLinks",
                 [] {
                     std::vector<std::pair<std::string, std::string>> links = {
                         {"kamaradi.dat", "hops/1"}};
                     for (int hop = 1; hop < 39; hop++)
                         links.push_back({"hops/" + std::to_string(hop), std::to_string(hop + 1)});
                     links.push_back({"hops/39", "../elsewhere/real.dat"});
                     return links;
                 }(),
                 "elsewhere/real.dat"}),
    labelOf<LinkCase>);

// --- A card file with another hard link is refused -----------------------------------------

struct HardLinkCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;  // the answers up to the last question
    std::string answer; // the answer to the last question
    std::string asked;  // what is shown before the link is made; empty: made before the run
};

class HardLinked : public Scratch, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinked, RefusedNothingChanged) {
    const HardLinkCase &c = GetParam();
    writeFile(card, records(three));
    auto makeLink = [&] { ASSERT_EQ(0, link(card.c_str(), (dir + "/other.dat").c_str())); };
    std::map<std::string, std::string> before;
    RunOptions options = bounded(c.args, c.input);
    if (c.asked.empty()) {
        makeLink();
        before = snapshot(dir);
        options.input += c.answer;
    } else {
        // Made while the question waits for its answer: seen again under the lock.
        options.stages = {{c.asked, true,
                           [&] {
                               makeLink();
                               before = snapshot(dir);
                           },
                           c.answer}};
    }

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(c.asked, run.out);
    EXPECT_EQ(linked, run.err);
    EXPECT_EQ(before, snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, HardLinked,
    ::testing::Values(
        HardLinkCase{"RemoveBeforeTheQuestion", {"--remove", "1"}, "", "a\n", ""},
        HardLinkCase{"EditBeforeTheQuestions", {"--edit", "1"}, "X\n\n\n", "\n", ""},
        HardLinkCase{
            "RemoveLinkedWhileAsked", {"--remove", "1"}, "", "a\n", contactLine(1, jan) + ask},
        HardLinkCase{"EditLinkedWhileAsked",
                     {"--edit", "3"},
                     "\n\n\n",
                     "1\n",
                     contactLine(3, petr) + editPrompts(petr)}),
    labelOf<HardLinkCase>);

// --- A failure at each step of the rewrite -------------------------------------------------

struct FaultCase {
    const char *label;
    std::vector<std::string> args;
    const char *faults;
    void (*prepare)(const std::string &dir); // or nullptr
    uid_t uid;
    std::string err;       // with XXXXXX for the letters of the new file's name
    bool inTheWay = false; // what failed it fails the next change too
};

void olderBackup(const std::string &dir) {
    writeFile(dir + "/kamaradi.dat~", record(iva));
}

const std::string newFile = "./.kamaradi.dat.XXXXXX";

// The card file holds three contacts; the second is removed or edited. Its records are
// copied in writes of their own: before the second, the record (or the edited one) after
// the first.
std::vector<FaultCase> faultCases() {
    const std::vector<std::string> remove = {"--remove", "2"}, edit = {"--edit", "2"};
    return {
        {"NewFileNotCreated", remove, "mkstemp=1:EROFS", olderBackup, 0, systemError(".", EROFS)},
        {"FolderNotWritable", remove, "",
         [](const std::string &dir) {
             if (!runsAsRoot())
                 GTEST_SKIP() << "runs the program as another user, which needs root";
             ASSERT_EQ(0, chmod(dir.c_str(), 0755));
             ASSERT_EQ(0, chown((dir + "/kamaradi.dat").c_str(), nobody, nobody));
         },
         nobody, systemError(".", EACCES)},
        {"FirstWriteFails", remove, "pwrite=1:ENOSPC", olderBackup, 0,
         systemError(newFile, ENOSPC)},
        {"SecondWriteFails", remove, "pwrite=2:EIO", nullptr, 0, systemError(newFile, EIO)},
        // The card file a link names, in a folder of its own: the new file is made beside
        // it, under its name.
        {"SecondWriteFailsBesideALinkedCardFile", remove, "pwrite=2:EIO",
         [](const std::string &dir) {
             ASSERT_EQ(0, mkdir((dir + "/files").c_str(), 0755));
             ASSERT_EQ(
                 0, rename((dir + "/kamaradi.dat").c_str(), (dir + "/files/kamaradi.dat").c_str()));
             ASSERT_EQ(0, symlink("files/kamaradi.dat", (dir + "/kamaradi.dat").c_str()));
         },
         0, systemError("files/.kamaradi.dat.XXXXXX", EIO)},
        {"EditedRecordNotWritten", edit, "pwrite=2:ENOSPC", nullptr, 0,
         systemError(newFile, ENOSPC)},
        {"OwnerNotGiven", remove, "fchown=1:EPERM",
         [](const std::string &dir) {
             if (!runsAsRoot())
                 GTEST_SKIP() << "gives the card file to another user, which needs root";
             ASSERT_EQ(0, chown((dir + "/kamaradi.dat").c_str(), nobody, nobody));
         },
         0, systemError(newFile, EPERM)},
        {"ModeNotGiven", remove, "fchmod=1:EPERM", nullptr, 0, systemError(newFile, EPERM)},
        // The card file ends sooner than it did under the lock (a program that takes no lock
        // cut it): the copy's first read finds nothing, and the rewrite stops.
        {"CardFileEndsSooner", remove, "pread=3-3:END", nullptr, 0,
         "kamaradi: the card file changed meanwhile; nothing changed\n"},
        {"CardFileUnreadable", remove, "pread=3:EIO", nullptr, 0, cardError(EIO)},
        {"NewFileNotSynced", edit, "fsync=1:EIO", olderBackup, 0, systemError(newFile, EIO)},
        // The older backup cannot go, so it stays as it was.
        {"OlderBackupNotRemoved", remove, "unlink=1-1:EACCES", olderBackup, 0,
         systemError("kamaradi.dat~", EACCES)},
        {"OlderBackupIsAFolder", remove, "",
         [](const std::string &dir) {
             ASSERT_EQ(0, mkdir((dir + "/kamaradi.dat~").c_str(), 0755));
         },
         0, systemError("kamaradi.dat~", EISDIR), true},
        {"BackupNotLinked", remove, "link=1:EMLINK", nullptr, 0,
         systemError("kamaradi.dat~", EMLINK)},
        // From here on the backup was made, a second name of the card file itself: it is
        // taken back, so that the card file keeps one name and no later change is refused
        // for its other link.
        {"NotRenamed", remove, "rename=1:EIO", nullptr, 0, systemError("kamaradi.dat", EIO)},
        {"EditNotRenamed", edit, "rename=1:EXDEV", nullptr, 0, systemError("kamaradi.dat", EXDEV)},
        // The new card file had its name: the old one takes it back from the backup.
        {"FolderNotSynced", remove, "fsync=2:EIO", nullptr, 0, systemError(".", EIO)},
        {"EditFolderNotSynced", edit, "fsync=2:EIO", nullptr, 0, systemError(".", EIO)},
    };
}

class Fault : public Scratch, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Fault, OldCardFileKeptByteForByteAndNothingLeftBehind) {
    const FaultCase &c = GetParam();
    writeFile(card, records(three));
    ASSERT_EQ(0, chmod(card.c_str(), 0600));
    if (c.prepare != nullptr) c.prepare(dir);
    if (IsSkipped()) return; // the preparation needs what the tests do not have
    auto before = snapshot(dir);

    const bool removing = c.args[0] == "--remove";
    RunOptions options = bounded(c.args, removing ? "a\n" : "\nNovotna\n\n\n");
    options.faults = c.faults;
    options.uid = c.uid;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(contactLine(2, eva) + (removing ? ask : editPrompts(eva)), run.out);
    EXPECT_EQ(c.err, withoutRandomName(run.err));
    EXPECT_EQ(before, snapshot(dir));

    // Nothing left stands in the way of the next change.
    if (c.inTheWay) return;
    RunResult next = runProgram(dir, bounded({"--remove", "1"}, "a\n"));
    EXPECT_EQ(0, next.status) << next.err;
    EXPECT_EQ(records({eva, petr}), readFile(card));
}

INSTANTIATE_TEST_SUITE_P(Rewrite, Fault, ::testing::ValuesIn(faultCases()), labelOf<FaultCase>);

// A full disk: a small tmpfs of the test's own, which a card file fills for the most part,
// so that the new one does not fit beside it.
class FullDisk : public Scratch {
  protected:
    void SetUp() override {
        disk = dir + "/disk";
        ASSERT_EQ(0, mkdir(disk.c_str(), 0755));
        if (mount("kamaradi-test", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << strerror(errno)
                         << "): the test needs root with CAP_SYS_ADMIN";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount(disk.c_str());
        Scratch::TearDown();
    }
    std::string disk;
    bool mounted = false;
};

TEST_F(FullDisk, RemoveFailsNothingChanged) {
    // 840,000 of the 1,048,576 bytes: 7000 records that all differ.
    std::string start;
    for (uint32_t i = 0; i < 7000; i++)
        start += record({"Jmeno" + std::to_string(i), "Prijmeni", 1, 1, 2000, i + 1});
    writeFile(disk + "/kamaradi.dat", start);
    ASSERT_EQ(start, readFile(disk + "/kamaradi.dat")) << "the tmpfs took less than the card file";
    auto before = snapshot(disk);

    RunResult run = runProgram(disk, bounded({"--remove", "1"}, "a\n"));

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("1\tJmeno0 Prijmeni\t1. 1. 2000\t1\n" + ask, run.out);
    EXPECT_EQ(systemError(newFile, ENOSPC), withoutRandomName(run.err));
    EXPECT_EQ(before, snapshot(disk));

    // Where there is room, the same disk takes the change.
    writeFile(disk + "/kamaradi.dat", records(three));
    RunResult roomy = runProgram(disk, bounded({"--remove", "1"}, "a\n"));
    EXPECT_EQ(0, roomy.status) << roomy.err;
    EXPECT_EQ(records({eva, petr}), readFile(disk + "/kamaradi.dat"));
}

// --- A run killed at each step -------------------------------------------------------------

struct CrashCase {
    const char *label;
    std::vector<std::string> args;
    const char *faults; // the call the run is killed at, before it is made
    bool replaced;      // the new card file has the name by then
};

class Crash : public Scratch, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(Crash, CardFileWholeOldOrNew) {
    const CrashCase &c = GetParam();
    const std::string old = records(three);
    writeFile(card, old);
    olderBackup(dir);
    const bool removing = c.args[0] == "--remove";
    const std::string now = removing ? records({jan, petr}) : records({jan, evaNovotna, petr});

    RunOptions options = bounded(c.args, removing ? "a\n" : "\nNovotna\n\n\n");
    options.faults = c.faults;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(128 + SIGKILL, run.status);
    struct stat st;
    ASSERT_EQ(0, lstat(card.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string bytes = readFile(card);
    EXPECT_TRUE(bytes == old || bytes == now) << "neither the old card file nor the new one";
    EXPECT_EQ(c.replaced ? now : old, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rewrite, Crash,
    ::testing::Values(CrashCase{"BeforeTheNewFile", {"--remove", "2"}, "mkstemp=1:KILL", false},
                      CrashCase{"BetweenTwoWrites", {"--remove", "2"}, "pwrite=2:KILL", false},
                      CrashCase{"BeforeTheEditedRecord", {"--edit", "2"}, "pwrite=2:KILL", false},
                      CrashCase{"BeforeTheMode", {"--remove", "2"}, "fchmod=1:KILL", false},
                      CrashCase{"BeforeTheSync", {"--remove", "2"}, "fsync=1:KILL", false},
                      CrashCase{
                          "BeforeTheOlderBackupGoes", {"--remove", "2"}, "unlink=1:KILL", false},
                      CrashCase{"BeforeTheBackupLink", {"--remove", "2"}, "link=1:KILL", false},
                      CrashCase{"BeforeTheRename", {"--remove", "2"}, "rename=1:KILL", false},
                      CrashCase{"EditBeforeTheRename", {"--edit", "2"}, "rename=1:KILL", false},
                      CrashCase{"BeforeTheFolderSync", {"--remove", "2"}, "fsync=2:KILL", true},
                      CrashCase{"EditBeforeTheFolderSync", {"--edit", "2"}, "fsync=2:KILL", true}),
    labelOf<CrashCase>);

// --- What an interrupted change leaves, cleared by the next change --------------------------

// The entries of `dir` named like the rewrite's new files, ".kamaradi.dat." and six more.
std::vector<std::string> newFilesIn(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &entry : snapshot(dir))
        if (entry.first.rfind(".kamaradi.dat.", 0) == 0) found.push_back(entry.first);
    return found;
}

// True when the backup is a second name of the card file itself.
bool backupIsTheCardFile(const std::string &dir) {
    struct stat named, backup;
    return stat((dir + "/kamaradi.dat").c_str(), &named) == 0 &&
           lstat((dir + "/kamaradi.dat~").c_str(), &backup) == 0 &&
           named.st_dev == backup.st_dev && named.st_ino == backup.st_ino;
}

// A change killed at a call: the card file keeps its three contacts, and the run leaves
// what a run killed there leaves.
void killedRemove(const std::string &dir, const char *faults) {
    RunOptions options = bounded({"--remove", "2"}, "a\n");
    options.faults = faults;
    ASSERT_EQ(128 + SIGKILL, runProgram(dir, options).status);
}

struct LeftoverCase {
    const char *label;
    void (*leave)(const std::string &dir); // makes the leftovers, the card file three contacts
    bool newFile;                          // a new file is left
    bool secondName;                       // the backup is left as the card file itself
};

// The run of the issue's report: killed by strace at the rename, between the backup's
// link and the rename that would have split it off.
void editKilledByStrace(const std::string &dir) {
    const std::string strace = findStrace();
    ASSERT_FALSE(strace.empty()) << "strace is not installed (apt-get install strace)";
    RunOptions options = bounded({"--edit", "2"}, "\nNovotna\n\n\n");
    options.wrapper = {strace, "-o", "/dev/null", "-e", "inject=rename:signal=KILL"};
    ASSERT_EQ(128 + SIGKILL, runProgram(dir, options).status);
}

const LeftoverCase leftovers[] = {
    {"KilledBeforeTheRename", [](const std::string &dir) { killedRemove(dir, "rename=1:KILL"); },
     true, true},
    {"EditKilledAtTheRenameByStrace", editKilledByStrace, true, true},
    {"KilledBeforeTheBackupLink", [](const std::string &dir) { killedRemove(dir, "link=1:KILL"); },
     true, false},
    {"KilledBeforeTheSync", [](const std::string &dir) { killedRemove(dir, "fsync=1:KILL"); },
     true, false},
    // What a power cut leaves after the link: the backup's name alone.
    {"SecondNameAlone",
     [](const std::string &dir) {
         ASSERT_EQ(0, link((dir + "/kamaradi.dat").c_str(), (dir + "/kamaradi.dat~").c_str()));
     },
     false, true},
    // Three killed runs: three new files.
    {"ThreeKilledRuns",
     [](const std::string &dir) {
         for (int run = 0; run < 3; run++) killedRemove(dir, "fsync=1:KILL");
     },
     true, false},
};

// The change that finds the leftovers, and what the card file holds after it.
struct CureCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::vector<Contact> after;
    std::string err; // its notes
};

std::vector<CureCase> cures(const std::string &vcardPath) {
    return {
        {"Remove", {"--remove", "1"}, "a\n", {eva, petr}, ""},
        {"Edit", {"--edit", "2"}, "\nNovotna\n\n\n", {jan, evaNovotna, petr}, ""},
        {"Import",
         {"--import", vcardPath},
         "",
         {jan, eva, petr, iva},
         "kamaradi: 1 imported, 0 already there, 0 skipped; 0 phones and 0 birthdays not kept\n"},
        {"Dialogue", {}, typed(iva) + "\n\n", {jan, eva, petr, iva}, ""},
    };
}

struct ClearCase {
    LeftoverCase leftover;
    size_t cure; // which of cures()
    std::string label;
};

std::vector<ClearCase> clearCases() {
    std::vector<ClearCase> cases;
    for (const LeftoverCase &leftover : leftovers)
        for (size_t cure = 0; cure < cures("").size(); cure++)
            cases.push_back({leftover, cure, std::string(leftover.label) + "Then" +
                                                 cures("")[cure].label});
    return cases;
}

class Leftovers : public Scratch, public ::testing::WithParamInterface<ClearCase> {
  protected:
    // Iva's vCard as the export writes it, beside the scratch folder, for --import.
    std::string ivaVcard() {
        const std::string source = aside() + "/source";
        EXPECT_EQ(0, mkdir(source.c_str(), 0755));
        writeFile(source + "/kamaradi.dat", record(iva));
        RunResult exported = runProgram(source, bounded({"--export"}));
        EXPECT_EQ(0, exported.status) << exported.err;
        writeFile(aside() + "/iva.vcf", exported.out);
        return aside() + "/iva.vcf";
    }
};

TEST_P(Leftovers, ClearedByTheNextChangeUnderTheLock) {
    const ClearCase &c = GetParam();
    const CureCase cure = cures(ivaVcard())[c.cure];
    writeFile(card, records(three));
    ASSERT_EQ(0, chmod(card.c_str(), 0600));
    c.leftover.leave(dir);
    if (HasFatalFailure()) return;
    // The leftovers are there, and the card file is whole.
    ASSERT_EQ(records(three), readFile(card));
    ASSERT_EQ(c.leftover.newFile, !newFilesIn(dir).empty());
    ASSERT_EQ(c.leftover.secondName, backupIsTheCardFile(dir));

    RunResult run = runProgram(dir, bounded(cure.args, cure.input));

    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(cure.err, run.err);
    EXPECT_EQ(records(cure.after), readFile(card));
    EXPECT_EQ(std::vector<std::string>{}, newFilesIn(dir));
    EXPECT_FALSE(backupIsTheCardFile(dir));
    struct stat st;
    ASSERT_EQ(0, stat(card.c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
    // A change that makes a backup makes it of the card file before it.
    if (cure.args.size() == 2 && cure.args[0] != "--import") {
        EXPECT_EQ(records(three), readFile(dir + "/kamaradi.dat~"));
    }
    // And the change after it is not refused either.
    RunResult next = runProgram(dir, bounded({"--remove", "1"}, "a\n"));
    EXPECT_EQ(0, next.status) << next.err;
}

INSTANTIATE_TEST_SUITE_P(CardFile, Leftovers, ::testing::ValuesIn(clearCases()),
                         [](const ::testing::TestParamInfo<ClearCase> &info) {
                             return info.param.label;
                         });

// What has a new file's name but is none a killed run left: a file a running change holds,
// a FIFO, a link, a directory; and a backup that is a file of its own. All stay as they
// are, and the change goes on.
struct KeptCase {
    const char *label;
    // Makes the entry at `path`; returns a descriptor to hold until the change ended, or -1.
    int (*make)(const std::string &path);
};

class NotLeftovers : public Scratch, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(NotLeftovers, LeftAloneAndTheChangeGoesOn) {
    const KeptCase &c = GetParam();
    writeFile(card, records(three));
    writeFile(dir + "/kamaradi.dat~", record(iva));
    writeFile(aside() + "/target", "elsewhere\n");
    int held = c.make(dir + "/.kamaradi.dat.AbC123");
    if (HasFatalFailure()) return;
    auto entry = [&](const std::string &name) {
        auto state = snapshot(dir);
        auto at = state.find(name);
        return at == state.end() ? std::string("(none)") : at->second;
    };
    const std::string before = entry(".kamaradi.dat.AbC123");

    // The dialogue, which makes no backup, first: the backup of its own is kept.
    RunResult stored = runProgram(dir, bounded({}, typed(ota) + "\n\n"));
    EXPECT_EQ(0, stored.status) << stored.err;
    EXPECT_EQ(record(iva), readFile(dir + "/kamaradi.dat~"));
    RunResult removed = runProgram(dir, bounded({"--remove", "1"}, "a\n"));
    EXPECT_EQ(0, removed.status) << removed.err;
    EXPECT_EQ(records({eva, petr, ota}), readFile(card));

    EXPECT_EQ(before, entry(".kamaradi.dat.AbC123"));
    EXPECT_EQ("elsewhere\n", readFile(aside() + "/target"));
    if (held >= 0) close(held);
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, NotLeftovers,
    ::testing::Values(
        KeptCase{"HeldByARunningChange",
                 [](const std::string &path) {
                     writeFile(path, "being written");
                     int fd = open(path.c_str(), O_RDONLY);
                     EXPECT_EQ(0, flock(fd, LOCK_EX));
                     return fd;
                 }},
        KeptCase{"Fifo",
                 [](const std::string &path) {
                     EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
                     return -1;
                 }},
        KeptCase{"LinkToAFileElsewhere",
                 [](const std::string &path) {
                     std::string target = path.substr(0, path.rfind('/')) + "-aside/target";
                     EXPECT_EQ(0, symlink(target.c_str(), path.c_str()));
                     return -1;
                 }},
        KeptCase{"Directory",
                 [](const std::string &path) {
                     EXPECT_EQ(0, mkdir(path.c_str(), 0700));
                     return -1;
                 }}),
    labelOf<KeptCase>);

// A change held before its rename, its backup's link made, while another change of the
// same card file runs: the other one waits for the lock, is not refused for the passing
// link, and both changes are in the card file.
class TwoChanges : public Scratch {};

TEST_F(TwoChanges, OneHeldBeforeItsRenameDoesNotRefuseTheOther) {
    const std::string strace = findStrace();
    ASSERT_FALSE(strace.empty()) << "strace is not installed (apt-get install strace)";
    writeFile(card, records(three));
    RunOptions first = bounded({"--edit", "1"}, "\nNovotny\n\n\n");
    first.wrapper = {strace, "-o", "/dev/null", "-e", "inject=rename:delay_enter=3000000"};
    RunResult held;
    std::atomic<bool> heldEnded{false};
    std::thread holder([&] {
        held = runProgram(dir, first);
        heldEnded = true;
    });
    // The first change is at its rename once the backup is a second name of the card file.
    bool linked = false;
    for (int wait = 0; wait < 1000 && !linked && !heldEnded; wait++) {
        linked = backupIsTheCardFile(dir);
        if (!linked) usleep(10000);
    }

    // Started, and its contact shown, while the first is held: it ends after the first,
    // once the lock is free.
    const bool startedWhileHeld = !heldEnded;
    RunResult second = runProgram(dir, bounded({"--edit", "2"}, "\nNovotna\n\n\n"));
    holder.join();

    ASSERT_TRUE(linked) << "the first change never reached its rename: " << held.err;
    EXPECT_TRUE(startedWhileHeld) << "the first change ended before the second started";
    EXPECT_EQ(0, held.status) << held.err;
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_EQ(contactLine(2, eva) + editPrompts(eva) + saved, second.out);
    EXPECT_EQ(records({janNovotny, evaNovotna, petr}), readFile(card));
    EXPECT_EQ(std::vector<std::string>{}, newFilesIn(dir));
}

// --- The export's UIDs survive a change of another contact ---------------------------------

// The UID of `c`, the `repeat`th record with its bytes counting from 0.
std::string uidOf(const Contact &c, int repeat) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(record(c))));
    return "kamaradi-" + std::string(hex) + "-" + std::to_string(repeat);
}

std::vector<std::string> exportedUids(const std::string &dir) {
    RunResult run = runProgram(dir, bounded({"--export"}));
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    std::vector<std::string> uids;
    for (size_t at = run.out.find("\r\nUID:"); at != std::string::npos;
         at = run.out.find("\r\nUID:", at + 1)) {
        size_t from = at + 6;
        uids.push_back(run.out.substr(from, run.out.find("\r\n", from) - from));
    }
    return uids;
}

struct UidCase {
    const char *label;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> after;
};

class ExportUids : public Scratch, public ::testing::WithParamInterface<UidCase> {};

// Jan twice: the first is kamaradi-<hash>-0, the second kamaradi-<hash>-1.
TEST_P(ExportUids, OthersKeepTheirs) {
    const UidCase &c = GetParam();
    writeFile(card, records({jan, eva, jan, petr}));
    ASSERT_EQ(
        (std::vector<std::string>{uidOf(jan, 0), uidOf(eva, 0), uidOf(jan, 1), uidOf(petr, 0)}),
        exportedUids(dir));

    RunResult change = runProgram(dir, bounded(c.args, c.input));
    ASSERT_EQ(0, change.status) << change.err;

    EXPECT_EQ(c.after, exportedUids(dir));
}

INSTANTIATE_TEST_SUITE_P(Export, ExportUids,
                         ::testing::Values(UidCase{"RemoveAnother",
                                                   {"--remove", "2"},
                                                   "a\n",
                                                   {uidOf(jan, 0), uidOf(jan, 1), uidOf(petr, 0)}},
                                           UidCase{"RemoveTheLast",
                                                   {"--remove", "4"},
                                                   "a\n",
                                                   {uidOf(jan, 0), uidOf(eva, 0), uidOf(jan, 1)}},
                                           UidCase{"EditAnother",
                                                   {"--edit", "2"},
                                                   "\nNovotna\n\n\n",
                                                   {uidOf(jan, 0), uidOf(evaNovotna, 0),
                                                    uidOf(jan, 1), uidOf(petr, 0)}},
                                           // The twin left is the first of its bytes now: which of
                                           // two identical records went cannot be told.
                                           UidCase{"RemoveTheFirstTwin",
                                                   {"--remove", "1"},
                                                   "a\n",
                                                   {uidOf(eva, 0), uidOf(jan, 0), uidOf(petr, 0)}},
                                           UidCase{"EditTheSecondTwin",
                                                   {"--edit", "3"},
                                                   "\nNovotny\n\n\n",
                                                   {uidOf(jan, 0), uidOf(eva, 0),
                                                    uidOf(janNovotny, 0), uidOf(petr, 0)}}),
                         labelOf<UidCase>);

} // namespace
