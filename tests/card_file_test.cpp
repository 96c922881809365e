// The card file unit: the 120-byte record layout, the reading pass, searching by surname
// and appending, on small card files written byte by byte; and the listing, written from
// the pass's records through the output unit.

#include "card_file.hpp"
#include "contact_format.hpp"
#include "reading_pass.hpp"
#include "record.hpp"
#include "output.hpp"
#include "surname_search.hpp"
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
#include <vector>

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

// Every length from 0 to 51, so that a terminator in each byte of each eight-byte word,
// and in the last word that overlaps the one before it, is found; non-zero bytes after
// the terminator, and a field exactly 51 bytes long on the heap, so that a read past it
// is caught by the sanitizer.
TEST(RecordLayout, TextLengthOfEveryLength) {
    for (size_t length = 0; length <= textSize; length++) {
        std::unique_ptr<char[]> text(new char[textSize]);
        memset(text.get(), 'x', textSize);
        if (length < textSize) text[length] = '\0';
        EXPECT_EQ(textLength(text.get()), length);
    }
}

TEST(ReadingPass, ReadsWholeRecordsAndStopsBeforePartialTail) {
    ScratchCardFile card(novak1 + svoboda + novak2.substr(0, 119));
    ASSERT_GE(card.fd, 0);
    static ReadingPass pass;
    kontakt k;
    for (int round = 0; round < 2; round++) { // a second pass starts again from record 0
        startPass(&pass, card.fd);
        ASSERT_TRUE(readContact(&pass, &k));
        EXPECT_STREQ(k.name, "Jan");
        EXPECT_EQ(k.telefon, 123456789u);
        ASSERT_TRUE(readContact(&pass, &k));
        EXPECT_STREQ(k.name, "Eva");
        EXPECT_STREQ(k.sname, "Svoboda");
        EXPECT_EQ(k.narozeni.rok, 1985u);
        EXPECT_FALSE(readContact(&pass, &k));
        EXPECT_EQ(pass.error, 0);
    }
}

TEST(ReadingPass, EmptyFileHasNoRecord) {
    ScratchCardFile card("");
    ASSERT_GE(card.fd, 0);
    static ReadingPass pass;
    kontakt k;
    startPass(&pass, card.fd);
    EXPECT_FALSE(readContact(&pass, &k));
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
        ASSERT_TRUE(readContact(&pass, &k)) << "record " << i;
        ASSERT_EQ(k.telefon, i);
    }
    // Between two steps of the pass, an append replaces the torn tail.
    const std::string added = rec("Ada", "Kral", 31, 12, 2001, 42);
    int fd = open(card.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, added.data(), added.size(), static_cast<off_t>(file.size())),
              static_cast<ssize_t>(added.size()));
    close(fd);

    ASSERT_TRUE(readContact(&pass, &k));
    unsigned char back[recordSize];
    encodeRecord(k, back);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), recordSize), added);
    EXPECT_FALSE(readContact(&pass, &k));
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

// What najdi came to: found, not found, or the card file unreadable (its failure filled,
// naming the card file by the path it was given: searchedPath).
enum class Searched { found, notFound, unreadable };
const char *const searchedPath = "some/where/cards.dat";
Searched searchFor(kontakt *contact, const char *surname, int fd, Failure *failure = nullptr) {
    Failure ignored;
    bool found = false;
    if (!najdi(contact, surname, fd, searchedPath, &found, failure != nullptr ? failure : &ignored))
        return Searched::unreadable;
    return found ? Searched::found : Searched::notFound;
}

// A read that fails ends the pass as an error, not as the end of the file.
TEST(ReadingPass, ReadErrorIsNotTheEnd) {
    ScratchCardFile card(novak1 + svoboda);
    ASSERT_GE(card.fd, 0);
    int writeOnly = open(card.path.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    static ReadingPass pass;
    kontakt k;
    startPass(&pass, writeOnly);
    EXPECT_FALSE(readContact(&pass, &k));
    EXPECT_EQ(pass.error, EBADF);

    Failure failure{};
    EXPECT_EQ(searchFor(&k, "Novak", writeOnly, &failure), Searched::unreadable);
    EXPECT_EQ(failure.error, EBADF);
    EXPECT_STREQ(failure.what, searchedPath);
    close(writeOnly);
}

// A surname longer than any field is in no record, but the card file is still read, so
// that a card file that cannot be read is reported, not taken for one without it.
TEST(ReadingPass, ReadErrorReportedForASurnameNoFieldHolds) {
    ScratchCardFile card(novak1);
    ASSERT_GE(card.fd, 0);
    int writeOnly = open(card.path.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    kontakt k;
    Failure failure{};
    EXPECT_EQ(searchFor(&k, std::string(52, 'B').c_str(), writeOnly, &failure),
              Searched::unreadable);
    EXPECT_EQ(failure.error, EBADF);
    close(writeOnly);
}

struct SearchCase {
    const char *label;
    std::string file;
    std::string sought;
    Searched result;
    const char *foundName; // the first name of the record found
};

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsFirstExactSurname) {
    const SearchCase &c = GetParam();
    ScratchCardFile card(c.file);
    ASSERT_GE(card.fd, 0);
    kontakt k;
    memset(&k, 0, sizeof k);
    ASSERT_EQ(searchFor(&k, c.sought.c_str(), card.fd), c.result);
    if (c.result != Searched::found) return;
    EXPECT_STREQ(k.name, c.foundName);
    EXPECT_EQ(std::string(k.sname, textLength(k.sname)), c.sought);
}

const std::string sname51 = rec("Zed", std::string(51, 'B'), 1, 1, 1, 1);
const std::string b49 = std::string(49, 'B');

INSTANTIATE_TEST_SUITE_P(
    CardFile, Search,
    ::testing::Values(
        SearchCase{"EmptyFile", "", "", Searched::notFound, nullptr},
        SearchCase{"EmptyFileNamed", "", "Novak", Searched::notFound, nullptr},
        SearchCase{"FirstOfTwoEqualWins", svoboda + novak1 + novak2, "Novak", Searched::found,
                   "Jan"},
        SearchCase{"OnlyInPartialTail", svoboda + novak1.substr(0, 110), "Novak",
                   Searched::notFound, nullptr},
        SearchCase{"WholeRecordBeforeTailFound", svoboda + novak1 + novak2.substr(0, 60), "Novak",
                   Searched::found, "Jan"},
        SearchCase{"CaseDiffers", lowerNovak + spaceNovak, "Novak", Searched::notFound,
                   nullptr},
        SearchCase{"TrailingSpaceIsPartOfSurname", novak1 + spaceNovak, "Novak ",
                   Searched::found, "Ota"},
        SearchCase{"PrefixIsNotEqual", novak1, "Nova", Searched::notFound, nullptr},
        SearchCase{"EmptySurnameFindsFirstEmpty", novak1 + noSname + rec("Leo", "", 1, 1, 1, 1), "",
                   Searched::found, "Max"},
        SearchCase{"EmptySurnameNoneEmpty", novak1 + svoboda, "", Searched::notFound, nullptr},
        SearchCase{"UnterminatedSurnameAsItsBytes", novak1 + sname51, std::string(51, 'B'),
                   Searched::found, "Zed"},
        // The 51 bytes are the whole field: the filler after it is no part of the surname.
        SearchCase{"UnterminatedSurnameBeforeAForeignFiller",
                   rec("Zed", std::string(51, 'B'), 1, 1, 1, 1, "XY"), std::string(51, 'B'),
                   Searched::found, "Zed"},
        SearchCase{"UnterminatedSurnameNotItsPrefix", sname51, std::string(50, 'B'),
                   Searched::notFound, nullptr},
        SearchCase{"LongerThanTheFieldInNone", sname51, std::string(52, 'B'),
                   Searched::notFound, nullptr},
        // Not in the filler either, though its first byte continues the surname.
        SearchCase{"LongerThanTheFieldNotInTheFiller", std::string(sname51).replace(102, 1, "B"),
                   std::string(52, 'B'), Searched::notFound, nullptr},
        // A foreign record's bytes after the terminator are no part of its surname.
        SearchCase{"JunkAfterTheTerminator",
                   std::string(novak1).replace(51 + 6, 3, "xyz") + rec("Bea", "Novak", 1, 1, 1, 1),
                   "Novak", Searched::found, "Jan"},
        // The first eight bytes are compared as one word, the rest after them.
        SearchCase{"SevenBytesAndTheTerminatorInTheFirstWord",
                   rec("Ada", "Novakova", 1, 1, 1, 1) + rec("Bea", "Novakov", 1, 1, 1, 1),
                   "Novakov", Searched::found, "Bea"},
        SearchCase{"EightBytesNotAPrefixOfLonger",
                   rec("Ada", "Novakovat", 1, 1, 1, 1) + rec("Bea", "Novakova", 1, 1, 1, 1),
                   "Novakova", Searched::found, "Bea"},
        SearchCase{"DiffersOnlyAfterTheFirstWord",
                   rec("Ada", "Novakovax", 1, 1, 1, 1) + rec("Bea", "Novakovay", 1, 1, 1, 1),
                   "Novakovay", Searched::found, "Bea"},
        SearchCase{"FortyNineBytesNotAPrefixOfFiftyOrFiftyOne",
                   rec("Ada", b49 + "C", 1, 1, 1, 1) + rec("Bea", b49 + "CD", 1, 1, 1, 1) +
                       rec("Cyd", b49, 1, 1, 1, 1),
                   b49, Searched::found, "Cyd"}),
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
    Failure error;
    return appendBatch(&held, batch, lengthOf(fd), &whole, &error);
}

TEST_P(Append, WritesOnLastWholeRecordBoundary) {
    const AppendCase &c = GetParam();
    ScratchCardFile card(c.file);
    ASSERT_GE(card.fd, 0);
    kontakt k;
    if (c.searchFirst != nullptr) searchFor(&k, c.searchFirst, card.fd);

    kontakt added = junkContact("Ada", "Kral");
    added.narozeni = {31, 12, 2001};
    added.telefon = 42;
    ASSERT_TRUE(appendAll({added}, card.fd));
    EXPECT_EQ(card.bytes(), c.file.substr(0, c.keep) + rec("Ada", "Kral", 31, 12, 2001, 42));

    // What was written is read back as written, as the last record of the pass.
    ASSERT_EQ(searchFor(&k, "Kral", card.fd), Searched::found);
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

// The listing as the dialogue writes it into a pipe or a file: every whole record of
// `cardBytes`, through the output unit, here into a file of its own.
std::string listed(const std::string &cardBytes) {
    ScratchCardFile card(cardBytes);
    const std::string path = card.dir + "/listing";
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(out, 0);
    startOutput(out);
    Failure failure;
    EXPECT_TRUE(vypisKartoteku(card.fd, card.path.c_str(), &failure));
    flushOutput();
    EXPECT_EQ(outputError(), 0);
    close(out);
    return readFile(path);
}

const uint32_t largest = 4294967295u;

// The longest block there is: texts of all 51 bytes, without a terminator, and the largest
// number in every field.
const Contact longest = {letters(51, 'a'), letters(51, 'A'), largest, largest, largest, largest};

struct ListingCase {
    const char *label;
    std::string card;     // the card file's bytes
    std::string expected; // the listing, built from shown()
};

// A case of whole records, each listed as shown() shows it.
ListingCase listingOf(const char *label, const std::vector<Contact> &contacts) {
    ListingCase c{label, "", ""};
    for (const Contact &contact : contacts) {
        c.card += record(contact);
        c.expected += shown(contact);
    }
    return c;
}

std::vector<ListingCase> listingCases() {
    std::vector<ListingCase> cases;

    // Each name one byte longer than the last and each surname one shorter, from 0 to 51
    // bytes: the terminator in every byte of every word, 49 bytes, and 51 without one.
    std::vector<Contact> lengths;
    for (size_t n = 0; n <= textSize; n++)
        lengths.push_back({letters(n, 'a'), letters(textSize - n, 'A'), 1, 2, 1990, 3});
    cases.push_back(listingOf("TextsOfEveryLength", lengths));

    cases.push_back(listingOf("LargestNumberInEveryField", {longest, longest}));

    // Each field with the smallest and the largest number of each digit count, 1 to 10.
    std::vector<Contact> digits;
    uint32_t smallest = 1;
    for (int count = 1; count <= 10; count++) {
        uint32_t most = count == 10 ? largest : smallest * 10 - 1;
        digits.push_back({"Jan", "Novak", smallest, most, smallest, most});
        digits.push_back({"Eva", "Mala", most, smallest, most, smallest});
        smallest = count == 10 ? smallest : smallest * 10;
    }
    digits.push_back({"", "", 0, 0, 0, 0});
    cases.push_back(listingOf("EveryDigitCountInEveryField", digits));

    // A foreign record: bytes after each terminator and in the filler that are not zero,
    // after texts of 49 bytes. They are never shown.
    {
        std::string bytes = record({letters(49, 'a'), letters(49, 'A'), 9, 10, 11, 12});
        bytes[50] = 'x';
        bytes[101] = 'y';
        bytes[102] = 'z';
        bytes[103] = 'w';
        cases.push_back(
            {"FortyNineBytesThenJunk", bytes + record(longest),
             shown({letters(49, 'a'), letters(49, 'A'), 9, 10, 11, 12}) + shown(longest)});
    }

    // More than four fills of the output's buffer and more than seven of the pass's, every
    // shape of block in turn: texts of every length, numbers of every digit count.
    std::vector<Contact> many;
    for (uint32_t k = 0; k < 3000; k++) {
        uint32_t number = k % 11 == 10 ? largest : static_cast<uint32_t>(k * 2654435761u) % 100000;
        many.push_back({letters(k % 52, 'a'), letters((k * 7) % 52, 'A'), k % 31 + 1, k % 12 + 1,
                        number, k % 5 == 0 ? largest : number * 7 + k});
    }
    cases.push_back(listingOf("FillsTheOutputBufferSeveralTimes", many));
    return cases;
}

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, EveryBlockAsShown) {
    const ListingCase &c = GetParam();
    const std::string out = listed(c.card);
    EXPECT_EQ(out.size(), c.expected.size());
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(CardFile, Listing, ::testing::ValuesIn(listingCases()),
                         labelOf<ListingCase>);

// The longest blocks after a start of every length over one block's length: so that,
// run by run, the last block before the end of the output's buffer starts at each place
// it can, its texts ending as close to the buffer's end as they come, and each is written
// whole, as is the first block after it. The pass's first buffer ends with such a block
// too, its texts the last bytes of their fields.
TEST(ListingAtBufferEnds, LongestBlocksAfterAStartOfEveryLength) {
    const std::string longestBlock = shown(longest);
    std::string body, bodyShown;
    for (int i = 0; i < 420; i++) {
        body += record(longest);
        bodyShown += longestBlock;
    }
    // Two leading blocks of 31 to 169 bytes each: starts of every length from 62 on, one
    // block's length of them.
    const size_t shortest = shown({"", "", 1, 1, 1, 1}).size();
    for (size_t start = 2 * shortest; start <= 2 * shortest + longestBlock.size(); start++) {
        std::string card, expected;
        const size_t most = longestBlock.size() - shortest; // what one block adds at most
        const size_t first = std::min(start - 2 * shortest, most);
        for (size_t extra : {first, start - 2 * shortest - first}) {
            // The shortest block lengthened by up to 102 bytes of texts and 36 of digits.
            size_t text = std::min<size_t>(extra, 102);
            size_t digits = extra - text; // up to 9 more in each of four numbers
            uint32_t numbers[4] = {1, 1, 1, 1};
            for (size_t d = 0; d < digits; d++) numbers[d % 4] = numbers[d % 4] * 10 + 1;
            const Contact c = {letters(std::min<size_t>(text, 51), 'a'),
                               letters(text - std::min<size_t>(text, 51), 'A'),
                               numbers[0],
                               numbers[1],
                               numbers[2],
                               numbers[3]};
            card += record(c);
            expected += shown(c);
        }
        ASSERT_EQ(expected.size(), start);
        const std::string out = listed(card + body);
        ASSERT_EQ(out.size(), expected.size() + bodyShown.size()) << "start " << start;
        ASSERT_EQ(out, expected + bodyShown) << "start " << start;
    }
}

} // namespace
