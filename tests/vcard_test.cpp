// The vCard of the largest records a foreign card file can hold: texts that fill all 51
// bytes of their fields with bytes that each become a three-byte U+FFFD. The vCard must
// fit its buffer, with every line folded to 75 bytes at most.

#include "card_file.hpp"
#include "vcard.hpp"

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

// FNV-1a as defined, a byte at a time.
uint64_t fnv1a(const unsigned char *bytes, size_t length) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < length; i++) hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

// Records whose last byte that is not zero lies at every place, one such byte alone or
// every byte up to it set, next to each other in every order of length; records of bytes
// in every word. Hashed together, some counts at a time, and one by one.
TEST(Vcard, HashRecordsAgreeWithFnv1a) {
    std::vector<unsigned char> records;
    auto add = [&records](const std::vector<unsigned char> &bytes) {
        records.insert(records.end(), bytes.begin(), bytes.end());
    };
    add(std::vector<unsigned char>(recordSize, 0));
    for (size_t last = 0; last < recordSize; last++) {
        std::vector<unsigned char> alone(recordSize, 0), upTo(recordSize, 0);
        alone[last] = 0xA5;
        for (size_t i = 0; i <= last; i++) upTo[i] = static_cast<unsigned char>(1 + i * 37 % 255);
        add(alone);
        add(upTo);
    }
    add(std::vector<unsigned char>(recordSize, 0xFF));
    size_t count = records.size() / recordSize;

    EXPECT_EQ(fnv1a(records.data(), recordSize), 0xde9fa0da6fc22a85u) << "the zero record";
    std::vector<uint64_t> expected(count);
    for (size_t r = 0; r < count; r++) {
        expected[r] = fnv1a(records.data() + r * recordSize, recordSize);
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
