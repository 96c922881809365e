// The card file unit: the 120-byte record layout, the reading pass, searching by surname
// and appending, on small card files written byte by byte.

#include "card_file.hpp"
#include "support.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string zeros(size_t n) {
    return std::string(n, '\0');
}

std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

const Contact evaSvoboda = {"Eva", "Svoboda", 3, 4, 1985, 602111222};
const Contact petrNovak = {"Petr", "Novak", 5, 6, 2000, 777};

// The records searched, by their surnames.
const std::string novak1 = record(jan);
const std::string svoboda = record(evaSvoboda);
const std::string novak2 = record(petrNovak);
const std::string lowerNovak = rec("Ida", "novak", 7, 8, 1970, 1);
const std::string spaceNovak = rec("Ota", "Novak ", 9, 10, 1960, 2);
const std::string noSname = rec("Max", "", 11, 12, 1999, 3);

// A contact whose arrays hold junk after each terminator, as a reused buffer does.
kontakt junkContact(const char *name, const char *sname) {
    kontakt k;
    memset(&k, 0xAA, sizeof k);
    memcpy(k.name, name, strlen(name) + 1);
    memcpy(k.sname, sname, strlen(sname) + 1);
    return k;
}

// `c` as the program holds it, with junk after each terminator.
kontakt junkContact(const Contact &c) {
    kontakt k = junkContact(c.name.c_str(), c.sname.c_str());
    k.narozeni = {c.den, c.mesic, c.rok};
    k.telefon = c.telefon;
    return k;
}

// The length of the open card file, as the program learns it under the lock.
off_t lengthOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A card file in a scratch folder, open for update as the program opens it.
class ScratchCardFile {
  public:
    explicit ScratchCardFile(const std::string &bytes)
        : dir(makeScratchDir()), path(dir + "/kamaradi.dat") {
        writeFile(path, bytes);
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~ScratchCardFile() {
        if (fd >= 0) close(fd);
        removeDir(dir);
    }
    ScratchCardFile(const ScratchCardFile &) = delete;
    ScratchCardFile &operator=(const ScratchCardFile &) = delete;

    std::string bytes() { return readFile(path); }

    std::string dir;
    std::string path;
    int fd = -1;
};

TEST(RecordLayout, EncodeWritesEveryByteAtItsOffset) {
    kontakt k = junkContact("Jan", "Novak");
    k.narozeni.den = 0x04030201;
    k.narozeni.mesic = 2;
    k.narozeni.rok = 1990;
    k.telefon = 123456789;
    unsigned char out[recordSize];
    memset(out, 0x55, sizeof out);
    encodeRecord(k, out);

    const std::string expected = std::string("Jan") + zeros(48) + "Novak" + zeros(46) + zeros(2) +
                                 "\x01\x02\x03\x04" + std::string("\x02\0\0\0", 4) +
                                 std::string("\xc6\x07\0\0", 4) + "\x15\xcd\x5b\x07";
    ASSERT_EQ(expected.size(), 120u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), expected);
}

TEST(RecordLayout, DecodeReadsFieldsAndIgnoresBytesWithoutMeaning) {
    std::string bytes = novak1;
    // Junk after the terminators and in the filler carries no meaning.
    memset(&bytes[4], 'x', 47);
    memset(&bytes[51 + 6], 'y', 45);
    bytes[102] = '\x7f';
    bytes[103] = '\x80';
    bytes.replace(116, 4, "\xff\xff\xff\xff");

    kontakt k;
    memset(&k, 0x33, sizeof k);
    decodeRecord(reinterpret_cast<const unsigned char *>(bytes.data()), &k);
    EXPECT_STREQ(k.name, "Jan");
    EXPECT_STREQ(k.sname, "Novak");
    EXPECT_EQ(k.narozeni.den, 1u);
    EXPECT_EQ(k.narozeni.mesic, 2u);
    EXPECT_EQ(k.narozeni.rok, 1990u);
    EXPECT_EQ(k.telefon, 4294967295u);

    // Encoded again, the record is the same bytes wherever it was written: junk gone.
    unsigned char again[recordSize];
    encodeRecord(k, again);
    std::string clean = novak1;
    clean.replace(116, 4, "\xff\xff\xff\xff");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(again), recordSize), clean);
}

TEST(RecordLayout, TextOfFiftyOneBytesWithoutTerminator) {
    // Exactly 51 bytes on the heap, so that a read past them is caught by the sanitizer.
    std::unique_ptr<char[]> text(new char[textSize]);
    memset(text.get(), 'A', textSize);
    EXPECT_EQ(textLength(text.get()), 51u);

    kontakt k;
    memset(k.name, 'A', textSize);
    memset(k.sname, 'B', textSize);
    k.narozeni = {1, 2, 3};
    k.telefon = 4;
    unsigned char out[recordSize];
    encodeRecord(k, out);
    const std::string expected = std::string(51, 'A') + std::string(51, 'B') + zeros(2) + le32(1) +
                                 le32(2) + le32(3) + le32(4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), recordSize), expected);

    kontakt back;
    decodeRecord(out, &back);
    EXPECT_EQ(textLength(back.name), 51u);
    EXPECT_EQ(std::string(back.name, textLength(back.name)), std::string(51, 'A'));
    EXPECT_EQ(std::string(back.sname, textLength(back.sname)), std::string(51, 'B'));
    EXPECT_EQ(back.narozeni.den, 1u);
}

TEST(ReadingPass, ReadsWholeRecordsAndStopsBeforePartialTail) {
    ScratchCardFile card(novak1 + svoboda + novak2.substr(0, 119));
    ASSERT_GE(card.fd, 0);
    static ReadingPass pass;
    kontakt k;
    for (int round = 0; round < 2; round++) { // a second pass starts again from record 0
        startPass(&pass, card.fd);
        ASSERT_TRUE(readRecord(&pass, &k));
        EXPECT_STREQ(k.name, "Jan");
        EXPECT_EQ(k.telefon, 123456789u);
        ASSERT_TRUE(readRecord(&pass, &k));
        EXPECT_STREQ(k.name, "Eva");
        EXPECT_STREQ(k.sname, "Svoboda");
        EXPECT_EQ(k.narozeni.rok, 1985u);
        EXPECT_FALSE(readRecord(&pass, &k));
        EXPECT_EQ(pass.error, 0);
    }
}

TEST(ReadingPass, EmptyFileHasNoRecord) {
    ScratchCardFile card("");
    ASSERT_GE(card.fd, 0);
    static ReadingPass pass;
    kontakt k;
    startPass(&pass, card.fd);
    EXPECT_FALSE(readRecord(&pass, &k));
    EXPECT_EQ(pass.error, 0);
}

// Another run writes over a torn tail while a pass is under way: the pass reads the new
// record whole, from its own first byte, never the torn bytes glued to the new ones.
struct ReplacedTailCase {
    const char *label;
    size_t records; // whole records before the torn tail
    size_t torn;    // bytes of the torn tail
};

class ReplacedTail : public ::testing::TestWithParam<ReplacedTailCase> {};

TEST_P(ReplacedTail, NewRecordReadWholeNeverGlued) {
    const ReplacedTailCase &c = GetParam();
    std::string file;
    for (size_t i = 0; i < c.records; i++)
        file += rec("Jmeno" + std::to_string(i), "Prijmeni", 1, 1, 2000, static_cast<uint32_t>(i));
    const std::string torn = rec("Torn", "Torn", 9, 9, 9999, 99999).substr(0, c.torn);
    ScratchCardFile card(file + torn);
    ASSERT_GE(card.fd, 0);
    static ReadingPass pass;
    kontakt k;
    startPass(&pass, card.fd);
    for (size_t i = 0; i < c.records; i++) {
        ASSERT_TRUE(readRecord(&pass, &k)) << "record " << i;
        ASSERT_EQ(k.telefon, i);
    }
    // Between two steps of the pass, an append replaces the torn tail.
    const std::string added = rec("Ada", "Kral", 31, 12, 2001, 42);
    int fd = open(card.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, added.data(), added.size(), static_cast<off_t>(file.size())),
              static_cast<ssize_t>(added.size()));
    close(fd);

    ASSERT_TRUE(readRecord(&pass, &k));
    unsigned char back[recordSize];
    encodeRecord(k, back);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), recordSize), added);
    EXPECT_FALSE(readRecord(&pass, &k));
    EXPECT_EQ(pass.error, 0);
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, ReplacedTail,
    ::testing::Values(ReplacedTailCase{"OneByteAfterTwoRecords", 2, 1},
                      ReplacedTailCase{"MostOfARecordAfterTwoRecords", 2, 119},
                      ReplacedTailCase{"TornTailOnly", 0, 50},
                      // The first read fills the pass's buffer up to just before the tail.
                      ReplacedTailCase{"AfterAFullBuffer", passRecords, 60}),
    labelOf<ReplacedTailCase>);

// A read that fails ends the pass as an error, not as the end of the file.
TEST(ReadingPass, ReadErrorIsNotTheEnd) {
    ScratchCardFile card(novak1 + svoboda);
    ASSERT_GE(card.fd, 0);
    int writeOnly = open(card.path.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    static ReadingPass pass;
    kontakt k;
    startPass(&pass, writeOnly);
    EXPECT_FALSE(readRecord(&pass, &k));
    EXPECT_EQ(pass.error, EBADF);

    errno = 0;
    EXPECT_EQ(najdi(&k, "Novak", writeOnly), 0);
    EXPECT_EQ(errno, EBADF);
    close(writeOnly);
}

struct SearchCase {
    const char *label;
    std::string file;
    std::string sought;
    int result;
    const char *foundName; // the first name of the record found
};

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsFirstExactSurname) {
    const SearchCase &c = GetParam();
    ScratchCardFile card(c.file);
    ASSERT_GE(card.fd, 0);
    kontakt k;
    memset(&k, 0, sizeof k);
    ASSERT_EQ(najdi(&k, c.sought.c_str(), card.fd), c.result);
    if (c.result != 1) return;
    EXPECT_STREQ(k.name, c.foundName);
    EXPECT_EQ(std::string(k.sname, textLength(k.sname)), c.sought);
}

const std::string sname51 = rec("Zed", std::string(51, 'B'), 1, 1, 1, 1);

INSTANTIATE_TEST_SUITE_P(
    CardFile, Search,
    ::testing::Values(
        SearchCase{"EmptyFile", "", "", -1, nullptr},
        SearchCase{"EmptyFileNamed", "", "Novak", -1, nullptr},
        SearchCase{"FirstOfTwoEqualWins", svoboda + novak1 + novak2, "Novak", 1, "Jan"},
        SearchCase{"OnlyInPartialTail", svoboda + novak1.substr(0, 110), "Novak", -1, nullptr},
        SearchCase{"WholeRecordBeforeTailFound", svoboda + novak1 + novak2.substr(0, 60), "Novak",
                   1, "Jan"},
        SearchCase{"CaseDiffers", lowerNovak + spaceNovak, "Novak", -1, nullptr},
        SearchCase{"TrailingSpaceIsPartOfSurname", novak1 + spaceNovak, "Novak ", 1, "Ota"},
        SearchCase{"PrefixIsNotEqual", novak1, "Nova", -1, nullptr},
        SearchCase{"EmptySurnameFindsFirstEmpty", novak1 + noSname + rec("Leo", "", 1, 1, 1, 1), "",
                   1, "Max"},
        SearchCase{"EmptySurnameNoneEmpty", novak1 + svoboda, "", -1, nullptr},
        SearchCase{"UnterminatedSurnameAsItsBytes", novak1 + sname51, std::string(51, 'B'), 1,
                   "Zed"},
        SearchCase{"UnterminatedSurnameNotItsPrefix", sname51, std::string(50, 'B'), -1, nullptr}),
    labelOf<SearchCase>);

struct AppendCase {
    const char *label;
    std::string file;
    const char *searchFirst; // a search run right before the append, or nullptr
    size_t keep;             // bytes of the old file left as they were
};

class Append : public ::testing::TestWithParam<AppendCase> {};

// Appends `contacts` as one batch to the card file as it is now.
bool appendAll(std::initializer_list<kontakt> contacts, int fd) {
    static RecordBatch batch;
    batch.count = 0;
    for (const kontakt &c : contacts) pridej(c, &batch);
    CardFile held = {};
    held.fd = fd;
    size_t whole = 0;
    CardFileError error;
    return appendBatch(&held, batch, lengthOf(fd), &whole, &error);
}

TEST_P(Append, WritesOnLastWholeRecordBoundary) {
    const AppendCase &c = GetParam();
    ScratchCardFile card(c.file);
    ASSERT_GE(card.fd, 0);
    kontakt k;
    if (c.searchFirst != nullptr) najdi(&k, c.searchFirst, card.fd);

    kontakt added = junkContact("Ada", "Kral");
    added.narozeni = {31, 12, 2001};
    added.telefon = 42;
    ASSERT_TRUE(appendAll({added}, card.fd));
    EXPECT_EQ(card.bytes(), c.file.substr(0, c.keep) + rec("Ada", "Kral", 31, 12, 2001, 42));

    // What was written is read back as written, as the last record of the pass.
    ASSERT_EQ(najdi(&k, "Kral", card.fd), 1);
}

INSTANTIATE_TEST_SUITE_P(
    CardFile, Append,
    ::testing::Values(
        AppendCase{"EmptyFile", "", nullptr, 0},
        AppendCase{"AfterSearchHitInMiddle", novak1 + svoboda + novak2, "Novak", 360},
        AppendCase{"AfterSearchMiss", novak1 + svoboda, "Nikdo", 240},
        AppendCase{"AfterSearchHitOnLast", novak1 + svoboda, "Svoboda", 240},
        AppendCase{"TornTailOverwritten", novak1 + svoboda.substr(0, 70), nullptr, 120},
        AppendCase{"TornTailAfterSearch", novak1 + svoboda + novak2.substr(0, 119), "Novak", 240},
        AppendCase{"OnlyTornTail", std::string(50, 'z'), nullptr, 0},
        AppendCase{"TornTailOfOneByte", novak1 + "x", nullptr, 120}),
    labelOf<AppendCase>);

TEST(Appending, TwoAppendsFollowEachOther) {
    ScratchCardFile card(novak1);
    ASSERT_GE(card.fd, 0);
    ASSERT_TRUE(appendAll({junkContact(evaSvoboda)}, card.fd));
    ASSERT_TRUE(appendAll({junkContact(petrNovak)}, card.fd));
    EXPECT_EQ(card.bytes(), novak1 + svoboda + novak2);
}

// A batch lands whole after a torn tail: the tail cut off, the records after each other.
TEST(Appending, BatchAfterATornTail) {
    ScratchCardFile card(novak1 + std::string(70, 'z'));
    ASSERT_GE(card.fd, 0);
    const kontakt a = junkContact(evaSvoboda), b = junkContact(petrNovak);
    ASSERT_TRUE(appendAll({a, b, a}, card.fd));
    EXPECT_EQ(card.bytes(), novak1 + svoboda + novak2 + svoboda);
}

} // namespace
