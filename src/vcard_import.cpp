#include "vcard_import.hpp"
#include "translation.hpp"

#include "calendar.hpp"
#include "full_io.hpp"
#include "input.hpp"
#include "vcard_lines.hpp"
#include "vcard_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The bytes of a name kept, as the dialogue keeps them.
constexpr int nameLimit = textSize - 2;

// The bytes of a used BDAY or TEL value kept: far more than any date or number, so that
// what is cut off never turns a bad value into a good one.
constexpr size_t valueLimit = 256;

// The ranking of TELs: a preferred one by its PREF number (TYPE=pref and bare PREF count
// as 1), then a mobile one, then any; the lower wins, the first of equals.
constexpr unsigned prefLimit = 1000;
constexpr unsigned cellRank = prefLimit + 1;
constexpr unsigned anyRank = prefLimit + 2;

// A text bound for a field of the card file: its first 49 bytes, cut to whole letters
// once it is complete.
struct FieldText {
    char bytes[textSize];
    int length;
};

void keepBytes(FieldText *text, const unsigned char *bytes, size_t length) {
    size_t room = static_cast<size_t>(nameLimit - text->length);
    if (length > room) length = room;
    memcpy(text->bytes + text->length, bytes, length);
    text->length += static_cast<int>(length);
}

// Copies the first `length` bytes of `bytes` to the field `to` (51 bytes, all zero so far),
// cut to whole letters.
void putField(char *to, const char *bytes, int length) {
    if (length > nameLimit) length = nameLimit;
    length = wholeLettersLength(bytes, length);
    memcpy(to, bytes, static_cast<size_t>(length));
}

struct ValueText {
    char bytes[valueLimit];
    size_t length;
};

void keepValueBytes(ValueText *text, const unsigned char *bytes, size_t length) {
    if (length > valueLimit - text->length) length = valueLimit - text->length;
    memcpy(text->bytes + text->length, bytes, length);
    text->length += length;
}

// The same for a word given as a literal, around spaces and tabs: for BEGIN, END and
// VERSION, whose values are words.
template <size_t size>
bool isTrimmedWord(const char *bytes, size_t length, const char (&word)[size]) {
    if (isWordAt(bytes, length, word)) return true;
    size_t from = 0, to = length;
    while (from < to && (bytes[from] == ' ' || bytes[from] == '\t')) from++;
    while (to > from && (bytes[to - 1] == ' ' || bytes[to - 1] == '\t')) to--;
    return isWordAt(bytes + from, to - from, word);
}

// What a used value was: where it began and whether its charset could be read. A value
// whose charset is unknown breaks the input only once it proves to be used.
struct Slot {
    bool present;
    bool unknownCharset;
    uint64_t line;
    HeadToken charset;
};

// Everything read so far of the vCard being read.
struct Card {
    uint64_t line; // of its BEGIN:VCARD
    bool lists;    // unescaped commas in N separate list items (3.0, 4.0); not in 2.1
    Slot n, fn, bday, tel;
    int component; // of N: 0 the family name, 1 the given name, then the rest
    FieldText family, given;
    // FN, as it goes: its first 49 bytes, the first 49 bytes after its last space so far,
    // where that space is, and its length.
    FieldText fnStart, fnLastWord;
    size_t fnLastSpace; // SIZE_MAX: no space
    size_t fnLength;
    ValueText birthday;
    bool omitYear;
    // The TEL being read, and the ones tried so far (in input order): the first that
    // fits, of the lowest rank, is kept; the others of lower ranks than it get notes.
    ValueText phone;
    unsigned phoneRank;
    unsigned telIndex; // how many TELs have begun
    bool phonePending; // the TEL read is yet to be tried: a line may still go on with it
    bool hasPhone;
    unsigned keptRank;
    uint32_t keptPhone;
    uint64_t keptLine;
    ImportNote tried[phoneNoteLimit];
    unsigned triedRank[phoneNoteLimit];
    int triedCount;
    // The first of the lowest rank of the TELs in a charset iconv does not know.
    bool unreadablePhone;
    unsigned unreadableRank, unreadableIndex, keptIndex;
    Slot unreadable;
};

// Where the text of a value goes.
enum class Target : unsigned char { none, word, n, fn, bday, tel };

enum class Property : unsigned char { other, begin, end, version, n, fn, bday, tel, agent };

// What the parameters of the current content line say.
struct Head {
    bool omitYear;
    bool cell;
    bool preferred;
    unsigned prefRank;
    bool hasCharset;
    HeadToken charset;
};

struct Parser {
    ImportedCardHandler handler;
    void *context;

    LineReader lines;
    Charsets charsets;

    // The content line, and where its value goes.
    Head head;
    Property property;
    bool quotedPrintable;
    Target target;
    HeadToken word;
    TextDecoder text;
    // Where the value of the last content line went, for a line without a colon that
    // goes on with it; none after a blank line.
    Target lastTarget;
    bool agentBefore; // the last content line was AGENT: a vCard inside may follow

    // The vCards: how deep in nesting.
    int depth;
    Card card;
    ImportedCard imported; // the last one given to the handler
};

// ---- Where the text of a used value goes.

void fullNameText(Card *card, const unsigned char *bytes, size_t length) {
    keepBytes(&card->fnStart, bytes, length);
    size_t lastWord = length;
    while (lastWord > 0 && bytes[lastWord - 1] != ' ') lastWord--;
    if (lastWord > 0) {
        card->fnLastSpace = card->fnLength + lastWord - 1;
        card->fnLastWord.length = 0;
    }
    keepBytes(&card->fnLastWord, bytes + lastWord, length - lastWord);
    card->fnLength += length;
}

void valueText(void *context, const unsigned char *bytes, size_t length) {
    Parser *parser = static_cast<Parser *>(context);
    Card *card = &parser->card;
    switch (parser->target) {
    case Target::n:
        if (card->component == 0) keepBytes(&card->family, bytes, length);
        if (card->component == 1) keepBytes(&card->given, bytes, length);
        return;
    case Target::fn:
        fullNameText(card, bytes, length);
        return;
    case Target::bday:
        keepValueBytes(&card->birthday, bytes, length);
        return;
    case Target::tel:
        keepValueBytes(&card->phone, bytes, length);
        return;
    case Target::none:
    case Target::word:
        return;
    }
}

// An unescaped separator: a new component of N, or a new item of its list; text in any
// other value.
void valueSeparator(void *context, unsigned char c) {
    Parser *parser = static_cast<Parser *>(context);
    if (parser->target == Target::n && c == ';') {
        parser->card.component++;
        return;
    }
    if (parser->target == Target::n && parser->card.lists) c = ' ';
    valueText(context, &c, 1);
}

// ---- Parameters and the start of a value.

bool isDigits(const HeadToken &token) {
    if (token.cut || token.length == 0) return false;
    for (size_t i = 0; i < token.length; i++)
        if (token.bytes[i] < '0' || token.bytes[i] > '9') return false;
    return true;
}

void markPreferred(Head *head, unsigned rank) {
    if (!head->preferred || rank < head->prefRank) head->prefRank = rank;
    head->preferred = true;
}

// A TYPE value, or a bare parameter (2.1).
void takeType(Head *head, const HeadToken &value) {
    if (isWord(value, "PREF")) markPreferred(head, 1);
    if (isWord(value, "CELL")) head->cell = true;
}

void takeParameter(void *context, const HeadToken &name, const HeadToken &value, bool bare) {
    Head *head = &static_cast<Parser *>(context)->head;
    if (bare) {
        takeType(head, name);
    } else if (isWord(name, "TYPE")) {
        takeType(head, value);
    } else if (isWord(name, "CHARSET")) {
        head->hasCharset = true;
        head->charset = value;
    } else if (isWord(name, "PREF")) {
        if (isDigits(value)) {
            unsigned rank = 0;
            for (size_t i = 0; i < value.length && rank < prefLimit; i++)
                rank = rank * 10 + static_cast<unsigned>(value.bytes[i] - '0');
            markPreferred(head, rank < prefLimit ? rank : prefLimit);
        }
    } else if (isWord(name, "X-APPLE-OMIT-YEAR")) {
        head->omitYear = true;
    }
}

// The property that a name, of any case, stands for.
Property propertyOf(const HeadToken &token) {
    const char *name = token.bytes;
    size_t length = token.length;
    if (length == 0 || token.cut) return Property::other;
    switch (name[0] & ~0x20) {
    case 'B':
        return isWordAt(name, length, "BEGIN")  ? Property::begin
               : isWordAt(name, length, "BDAY") ? Property::bday
                                                : Property::other;
    case 'E':
        return isWordAt(name, length, "END") ? Property::end : Property::other;
    case 'F':
        return isWordAt(name, length, "FN") ? Property::fn : Property::other;
    case 'N':
        return isWordAt(name, length, "N") ? Property::n : Property::other;
    case 'T':
        return isWordAt(name, length, "TEL") ? Property::tel : Property::other;
    case 'A':
        return isWordAt(name, length, "AGENT") ? Property::agent : Property::other;
    case 'V':
        return isWordAt(name, length, "VERSION") ? Property::version : Property::other;
    default:
        return Property::other;
    }
}

// Begins decoding a used value into `slot`, at `line`. False when its charset is
// unknown: the value is then skipped, the slot marked.
bool startDecoding(Parser *parser, Slot *slot, uint64_t line) {
    slot->present = true;
    slot->unknownCharset = false;
    slot->line = line;
    slot->charset.length = 0;
    slot->charset.cut = false;
    const Head &head = parser->head;
    if (startText(&parser->text, &parser->charsets, head.hasCharset ? &head.charset : nullptr,
                  parser->quotedPrintable, TextSink{parser, valueText, valueSeparator}))
        return true;
    slot->unknownCharset = true;
    slot->charset = head.charset;
    return false;
}

void startValue(Parser *parser, const ContentHead &line) {
    parser->target = Target::none;
    parser->quotedPrintable = line.quotedPrintable;
    Card *card = &parser->card;
    Head *head = &parser->head;
    Property property = propertyOf(*line.name);
    parser->property = property;
    if (property == Property::begin || property == Property::end ||
        (property == Property::version && parser->depth == 1)) {
        parser->target = Target::word;
        parser->word.length = 0;
        parser->word.cut = false;
        return;
    }
    if (parser->depth != 1) return;
    Target target = Target::none;
    switch (property) {
    case Property::n:
        if (card->n.present) return;
        card->component = 0;
        card->family.length = card->given.length = 0;
        if (startDecoding(parser, &card->n, line.line)) target = Target::n;
        break;
    case Property::fn:
        if (card->fn.present) return;
        card->fnStart.length = card->fnLastWord.length = 0;
        card->fnLastSpace = SIZE_MAX;
        card->fnLength = 0;
        if (startDecoding(parser, &card->fn, line.line)) target = Target::fn;
        break;
    case Property::bday:
        if (card->bday.present) return;
        card->birthday.length = 0;
        card->omitYear = head->omitYear;
        if (startDecoding(parser, &card->bday, line.line)) target = Target::bday;
        break;
    case Property::tel: {
        card->phoneRank = head->preferred ? head->prefRank : head->cell ? cellRank : anyRank;
        card->telIndex++;
        card->phone.length = 0;
        if (startDecoding(parser, &card->tel, line.line)) {
            target = Target::tel;
            card->phonePending = true;
        } else if (!card->unreadablePhone || card->phoneRank < card->unreadableRank) {
            card->unreadablePhone = true;
            card->unreadableRank = card->phoneRank;
            card->unreadableIndex = card->telIndex;
            card->unreadable = card->tel;
        }
        break;
    }
    default:
        return;
    }
    parser->target = target;
}

// ---- The end of a vCard.

void putNote(ImportNote *note, ImportLoss loss, uint64_t line, const char *value, size_t length) {
    note->loss = loss;
    note->phoneProblem = PhoneProblem::none;
    note->line = line;
    if (length > importValueSize - 1) length = importValueSize - 1;
    length = static_cast<size_t>(wholeLettersLength(value, static_cast<int>(length)));
    memcpy(note->value, value, length);
    memset(note->value + length, 0, importValueSize - length);
}

void addNote(ImportedCard *card, ImportLoss loss, uint64_t line, const char *value, size_t length) {
    putNote(&card->notes[card->noteCount++], loss, line, value, length);
}

// Tries the TEL read: kept when it fits and none of a lower rank, or of its rank before
// it, was kept; noted when it does not fit and would be tried before the one kept.
void tryPhone(Card *card) {
    card->phonePending = false;
    const char *number = card->phone.bytes;
    size_t length = card->phone.length;
    if (length >= 4 && isWordAnyCase(number, 4, "TEL:")) {
        number += 4;
        length -= 4;
        const void *parameters = memchr(number, ';', length);
        if (parameters != nullptr)
            length = static_cast<size_t>(static_cast<const char *>(parameters) - number);
    }
    unsigned rank = card->phoneRank;
    if (card->hasPhone && rank >= card->keptRank) return; // never tried
    uint32_t phone = 0;
    PhoneProblem problem = parsePhone(number, length, &phone);
    if (problem == PhoneProblem::none && phone == 0) return; // empty: no phone
    if (problem == PhoneProblem::none) {
        card->hasPhone = true;
        card->keptRank = rank;
        card->keptPhone = phone;
        card->keptIndex = card->telIndex;
        card->keptLine = card->tel.line;
        // Those of a higher rank than this one come after it, so are never tried.
        int kept = 0;
        for (int i = 0; i < card->triedCount; i++) {
            if (card->triedRank[i] > rank) continue;
            card->tried[kept] = card->tried[i];
            card->triedRank[kept++] = card->triedRank[i];
        }
        card->triedCount = kept;
        return;
    }
    if (card->triedCount == phoneNoteLimit) return;
    putNote(&card->tried[card->triedCount], ImportLoss::phone, card->tel.line, number, length);
    card->tried[card->triedCount].phoneProblem = problem;
    card->triedRank[card->triedCount++] = rank;
}

bool digitsAt(const char *text, size_t length, size_t at, size_t count, uint32_t *value) {
    if (at + count > length) return false;
    uint32_t number = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    *value = number;
    return true;
}

// Reads a BDAY value into *date; false when it is of no form read here, or no real date.
bool readBirthday(const ValueText &value, bool omitYear, datum *date) {
    const char *text = value.bytes;
    size_t length = value.length;
    uint32_t year = 0, month = 0, day = 0;
    bool read;
    if (length >= 2 && text[0] == '-' && text[1] == '-') {
        read = (length == 6 && digitsAt(text, length, 2, 2, &month) &&
                digitsAt(text, length, 4, 2, &day)) ||
               (length == 7 && digitsAt(text, length, 2, 2, &month) && text[4] == '-' &&
                digitsAt(text, length, 5, 2, &day));
        omitYear = true;
    } else {
        size_t end = 8;
        read = digitsAt(text, length, 0, 4, &year) && digitsAt(text, length, 4, 2, &month) &&
               digitsAt(text, length, 6, 2, &day);
        if (!read) {
            end = 10;
            read = digitsAt(text, length, 0, 4, &year) && length >= 10 && text[4] == '-' &&
                   digitsAt(text, length, 5, 2, &month) && text[7] == '-' &&
                   digitsAt(text, length, 8, 2, &day);
        }
        read = read && (length == end || text[end] == 'T');
    }
    if (!read) return false;
    // Without a year, a date that is real in some year: in a leap year.
    datum checked = {day, month, omitYear ? 2000 : year};
    if (!isRealDate(checked)) return false;
    *date = {day, month, omitYear ? 0 : year};
    return true;
}

// Makes `out` a vCard of `line` with nothing in it yet: its contact all zero, no notes.
// The notes beyond its count are left as they are, as addNote fills each one whole.
void clearImported(ImportedCard *out, uint64_t line) {
    memset(out->contact.name, 0, textSize);
    memset(out->contact.sname, 0, textSize);
    out->contact.narozeni = {0, 0, 0};
    out->contact.telefon = 0;
    out->skipped = false;
    out->line = line;
    out->nameLine = out->fullNameLine = out->birthdayLine = out->phoneLine = 0;
    out->noteCount = 0;
}

// Gives the vCard read as skipped, with the note of why.
void skipCard(Parser *parser, ImportLoss loss, uint64_t line, const char *value, size_t length) {
    ImportedCard &out = parser->imported;
    clearImported(&out, parser->card.line);
    out.skipped = true;
    addNote(&out, loss, line, value, length);
    parser->handler(parser->context, &out);
}

// Skips the vCard read for a value in a charset iconv does not know.
void skipForCharset(Parser *parser, const Slot &slot) {
    char shown[headTokenLimit + 1];
    for (size_t i = 0; i < slot.charset.length; i++) {
        unsigned char c = static_cast<unsigned char>(slot.charset.bytes[i]);
        shown[i] = c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    skipCard(parser, ImportLoss::unknownCharset, slot.line, shown, slot.charset.length);
}

void finishCard(Parser *parser) {
    Card *card = &parser->card;
    if (card->phonePending) tryPhone(card);
    // A TEL that cannot be read, to be tried before the one kept, is a value used.
    bool phoneUnread =
        card->unreadablePhone &&
        (!card->hasPhone || card->unreadableRank < card->keptRank ||
         (card->unreadableRank == card->keptRank && card->unreadableIndex < card->keptIndex));
    const Slot *unread = card->n.unknownCharset      ? &card->n
                         : card->bday.unknownCharset ? &card->bday
                         : phoneUnread               ? &card->unreadable
                                                     : nullptr;
    if (unread != nullptr) {
        skipForCharset(parser, *unread);
        return;
    }
    ImportedCard &out = parser->imported;
    clearImported(&out, card->line);
    kontakt *contact = &out.contact;
    if (card->n.present) {
        putField(contact->name, card->given.bytes, card->given.length);
        putField(contact->sname, card->family.bytes, card->family.length);
    }
    if (contact->name[0] == '\0' && contact->sname[0] == '\0' && card->fn.present) {
        if (card->fn.unknownCharset) {
            skipForCharset(parser, card->fn);
            return;
        }
        // The export writes "(bez jmena)" for a contact without a name: none here either.
        bool placeholder = card->n.present && card->fnLength == 11 &&
                           memcmp(card->fnStart.bytes, "(bez jmena)", 11) == 0;
        if (!placeholder && card->fnLastSpace == SIZE_MAX) {
            putField(contact->name, card->fnStart.bytes, card->fnStart.length);
        } else if (!placeholder) {
            int before = card->fnLastSpace < static_cast<size_t>(card->fnStart.length)
                             ? static_cast<int>(card->fnLastSpace)
                             : card->fnStart.length;
            putField(contact->name, card->fnStart.bytes, before);
            putField(contact->sname, card->fnLastWord.bytes, card->fnLastWord.length);
        }
    }
    if (contact->name[0] == '\0' && contact->sname[0] == '\0') {
        skipCard(parser, ImportLoss::noName, card->line, "", 0);
        return;
    }
    if (card->bday.present && !readBirthday(card->birthday, card->omitYear, &contact->narozeni))
        addNote(&out, ImportLoss::birthday, card->bday.line, card->birthday.bytes,
                card->birthday.length);
    if (card->hasPhone) contact->telefon = card->keptPhone;
    out.nameLine = card->n.present ? card->n.line : 0;
    out.fullNameLine = card->fn.present ? card->fn.line : 0;
    out.birthdayLine = card->bday.present ? card->bday.line : 0;
    out.phoneLine = card->hasPhone ? card->keptLine : 0;
    for (int i = 0; i < card->triedCount; i++) out.notes[out.noteCount++] = card->tried[i];
    parser->handler(parser->context, &out);
}

// A new vCard: none of its values read yet. The fields that a value fills are cleared
// when that value begins.
void startCard(Parser *parser, uint64_t line) {
    Card *card = &parser->card;
    card->line = line;
    card->lists = true;
    Slot *slots[] = {&card->n, &card->fn, &card->bday, &card->tel};
    for (Slot *slot : slots) {
        slot->present = false;
        slot->unknownCharset = false;
    }
    card->telIndex = 0;
    card->phonePending = card->hasPhone = card->unreadablePhone = false;
    card->triedCount = 0;
}

// ---- The end of a value, and of a line.

// The value of BEGIN, END or VERSION, whole: a vCard begins or ends, or its version
// says whether N has lists.
void endWord(Parser *parser, const char *bytes, size_t length, uint64_t line) {
    Property property = parser->property;
    if (property == Property::version) {
        parser->card.lists = !isTrimmedWord(bytes, length, "2.1");
    } else if (!isTrimmedWord(bytes, length, "VCARD")) {
        return; // BEGIN or END of something else
    } else if (property == Property::begin) {
        // A vCard inside a vCard only after AGENT (2.1): else the one read has no end.
        if (parser->depth == 1 && !parser->agentBefore) {
            skipCard(parser, ImportLoss::noEnd, parser->card.line, "", 0);
            parser->depth = 0;
        }
        if (parser->depth == 0) startCard(parser, line);
        parser->depth++;
    } else if (parser->depth > 0) {
        if (--parser->depth == 0) finishCard(parser);
    }
}

// Bytes of the value; `last`: it ends with them.
void takeValueBytes(Parser *parser, const unsigned char *bytes, size_t length, bool last) {
    switch (parser->target) {
    case Target::none:
        return;
    case Target::word: {
        HeadToken *word = &parser->word;
        if (length > headTokenLimit - word->length) {
            length = headTokenLimit - word->length;
            word->cut = true;
        }
        memcpy(word->bytes + word->length, bytes, length);
        word->length += length;
        return;
    }
    default:
        decodeText(&parser->text, bytes, length, last);
        return;
    }
}

void valueBytes(void *context, const unsigned char *bytes, size_t length) {
    takeValueBytes(static_cast<Parser *>(context), bytes, length, false);
}

void softBreak(void *context) {
    Parser *parser = static_cast<Parser *>(context);
    if (parser->target != Target::none && parser->target != Target::word)
        softBreakText(&parser->text);
}

// The content line of `line` has ended; its text already, when `textEnded`.
void endProperty(Parser *parser, uint64_t line, bool textEnded) {
    Head *head = &parser->head;
    head->omitYear = head->cell = head->preferred = head->hasCharset = false;
    Target target = parser->target;
    parser->target = Target::none;
    parser->lastTarget = target == Target::word ? Target::none : target;
    if (target == Target::word) {
        if (!parser->word.cut) endWord(parser, parser->word.bytes, parser->word.length, line);
    } else if (target != Target::none && !textEnded) {
        parser->target = target; // where endText's last bytes go
        endText(&parser->text);
        parser->target = Target::none;
    }
    parser->agentBefore = parser->property == Property::agent;
}

void takeHead(void *context, const ContentHead &line) {
    Parser *parser = static_cast<Parser *>(context);
    if (parser->card.phonePending) tryPhone(&parser->card); // no line goes on with it now
    startValue(parser, line);
    if (!line.whole) return;
    if (line.valueLength > 0 || parser->target != Target::word)
        takeValueBytes(parser, line.value, line.valueLength, true);
    endProperty(parser, line.line, true);
}

void endLine(void *context, const LineEnd &line) {
    Parser *parser = static_cast<Parser *>(context);
    switch (line.kind) {
    case LineKind::property:
        endProperty(parser, line.line, false);
        return;
    case LineKind::blank:
        parser->lastTarget = Target::none;
        return;
    case LineKind::noColon:
        // Inside a vCard the value before it goes on, as a client that wraps its lines
        // without folding them means; base64's lines and lines outside vCards are none.
        if (line.afterBase64 || parser->depth == 0 || parser->lastTarget == Target::none) return;
        parser->target = parser->lastTarget;
        decodeText(&parser->text, line.text, line.textLength, true);
        parser->target = Target::none;
        return;
    }
}

void endInput(Parser *parser) {
    endLines(&parser->lines);
    if (parser->depth > 0) skipCard(parser, ImportLoss::noEnd, parser->card.line, "", 0);
}

} // namespace

bool importVcards(int fd, const char *name, ImportedCardHandler handler, void *context,
                  Failure *failure) {
    Parser parser;
    memset(&parser, 0, sizeof parser);
    parser.handler = handler;
    parser.context = context;
    startCharsets(&parser.charsets);
    startLines(&parser.lines,
               LineSink{&parser, takeParameter, takeHead, valueBytes, softBreak, endLine}, false);

    unsigned char buffer[1 << 16];
    bool read = true;
    for (;;) {
        ssize_t got = readWaiting(fd, buffer, sizeof buffer);
        if (got < 0) {
            *failure = systemFailure(name, errno);
            read = false;
            break;
        }
        if (got == 0) break;
        readLines(&parser.lines, buffer, static_cast<size_t>(got));
    }
    if (read) endInput(&parser);
    closeCharsets(&parser.charsets);
    return read;
}
