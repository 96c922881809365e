// --import end to end: the card file's exact bytes after an import of a file, standard
// input or a folder, into a missing card file and into one with contacts; the contacts
// already there, from the card file or from earlier in the input, and the project's own
// export, not appended again; the notes and the summary line word for word; a torn tail
// cut first. Every broken input leaves the card file as it was, or missing; a failed
// write or sync leaves whole records only. A dialogue appending meanwhile loses nothing.
// And the round trip: a card file of foreign records, exported as a stream and as a
// folder, imported into an empty card file.

#include "support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string fffd = "\xef\xbf\xbd"; // U+FFFD
const std::string sh = "\xc5\xa1";       // š
const std::string zh = "\xc5\xbe";       // ž

// The four contacts as phones and address books write them, one vCard version each.
const std::string janCard = vcard("2.1", {"N:Novak;Jan", "BDAY:19900201", "TEL;CELL:123456789"});
const std::string evaCard =
    vcard("3.0", {"N:Svobodova;Eva;;;", "BDAY:1985-12-31", "TEL;TYPE=cell:+420 777 123 456"});
const std::string petrCard =
    vcard("4.0", {"FN:Petr Dvorak", "BDAY:20010615", "TEL;VALUE=uri:tel:4294967295"});
const std::string ivaCard = vcard("3.0", {"N:Mala;Iva;;;", "BDAY:1999-09-09", "TEL:602000111"});

std::string summary(int imported, int already, int skipped, int phones, int birthdays) {
    return "kamaradi: " + std::to_string(imported) + " imported, " + std::to_string(already) +
           " already there, " + std::to_string(skipped) + " skipped; " + std::to_string(phones) +
           " phones and " + std::to_string(birthdays) + " birthdays not kept\n";
}

// Input files by their path in the scratch folder; a path ending in "/" is a folder made
// there. Made in the order given.
using Files = std::vector<std::pair<std::string, std::string>>;

void makeFiles(const std::string &dir, const Files &files) {
    for (const auto &file : files) {
        if (file.first.back() == '/')
            ASSERT_EQ(0, mkdir((dir + "/" + file.first).c_str(), 0755)) << file.first;
        else
            writeFile(dir + "/" + file.first, file.second);
    }
}

// A bounded run of --import with `path` as its argument.
RunOptions importRun(const std::string &path, const std::string &input = "") {
    return bounded({"--import", path}, input);
}

// The `i`th of many contacts, each another, and its vCard.
Contact oneOfMany(int i) {
    return {"Jmeno" + std::to_string(i), "Prijmeni", 1, 1, 2000, static_cast<uint32_t>(i + 1)};
}

std::string numberedCard(const Contact &contact) {
    return vcard("3.0", {"N:" + contact.sname + ";" + contact.name + ";;;", "BDAY:2000-01-01",
                         "TEL:" + std::to_string(contact.telefon)});
}

// --- What an import appends, and what it says ---------------------------------------------

struct ImportCase {
    const char *label;
    std::optional<std::string> start; // the card file before the run; none: missing
    Files files;
    std::string path;  // the argument of --import
    std::string input; // standard input
    std::string err;
    std::string after; // the card file afterwards, private to its owner
};

// Eva's record as another program may write it: bytes after the texts' terminators and
// in the filler that carry no meaning.
const std::string foreignEva = [] {
    std::string bytes = record(eva);
    bytes.replace(4, 7, "garbage");
    bytes.replace(61, 3, "\xff\x01Z");
    bytes.replace(102, 2, "XY");
    return bytes;
}();

// A vCard that loses its birthday and its phone (lines 4 and 5): where the input is
// broken, its notes would not leave the error the only line.
const std::string lossyCard = vcard("3.0", {"N:Mala;Iva;;;", "BDAY:1999-02-30", "TEL:+44 1"});

std::vector<ImportCase> importCases() {
    const Contact janNoDate = {"Jan", "Novak", 0, 0, 0, 0};
    const Contact cher = {"Cher", "", 0, 0, 0, 0};
    const Contact svobodova = {"", "Svobodova", 0, 0, 0, 0};
    const Contact petrAlone = {"Petr", "", 0, 0, 0, 0};
    const Contact ivaNoDate = {"Iva", "Mala", 0, 0, 0, 0};
    const Contact ivaNoPhone = {"Iva", "Mala", 9, 9, 1999, 0};
    // Jan with one field changed at a time, each another contact.
    const Contact janOtherPhone = {"Jan", "Novak", 1, 2, 1990, 123456780};
    const Contact janOtherDay = {"Jan", "Novak", 2, 2, 1990, 123456789};
    const Contact jana = {"Jana", "Novak", 1, 2, 1990, 123456789};
    const Contact janNovakova = {"Jan", "Novakova", 1, 2, 1990, 123456789};
    // Every loss, each phone reason once; lines 4, 5, 7, 14, 19 and 24.
    const std::string losses =
        vcard("3.0", {"N:Novak;Jan;;;", "BDAY:1980-02-30", "TEL:+1 905 555 1234"}) +
        vcard("3.0", {"EMAIL:nobody@example.org"}) + vcard("3.0", {"FN:Cher", "TEL:0601123456"}) +
        vcard("3.0", {"N:Svobodova;;;;", "TEL:12345678901"}) +
        vcard("4.0", {"N:;Petr;;;", "TEL:call me"});
    const std::string lossNotes =
        ":4: Jan Novak: birthday 1980-02-30 is not a date\n"
        ":5: Jan Novak: phone +1 905 555 1234 does not fit (another country's code)\n"
        ":7: no name, skipped\n"
        ":14: Cher: phone 0601123456 does not fit (a leading zero)\n"
        ":19: Svobodova: phone 12345678901 does not fit (too long)\n"
        ":24: Petr: phone call me does not fit (not a number)\n";
    auto prefixed = [](const std::string &file, const std::string &notes) {
        std::string text;
        for (size_t at = 0; at < notes.size();) {
            size_t end = notes.find('\n', at) + 1;
            text += file + notes.substr(at, end - at);
            at = end;
        }
        return text;
    };
    const std::string all = janCard + evaCard + petrCard;
    // A path longer than any note without it, in folders of names as long as they come.
    const std::string deep =
        std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c') + "/";
    // More contacts than one write appends: each batch after the one before.
    std::string many, manyRecords = record(jan);
    for (int i = 0; i < 600; i++) {
        Contact contact = oneOfMany(i);
        many += numberedCard(contact);
        manyRecords += record(contact);
    }
    return {
        {"SeveralIntoAMissingCardFile",
         std::nullopt,
         {{"cards.vcf", all}},
         "cards.vcf",
         "",
         summary(3, 0, 0, 0, 0),
         records({jan, eva, petr})},
        {"AppendedAfterTheContactsThere",
         records({iva}),
         {{"cards.vcf", all}},
         "cards.vcf",
         "",
         summary(3, 0, 0, 0, 0),
         records({iva, jan, eva, petr})},
        // Lines 7 to 12 hold Iva, her phone on line 11.
        {"StandardInput",
         std::nullopt,
         {},
         "-",
         janCard + vcard("3.0", {"N:Mala;Iva;;;", "BDAY:1999-09-09", "TEL:+44 20 7946 0958"}),
         "standard input:11: Iva Mala: phone +44 20 7946 0958 does not fit (another country's "
         "code)\n" +
             summary(2, 0, 0, 1, 0),
         records({jan, ivaNoPhone})},
        // Made against the name order; other files, even of vCards, are not read.
        {"FolderInNameOrder",
         records({iva}),
         {{"in/", ""},
          {"in/c.vcf", petrCard + vcard("3.0", {"N:Mala;Iva;;;", "BDAY:1999-02-29"})},
          {"in/b.vcf", evaCard},
          {"in/a.vcf", janCard},
          {"in/B.vcf", vcard("4.0", {"FN:Cher"})},
          {"in/notes.txt", ivaCard},
          {"in/a.vcf.orig", ivaCard},
          {"in/vcf", ivaCard}},
         "in",
         "",
         "in/c.vcf:10: Iva Mala: birthday 1999-02-29 is not a date\n" + summary(5, 0, 0, 0, 1),
         records({iva, cher, jan, eva, petr, ivaNoDate})},
        // As a shell completes a folder's name: each file named with one slash.
        {"FolderGivenWithItsSlash",
         std::nullopt,
         {{"in/", ""}, {"in/a.vcf", janCard + lossyCard}},
         "in/",
         "",
         "in/a.vcf:10: Iva Mala: birthday 1999-02-30 is not a date\n"
         "in/a.vcf:11: Iva Mala: phone +44 1 does not fit (another country's code)\n" +
             summary(2, 0, 0, 1, 1),
         records({jan, {"Iva", "Mala", 0, 0, 0, 0}})},
        {"EveryLossNotedInInputOrder",
         std::nullopt,
         {{"cards.vcf", losses}},
         "cards.vcf",
         "",
         prefixed("cards.vcf", lossNotes) + summary(4, 0, 1, 4, 1),
         records({janNoDate, cher, svobodova, petrAlone})},
        {"NotesOfStandardInput",
         std::nullopt,
         {},
         "-",
         losses,
         prefixed("standard input", lossNotes) + summary(4, 0, 1, 4, 1),
         records({janNoDate, cher, svobodova, petrAlone})},
        {"ContactAlreadyThere",
         records({jan, eva}),
         {{"cards.vcf", evaCard + petrCard}},
         "cards.vcf",
         "",
         summary(1, 1, 0, 0, 0),
         records({jan, eva, petr})},
        // Equal fields count: bytes without meaning do not make another contact.
        {"StoredWithJunkAfterItsTerminators",
         foreignEva + record(iva),
         {{"cards.vcf", evaCard + janCard}},
         "cards.vcf",
         "",
         summary(1, 1, 0, 0, 0),
         foreignEva + records({iva, jan})},
        {"RepeatedWithinTheInput",
         std::nullopt,
         {{"cards.vcf", janCard + evaCard +
                            vcard("3.0", {"FN:Jan Novak", "BDAY:1990-02-01", "TEL:123 456 789"})}},
         "cards.vcf",
         "",
         summary(2, 1, 0, 0, 0),
         records({jan, eva})},
        {"AlreadyThereAndRepeated",
         records({jan, jan}),
         {{"cards.vcf", janCard + janCard}},
         "cards.vcf",
         "",
         summary(0, 2, 0, 0, 0),
         records({jan, jan})},
        {"OneFieldApartIsAnotherContact",
         records({jan}),
         {{"cards.vcf",
           vcard("3.0", {"N:Novak;Jan;;;", "BDAY:1990-02-01", "TEL:123456780"}) +
               vcard("3.0", {"N:Novak;Jan;;;", "BDAY:1990-02-02", "TEL:123456789"}) +
               vcard("3.0", {"N:Novak;Jana;;;", "BDAY:1990-02-01", "TEL:123456789"}) +
               vcard("3.0", {"N:Novakova;Jan;;;", "BDAY:1990-02-01", "TEL:123456789"})}},
         "cards.vcf",
         "",
         summary(4, 0, 0, 0, 0),
         records({jan, janOtherPhone, janOtherDay, jana, janNovakova})},
        // The torn tail holds the start of Eva's record: no contact, so she is imported,
        // on the record boundary.
        {"TornTailCutFirst",
         records({jan}) + record(eva).substr(0, 60),
         {{"cards.vcf", evaCard + petrCard}},
         "cards.vcf",
         "",
         summary(2, 0, 0, 0, 0),
         records({jan, eva, petr})},
        {"ManyBatches",
         records({jan}),
         {{"cards.vcf", many}},
         "cards.vcf",
         "",
         summary(600, 0, 0, 0, 0),
         manyRecords},
        // The torn tail cut, then every batch after the first on the record boundary.
        {"ManyBatchesAfterATornTail",
         records({jan}) + "torn",
         {{"cards.vcf", many}},
         "cards.vcf",
         "",
         summary(600, 0, 0, 0, 0),
         manyRecords},
        // A name that sorts before "." is a file like any other.
        {"FileNamedBeforeTheDot",
         std::nullopt,
         {{"in/", ""}, {"in/+a.vcf", janCard}, {"in/b.vcf", evaCard}},
         "in",
         "",
         summary(2, 0, 0, 0, 0),
         records({jan, eva})},
        {"NotesOfALongPath",
         std::nullopt,
         {{deep.substr(0, 251), ""},
          {deep.substr(0, 502), ""},
          {deep, ""},
          {deep + "cards.vcf", vcard("3.0", {"TEL:1"}) + lossyCard}},
         deep + "cards.vcf",
         "",
         deep + "cards.vcf:1: no name, skipped\n" + deep +
             "cards.vcf:8: Iva Mala: birthday 1999-02-30 is not a date\n" + deep +
             "cards.vcf:9: Iva Mala: phone +44 1 does not fit (another country's code)\n" +
             summary(1, 0, 1, 1, 1),
         records({{"Iva", "Mala", 0, 0, 0, 0}})},
        // A file's name in the notes as the terminal rules show it: no line it forges, no
        // escape sequence that reaches a terminal, no byte of no character.
        {"NotesOfANameWithALineBreak",
         std::nullopt,
         {{"in/", ""}, {"in/x\nkamaradi: 999 imported\x1b[2J\xff.vcf", lossyCard}},
         "in",
         "",
         "in/x?kamaradi: 999 imported?[2J?.vcf:4: Iva Mala: birthday 1999-02-30 is not a date\n"
         "in/x?kamaradi: 999 imported?[2J?.vcf:5: Iva Mala: phone +44 1 does not fit (another "
         "country's code)\n" +
             summary(1, 0, 0, 1, 1),
         records({{"Iva", "Mala", 0, 0, 0, 0}})},
        // A line without a colon goes on with the value before it: Eva's N, here.
        {"LineWithoutAColon",
         std::nullopt,
         {{"cards.vcf", lossyCard +
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Svobodova;Eva;;;\r\n"
                            "Eva from the office\r\nEND:VCARD\r\n" +
                            janCard}},
         "cards.vcf",
         "",
         "cards.vcf:4: Iva Mala: birthday 1999-02-30 is not a date\n"
         "cards.vcf:5: Iva Mala: phone +44 1 does not fit (another country's code)\n" +
             summary(3, 0, 0, 1, 1),
         records({{"Iva", "Mala", 0, 0, 0, 0}, {"Eva", "Svobodova", 0, 0, 0, 0}, jan})},
        // Every vCard skipped: the card file is there all the same, empty.
        {"NothingToAppend",
         std::nullopt,
         {{"cards.vcf", vcard("3.0", {"TEL:602000111"})}},
         "cards.vcf",
         "",
         "cards.vcf:1: no name, skipped\n" + summary(0, 0, 1, 0, 0),
         ""},
        {"NothingToAppendToACardFile",
         records({jan}),
         {{"cards.vcf", vcard("3.0", {"TEL:602000111"})}},
         "cards.vcf",
         "",
         "cards.vcf:1: no name, skipped\n" + summary(0, 0, 1, 0, 0),
         records({jan})},
    };
}

class Importing : public Scratch, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(Importing, CardFileBytesNotesAndSummary) {
    const ImportCase &c = GetParam();
    if (c.start) {
        writeFile(card, *c.start);
        ASSERT_EQ(0, chmod(card.c_str(), 0600));
    }
    makeFiles(dir, c.files);
    auto before = snapshot(dir);

    RunResult run = runProgram(dir, importRun(c.path, c.input));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.err, run.err);
    auto expected = before;
    expected["kamaradi.dat"] = fileEntry(0600, c.after);
    EXPECT_EQ(expected, snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(Import, Importing, ::testing::ValuesIn(importCases()),
                         labelOf<ImportCase>);

// --- Imported again: nothing added ---------------------------------------------------------

struct AgainCase {
    const char *label;
    // Makes the input in the card file's folder, which holds againStart; returns its path.
    std::string (*prepare)(const std::string &dir);
    std::string err;
};

// Contacts of every kind the card file keeps: twins, no date, no phone, junk after the
// terminators, texts the export escapes and folds.
const std::string againStart = records({jan,
                                        eva,
                                        jan,
                                        {"", "Stara", 0, 0, 0, 0},
                                        {"Petr", "", 29, 2, 2024, 0},
                                        {"Iva", "Bezroku", 12, 8, 0, 603111222}}) +
                               foreignEva +
                               record({"Ond\xc5\x99"
                                       "ej, \\dr.;",
                                       std::string(24, 'x') + repeated(zh, 12), 7, 3, 7, 42});

std::string exportedTo(const std::string &dir, const std::vector<std::string> &args) {
    RunResult run = runProgram(dir, bounded(args));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    return run.out;
}

std::vector<AgainCase> againCases() {
    return {
        {"TheSameFileTwice",
         [](const std::string &dir) {
             writeFile(dir + "/cards.vcf",
                       janCard + vcard("3.0", {"TEL:1"}) + evaCard +
                           vcard("3.0", {"N:Mala;Iva;;;", "TEL:+49 30 1234567"}));
             RunResult first = runProgram(dir, importRun("cards.vcf"));
             EXPECT_EQ(0, first.status) << first.err;
             return std::string("cards.vcf");
         },
         "cards.vcf:7: no name, skipped\n"
         "cards.vcf:20: Iva Mala: phone +49 30 1234567 does not fit (another country's code)\n" +
             summary(0, 3, 1, 1, 0)},
        {"TheOwnExport",
         [](const std::string &dir) {
             writeFile(dir + "/export.vcf", exportedTo(dir, {"--export"}));
             return std::string("export.vcf");
         },
         summary(0, 8, 0, 0, 0)},
        {"TheOwnExportFolder",
         [](const std::string &dir) {
             exportedTo(dir, {"--export", "vdir"});
             return std::string("vdir");
         },
         summary(0, 8, 0, 0, 0)},
    };
}

class ImportedAgain : public Scratch, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(ImportedAgain, AddsNothing) {
    const AgainCase &c = GetParam();
    writeFile(card, againStart);
    ASSERT_EQ(0, chmod(card.c_str(), 0600));
    std::string path = c.prepare(dir);
    const std::string before = readFile(card);
    ASSERT_FALSE(before.empty());

    RunResult run = runProgram(dir, importRun(path));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(before, readFile(card));
}

INSTANTIATE_TEST_SUITE_P(Import, ImportedAgain, ::testing::ValuesIn(againCases()),
                         labelOf<AgainCase>);

// --- Nothing read at all: nothing appended -------------------------------------------------

struct BrokenCase {
    const char *label;
    Files files;
    std::string path;
    std::string input;
    std::string err; // the one line
};

std::vector<BrokenCase> brokenCases() {
    return {
        {"EmptyFile",
         {{"cards.vcf", ""}},
         "cards.vcf",
         "",
         "kamaradi: cards.vcf:1: no vCard in it\n"},
        {"NoVcardInIt",
         {{"cards.vcf", "NOTE:just a note\r\nFN:Jan Novak\r\n\r\n"}},
         "cards.vcf",
         "",
         "kamaradi: cards.vcf:1: no vCard in it\n"},
        {"MissingFile", {}, "gone.vcf", "", systemError("gone.vcf", ENOENT)},
        {"StandardInputEmpty", {}, "-", "", "kamaradi: standard input:1: no vCard in it\n"},
        {"FolderWithoutAVcfFile",
         {{"in/", ""}, {"in/notes.txt", janCard}, {"in/a.vcf.orig", janCard}, {"in/vcf", janCard}},
         "in",
         "",
         "kamaradi: in: no vCard in it\n"},
        {"EmptyFolder", {{"in/", ""}}, "in", "", "kamaradi: in: no vCard in it\n"},
    };
}

class BrokenInput : public Scratch, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenInput, OneLineAndTheCardFileUntouched) {
    const BrokenCase &c = GetParam();
    makeFiles(dir, c.files);
    for (bool cardFileThere : {false, true}) {
        SCOPED_TRACE(cardFileThere ? "a card file with contacts" : "no card file");
        if (cardFileThere) {
            writeFile(card, records({jan, eva}) + "torn");
            ASSERT_EQ(0, chmod(card.c_str(), 0600));
        }
        auto before = snapshot(dir);

        RunResult run = runProgram(dir, importRun(c.path, c.input));

        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.err, run.err);
        EXPECT_EQ(before, snapshot(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(Import, BrokenInput, ::testing::ValuesIn(brokenCases()),
                         labelOf<BrokenCase>);

// A file far larger than the vCards in it: room is made for the records read, not for
// as many as its size could hold, so that an address space smaller than that is enough.
TEST_F(Scratch, LargeFileUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
#endif
    // 256 MiB of a NOTE, a hole in the file, between Jan's name and his vCard's end.
    const off_t size = off_t{1} << 28;
    std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Novak;Jan;;;\r\nNOTE:";
    std::string tail = "\r\nEND:VCARD\r\n";
    std::string path = dir + "/big.vcf";
    writeFile(path, head);
    ASSERT_EQ(0, truncate(path.c_str(), size));
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(tail.size()), write(fd, tail.data(), tail.size()));
    close(fd);
    RunOptions options = importRun("big.vcf");
    // 128 MiB: far less than room for size / 150 records of 128 bytes each would take.
    options.wrapper = {"/bin/sh", "-c", "ulimit -v 131072 && exec \"$0\" \"$@\""};

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(summary(1, 0, 0, 0, 0), run.err);
    EXPECT_EQ(record({"Jan", "Novak", 0, 0, 0, 0}), readFile(card));
}

// --- Each vCard read on its own: the others come in -------------------------------------

// Lines 7 to 9 of a file that begins with Jan's vCard.
const std::string unended = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Svobodova;Eva;;;\r\n";
const Contact ivaLossy = {"Iva", "Mala", 0, 0, 0, 0};

struct PartCase {
    const char *label;
    Files files;
    std::string path;
    std::string input;
    std::string err;
    std::string after; // the card file afterwards, made private to its owner
};

std::vector<PartCase> partCases() {
    return {
        {"VcardWithoutItsEnd",
         {{"cards.vcf", janCard + unended + lossyCard}},
         "cards.vcf",
         "",
         "cards.vcf:7: no END:VCARD for this BEGIN:VCARD, skipped\n"
         "cards.vcf:13: Iva Mala: birthday 1999-02-30 is not a date\n"
         "cards.vcf:14: Iva Mala: phone +44 1 does not fit (another country's code)\n" +
             summary(2, 0, 1, 1, 1),
         records({jan, ivaLossy})},
        {"LastVcardWithoutItsEnd",
         {{"cards.vcf", janCard + lossyCard + unended}},
         "cards.vcf",
         "",
         "cards.vcf:10: Iva Mala: birthday 1999-02-30 is not a date\n"
         "cards.vcf:11: Iva Mala: phone +44 1 does not fit (another country's code)\n"
         "cards.vcf:13: no END:VCARD for this BEGIN:VCARD, skipped\n" +
             summary(2, 0, 1, 1, 1),
         records({jan, ivaLossy})},
        {"CharsetIconvDoesNotKnow",
         {{"cards.vcf",
           lossyCard + vcard("2.1", {"N;CHARSET=X-NO-SUCH-CHARSET:Svobodova;Eva"}) + janCard}},
         "cards.vcf",
         "",
         "cards.vcf:4: Iva Mala: birthday 1999-02-30 is not a date\n"
         "cards.vcf:5: Iva Mala: phone +44 1 does not fit (another country's code)\n"
         "cards.vcf:9: unknown charset X-NO-SUCH-CHARSET, skipped\n" +
             summary(2, 0, 1, 1, 1),
         records({ivaLossy, jan})},
        {"StandardInputWithoutItsEnd",
         {},
         "-",
         lossyCard + unended,
         "standard input:4: Iva Mala: birthday 1999-02-30 is not a date\n"
         "standard input:5: Iva Mala: phone +44 1 does not fit (another country's code)\n"
         "standard input:7: no END:VCARD for this BEGIN:VCARD, skipped\n" +
             summary(1, 0, 1, 1, 1),
         records({ivaLossy})},
        {"FolderWithABrokenFile",
         {{"in/", ""},
          {"in/a.vcf", janCard + lossyCard},
          {"in/b.vcf", evaCard + unended},
          {"in/c.vcf", petrCard}},
         "in",
         "",
         "in/a.vcf:10: Iva Mala: birthday 1999-02-30 is not a date\n"
         "in/a.vcf:11: Iva Mala: phone +44 1 does not fit (another country's code)\n"
         "in/b.vcf:7: no END:VCARD for this BEGIN:VCARD, skipped\n" +
             summary(4, 0, 1, 1, 1),
         records({jan, ivaLossy, eva, {"Petr", "Dvorak", 15, 6, 2001, 4294967295u}})},
        {"FolderWithAnEmptyFile",
         {{"in/", ""}, {"in/a.vcf", janCard}, {"in/b.vcf", ""}, {"in/c.vcf", petrCard}},
         "in",
         "",
         "kamaradi: in/b.vcf:1: no vCard in it\n" + summary(2, 0, 0, 0, 0),
         records({jan, petr})},
        {"FolderWithAnEmptyFileNamedWithALineBreak",
         {{"in/", ""}, {"in/a.vcf", janCard}, {"in/b\n\x1b[2J.vcf", ""}},
         "in",
         "",
         "kamaradi: in/b??[2J.vcf:1: no vCard in it\n" + summary(1, 0, 0, 0, 0),
         records({jan})},
        // A name of the form that cannot be read as a file.
        {"FolderWithAFolderNamedVcf",
         {{"in/", ""}, {"in/a.vcf", janCard}, {"in/b.vcf/", ""}},
         "in",
         "",
         systemError("in/b.vcf", EISDIR) + summary(1, 0, 0, 0, 0),
         records({jan})},
    };
}

class PartlyRead : public Scratch, public ::testing::WithParamInterface<PartCase> {};

TEST_P(PartlyRead, TheOthersComeInAndTheStatusIsOne) {
    const PartCase &c = GetParam();
    makeFiles(dir, c.files);
    auto before = snapshot(dir);

    RunResult run = runProgram(dir, importRun(c.path, c.input));

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.err, run.err);
    auto expected = before;
    expected["kamaradi.dat"] = fileEntry(0600, c.after);
    EXPECT_EQ(expected, snapshot(dir));
}

INSTANTIATE_TEST_SUITE_P(Import, PartlyRead, ::testing::ValuesIn(partCases()), labelOf<PartCase>);

// Each file of a directory is closed once read: many files need few descriptors.
TEST_F(Scratch, ManyFilesWithFewDescriptors) {
    Files files = {{"in/", ""}};
    std::vector<Contact> contacts;
    for (int i = 0; i < 40; i++) {
        contacts.push_back(oneOfMany(i));
        files.push_back({"in/" + std::to_string(100 + i) + ".vcf", numberedCard(contacts.back())});
    }
    makeFiles(dir, files);
    RunOptions options = importRun("in");
    options.openFilesLimit = 16;

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(summary(40, 0, 0, 0, 0), run.err);
    EXPECT_EQ(records(contacts), readFile(card));
}

// A file of a directory that cannot be opened is named with the reason, and the others
// come in.
TEST_F(Scratch, FileThatCannotBeOpenedIsNamed) {
    makeFiles(dir, {{"in/", ""}, {"in/a.vcf", janCard}});
    ASSERT_EQ(0, symlink("gone", (dir + "/in/b.vcf").c_str()));
    auto before = snapshot(dir);

    RunResult run = runProgram(dir, importRun("in"));

    EXPECT_EQ(1, run.status);
    EXPECT_EQ(systemError("in/b.vcf", ENOENT) + summary(1, 0, 0, 0, 0), run.err);
    auto expected = before;
    expected["kamaradi.dat"] = fileEntry(0600, records({jan}));
    EXPECT_EQ(expected, snapshot(dir));
}

// A FIFO among a folder's files is no file to read: it is reported at once, not waited on
// for a writer that never comes.
TEST_F(Scratch, FifoInAFolderIsNotWaitedOn) {
    makeFiles(dir, {{"in/", ""}, {"in/a.vcf", janCard}});
    ASSERT_EQ(0, mkfifo((dir + "/in/b.vcf").c_str(), 0600));
    auto before = snapshot(dir);
    RunOptions options = importRun("in", "");
    options.limitSeconds = 10;

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("kamaradi: in/b.vcf: Not a regular file\n" + summary(1, 0, 0, 0, 0), run.err);
    auto expected = before;
    expected["kamaradi.dat"] = fileEntry(0600, records({jan}));
    EXPECT_EQ(expected, snapshot(dir));
}

// --- A failed write or sync leaves whole records -------------------------------------------

struct FaultCase {
    const char *label;
    std::string tail; // a torn record after the card file's contacts
    int count;        // how many contacts the input holds
    const char *faults;
    int error;
};

class AppendFault : public Scratch, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AppendFault, OneLineAndWholeRecordsOnly) {
    const FaultCase &c = GetParam();
    const std::string start = records({jan, eva});
    writeFile(card, start + c.tail);
    ASSERT_EQ(0, chmod(card.c_str(), 0600));
    std::string input, appended;
    for (int i = 0; i < c.count; i++) {
        Contact contact = oneOfMany(i);
        input += numberedCard(contact);
        appended += record(contact);
    }
    writeFile(dir + "/cards.vcf", input);

    RunOptions options = importRun("cards.vcf");
    options.faults = c.faults;
    RunResult run = runProgram(dir, options);

    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(systemError("kamaradi.dat", c.error), run.err);
    // The contacts there, then at most some of the new ones, in order, each whole.
    const std::string bytes = readFile(card);
    ASSERT_GE(bytes.size(), start.size());
    EXPECT_EQ(start, bytes.substr(0, start.size()));
    const std::string added = bytes.substr(start.size());
    EXPECT_EQ(0u, added.size() % 120) << added.size() << " bytes after the contacts";
    EXPECT_EQ(appended.substr(0, added.size()), added);
}

INSTANTIATE_TEST_SUITE_P(
    Import, AppendFault,
    ::testing::Values(
        FaultCase{"FirstWriteFails", "", 3, "pwrite=1:EIO", EIO},
        FaultCase{"WriteOfALaterBatchFails", "", 600, "pwrite=2:ENOSPC", ENOSPC},
        FaultCase{"SyncFails", "", 3, "fdatasync=1:EIO", EIO},
        FaultCase{"SyncAfterManyBatchesFails", "", 600, "fdatasync=1:EIO", EIO},
        FaultCase{"TornTailCutNotSynced", std::string(50, 'x'), 3, "fdatasync=1:EIO", EIO},
        FaultCase{"WriteAfterTheCutFails", std::string(50, 'x'), 3, "pwrite=1:EDQUOT", EDQUOT}),
    labelOf<FaultCase>);

// --- A dialogue appending meanwhile --------------------------------------------------------

// The import reads standard input; while it waits for the rest, a dialogue appends Eva and
// Petr. The contacts there are looked up when the import stores its own, so Eva, in the
// rest of the input, is already there.
TEST_F(Scratch, DialogueAppendingMeanwhileLosesNothing) {
    writeFile(card, records({iva}));
    ASSERT_EQ(0, chmod(card.c_str(), 0600));
    RunOptions options = importRun("-", janCard);
    RunResult dialogue;
    options.stages = {{"", true, [&] { dialogue = runProgram(dir, typed(eva) + typed(petr)); },
                       evaCard + ivaCard + vcard("3.0", {"N:Nova;Ema;;;"})}};

    RunResult run = runProgram(dir, options);

    EXPECT_EQ(0, run.lateStages);
    EXPECT_EQ(0, dialogue.status) << dialogue.err;
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(summary(2, 2, 0, 0, 0), run.err);
    EXPECT_EQ(records({iva, eva, petr, jan, {"Ema", "Nova", 0, 0, 0, 0}}), readFile(card));
}

// --- The round trip ------------------------------------------------------------------------

// Foreign records, as any program may have written them, and what each becomes through
// an export and an import: the same record, another one, or nothing (skipped, no name).
enum class Fate { same, changed, skipped };

struct Foreign {
    const char *label;
    std::string bytes;
    Fate fate;
    std::string changedTo = {}; // for Fate::changed
};

// Iva's record with bytes without meaning after its texts' terminators and in the filler.
const std::string junkIva = [] {
    std::string bytes = record(iva);
    bytes.replace(4, 47, std::string(47, '\x7f'));
    bytes.replace(56, 46, std::string(46, '\xff'));
    bytes.replace(102, 2, "\x01\x02");
    return bytes;
}();

const std::vector<Foreign> foreignRecords = {
    {"Plain", record(jan), Fate::same},
    {"PlainTwice", record(jan), Fate::same},
    {"EscapesAtFoldingLength",
     rec(repeated(",;\\", 16) + "x", repeated(zh, 24) + "x", 29, 2, 2024, 1), Fate::same},
    {"FortyNineBytesEach",
     rec(std::string(49, 'n'), std::string(49, 's'), 31, 12, 9999, 4294967295u), Fate::same},
    {"FortyNineBytesOfLetters",
     rec(repeated(sh, 24) + "a", "\xf0\x9f\x98\x80" + repeated(zh, 22) + "b", 1, 1, 1, 420123456),
     Fate::same},
    {"SurnameOnly", rec("", "Stara", 0, 0, 0, 0), Fate::same},
    {"NameOnly", rec("Petr", "", 15, 3, 2000, 0), Fate::same},
    {"SpacesAtTheEnds", rec(" Eva ", "  Svobodova", 0, 0, 0, 0), Fate::same},
    {"OnlySpaces", rec("   ", "", 0, 0, 0, 3), Fate::same},
    {"NoNameAsTheExportWritesIt", rec("", "(bez jmena)", 1, 1, 1, 7), Fate::same},
    {"ReplacementCharacterItself", rec(fffd, "Mala", 0, 0, 0, 0), Fate::same},
    {"JunkAfterTheTerminators", junkIva, Fate::same},
    {"InvalidUtf8", rec("Jan\xff", "Novak", 1, 2, 1990, 1), Fate::changed,
     rec("Jan" + fffd, "Novak", 1, 2, 1990, 1)},
    {"OtherInvalidUtf8TheSameAfter", rec("Jan\xfe", "Novak", 1, 2, 1990, 1), Fate::changed,
     rec("Jan" + fffd, "Novak", 1, 2, 1990, 1)},
    {"CutLetter", rec("Zdenek", "Nov\xc3", 0, 0, 0, 0), Fate::changed,
     rec("Zdenek", "Nov" + fffd, 0, 0, 0, 0)},
    {"OverlongSlash", rec("\xc0\xaf", "Mala", 0, 0, 0, 0), Fate::changed,
     rec(fffd + fffd, "Mala", 0, 0, 0, 0)},
    {"Surrogate", rec("\xed\xa0\x80", "Mala", 0, 0, 0, 0), Fate::changed,
     rec(fffd + fffd + fffd, "Mala", 0, 0, 0, 0)},
    {"FiftyOneBytesUnterminated", rec(std::string(51, 'a'), "Dlouhy", 0, 0, 0, 0), Fate::changed,
     rec(std::string(49, 'a'), "Dlouhy", 0, 0, 0, 0)},
    {"FiftyBytes", rec("Kratky", std::string(50, 'b'), 0, 0, 0, 0), Fate::changed,
     rec("Kratky", std::string(49, 'b'), 0, 0, 0, 0)},
    {"FiftyBytesOfLetters", rec(repeated(sh, 25), "x", 0, 0, 0, 0), Fate::changed,
     rec(repeated(sh, 24), "x", 0, 0, 0, 0)},
    {"InvalidBytesPastFortyNineAfter", rec(std::string(20, '\xff'), "y", 0, 0, 0, 0), Fate::changed,
     rec(repeated(fffd, 16), "y", 0, 0, 0, 0)},
    {"ControlCharacters", rec("Ja\tn", "No\x7fvak\xc2\x85", 5, 5, 1955, 5), Fate::changed,
     rec("Jan", "Novak", 5, 5, 1955, 5)},
    {"LineBreak", rec("Anna\nMarie", "Kova", 0, 0, 0, 0), Fate::changed,
     rec("AnnaMarie", "Kova", 0, 0, 0, 0)},
    {"ThirtiethOfFebruary", rec("Ota", "Bez", 30, 2, 2001, 42), Fate::changed,
     rec("Ota", "Bez", 0, 0, 0, 42)},
    {"TwentyNinthOfFebruaryNotALeapYear", rec("Ota", "Prestupny", 29, 2, 1900, 42), Fate::changed,
     rec("Ota", "Prestupny", 0, 0, 0, 42)},
    {"WithoutAYear", rec("Ota", "Rok", 12, 8, 0, 603111222), Fate::same},
    {"WithoutAYearTwentyNinthOfFebruary", rec("Ota", "Rok", 29, 2, 0, 43), Fate::same},
    {"YearZeroThirtiethOfFebruary", rec("Ota", "Nula", 30, 2, 0, 47), Fate::changed,
     rec("Ota", "Nula", 0, 0, 0, 47)},
    {"YearZeroMonthZero", rec("Ota", "Nic", 5, 0, 0, 48), Fate::changed,
     rec("Ota", "Nic", 0, 0, 0, 48)},
    {"DayZero", rec("Ota", "Den", 0, 5, 2000, 44), Fate::changed, rec("Ota", "Den", 0, 0, 0, 44)},
    {"YearPast9999", rec("Ota", "Velky", 1, 1, 10000, 45), Fate::changed,
     rec("Ota", "Velky", 0, 0, 0, 45)},
    {"MonthThirteen", rec("Ota", "Mesic", 1, 13, 2000, 46), Fate::changed,
     rec("Ota", "Mesic", 0, 0, 0, 46)},
    {"BothEmpty", rec("", "", 1, 2, 1990, 5), Fate::skipped},
    {"BothEmptyTwice", rec("", "", 1, 2, 1990, 5), Fate::skipped},
    {"OnlyControlCharacters", rec("\x01\x02", "\x7f\xc2\x9f", 0, 0, 0, 0), Fate::skipped},
};

// A strict UTF-8 reading: no overlong forms, no surrogates, nothing past U+10FFFF; and no
// control character (C0, DEL, C1).
bool plainUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int more = c < 0x80                 ? 0
                   : c >= 0xc2 && c <= 0xdf ? 1
                   : c >= 0xe0 && c <= 0xef ? 2
                   : c >= 0xf0 && c <= 0xf4 ? 3
                                            : -1;
        // The character's last byte must be in the text.
        if (more < 0 || i + static_cast<size_t>(more) > text.size() - 1) return false;
        uint32_t point = more == 0 ? c : c & (0x3f >> more);
        for (int k = 1; k <= more; k++) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            point = point << 6 | (next & 0x3f);
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[more] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff)
            return false;
        if (point < 0x20 || (point >= 0x7f && point <= 0x9f)) return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

uint32_t numberAt(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int b = 3; b >= 0; b--) value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
    return value;
}

bool realDate(uint32_t den, uint32_t mesic, uint32_t rok) {
    if (rok < 1 || rok > 9999 || mesic < 1 || mesic > 12 || den < 1) return false;
    const uint32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (rok % 4 == 0 && rok % 100 != 0) || rok % 400 == 0;
    return den <= lengths[mesic - 1] + (mesic == 2 && leap ? 1 : 0);
}

std::string textAt(const std::string &bytes, size_t at) {
    std::string field = bytes.substr(at, 51);
    return field.substr(0, field.find('\0'));
}

// The rule of the round trip: texts valid UTF-8 of at most 49 bytes without control
// characters, not both empty, and a real date, a day and month with year 0 that some year
// has, or none.
bool comesBack(const std::string &bytes) {
    std::string name = textAt(bytes, 0), sname = textAt(bytes, 51);
    uint32_t den = numberAt(bytes, 104), mesic = numberAt(bytes, 108), rok = numberAt(bytes, 112);
    return name.size() <= 49 && sname.size() <= 49 && plainUtf8(name) && plainUtf8(sname) &&
           !(name.empty() && sname.empty()) &&
           (realDate(den, mesic, rok) || (rok == 0 && realDate(den, mesic, 2000)) ||
            (den == 0 && mesic == 0 && rok == 0));
}

// The record with every byte that carries no meaning zero: what equal fields are stored as.
std::string meaningful(const std::string &bytes) {
    return rec(textAt(bytes, 0), textAt(bytes, 51), numberAt(bytes, 104), numberAt(bytes, 108),
               numberAt(bytes, 112), numberAt(bytes, 116));
}

struct RoundTripCase {
    const char *label;
    bool toFolder; // --export DIR, the folder imported; else the stream, as one file
};

// The foreign records in the card file of `dir`; their export imported into a card file
// of its own in the folder aside.
class RoundTrip : public Scratch, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, RecordsBackByteForByte) {
    const RoundTripCase &c = GetParam();
    // Each row's rule holds exactly where its fate is to come back the same.
    std::string start;
    for (const Foreign &f : foreignRecords) {
        ASSERT_EQ(120u, f.bytes.size()) << f.label;
        EXPECT_EQ(f.fate == Fate::same, comesBack(f.bytes)) << f.label;
        start += f.bytes;
    }
    writeFile(card, start);

    // The order in which the vCards are read: the card file's, or the files' names.
    std::vector<size_t> order;
    std::vector<std::string> names(foreignRecords.size());
    std::map<uint64_t, int> repeats;
    for (size_t i = 0; i < foreignRecords.size(); i++) {
        uint64_t hash = fnv1a(foreignRecords[i].bytes);
        char name[64];
        snprintf(name, sizeof name, "kamaradi-%016llx-%d.vcf",
                 static_cast<unsigned long long>(hash), repeats[hash]++);
        names[i] = name;
        order.push_back(i);
    }
    std::string path, exported;
    if (c.toFolder) {
        path = "vdir";
        exportedTo(dir, {"--export", aside() + "/" + path});
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return names[a] < names[b]; });
    } else {
        path = "export.vcf";
        exported = exportedTo(dir, {"--export"});
        writeFile(aside() + "/" + path, exported);
    }
    // Where each vCard of the stream begins.
    std::vector<size_t> beginLines;
    size_t lineNumber = 1;
    for (size_t at = 0; at < exported.size(); lineNumber++) {
        if (exported.compare(at, 13, "BEGIN:VCARD\r\n") == 0) beginLines.push_back(lineNumber);
        at = exported.find('\n', at) + 1;
    }
    if (!c.toFolder) {
        ASSERT_EQ(foreignRecords.size(), beginLines.size());
    }

    // Every record whose rule holds as it stands, its bytes without meaning zero; the
    // others as the import's rules make them; each once.
    std::vector<std::string> expected;
    std::string notes;
    int kept = 0, skipped = 0;
    for (size_t i : order) {
        const Foreign &f = foreignRecords[i];
        if (f.fate == Fate::skipped) {
            skipped++;
            notes += c.toFolder ? path + "/" + names[i] + ":1"
                                : path + ":" + std::to_string(beginLines[i]);
            notes += ": no name, skipped\n";
            continue;
        }
        kept++;
        std::string back = f.fate == Fate::same ? meaningful(f.bytes) : f.changedTo;
        if (std::find(expected.begin(), expected.end(), back) == expected.end())
            expected.push_back(back);
    }
    const int imported = static_cast<int>(expected.size());

    RunResult run = runProgram(aside(), importRun(path));

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(notes + summary(imported, kept - imported, skipped, 0, 0), run.err);
    const std::string bytes = readFile(aside() + "/kamaradi.dat");
    ASSERT_EQ(expected.size() * 120, bytes.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        EXPECT_EQ(expected[i], bytes.substr(i * 120, 120));
    }
}

INSTANTIATE_TEST_SUITE_P(Export, RoundTrip,
                         ::testing::Values(RoundTripCase{"Stream", false},
                                           RoundTripCase{"Folder", true}),
                         labelOf<RoundTripCase>);

} // namespace
