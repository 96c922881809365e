// A vCard corrected in place for --sync: only the lines of the fields that changed are
// written anew; every other byte stays. A table of the files phones write and of what
// each correction must leave.
#include "record.hpp"
#include "vcard_patch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A day, month and year all 0 mean no birthday, and phone 0 means no phone; a year alone of 0 is a
// birthday whose year is unknown. snprintf cuts a text too long for its field and still terminates
// it.
kontakt contactOf(const char *name, const char *surname, uint32_t day, uint32_t month,
                  uint32_t year, uint32_t phone) {
    // Zeroed first, so the bytes after each text's terminator are never indeterminate.
    kontakt contact = {};
    snprintf(contact.name, sizeof contact.name, "%s", name);
    snprintf(contact.sname, sizeof contact.sname, "%s", surname);
    contact.narozeni = {day, month, year};
    contact.telefon = phone;
    return contact;
}

struct Case {
    const char *what;
    std::string file;
    // A field equal in both must keep its lines even where the file disagrees with it: in the last
    // row FN:x stays, though the contact is Lada Kopecka.
    kontakt before, after;
    std::string expected;
};

const kontakt lada = contactOf("Lada", "Kopecka", 0, 0, 0, 605123456);

// Parameters and groups differ by field. A changed phone keeps what stands before the colon, so
// item3.TEL;TYPE=CELL,PREF stays and 777000111 becomes +420777000111. A changed birthday keeps its
// group but drops its parameters: X-APPLE-OMIT-YEAR=1604 marks 1604 as a placeholder, which would
// be wrong beside the real year in 19900605.
const Case cases[] = {
    {"FN alone: FN written anew, N added before END",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lada Kopecka\r\nTEL:605123456\r\nEND:VCARD\r\n", lada,
     contactOf("Lada", "Mala", 0, 0, 0, 605123456),
     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lada Mala\r\nTEL:605123456\r\nN:Mala;Lada;;;\r\n"
     "END:VCARD\r\n"},
    {"an AGENT's vCard inside: only the outer card's lines",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Kopecka;Lada\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
     "N:Agent;Secret\r\nTEL:605123456\r\nEND:VCARD\r\nTEL;CELL:605123456\r\nEND:VCARD\r\n",
     lada, contactOf("Lada", "Kopecka", 0, 0, 0, 777000111),
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Kopecka;Lada\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
     "N:Agent;Secret\r\nTEL:605123456\r\nEND:VCARD\r\nTEL;CELL:+420777000111\r\nEND:VCARD\r\n"},
    {"of two numbers, the one the card file keeps",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;Lada;;;\r\nTEL;TYPE=WORK:222333444\r\n"
     "item3.TEL;TYPE=CELL,PREF:+420 605 123 456\r\nEND:VCARD\r\n",
     lada, contactOf("Lada", "Kopecka", 0, 0, 0, 777000111),
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;Lada;;;\r\nTEL;TYPE=WORK:222333444\r\n"
     "item3.TEL;TYPE=CELL,PREF:+420777000111\r\nEND:VCARD\r\n"},
    {"the phone and the birthday gone, a byte order mark kept",
     "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;Lada;;;\r\nBDAY:1990-06-05\r\n"
     "TEL:605123456\r\nEND:VCARD\r\n",
     contactOf("Lada", "Kopecka", 5, 6, 1990, 605123456), contactOf("Lada", "Kopecka", 0, 0, 0, 0),
     "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;Lada;;;\r\nEND:VCARD\r\n"},
    {"a birthday in its group, folded lines and blank lines kept",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;\r\n Lada;;;\r\n\r\nitem1.BDAY;X-APPLE-OMIT-YEAR=1604:"
     "1604-06-05\r\nNOTE:one\r\n  two\r\nEND:VCARD\r\n",
     contactOf("Lada", "Kopecka", 5, 6, 0, 0), contactOf("Lada", "Kopecka", 5, 6, 1990, 0),
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;\r\n Lada;;;\r\n\r\nitem1.BDAY:19900605\r\n"
     "NOTE:one\r\n  two\r\nEND:VCARD\r\n"},
    {"nothing changed: every byte as it was",
     "BEGIN:VCARD\nVERSION:4.0\nFN:x\nN:Kopecka;Lada;;;\nTEL:605123456\nEND:VCARD\n", lada, lada,
     "BEGIN:VCARD\nVERSION:4.0\nFN:x\nN:Kopecka;Lada;;;\nTEL:605123456\nEND:VCARD\n"},
};

TEST(VcardPatch, OnlyTheChangedFieldsLinesWrittenAnew) {
    for (const Case &c : cases) {
        unsigned char record[recordSize];
        encodeRecord(c.after, record);
        std::string out;
        // The old state goes in as a contact, the new one as an encoded record. True is expected
        // for the unchanged row too, with the whole file in `out`. EXPECT rather than ASSERT lets
        // the later rows run after a failure.
        EXPECT_TRUE(patchVcard(c.file.data(), c.file.size(), c.before, record, &out)) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(VcardPatch, NoWholeVcardIsNotCorrected) {
    // Begins a card but has no END:VCARD, so there is no complete card to correct.
    const std::string half = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kopecka;Lada;;;\r\n";
    unsigned char record[recordSize];
    encodeRecord(lada, record);
    std::string out;
    EXPECT_FALSE(patchVcard(half.data(), half.size(), lada, record, &out));
    EXPECT_FALSE(patchVcard("", 0, lada, record, &out));
}

TEST(VcardPatch, TheOuterCardsUidUnfolded) {
    // The inner UID comes first, so a search that ignores nesting would return "inner". Unfolding
    // drops the line break and one space, joining "urn:uuid:12" and "34"; the value's own colons
    // stay.
    const std::string file = "BEGIN:VCARD\r\nVERSION:2.1\r\nAGENT:\r\nBEGIN:VCARD\r\nUID:inner\r\n"
                             "END:VCARD\r\nUID:urn:uuid:12\r\n 34\r\nEND:VCARD\r\n";
    EXPECT_EQ(uidOfVcard(file.data(), file.size()), "urn:uuid:1234");
    // A card without a UID gives an empty string.
    const std::string none = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:x\r\nEND:VCARD\r\n";
    EXPECT_EQ(uidOfVcard(none.data(), none.size()), "");
}

} // namespace
