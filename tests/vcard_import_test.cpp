// The vCard reader, driven directly: small vCards written for each rule in, the contacts'
// records and the notes of what they lost out, or the line and reason of a broken input.
// Each input is read twice: from a file at once, and through a pipe one byte per read, so
// that every rule also holds where a read ends inside a line break, a fold, a letter or
// a quoted-printable escape. And the round trip: what the export writes reads back as the
// records it was written from.

#include "card_file.hpp"
#include "support.hpp"
#include "vcard.hpp"
#include "vcard_import.hpp"
#include "vcard_lines.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <initializer_list>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What a test expects of one note, with the text held as a std::string so that a case can write it
// inline. It is compared with the reader's ImportNote only after both have gone through describe.
struct Note {
    ImportLoss loss;
    // Set to something other than none only for a lost phone: a foreign code, a leading zero, too
    // many digits or no number at all.
    PhoneProblem problem;
    // The line of the property that was lost. For a vCard without a name or without its end, it is
    // the line of that vCard's BEGIN.
    uint64_t line;
    // The value as the note shows it, cut to at most 63 bytes at a whole letter. A hundred digits
    // come out as 63, but 40 letters of two bytes come out as 31, which is 62 bytes, since a 32nd
    // would need 64.
    std::string value;
};

// The expected outcome for one vCard. Skipped vCards have an entry too, because the reader hands
// them to the callback in their place among the others.
struct Card {
    Contact contact;
    uint64_t line; // of BEGIN:VCARD
    std::vector<Note> notes;
    // Left out by kept, so the default applies there, while nameless and unread set it as the
    // fourth value.
    bool skipped = false;
};

// Notes must be given in the order the reader reports them, which is not always line order: a lost
// birthday comes before a lost phone even when the phone stands on the earlier line.
Card kept(const Contact &contact, uint64_t line, std::vector<Note> notes = {}) {
    return Card{contact, line, std::move(notes)};
}

// A vCard without a name, at `line`: skipped, with its note.
Card nameless(uint64_t line) {
    // The contact is empty and the missing name is the single note, even if the vCard had a phone
    // or a bad birthday. A card of TEL:123 and BDAY:1990-13-01 expects neither the number nor a
    // birthday note.
    return Card{
        {"", "", 0, 0, 0, 0}, line, {{ImportLoss::noName, PhoneProblem::none, line, ""}}, true};
}

// A vCard at `line` that cannot be read: skipped, with the note of why, at `noteLine`.
Card unread(uint64_t line, ImportLoss loss, uint64_t noteLine, const std::string &value = "") {
    // The contact is expected empty even where a name was read before the trouble: a last vCard
    // with N:Svoboda;Eva and no END yields no Eva. For a missing END both line numbers are that of
    // BEGIN, for an unknown charset the note points at the property.
    return Card{{"", "", 0, 0, 0, 0}, line, {{loss, PhoneProblem::none, noteLine, value}}, true};
}

// The value is expected as it stood in the property, not tidied up: " 19900201" keeps the leading
// space that made it no date.
Note birthdayLost(uint64_t line, const std::string &value) {
    return {ImportLoss::birthday, PhoneProblem::none, line, value};
}

// For a tel URI the value is the number alone, without the scheme and the extension:
// tel:+44-20-7946-0000;ext=5 is noted as +44-20-7946-0000. The number 42949672950 counts as too
// long because it exceeds 4294967295, the most that 32 bits hold.
Note phoneLost(uint64_t line, PhoneProblem problem, const std::string &value) {
    return {ImportLoss::phone, problem, line, value};
}

// A note as one line of text, so that a difference shows all of it.
std::string describe(ImportLoss loss, PhoneProblem problem, uint64_t line,
                     const std::string &value) {
    // The first name becomes a std::string so that each + after it joins text. The quotes around
    // the value make a space at either end visible in a failure message.
    return std::string(nameIn(importLossNames, loss)) + " " + nameIn(phoneProblemNames, problem) +
           " at " + std::to_string(line) + ": '" + value + "'";
}

// Lines joined, each ended with CRLF.
std::string crlf(std::initializer_list<std::string> lines) {
    // The last line gets its CRLF as well, so results can be joined with + and the next text
    // starts on a line of its own.
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

// Two bytes in UTF-8, which lets cases put a fold, a soft line break or a length limit between
// them.
const std::string rz = "\xc5\x99";                   // ř
// How many of these a broken value yields depends on the charset. In UTF-8 the cut letter e2 82
// gives two, one for each byte, while a cut EUC-JP letter of two bytes gives one.
const std::string fffd = "\xef\xbf\xbd";             // U+FFFD
// An \x escape takes in all the hex digits that follow it. Here k ends the escape by itself, but
// text such as "\x8a" "afr" further down has to stay split, or the a would become part of the
// number.
const std::string dvorak = "Dvo" + rz + "\xc3\xa1k"; // Dvořák
const std::string jiri = "Ji" + rz + "\xc3\xad";     // Jiří

// `text` in UTF-16 of the byte order `code` names, without a byte order mark.
std::string utf16(const std::string &text, const char *code) {
    // iconv_open takes the target code first and the source second. A target that names its byte
    // order, such as UTF-16LE, is what keeps iconv from writing a mark of its own.
    iconv_t converter = iconv_open(code, "UTF-8");
    // One byte of UTF-8 becomes at most two bytes of UTF-16, so four for each leaves room to spare
    // and one call to iconv is enough.
    std::string out(4 * text.size() + 8, '\0');
    // iconv wants a pointer to a non-const char pointer for its input, though it only moves that
    // pointer and does not write to the text.
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char *at = &out[0];
    // Moves both pointers on and lowers both counts. A result of -1 would mean that the text was
    // not valid UTF-8 or did not fit.
    EXPECT_NE(iconv(converter, &in, &inLeft, &at, &outLeft), static_cast<size_t>(-1));
    iconv_close(converter);
    // outLeft is now the unused room. For a text of 4 ASCII letters, 24 bytes were set aside and 8
    // written, so outLeft is 16 and the string shrinks to 8.
    out.resize(out.size() - outLeft);
    return out;
}

// What the reader gave: every vCard, copied.
struct Imported {
    // The result of importVcards. It stays true for input with vCards that were skipped, and is
    // false when reading itself failed.
    bool whole = false;
    // Has a meaning only when whole is false. It starts out zeroed, so a test does not look at
    // stray values.
    Failure failure{};
    std::vector<ImportedCard> cards;
};

// The callback given to importVcards, with the Imported to fill as its context. The card is copied
// into the list, so the tests do not depend on the pointer once the call is over.
void collect(void *context, const ImportedCard *card) {
    static_cast<Imported *>(context)->cards.push_back(*card);
}

// Each call works in a scratch directory of its own and removes it before returning, so cases do
// not see each other's files.
Imported importFromFile(const std::string &bytes) {
    std::string dir = makeScratchDir();
    std::string path = dir + "/cards.vcf";
    writeFile(path, bytes);
    Imported imported;
    int fd = open(path.c_str(), O_RDONLY);
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_GE(fd, 0);
    // The second argument is the name by which a failure refers to the input. The same Imported
    // serves as the callback's context and as the place for the failure.
    imported.whole = importVcards(fd, "cards.vcf", collect, &imported, &imported.failure);
    close(fd);
    removeDir(dir);
    return imported;
}

// Through a pipe, each piece written only once the one before has been read, so that
// each read returns one piece: one byte, or 4099 bytes of a long input.
Imported importTrickled(const std::string &bytes) {
    // ends[0] is the read end, given to the reader on this thread, and ends[1] the write end, used
    // and closed by the writer thread.
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // Tells the writer that the reader has returned. Without it, a reader that stopped early would
    // leave the writer waiting for bytes that nobody takes, and the join would hang. It is atomic
    // because one thread sets it while the other reads it.
    std::atomic<bool> done{false};
    // Each piece costs a wait for the other thread, so an input above 8192 bytes, such as the one
    // with a NOTE of 100000 letters, goes in larger pieces: about 25 of them instead of more than
    // 100000.
    size_t piece = bytes.size() <= 8192 ? 1 : 4099;
    // The lambda works on this function's variables by reference, which holds because the thread
    // is joined before they go away.
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size() && !done; at += piece) {
            // The last piece may be shorter: 10000 bytes go out as 4099, 4099 and 1802.
            size_t length = std::min(piece, bytes.size() - at);
            EXPECT_EQ(write(ends[1], bytes.data() + at, length), static_cast<ssize_t>(length));
            // FIONREAD stores the number of bytes still unread in the pipe, and the wait ends when
            // it is 0. The ioctl stands before the comparison so that queued is fresh on each
            // round; if the ioctl fails, the loop ends too.
            int queued = 1;
            while (!done && ioctl(ends[0], FIONREAD, &queued) == 0 && queued > 0) sched_yield();
        }
        // Closing the write end is what gives the reader its end of input. If it stayed open, the
        // reader would block in its last read and importVcards would not return.
        close(ends[1]);
    });
    Imported imported;
    // Runs while the writer feeds the pipe, blocking in read whenever the pipe is empty.
    imported.whole = importVcards(ends[0], "pipe", collect, &imported, &imported.failure);
    // The order matters from here: first the flag, then the join, and only then the close of the
    // read end. Closing it while the writer still runs could make a write raise SIGPIPE and end
    // the whole test program.
    done = true;
    writer.join();
    close(ends[0]);
    return imported;
}

// One row of the table below: an input and what should come out of it, whichever of the two ways
// it is read.
struct ImportCase {
    // Becomes part of the test's name through labelOf, so it has to be unique within the suite and
    // made of letters, digits and underscores, as GoogleTest requires.
    const char *label;
    std::string input;
    std::vector<Card> cards; // every vCard, in input order
};

// Builds a case whose input is read to its end. Cases with broken vCards use it as well, since a
// vCard that cannot be read costs a note and not the import.
ImportCase whole(const char *label, std::string input, std::vector<Card> cards) {
    return {label, std::move(input), std::move(cards)};
}

// Returns void so that ASSERT_EQ can be used. A failed assertion leaves only this function, so the
// reading through the pipe is still checked after one from a file has failed.
void checkImported(const ImportCase &c, const Imported &got) {
    EXPECT_TRUE(got.whole);
    // Has to stop here on a difference, because the loop below uses the same index for both lists
    // and would run past the end of the shorter one.
    ASSERT_EQ(got.cards.size(), c.cards.size());
    for (size_t i = 0; i < c.cards.size(); i++) {
        // Adds the vCard's place in the input, counted from 1, to each failure message inside the
        // loop.
        SCOPED_TRACE("vCard " + std::to_string(i + 1));
        const ImportedCard &card = got.cards[i];
        const Card &expected = c.cards[i];
        // Contacts are compared in their stored form, so that one comparison covers the names, the
        // date and the phone, and anything the encoding would cut or change shows up too.
        unsigned char bytes[recordSize];
        encodeRecord(card.contact, bytes);
        // The length is given because a record is raw bytes: built from the pointer alone, the
        // string would end at the first zero byte and differences after it would go unseen.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), recordSize),
                  record(expected.contact));
        // The contact above is compared for skipped vCards too, so a reader that skipped one but
        // left part of its name in place would fail.
        EXPECT_EQ(card.skipped, expected.skipped);
        EXPECT_EQ(card.line, expected.line);
        // Both lists are turned into text and compared whole, so a missing note, an extra one or
        // two in the wrong order all fail, and the message shows both lists.
        std::vector<std::string> notes, expectedNotes;
        // noteCount says how many entries of notes are filled; those after it are not looked at.
        for (int n = 0; n < card.noteCount; n++) {
            const ImportNote &note = card.notes[n];
            notes.push_back(describe(note.loss, note.phoneProblem, note.line, note.value));
        }
        for (const Note &note : expected.notes)
            expectedNotes.push_back(describe(note.loss, note.problem, note.line, note.value));
        EXPECT_EQ(notes, expectedNotes);
    }
}

// Adds nothing to the GoogleTest base. It gives the suite its name and lets GetParam return an
// ImportCase.
class Import : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Import, ContactsNotesAndFailures) {
    // The two blocks below keep the traces apart: each one ends with its block, so a failure names
    // only the way of reading it belongs to.
    const ImportCase &c = GetParam();
    {
        // A failure here as well as through the pipe points to the rule itself; one through the
        // pipe alone points to state lost between two reads.
        SCOPED_TRACE("from a file at once");
        checkImported(c, importFromFile(c.input));
    }
    {
        SCOPED_TRACE("through a pipe, piece by piece");
        checkImported(c, importTrickled(c.input));
    }
}

// A Contact has the given name first and then the family name, the other way round from the N
// property, so N:Novak;Jan is this contact. The numbers are day, month, year and phone, with 0 for
// none.
const Contact janNovak = {"Jan", "Novak", 0, 0, 0, 0};

// The phone is expected as a plain number without the +420 prefix: +420 603 111 222,
// tel:+420603111222 and tel:603111222 all lead to 603111222.
Contact withPhone(uint32_t phone) {
    Contact contact = janNovak;
    contact.telefon = phone;
    return contact;
}

// A year of 0 with a day and month stands for a birthday without a year. Both --0229 and
// 1604-03-15 under X-APPLE-OMIT-YEAR=1604 are expected that way, as 29, 2, 0 and 15, 3, 0.
Contact bornOn(uint32_t day, uint32_t month, uint32_t year) {
    return {"Jan", "Novak", day, month, year, 0};
}

// Five-line vCards of Jan Novak, each with one more property: the property of the k-th
// (from 0) is on line 4 + 5k.
std::string novakWith(std::initializer_list<std::string> properties) {
    std::string text;
    for (const std::string &property : properties)
        text += vcard("3.0", {"N:Novak;Jan;;;", property});
    return text;
}

// The number given to a vCard is the line of its BEGIN in the whole input, with blank and wrapped
// lines counted. In NoNameSkipped the first three have 5, 5 and 6 lines, so the four begin on 1,
// 6, 11 and 17. Names are cut to 49 bytes at a whole letter: 60 x become 49, but 30 letters of two
// bytes become 24, which is 48 bytes, since a 25th would need 50. A row added in the middle of an
// input moves all the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    VcardImport, Import,
    ::testing::Values(
        // Syntax.
        whole("PlainVersion30",
              vcard("3.0", {"N:Novak;Jan;;;", "FN:Jan Novak", "BDAY:1990-02-01", "TEL:123456789"}),
              {kept({"Jan", "Novak", 1, 2, 1990, 123456789}, 1)}),
        whole("FoldedInsideLetters",
              "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Dvo\xc5\r\n \x99\xc3\xa1k;Ji\n\t\xc5\x99\xc3\xad;;;"
              "\r\nEND:VCARD\r\n",
              {kept({jiri, dvorak, 0, 0, 0, 0}, 1)}),
        whole("LinesEndAtLfWithTheirCrs",
              "BEGIN:VCARD\r\r\nVERSION:3.0\nN\r:Svoboda;Eva\nN:Novak;Jan\r\r\r\n\r\r\nEND:"
              "VCARD\r\r\n",
              {kept(janNovak, 1)}),
        whole("LastLineWithoutItsLineBreak", "BEGIN:VCARD\nN:Novak;Jan\nEND:VCARD",
              {kept(janNovak, 1)}),
        whole("NamesInAnyCaseAndGroupPrefixes",
              crlf({"begin:vcard", "version:3.0", "item1.n:Novak;Jan;;;",
                    "item2.Tel;Type=Cell:602111222", "item2.X-ABLabel:mobil", "End:VCard"}),
              {kept(withPhone(602111222), 1)}),
        whole("QuotedParameterValues",
              vcard("4.0", {"N:Novak;Jan;;;", "TEL:111",
                            "TEL;X-LABEL=\"Mob: 1;2,3\";TYPE=\"voice,cell\":222"}),
              {kept(withPhone(222), 1)}),
        whole("QuotedPrintableSoftBreaksInEveryProperty",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Dvo=C5=",
                            "=99=c3=a1k;Ji=C5=", "=99=C3=AD", "NOTE;QUOTED-PRINTABLE:a note=",
                            "on a line of its own=", "TEL:999", "TEL:123"}),
              {kept({jiri, dvorak, 0, 0, 0, 123}, 1)}),
        // Android writes a value that begins on the next line: a soft line break alone.
        whole("QuotedPrintableValueOfASoftLineBreakAlone",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=", "Novak;Jan"}),
              {kept(janNovak, 1)}),
        whole("QuotedPrintableEqualsWithoutHexKept",
              vcard("2.1", {"FN;ENCODING=QUOTED-PRINTABLE:=4Aan=20N=6Fv=Zak=3"}),
              {kept({"Jan", "Nov=Zak=3", 0, 0, 0, 0}, 1)}),
        // An '=' and one hex digit without a second: both kept, as the '=' alone is.
        whole("QuotedPrintableEqualsWithOneHexDigitKept",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE:Nov=4Zak;Jan"}),
              {kept({"Jan", "Nov=4Zak", 0, 0, 0, 0}, 1)}),
        // A wrapped line of a lone '=' is no soft line break: the '=' is kept.
        whole("QuotedPrintableWrappedLineOfALoneEquals",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE:Novak;Jan", "="}),
              {kept({"Jan=", "Novak", 0, 0, 0, 0}, 1)}),
        // A wrapped line of one byte after a quoted-printable value: that byte is its last.
        whole("QuotedPrintableWrappedLineOfOneByte",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE:Novak;Ja", "n"}), {kept(janNovak, 1)}),
        // A backslash that ends a value escapes nothing: it stays.
        whole("BackslashAtTheEndKept", vcard("3.0", {"N:Novak;Jan\\"}),
              {kept({"Jan\\", "Novak", 0, 0, 0, 0}, 1)}),
        // A backslash before no escape stays, also in a value of another charset.
        whole("BackslashWithoutAnEscapeInACharset",
              vcard("2.1", {"N;CHARSET=ISO-8859-1:Nov\\ak;Jan"}),
              {kept({"Jan", "Nov\\ak", 0, 0, 0, 0}, 1)}),
        // =0A is a line feed, dropped as a control character: 0 is a hex digit first too.
        whole("QuotedPrintableZeroDigits",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE:Nov=0A=C3=A1k=20=30;Jan"}),
              {kept({"Jan", "Nov\xc3\xa1k 0", 0, 0, 0, 0}, 1)}),
        // A value that leaves ISO-2022-JP shifted to JIS X 0208: the next value of that
        // charset starts in ASCII all the same.
        whole("StatefulCharsetStartsEachValueAfresh",
              vcard("3.0", {"N;CHARSET=ISO-2022-JP:\x1b$BF|K\\"}) +
                  vcard("3.0", {"N;CHARSET=ISO-2022-JP:Novak;Jan"}),
              {kept({"", "\xe6\x97\xa5\xe6\x9c\xac", 0, 0, 0, 0}, 1), kept(janNovak, 5)}),
        // Two bytes of a three-byte EUC-JP letter cut short by the value's end: one U+FFFD.
        whole("MultiByteLetterCutShortAtTheEnd",
              vcard("3.0", {"N;CHARSET=EUC-JP:Jan;Novak\x8f\xb0"}) +
                  vcard("3.0", {"FN;CHARSET=EUC-JP:Jan Novak\x8f\xb0"}),
              {kept({"Novak" + fffd, "Jan", 0, 0, 0, 0}, 1),
               kept({"Jan", "Novak" + fffd, 0, 0, 0, 0}, 5)}),
        whole("CharsetIso88591", vcard("2.1", {"N;CHARSET=ISO-8859-1:M\xfcller;J\xfcrgen"}),
              {kept({"J\xc3\xbcrgen", "M\xc3\xbcller", 0, 0, 0, 0}, 1)}),
        whole("CharsetIso88592WithQuotedPrintable",
              vcard("2.1", {"N;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:Dvo=F8=E1k;Ji=F8=ED"}),
              {kept({jiri, dvorak, 0, 0, 0, 0}, 1)}),
        whole("CharsetWindows1250",
              vcard("3.0", {"N;CHARSET=windows-1250:\x8a"
                            "afr\xe1nek;\x8e\x81"}),
              {kept({"\xc5\xbd" + fffd,
                     "\xc5\xa0"
                     "afr\xc3\xa1nek",
                     0, 0, 0, 0},
                    1)}),
        whole("CharsetsKeptOpenAndReplaced",
              vcard("3.0", {"N;CHARSET=ISO-8859-1:M\xfcller;Jan"}) +
                  vcard("3.0", {"N;CHARSET=ISO-8859-2:Dvo\xf8\xe1k;Jan"}) +
                  vcard("3.0", {"N;CHARSET=WINDOWS-1250:\x8a"
                                "afr\xe1nek;Jan"}) +
                  vcard("3.0", {"N;CHARSET=CP1252:\x80uro;Jan"}) +
                  vcard("3.0", {"N;CHARSET=ISO-8859-15:\xa4uro;Jan"}) +
                  vcard("3.0", {"N;CHARSET=iso-8859-1:\xa4;Jan"}) +
                  vcard("3.0", {"N;CHARSET=ISO-8859-2:\xa9;Jan"}),
              {kept({"Jan", "M\xc3\xbcller", 0, 0, 0, 0}, 1), kept({"Jan", dvorak, 0, 0, 0, 0}, 5),
               kept({"Jan",
                     "\xc5\xa0"
                     "afr\xc3\xa1nek",
                     0, 0, 0, 0},
                    9),
               kept({"Jan",
                     "\xe2\x82\xac"
                     "uro",
                     0, 0, 0, 0},
                    13),
               kept({"Jan",
                     "\xe2\x82\xac"
                     "uro",
                     0, 0, 0, 0},
                    17),
               kept({"Jan", "\xc2\xa4", 0, 0, 0, 0}, 21),
               kept({"Jan", "\xc5\xa0", 0, 0, 0, 0}, 25)}),
        // Two bytes a letter: converted by iconv as it comes, across its 512-byte chunks too.
        whole("MultiByteCharset",
              vcard("3.0", {"N;CHARSET=Shift_JIS:\x93\xfa\x96\x7b;\x91\xbe\x98\x59\x93"}) +
                  vcard("3.0", {"FN;CHARSET=SHIFT_JIS:" + std::string(500, 'a') +
                                " bbbbbbbbbb\x93\xfa"
                                "c"}),
              {kept({"\xe5\xa4\xaa\xe9\x83\x8e" + fffd, "\xe6\x97\xa5\xe6\x9c\xac", 0, 0, 0, 0}, 1),
               kept({std::string(49, 'a'),
                     "bbbbbbbbbb\xe6\x97\xa5"
                     "c",
                     0, 0, 0, 0},
                    5)}),
        whole("CharsetUtf8", vcard("3.0", {"N;CHARSET=utf-8:Nov\xc3\xa1k\xff;Jan\xe2\x82"}),
              {kept({"Jan" + fffd + fffd, "Nov\xc3\xa1k" + fffd, 0, 0, 0, 0}, 1)}),
        // glibc takes UTF-8//IGNORE for UTF-8 and lets a value past U+10FFFF through.
        whole("CharsetIconvTakesForUtf8CheckedAgain",
              vcard("3.0", {"N;CHARSET=UTF-8//IGNORE:Nov\xc3\xa1k;Jan\xf4\x90\x80\x80"}),
              {kept({"Jan" + fffd + fffd + fffd + fffd, "Nov\xc3\xa1k", 0, 0, 0, 0}, 1)}),
        whole("NoCharsetInvalidUtf8Replaced", vcard("3.0", {"N:Nov\xe1k;\xc0\xafJan\xe2\x82"}),
              {kept({fffd + fffd + "Jan" + fffd + fffd, "Nov" + fffd + "k", 0, 0, 0, 0}, 1)}),
        // 500 a, a space, then a letter across the 512-byte chunks the reader converts in.
        whole("LetterAcrossConversionChunks",
              vcard("3.0", {"FN:" + std::string(500, 'a') + " bbbbbbbbbb" + rz + "c"}),
              {kept({std::string(49, 'a'), "bbbbbbbbbb" + rz + "c", 0, 0, 0, 0}, 1)}),
        whole("Escapes", vcard("3.0", {"N:Smith\\, Jr.\\;x;a\\\\b\\nc\\Nd\\xe;;;"}),
              {kept({"a\\bcd\\xe", "Smith, Jr.;x", 0, 0, 0, 0}, 1)}),
        whole("ListsJoinedWithSpaces", vcard("3.0", {"N:Novak,Svoboda;Jan,Petr;;;"}),
              {kept({"Jan Petr", "Novak Svoboda", 0, 0, 0, 0}, 1)}),
        whole("CommasOfVersion21AreText", vcard("2.1", {"N:Smith, Jr.;John"}),
              {kept({"John", "Smith, Jr.", 0, 0, 0, 0}, 1)}),
        whole("SpacesKept", vcard("3.0", {"N: Novak ; Jan ;;;"}),
              {kept({" Jan ", " Novak ", 0, 0, 0, 0}, 1)}),
        whole("ControlCharactersDropped", vcard("3.0", {"N:No\tvak\x7f;J\\na\xc2\x85n\xc2\xa0;;;"}),
              {kept({"Jan\xc2\xa0", "Novak", 0, 0, 0, 0}, 1)}),
        // C1 from U+0080 to U+009F, and a zero byte, dropped as well.
        whole("ControlCharactersAtTheirBounds",
              vcard("3.0", {std::string("N:\xc2\x80No\0v\xc2\x9f"
                                        "ak\xc2\xa1;Jan;;;",
                                        22)}),
              {kept({"Jan",
                     "Nov"
                     "ak\xc2\xa1",
                     0, 0, 0, 0},
                    1)}),
        // A value decoded after a quoted-printable one starts with none of its bytes.
        whole("ValueAfterAQuotedPrintableOne",
              vcard("2.1", {"FN;ENCODING=QUOTED-PRINTABLE:Petr=20Svoboda", "N:Novak;Jan"}),
              {kept(janNovak, 1)}),
        // A value after one whose letters came cut across reads: none of their bytes.
        whole("ValueAfterLettersAcrossReads",
              vcard("3.0", {"N:" + dvorak + ";" + jiri + ";;;", "TEL:123"}),
              {kept({jiri, dvorak, 0, 0, 0, 123}, 1)}),
        // More decoded bytes than one conversion takes at a time.
        whole("LongQuotedPrintableValue",
              vcard("2.1", {"N;ENCODING=QUOTED-PRINTABLE:" + std::string(600, 'x') + "=C5=99;Jan"}),
              {kept({"Jan", std::string(49, 'x'), 0, 0, 0, 0}, 1)}),
        whole("WordsOfBeginAndEndAroundSpaces",
              crlf({"BEGIN: VCARD", "N:Novak;Jan", "END:\tVCARD "}), {kept(janNovak, 1)}),
        whole("OtherPropertiesSkippedWhole",
              vcard("3.0",
                    {"NOTE:" + std::string(100000, 'x'), "", "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ",
                     " SkZJRgABAQ", "", "EMAIL;CHARSET=KLINGON:jan@example.org", "N:Novak;Jan;;;",
                     "FN;CHARSET=KLINGON:not used", "ADR:;;Ulice 1;Brno;;;",
                     "TEL;CHARSET=KLINGON:111", "TEL;TYPE=cell:222", "TEL:333", ""}),
              {kept(withPhone(222), 1)}),
        whole("Base64OfVersion21EndsAtABlankLine",
              vcard("2.1", {"N:Novak;Jan", "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQEA",
                            "/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODw+/", "", "TEL;CELL:602111222"}),
              {kept(withPhone(602111222), 1)}),
        // The lines after a base64 value are its own, however the value was named: none
        // goes on with another value.
        whole("Base64LinesGoOnWithNoOtherValue",
              vcard("2.1", {"FN;ENCODING=BASE64:Jan", "Novak", "", "TEL:1"}) +
                  vcard("2.1", {"FN;TYPE=X;BASE64:Jan", "Novak", "", "TEL:2"}),
              {kept({"Jan", "", 0, 0, 0, 1}, 1), kept({"Jan", "", 0, 0, 0, 2}, 8)}),
        whole("NestedAgentSkipped",
              vcard("2.1", {"N:Novak;Jan", "AGENT:", "BEGIN:VCARD", "VERSION:2.1", "N:Agent;Secret",
                            "TEL:999", "END:VCARD", "TEL:123"}),
              {kept(withPhone(123), 1)}),
        whole("ByteOrderMarkAndLinesOutsideVcards",
              "\xef\xbb\xbf" + vcard("3.0", {"N:Novak;Jan;;;"}) +
                  crlf({"X-OUTSIDE:ignored", "", "END:VCARD"}) + vcard("4.0", {"N:Svoboda;Eva;;;"}),
              {kept(janNovak, 1), kept({"Eva", "Svoboda", 0, 0, 0, 0}, 8)}),
        // Names.
        whole("FormattedNameOnly",
              vcard("3.0", {"FN:Jan Maria Novak"}) + vcard("3.0", {"N:;;;;", "FN:Cher"}) +
                  vcard("4.0", {"FN:" + repeated(rz, 30) + " Nov\xc3\xa1k"}) +
                  vcard("3.0", {"FN:(bez jmena)"}),
              {kept({"Jan Maria", "Novak", 0, 0, 0, 0}, 1), kept({"Cher", "", 0, 0, 0, 0}, 5),
               kept({repeated(rz, 24), "Nov\xc3\xa1k", 0, 0, 0, 0}, 10),
               kept({"(bez", "jmena)", 0, 0, 0, 0}, 14)}),
        // FN only when N gives neither name.
        whole("FormattedNameUnusedBesideEitherName",
              vcard("3.0", {"N:Novak;;;;", "FN:Petr Svoboda"}) +
                  vcard("3.0", {"N:;Jan;;;", "FN:Petr Svoboda"}),
              {kept({"", "Novak", 0, 0, 0, 0}, 1), kept({"Jan", "", 0, 0, 0, 0}, 6)}),
        whole("NamesCutToWholeLetters",
              vcard("3.0", {"N:" + std::string(60, 'x') + ";a" + repeated(rz, 30) + ";;;"}) +
                  vcard("3.0", {"N:;" + repeated(rz, 30) + ";;;"}),
              {kept({"a" + repeated(rz, 24), std::string(49, 'x'), 0, 0, 0, 0}, 1),
               kept({repeated(rz, 24), "", 0, 0, 0, 0}, 5)}),
        whole("NoNameSkipped",
              vcard("3.0", {"TEL:123", "BDAY:1990-13-01"}) + vcard("3.0", {"N:;;;;", "FN:"}) +
                  vcard("4.0", {"N:;;;;", "FN:(bez jmena)", "TEL;VALUE=uri:tel:5"}) +
                  vcard("3.0", {"N:Novak;Jan;;;"}),
              {nameless(1), nameless(6), nameless(11), kept(janNovak, 17)}),
        // Birthdays.
        whole("BirthdayForms",
              novakWith({"BDAY:19900201", "BDAY:1990-02-01", "BDAY:19900201T103000Z",
                         "BDAY:1990-02-01T10:30:00+01:00", "BDAY:--0229", "BDAY:--02-29",
                         "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-15", "BDAY;VALUE=date:2024-02-29"}),
              {kept(bornOn(1, 2, 1990), 1), kept(bornOn(1, 2, 1990), 6),
               kept(bornOn(1, 2, 1990), 11), kept(bornOn(1, 2, 1990), 16),
               kept(bornOn(29, 2, 0), 21), kept(bornOn(29, 2, 0), 26), kept(bornOn(15, 3, 0), 31),
               kept(bornOn(29, 2, 2024), 36)}),
        whole("BirthdaysNotKept",
              novakWith({"BDAY:1980-02-30", "BDAY:1900-02-29", "BDAY:--0230", "BDAY:circa 1800",
                         "BDAY:19900201x", "BDAY: 19900201", "BDAY:0000-01-01", "BDAY:1990-2-1",
                         "BDAY:-10812", "BDAY:1-0812"}),
              {kept(janNovak, 1, {birthdayLost(4, "1980-02-30")}),
               kept(janNovak, 6, {birthdayLost(9, "1900-02-29")}),
               kept(janNovak, 11, {birthdayLost(14, "--0230")}),
               kept(janNovak, 16, {birthdayLost(19, "circa 1800")}),
               kept(janNovak, 21, {birthdayLost(24, "19900201x")}),
               kept(janNovak, 26, {birthdayLost(29, " 19900201")}),
               kept(janNovak, 31, {birthdayLost(34, "0000-01-01")}),
               kept(janNovak, 36, {birthdayLost(39, "1990-2-1")}),
               kept(janNovak, 41, {birthdayLost(44, "-10812")}),
               kept(janNovak, 46, {birthdayLost(49, "1-0812")})}),
        whole("BirthdaysWithoutAYear",
              novakWith({"BDAY:--0812", "BDAY:--08-12", "BDAY;X-APPLE-OMIT-YEAR=1604:1604-08-12",
                         "BDAY;X-APPLE-OMIT-YEAR=1604:16040812"}),
              {kept(bornOn(12, 8, 0), 1), kept(bornOn(12, 8, 0), 6), kept(bornOn(12, 8, 0), 11),
               kept(bornOn(12, 8, 0), 16)}),
        whole("OnlyTheFirstBirthday",
              vcard("3.0", {"N:Novak;Jan;;;", "BDAY:1990-02-01", "BDAY:2000-03-04"}),
              {kept(bornOn(1, 2, 1990), 1)}),
        // Phones.
        whole("TelUris",
              novakWith({"TEL;VALUE=uri:tel:+420-603-123-456;ext=12", "TEL:tel:777888999",
                         "TEL;TYPE=cell:TEL:602 111 222", "TEL;VALUE=uri:tel:603123456;EXT=1"}),
              {kept(withPhone(603123456), 1), kept(withPhone(777888999), 6),
               kept(withPhone(602111222), 11), kept(withPhone(603123456), 16)}),
        whole("PhonesNotKept",
              novakWith({"TEL:+1 905 555 1234", "TEL;TYPE=cell:0603123456", "TEL:42949672950",
                         "TEL:call me", "TEL;VALUE=uri:tel:+44-20-7946-0000;ext=5"}),
              {kept(janNovak, 1, {phoneLost(4, PhoneProblem::foreignCode, "+1 905 555 1234")}),
               kept(janNovak, 6, {phoneLost(9, PhoneProblem::leadingZero, "0603123456")}),
               kept(janNovak, 11, {phoneLost(14, PhoneProblem::tooLong, "42949672950")}),
               kept(janNovak, 16, {phoneLost(19, PhoneProblem::notANumber, "call me")}),
               kept(janNovak, 21, {phoneLost(24, PhoneProblem::foreignCode, "+44-20-7946-0000")})}),
        whole("NoteValuesCutToWholeLetters",
              novakWith({"TEL:" + std::string(100, '1'), "BDAY:" + repeated(rz, 40)}),
              {kept(janNovak, 1, {phoneLost(4, PhoneProblem::tooLong, std::string(63, '1'))}),
               kept(janNovak, 6, {birthdayLost(9, repeated(rz, 31))})}),
        whole("PhoneAndBirthdayBothLost",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL:+1 905 555 1234", "BDAY:1980-02-30"}),
              {kept(janNovak, 1,
                    {birthdayLost(5, "1980-02-30"),
                     phoneLost(4, PhoneProblem::foreignCode, "+1 905 555 1234")})}),
        whole("ThePreferredBadPhoneGivesWayToTheNext",
              vcard("4.0", {"N:Novak;Jan;;;", "TEL:602111222", "TEL;PREF=1:+44 20 7946 0000"}),
              {kept(withPhone(602111222), 1,
                    {phoneLost(5, PhoneProblem::foreignCode, "+44 20 7946 0000")})}),
        // Preferred, then mobile, then the others, each in input order: the first that
        // fits is kept, each tried before it noted, in input order; the rest untried.
        whole("EachPhoneTriedInTurn",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL;TYPE=cell:0720111222", "TEL;TYPE=work:603111222",
                            "TEL;PREF=1:+1 555 0100", "TEL:123", "TEL;TYPE=CELL:call me"}),
              {kept(withPhone(603111222), 1,
                    {phoneLost(4, PhoneProblem::leadingZero, "0720111222"),
                     phoneLost(6, PhoneProblem::foreignCode, "+1 555 0100"),
                     phoneLost(8, PhoneProblem::notANumber, "call me")})}),
        whole("AFittingPhoneOfAHigherRankSparesTheLowerOnesNotes",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL:0720111222", "TEL;TYPE=cell:603111222",
                            "TEL;TYPE=cell:0730111222"}),
              {kept(withPhone(603111222), 1)}),
        whole("NoPhoneFits",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL;TYPE=cell:0720111222", "TEL:+44 1"}),
              {kept(janNovak, 1,
                    {phoneLost(4, PhoneProblem::leadingZero, "0720111222"),
                     phoneLost(5, PhoneProblem::foreignCode, "+44 1")})}),
        whole("AnEmptyPreferredTelGivesWayWithoutANote",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL;TYPE=pref:", "TEL:602111222"}),
              {kept(withPhone(602111222), 1)}),
        whole("TelUrisGlobalAndLocalAlike",
              novakWith({"TEL;VALUE=uri:tel:+420603111222", "TEL;VALUE=uri:tel:603111222",
                         "TEL:+420 603 111 222"}),
              {kept(withPhone(603111222), 1), kept(withPhone(603111222), 6),
               kept(withPhone(603111222), 11)}),
        whole("EmptyTelIsNoPhone", vcard("3.0", {"N:Novak;Jan;;;", "TEL:"}), {kept(janNovak, 1)}),
        whole("PreferredBareInVersion21",
              vcard("2.1", {"N:Novak;Jan", "TEL;HOME;VOICE:111", "TEL;CELL:222",
                            "TEL;WORK;PREF:333", "TEL;PREF:444"}),
              {kept(withPhone(333), 1)}),
        whole("PreferredTypeInVersion30",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL;TYPE=home:111", "TEL;TYPE=CELL,voice:222",
                            "TEL;TYPE=voice,Pref:333", "TEL;TYPE=pref:444"}),
              {kept(withPhone(333), 1)}),
        whole("LowestPrefInVersion40",
              vcard("4.0", {"N:Novak;Jan;;;", "TEL;PREF=3:111", "TEL;TYPE=cell:222",
                            "TEL;PREF=1:333", "TEL;PREF=1:444", "TEL;PREF=2:555"}),
              {kept(withPhone(333), 1)}),
        // Any PREF, however large, before a mobile one.
        whole("LargestPrefBeforeAMobile",
              vcard("4.0", {"N:Novak;Jan;;;", "TEL;TYPE=cell:111", "TEL;PREF=5000:222"}),
              {kept(withPhone(222), 1)}),
        whole("FirstMobile",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL;TYPE=home:111", "TEL;TYPE=cell:222",
                            "TEL;TYPE=CELL:333"}),
              {kept(withPhone(222), 1)}),
        whole("FirstOtherwise",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL;TYPE=home:111", "TEL;TYPE=work:222"}),
              {kept(withPhone(111), 1)}),
        // Broken inputs.
        // Each vCard on its own: one that cannot be read is skipped, the others come in.
        whole("Empty", "", {}),
        whole("NoVcardAtAll", crlf({"FN:Jan Novak", "TEL:123", "", "no colon"}), {}),
        whole("NoEnd", vcard("3.0", {"N:Novak;Jan;;;"}) + crlf({"BEGIN:VCARD", "N:Svoboda;Eva"}),
              {kept(janNovak, 1), unread(5, ImportLoss::noEnd, 5)}),
        whole("NestedWithoutEnd", crlf({"BEGIN:VCARD", "N:A;B", "BEGIN:VCARD", "END:VCARD"}),
              {unread(1, ImportLoss::noEnd, 1), nameless(3)}),
        whole("NoEndBeforeTheNextBegin",
              crlf({"BEGIN:VCARD", "N:Novak;Jan", "BEGIN:VCARD", "N:Svobodova;Eva", "END:VCARD"}),
              {unread(1, ImportLoss::noEnd, 1), kept({"Eva", "Svobodova", 0, 0, 0, 0}, 3)}),
        whole("BrokenVcardAmongGoodOnes",
              vcard("3.0", {"N:Novak;Jan;;;"}) + vcard("2.1", {"N;CHARSET=KLINGON:x;y"}) +
                  vcard("4.0", {"N:Svobodova;Eva;;;"}),
              {kept(janNovak, 1), unread(5, ImportLoss::unknownCharset, 7, "KLINGON"),
               kept({"Eva", "Svobodova", 0, 0, 0, 0}, 9)}),
        // A line without a colon goes on with the value before it, as a wrapped line.
        whole("WrappedLinesGoOnWithTheirValues",
              vcard("3.0", {"N:Nov", "ak;Ja", "n;;;", "TEL:602111", "222"}),
              {kept(withPhone(602111222), 1)}),
        whole("WrappedLineOfAFormattedName", vcard("4.0", {"FN:Jan No", "vak"}),
              {kept(janNovak, 1)}),
        whole("ColonOnlyInQuotes", vcard("3.0", {"N:Novak;Jan;;;", "TEL;X-LABEL=\"a:b\""}),
              {kept(janNovak, 1)}),
        whole("ColonlessLineAfterASkippedValue",
              vcard("3.0", {"NOTE:x", "more text", "N:Novak;Jan"}), {kept(janNovak, 1)}),
        whole("ColonlessLineAfterABlankOne", vcard("3.0", {"N:Novak;Jan;;;", "", "Petr"}),
              {kept(janNovak, 1)}),
        whole("WhiteSpaceAfterTheLastEnd",
              vcard("3.0", {"N:Novak;Jan;;;"}) + "\r\n  \r\n\t\r\n \t \n\n   ",
              {kept(janNovak, 1)}),
        whole("Utf16LittleEndianWithItsMark",
              "\xff\xfe" + utf16(vcard("3.0", {"N:" + dvorak + ";" + jiri + ";;;"}), "UTF-16LE"),
              {kept({jiri, dvorak, 0, 0, 0, 0}, 1)}),
        whole("Utf16BigEndianWithItsMark",
              "\xfe\xff" + utf16(vcard("3.0", {"N:Novak;Jan;;;", "TEL:602111222"}), "UTF-16BE"),
              {kept(withPhone(602111222), 1)}),
        whole("Utf16LittleEndianWithoutAMark",
              utf16(vcard("2.1", {"N:" + dvorak + ";" + jiri}), "UTF-16LE"),
              {kept({jiri, dvorak, 0, 0, 0, 0}, 1)}),
        whole("Utf16BigEndianWithoutAMark",
              utf16(vcard("3.0", {"FN:Jan Novak", "BDAY:--0812"}), "UTF-16BE"),
              {kept(bornOn(12, 8, 0), 1)}),
        whole("Utf16LoneSurrogateReplaced",
              "\xff\xfe" + utf16("BEGIN:VCARD\r\nN:Nov", "UTF-16LE") + std::string("\x00\xd8", 2) +
                  utf16("k;Jan\r\nEND:VCARD\r\n", "UTF-16LE"),
              {kept({"Jan", "Nov" + fffd + "k", 0, 0, 0, 0}, 1)}),
        whole("UnknownCharsetOfN", vcard("3.0", {"FN:Jan Novak", "N;CHARSET=KLINGON:x;y;;;"}),
              {unread(1, ImportLoss::unknownCharset, 4, "KLINGON")}),
        whole("UnknownCharsetOfTheFormattedNameUsed",
              vcard("3.0", {"FN;CHARSET=X-NONE:Jan Novak", "N:;;;;"}),
              {unread(1, ImportLoss::unknownCharset, 3, "X-NONE")}),
        whole("UnknownCharsetOfTheTelTriedFirst",
              vcard("3.0", {"N:Novak;Jan;;;", "TEL:111", "TEL;TYPE=pref;CHARSET=KLINGON:222"}),
              {unread(1, ImportLoss::unknownCharset, 5, "KLINGON")}),
        whole("UnknownCharsetOfBirthdayShownSafely",
              vcard("3.0", {"N:Novak;Jan;;;", "BDAY;CHARSET=\"K\x1b[2J\":19900201"}),
              {unread(1, ImportLoss::unknownCharset, 4, "K?[2J")})),
    labelOf<ImportCase>);

// The lines of the properties a contact was read from, as --sync rewrites them: the
// first N, FN and BDAY, and the TEL kept, not the ones tried before it.
TEST(VcardImport, LinesOfTheValuesKept) {
    Imported imported = importFromFile(
        vcard("3.0", {"FN:Jan Novak", "TEL;TYPE=cell:0720111222", "N:Novak;Jan;;;", "TEL:603111222",
                      "BDAY:1990-02-01", "N:Svoboda;Petr;;;", "TEL:111"}) +
        vcard("3.0", {"FN:Eva Svobodova", "TEL:call me"}));
    // The references below need both vCards to be there, so the test stops here if one is missing.
    ASSERT_EQ(imported.cards.size(), 2u);
    const ImportedCard &jan = imported.cards[0], &eva = imported.cards[1];
    EXPECT_EQ(
        std::vector<uint64_t>({jan.nameLine, jan.fullNameLine, jan.birthdayLine, jan.phoneLine}),
        std::vector<uint64_t>({5, 3, 7, 6}));
    EXPECT_EQ(
        std::vector<uint64_t>({eva.nameLine, eva.fullNameLine, eva.birthdayLine, eva.phoneLine}),
        std::vector<uint64_t>({0, 13, 0, 0}));
}

// A failed read is the case where importVcards returns false, in contrast to the table above,
// where broken vCards still give a whole import.
TEST(VcardImport, ReadErrorReported) {
    std::string dir = makeScratchDir();
    // A directory can be opened for reading, but read on it fails with EISDIR. That gives a real
    // read error without any special device.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    Imported imported;
    EXPECT_FALSE(importVcards(fd, "the input", collect, &imported, &imported.failure));
    close(fd);
    removeDir(dir);
    // The failure carries the errno of the read. The close and the clean-up come before this check
    // without harm, because the value was stored in the struct.
    EXPECT_EQ(imported.failure.error, EISDIR);
    // Compares the texts and not the pointers. The name is the one passed to importVcards, so a
    // message can say which input failed.
    EXPECT_STREQ(imported.failure.what, "the input");
    EXPECT_TRUE(imported.cards.empty());
}

// Lines without a colon that go on with the value before them, in an input far longer
// than one read: a padding that sweeps the length of a card puts every byte of those
// lines, wherever a read ends, at the end of one. Each card has a wrapped line that is
// whole before one that may be cut, with texts of their own.
TEST(VcardImport, WrappedLinesAcrossReads) {
    // Once joined, the wrapped lines give N:Novak;Jan;;; and TEL:602111222. The pieces differ from
    // each other, so one that is lost, doubled or taken from another place changes the name or the
    // number.
    const std::string card = vcard("3.0", {"N:Nov", "ak;Ja", "n;;;", "TEL:602", "111", "222"});
    // Both kinds of line break are tried, since a read can end between CR and LF only in the
    // first, and the lines have other lengths in the second.
    for (const char *lineBreak : {"\r\n", "\n"}) {
        std::string cards;
        for (int i = 0; i < 1500; i++) cards += card;
        // The break is turned into a std::string so that its text is compared and not the address
        // of a literal.
        if (std::string(lineBreak) == "\n") {
            std::string bare;
            // Leaves out each CR, so the 1500 cards end their lines with LF alone. The padding
            // card put before them keeps its CRLF in both rounds.
            for (char c : cards)
                if (c != '\r') bare += c;
            cards = bare;
        }
        // Each step moves all the cards one byte further, so over a full card's length each of its
        // bytes comes to lie at any given place in the input. For LF the bound is still the CRLF
        // length, which is longer than needed and so covers it as well.
        for (size_t padding = 0; padding <= card.size(); padding++) {
            SCOPED_TRACE(std::string(lineBreak == std::string("\n") ? "LF" : "CRLF") +
                         ", padding " + std::to_string(padding));
            // The padding sits in a NOTE of a vCard of its own, so it shifts what follows without
            // changing it. That vCard has no name and comes out as a skipped one.
            std::string input = "BEGIN:VCARD\r\nNOTE:" + std::string(padding, 'x') +
                                "\r\nEND:VCARD\r\n" + cards;
            Imported imported = importFromFile(input);
            EXPECT_TRUE(imported.whole);
            // The skipped padding card and the 1500 after it.
            ASSERT_EQ(imported.cards.size(), 1501u);
            // Differences are counted and checked once for each padding, as a fault that hits all
            // the cards would otherwise print 1500 failures.
            size_t wrong = 0;
            // Starts at 1 to pass over the padding card, which has no name or phone to compare.
            for (size_t i = 1; i < imported.cards.size(); i++) {
                unsigned char bytes[recordSize];
                encodeRecord(imported.cards[i].contact, bytes);
                if (std::string(reinterpret_cast<char *>(bytes), recordSize) !=
                    record(withPhone(602111222)))
                    wrong++;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Every record whose texts are valid UTF-8 of at most 49 bytes without control
// characters, not both empty, with a real date or none, comes back from its vCard as the
// same 120 bytes: escapes, folds inside letters and spaces at the ends included.
TEST(VcardImport, ExportReadsBackAsTheSameRecords) {
    // Chosen to sit at the limits. Several names fill all 49 bytes, such as 24 letters of two
    // bytes and one a, or 16 times three escaped characters and an x. The phones reach 4294967295
    // and the years run from 1 to 9999. A record with both names empty cannot be here, because its
    // vCard would be skipped as nameless.
    const Contact records[] = {
        {"Jan", "Novak", 1, 2, 1990, 123456789},
        {"\xc5\xbd"
         "ofie",
         "Nov\xc3\xa1kov\xc3\xa1, roz. Mal\xc3\xa1; dr.\\", 29, 2, 2024, 0},
        {repeated(rz, 24) + "a", "x" + repeated("\xc5\xa1", 24), 31, 12, 9999, 4294967295u},
        {"Ond" + rz + "ej", repeated(",;\\", 16) + "x", 7, 3, 7, 42},
        {"", "Stara", 0, 0, 0, 1},
        {"Petr", "", 15, 3, 2000, 0},
        {" Eva ", "  Svobodova", 0, 0, 0, 0},
        {"\xf0\x9f\x98\x80 " + fffd, "(bez jmena)", 1, 1, 1, 602111222},
        {"(bez jmena)", "", 28, 2, 1900, 7},
        {"Jan Maria", "Novak Svoboda", 10, 12, 1815, 1},
        {std::string(49, 'n'), std::string(49, 's'), 30, 4, 2000, 4294967294u},
    };
    // All vCards go into one text and are read in a single import, so anything carried over from
    // one to the next would show as well.
    std::string exported;
    std::vector<std::string> expected;
    uint64_t number = 0;
    for (const Contact &contact : records) {
        // Has to come before encodeVcard, which reads the record's bytes straight from this last
        // element. The pointer is used only within this round, so the vector may move its strings
        // when it grows.
        expected.push_back(record(contact));
        char out[vcardLimit];
        // The records are numbered from 1. The length returned says how much of out to append, so
        // no ending zero byte is relied on.
        size_t length = encodeVcard(reinterpret_cast<const unsigned char *>(expected.back().data()),
                                    ++number, out);
        exported.append(out, length);
    }
    Imported imported = importFromFile(exported);
    // Stops here if the import failed, since the number and content of the cards would then say
    // nothing about the round trip.
    ASSERT_TRUE(imported.whole);
    ASSERT_EQ(imported.cards.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        unsigned char bytes[recordSize];
        encodeRecord(imported.cards[i].contact, bytes);
        // The stored bytes have to match exactly, which also catches a name that differs only by a
        // space at its start or end.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), recordSize), expected[i]);
        // A value that was written by the export should not be reported as lost when it is read
        // back.
        EXPECT_EQ(imported.cards[i].noteCount, 0);
    }
}

// The lines of a vCard file as --sync rewrites them: each one's bytes, head and value.
struct LinesCase {
    // Names the test through labelOf, under the same rules as the labels of ImportCase.
    const char *label;
    std::string input;
    std::vector<std::string> lines; // each as describeLine writes it
};

// Writes a line as one text, with each part in brackets so that an empty one still shows. The byte
// range includes the start and leaves out the end: 0-13 is BEGIN:VCARD and its CRLF.
std::string describeLine(const ContentLine &line) {
    // A kind that is neither property nor blank is written as noColon, so a kind added to LineKind
    // needs a branch here or it will pass for that one.
    const char *kind = line.kind == LineKind::property ? "property"
                       : line.kind == LineKind::blank  ? "blank"
                                                       : "noColon";
    return std::string(kind) + " line " + std::to_string(line.line) + " bytes " +
           std::to_string(line.start) + "-" + std::to_string(line.end) + " [" + line.group + "] [" +
           line.name + "] [" + line.parameters + "] [" + line.value + "]";
}

// A suite of its own for contentLines, which splits bytes in memory without decoding names or
// dates.
class Lines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(Lines, TileTheInputWithTheirParts) {
    const LinesCase &c = GetParam();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(c.input.data());
    std::vector<std::string> got;
    // A UTF-8 byte order mark belongs to no line, so the first line is expected to start at byte 3
    // after a mark and at 0 otherwise.
    uint64_t at = c.input.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    for (const ContentLine &line : contentLines(bytes, c.input.size())) {
        got.push_back(describeLine(line));
        // Each line has to start where the one before it ended. A gap would lose bytes when a file
        // is put together again from its lines, and an overlap would write some twice.
        EXPECT_EQ(line.start, at) << "the lines tile the input";
        at = line.end;
    }
    EXPECT_EQ(got, c.lines);
    // The last line reaches the end of the input, also when it has no line break: X:y covers bytes
    // 51 to 54 of an input of 54.
    EXPECT_EQ(at, c.input.size());
}

INSTANTIATE_TEST_SUITE_P(
    VcardLines, Lines,
    ::testing::Values(
        LinesCase{"PlainLines",
                  "BEGIN:VCARD\r\nN:Novak;Jan;;;\r\nEND:VCARD\r\n",
                  {"property line 1 bytes 0-13 [] [BEGIN] [] [VCARD]",
                   "property line 2 bytes 13-29 [] [N] [] [Novak;Jan;;;]",
                   "property line 3 bytes 29-40 [] [END] [] [VCARD]"}},
        LinesCase{"FoldedGroupAndParameters",
                  "item1.TEL;TYPE=\"cell,vo\r\n ice\";PREF=1:+420 60\r\n\t3\r\nX:y",
                  {"property line 1 bytes 0-51 [item1] [TEL] [;TYPE=\"cell,voice\";PREF=1] "
                   "[+420 603]",
                   "property line 4 bytes 51-54 [] [X] [] [y]"}},
        LinesCase{"QuotedPrintableSoftBreak",
                  "NOTE;ENCODING=QUOTED-PRINTABLE:a=3D=\nb=\r\nc\nFN:x=\n",
                  {"property line 1 bytes 0-43 [] [NOTE] [;ENCODING=QUOTED-PRINTABLE] [a=3Dbc]",
                   "property line 4 bytes 43-49 [] [FN] [] [x=]"}},
        LinesCase{"ByteOrderMarkBlankAndColonless",
                  "\xef\xbb\xbf"
                  "A:1\n\r\n\njust text\nB;x=\"a:b\"\n",
                  {"property line 1 bytes 3-7 [] [A] [] [1]", "blank line 2 bytes 7-9 [] [] [] []",
                   "blank line 3 bytes 9-10 [] [] [] []",
                   "noColon line 4 bytes 10-20 [] [] [] [just text]",
                   "noColon line 5 bytes 20-30 [] [] [] [B;x=\"a:b\"]"}},
        LinesCase{"CrsOnlyBeforeTheLineFeed",
                  "A:1\r\r\nB\r:2\r",
                  {"property line 1 bytes 0-6 [] [A] [] [1]",
                   "property line 2 bytes 6-11 [] [B\r] [] [2]"}}),
    labelOf<LinesCase>);

} // namespace
