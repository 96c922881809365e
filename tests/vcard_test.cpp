// The vCard of the largest records a foreign card file can hold: texts that fill all 51
// bytes of their fields with bytes that each become a three-byte U+FFFD. The vCard must
// fit its buffer, with every line folded to 75 bytes at most.

#include "card_file.hpp"
#include "record_hash.hpp"
#include "support.hpp"
#include "vcard.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string replacement(size_t times) {
    std::string text;
    for (size_t i = 0; i < times; i++) text += "\xEF\xBF\xBD";
    return text;
}

// The content lines of a vCard, unfolded; each physical line's length is checked on the
// way.
std::vector<std::string> unfolded(const std::string &card) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < card.size()) {
        size_t end = card.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CRLF";
        if (end == std::string::npos) break;
        EXPECT_LE(end - at, 75u) << "a line of more than 75 bytes";
        std::string line = card.substr(at, end - at);
        if (!line.empty() && line[0] == ' ')
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

TEST(Vcard, LargestRecordFitsAndFolds) {
    for (unsigned char filler : {0xFF, 0x80, 0xC5}) {
        SCOPED_TRACE(static_cast<int>(filler));
        unsigned char record[recordSize] = {};
        memset(record, filler, 2 * textSize);
        // Exactly the bound on the heap, so that a write past it is caught by the sanitizer.
        std::unique_ptr<char[]> out(new char[vcardLimit]);
        size_t length = encodeVcard(record, 18446744073709551615u, out.get());
        ASSERT_LE(length, vcardLimit);
        std::vector<std::string> lines = unfolded(std::string(out.get(), length));
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[3], "FN:" + replacement(51) + " " + replacement(51));
        EXPECT_EQ(lines[4], "N:" + replacement(51) + ";" + replacement(51) + ";;;");
        EXPECT_EQ(lines[2].substr(0, 13), "UID:kamaradi-");
        EXPECT_EQ(lines[2].substr(29), "-18446744073709551615");
    }
}

} // namespace

namespace {

// The vCard of `record`, written into a buffer of exactly vcardLimit bytes on the heap.
std::string vcardOf(const unsigned char *record, uint64_t repeat) {
    std::unique_ptr<char[]> out(new char[vcardLimit]);
    size_t length = encodeVcard(record, repeat, out.get());
    EXPECT_LE(length, vcardLimit);
    return std::string(out.get(), length);
}

// A record of the two texts (each cut to its field, the rest of the field zero), its
// filler, date and phone not zero, so that a text read past its field shows.
std::string recordOf(const std::string &name, const std::string &surname) {
    return rec(name, surname, 29, 2, 2000, 42, "XY");
}

// Checks the FN and N lines of the vCard of `record` against the text values expected.
void expectNames(const std::string &record, const std::string &name, const std::string &surname) {
    ASSERT_EQ(record.size(), recordSize) << "not one whole record";
    std::string card = vcardOf(reinterpret_cast<const unsigned char *>(record.data()), 0);
    std::vector<std::string> lines = unfolded(card);
    ASSERT_EQ(lines.size(), 8u) << card;
    std::string both = name.empty() || surname.empty() ? name + surname : name + " " + surname;
    EXPECT_EQ(lines[3], "FN:" + (both.empty() ? "(bez jmena)" : both));
    EXPECT_EQ(lines[4], "N:" + surname + ";" + name + ";;;");
    EXPECT_EQ(lines[5], "BDAY:20000229");
    EXPECT_EQ(lines[6], "TEL;VALUE=uri:tel:42");
}

// A few bytes of a text and what the text value makes of them.
struct UnitCase {
    const char *label;
    std::string bytes;
    std::string value;
};

class TextUnit : public testing::TestWithParam<UnitCase> {};

// Texts are read eight bytes at a time: the unit at every place of a text of plain
// letters, so at every place of a word and across two, in either field; the text filling
// its field without a terminator, or ending right after the unit.
TEST_P(TextUnit, AtEveryPlaceOfEitherText) {
    const UnitCase &c = GetParam();
    for (size_t at = 0; at + c.bytes.size() <= textSize; at++) {
        for (bool filled : {true, false}) {
            SCOPED_TRACE("at " + std::to_string(at) + (filled ? ", filling the field" : ""));
            size_t rest = filled ? textSize - at - c.bytes.size() : 0;
            std::string text = std::string(at, 'a') + c.bytes + std::string(rest, 'b');
            std::string value = std::string(at, 'a') + c.value + std::string(rest, 'b');
            expectNames(recordOf(text, "Zz"), value, "Zz");
            expectNames(recordOf("Yy", text), "Yy", value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vcard, TextUnit,
    testing::Values(UnitCase{"Comma", ",", "\\,"}, UnitCase{"Semicolon", ";", "\\;"},
                    UnitCase{"Backslash", "\\", "\\\\"}, UnitCase{"LineFeed", "\n", "\\n"},
                    UnitCase{"Tab", "\t", ""}, UnitCase{"UnitSeparator", "\x1f", ""},
                    UnitCase{"Delete", "\x7f", ""}, UnitCase{"C1Control", "\xc2\x85", ""},
                    // The neighbours of each byte looked for, and the ends of the printable.
                    UnitCase{"NeighboursKept", " +-:<[]~", " +-:<[]~"},
                    UnitCase{"TwoByteLetter", "\xc3\xa9", "\xc3\xa9"},
                    UnitCase{"ThreeByteLetter", "\xe2\x82\xac", "\xe2\x82\xac"},
                    UnitCase{"FourByteLetter", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                    UnitCase{"InvalidByte", "\xff", "\xef\xbf\xbd"},
                    UnitCase{"LoneLead", "\xc3", "\xef\xbf\xbd"},
                    UnitCase{"LetterCutShort", "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"}),
    labelOf<UnitCase>);

// Plain texts of every length from 0 to 51, the terminator in every byte of every word,
// and bytes that are not zero after it: only the text up to its terminator counts.
TEST(Vcard, PlainTextsOfEveryLength) {
    for (size_t n = 0; n <= textSize; n++) {
        SCOPED_TRACE("name of " + std::to_string(n) + " bytes");
        std::string name = std::string(n, 'a'), surname = std::string(textSize - n, 'c');
        std::string record = recordOf(name + '\0' + std::string(textSize, 'X'),
                                      surname + '\0' + std::string(textSize, 'X'));
        expectNames(record, name, surname);
    }
    expectNames(recordOf("", ""), "", "");
    expectNames(recordOf("\t", "\x7f"), "", "");
}

// The FN line folded only past 75 bytes: at 75 as it is, at 76 once, after 75 bytes.
TEST(Vcard, FnLineOfSeventyFiveAndSeventySixBytes) {
    std::string record = recordOf(std::string(35, 'a'), std::string(36, 'b'));
    std::string card = vcardOf(reinterpret_cast<const unsigned char *>(record.data()), 0);
    EXPECT_NE(card.find("\r\nFN:" + std::string(35, 'a') + " " + std::string(36, 'b') + "\r\n"),
              std::string::npos)
        << card;
    record = recordOf(std::string(35, 'a'), std::string(37, 'b'));
    card = vcardOf(reinterpret_cast<const unsigned char *>(record.data()), 0);
    EXPECT_NE(
        card.find("\r\nFN:" + std::string(35, 'a') + " " + std::string(36, 'b') + "\r\n b\r\n"),
        std::string::npos)
        << card;
}

// FNV-1a as support.hpp's fnv1a defines it, of the record at `bytes`.
uint64_t fnv1aOfRecord(const unsigned char *bytes) {
    return fnv1a(std::string(reinterpret_cast<const char *>(bytes), recordSize));
}

// The UID: the record's hash in 16 hexadecimal digits, and the count of earlier records of
// the same hash, of one digit and more.
TEST(Vcard, UidOfHashAndCount) {
    for (const std::string &record : {recordOf("Jan", "Novak"), std::string(recordSize, '\0'),
                                      std::string(recordSize, '\xff')}) {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(record.data());
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1aOfRecord(bytes)));
        for (uint64_t repeat : std::vector<uint64_t>{0, 9, 10, 4294967296u}) {
            std::vector<std::string> lines = unfolded(vcardOf(bytes, repeat));
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[2], "UID:kamaradi-" + std::string(hex) + "-" + std::to_string(repeat));
        }
    }
}

// Any bytes: FNV-1a's own check values, and a record's bytes as hashRecord hashes them.
TEST(Vcard, HashBytesIsFnv1a) {
    EXPECT_EQ(hashBytes("", 0), 0xcbf29ce484222325u);
    EXPECT_EQ(hashBytes("a", 1), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(hashBytes("foobar", 6), 0x85944171f73967e8u);
    std::string record = recordOf("Jan", "Novak");
    EXPECT_EQ(hashBytes(record.data(), record.size()),
              hashRecord(reinterpret_cast<const unsigned char *>(record.data())));
}

// Records whose last byte that is not zero lies at every place, one such byte alone or
// every byte up to it set, next to each other in every order of length; the byte alone
// again with every byte of the parts after its own set, which a look past its part would
// take for its own; records of bytes in every word. Hashed together, some counts at a
// time, and one by one.
TEST(Vcard, HashRecordsAgreeWithFnv1a) {
    std::vector<unsigned char> records;
    auto add = [&records](const std::vector<unsigned char> &bytes) {
        records.insert(records.end(), bytes.begin(), bytes.end());
    };
    add(std::vector<unsigned char>(recordSize, 0));
    const size_t partEnds[] = {snameAt, denAt, mesicAt, rokAt, telefonAt, recordSize};
    for (size_t last = 0; last < recordSize; last++) {
        std::vector<unsigned char> alone(recordSize, 0), upTo(recordSize, 0);
        alone[last] = 0xA5;
        for (size_t i = 0; i <= last; i++) upTo[i] = static_cast<unsigned char>(1 + i * 37 % 255);
        std::vector<unsigned char> partsAfter = alone;
        size_t partEnd = *std::upper_bound(std::begin(partEnds), std::end(partEnds), last);
        for (size_t i = partEnd; i < recordSize; i++) partsAfter[i] = 0x5A;
        add(alone);
        add(upTo);
        add(partsAfter);
    }
    add(std::vector<unsigned char>(recordSize, 0xFF));
    size_t count = records.size() / recordSize;

    EXPECT_EQ(fnv1aOfRecord(records.data()), 0xde9fa0da6fc22a85u) << "the zero record";
    std::vector<uint64_t> expected(count);
    for (size_t r = 0; r < count; r++) {
        expected[r] = fnv1aOfRecord(records.data() + r * recordSize);
        EXPECT_EQ(hashRecord(records.data() + r * recordSize), expected[r]) << "record " << r;
    }
    std::vector<uint64_t> hashes(count + 1, 0);
    hashRecords(records.data(), count, hashes.data());
    EXPECT_EQ(std::vector<uint64_t>(hashes.begin(), hashes.begin() + count), expected);
    for (size_t n = 1; n <= 9; n++) {
        for (size_t from : {size_t{0}, size_t{1}, count - n}) {
            SCOPED_TRACE(std::to_string(n) + " from record " + std::to_string(from));
            std::vector<uint64_t> some(n + 1, 7);
            hashRecords(records.data() + from * recordSize, n, some.data());
            for (size_t r = 0; r < n; r++) EXPECT_EQ(some[r], expected[from + r]) << r;
            EXPECT_EQ(some[n], 7u) << "written past the count";
        }
    }
}

} // namespace

namespace {

// What the date and the phone of a record become: BDAY and TEL, or no line at all.
struct DateAndPhoneCase {
    const char *label;
    uint32_t den, mesic, rok, telefon;
    std::vector<std::string> lines; // between N and END:VCARD
};

class DateAndPhone : public ::testing::TestWithParam<DateAndPhoneCase> {};

TEST_P(DateAndPhone, BdayAndTelLines) {
    const DateAndPhoneCase &c = GetParam();
    const std::string record = rec("Jan", "Novak", c.den, c.mesic, c.rok, c.telefon);
    std::vector<std::string> lines =
        unfolded(vcardOf(reinterpret_cast<const unsigned char *>(record.data()), 0));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], "N:Novak;Jan;;;");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end() - 1), c.lines);
    EXPECT_EQ(lines.back(), "END:VCARD");
}

INSTANTIATE_TEST_SUITE_P(
    Vcard, DateAndPhone,
    ::testing::Values(
        DateAndPhoneCase{"RealDateAndCzechNumber", 1, 2, 1990, 603111222,
                         {"BDAY:19900201", "TEL;VALUE=uri:tel:+420603111222"}},
        DateAndPhoneCase{"WithoutAYear", 12, 8, 0, 0, {"BDAY:--0812"}},
        DateAndPhoneCase{"WithoutAYearTwentyNinthOfFebruary", 29, 2, 0, 0, {"BDAY:--0229"}},
        DateAndPhoneCase{"WithoutAYearThirtiethOfFebruary", 30, 2, 0, 0, {}},
        DateAndPhoneCase{"WithoutAYearMonthThirteen", 1, 13, 0, 0, {}},
        DateAndPhoneCase{"NoDateNoPhone", 0, 0, 0, 0, {}},
        DateAndPhoneCase{"LowestNineDigits", 0, 0, 0, 100000000,
                         {"TEL;VALUE=uri:tel:+420100000000"}},
        DateAndPhoneCase{"HighestNineDigits", 0, 0, 0, 999999999,
                         {"TEL;VALUE=uri:tel:+420999999999"}},
        DateAndPhoneCase{"EightDigitsAsStored", 0, 0, 0, 99999999, {"TEL;VALUE=uri:tel:99999999"}},
        DateAndPhoneCase{"TenDigitsAsStored", 0, 0, 0, 1000000000,
                         {"TEL;VALUE=uri:tel:1000000000"}},
        DateAndPhoneCase{"AServiceNumberAsStored", 0, 0, 0, 112, {"TEL;VALUE=uri:tel:112"}}),
    labelOf<DateAndPhoneCase>);

} // namespace
