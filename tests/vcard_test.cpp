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
