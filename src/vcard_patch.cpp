#include "vcard_patch.hpp"

#include "checked_answer.hpp"
#include "record_hash.hpp"
#include "vcard.hpp"
#include "vcard_lines.hpp"

#include <cstring>
#include <vector>

namespace {

bool isName(const ContentLine &line, const char *word) {
    return line.kind == LineKind::property &&
           isWordAnyCase(line.name.data(), line.name.size(), word);
}

// The lines of the first vCard at the top level (not those of a vCard inside it, as
// 2.1's AGENT holds): the indexes of BEGIN and END, and of the properties sought.
struct CardLines {
    size_t begin, end;
    size_t n, fn, bday;
    std::vector<size_t> tels;
    size_t uid;
};

constexpr size_t none = SIZE_MAX;

bool findCard(const std::vector<ContentLine> &lines, CardLines *card) {
    *card = CardLines{none, none, none, none, none, {}, none};
    int depth = 0;
    for (size_t k = 0; k < lines.size(); k++) {
        const ContentLine &line = lines[k];
        bool vcardValue = isWordAnyCase(line.value.data(), line.value.size(), "VCARD");
        if (isName(line, "BEGIN") && vcardValue) {
            if (depth++ == 0 && card->begin == none) card->begin = k;
            continue;
        }
        if (isName(line, "END") && vcardValue && depth > 0) {
            if (--depth == 0) {
                card->end = k;
                return true;
            }
            continue;
        }
        if (depth != 1) continue;
        if (isName(line, "N") && card->n == none) card->n = k;
        if (isName(line, "FN") && card->fn == none) card->fn = k;
        if (isName(line, "BDAY") && card->bday == none) card->bday = k;
        if (isName(line, "UID") && card->uid == none) card->uid = k;
        if (isName(line, "TEL")) card->tels.push_back(k);
    }
    return false;
}

// The export's own lines for the record, by their name: the whole physical text of each
// (folded as it is written, with its CRLF).
struct OwnLines {
    std::string n, fn, bday, tel;
};

OwnLines ownLines(const unsigned char *record) {
    static char vcard[vcardLimit];
    size_t length = writeVcard(record, hashRecord(record), 0, vcard);
    std::string text(vcard, length);
    OwnLines own;
    // The writer's lines end at a CRLF that no space follows.
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        do end = text.find("\r\n", end) + 2;
        while (end < text.size() && text[end] == ' ');
        std::string line = text.substr(at, end - at);
        if (line.compare(0, 2, "N:") == 0) own.n = line;
        if (line.compare(0, 3, "FN:") == 0) own.fn = line;
        if (line.compare(0, 5, "BDAY:") == 0) own.bday = line;
        if (line.compare(0, 3, "TEL") == 0) own.tel = line;
        at = end;
    }
    return own;
}

// A line of the export's as it goes into the file: in `group`, and ending as `ending`
// says (LF alone when the file's line ends so).
std::string placed(const std::string &line, const std::string &group, bool lfOnly) {
    std::string text = group.empty() ? line : group + "." + line;
    if (!lfOnly) return text;
    std::string bare;
    for (char c : text)
        if (c != '\r') bare += c;
    return bare;
}

bool endsWithLfOnly(const char *bytes, const ContentLine &line) {
    return line.end > line.start && bytes[line.end - 1] == '\n' &&
           (line.end - line.start < 2 || bytes[line.end - 2] != '\r');
}

// The phone a TEL value gives, as --import reads it: a tel: URI without its scheme and
// parameters; 0 when it is no number the card file keeps.
uint32_t phoneOf(const std::string &value) {
    std::string number = value;
    if (number.size() >= 4 && isWordAnyCase(number.data(), 4, "TEL:")) number.erase(0, 4);
    size_t parameters = number.find(';');
    if (parameters != std::string::npos) number.erase(parameters);
    uint32_t phone = 0;
    if (parsePhone(number.data(), number.size(), &phone) != PhoneProblem::none) return 0;
    return phone;
}

// What becomes of the file's lines: line k replaced by replacement[k] when `replaced`,
// and lines added before END:VCARD.
struct Edits {
    std::vector<bool> replaced;
    std::vector<std::string> replacement;
    std::string added;
};

void replaceLine(Edits *edits, size_t k, const std::string &text) {
    edits->replaced[k] = true;
    edits->replacement[k] = text;
}

} // namespace

bool patchVcard(const char *bytes, size_t length, const kontakt &before,
                const unsigned char *record, std::string *out) {
    const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes);
    std::vector<ContentLine> lines = contentLines(data, length);
    CardLines card;
    if (!findCard(lines, &card)) return false;
    kontakt after;
    decodeRecord(record, &after);
    OwnLines own = ownLines(record);
    bool lfOnly = endsWithLfOnly(bytes, lines[card.end]);
    Edits edits{std::vector<bool>(lines.size(), false), std::vector<std::string>(lines.size()),
                std::string()};
    auto put = [&](size_t k, const std::string &line) {
        if (line.empty() && k != none)
            replaceLine(&edits, k, "");
        else if (k != none)
            replaceLine(&edits, k, placed(line, lines[k].group, endsWithLfOnly(bytes, lines[k])));
        else if (!line.empty())
            edits.added += placed(line, "", lfOnly);
    };
    if (strcmp(before.name, after.name) != 0 || strcmp(before.sname, after.sname) != 0) {
        put(card.fn, own.fn);
        put(card.n, own.n);
    }
    if (memcmp(&before.narozeni, &after.narozeni, sizeof before.narozeni) != 0)
        put(card.bday, own.bday);
    if (before.telefon != after.telefon) {
        size_t kept = none;
        for (size_t k : card.tels)
            if (before.telefon != 0 && kept == none && phoneOf(lines[k].value) == before.telefon)
                kept = k;
        if (kept == none || own.tel.empty()) {
            put(kept, own.tel);
        } else {
            // The value alone: the writer's "tel:+420..." as a URI where the file wrote
            // one, else the number itself; the group and parameters stay.
            const ContentLine &line = lines[kept];
            std::string value = own.tel.substr(own.tel.find(':') + 1);
            value.erase(value.size() - 2); // its CRLF
            bool uri = line.value.size() >= 4 && isWordAnyCase(line.value.data(), 4, "TEL:");
            if (!uri) value.erase(0, 4);
            std::string text = (line.group.empty() ? "" : line.group + ".") + line.name +
                               line.parameters + ":" + value +
                               (endsWithLfOnly(bytes, line) ? "\n" : "\r\n");
            replaceLine(&edits, kept, text);
        }
    }
    out->clear();
    out->reserve(length + edits.added.size() + 256);
    size_t at = 0;
    for (size_t k = 0; k < lines.size(); k++) {
        const ContentLine &line = lines[k];
        out->append(bytes + at, line.start - at);
        if (k == card.end) out->append(edits.added);
        if (edits.replaced[k])
            out->append(edits.replacement[k]);
        else
            out->append(bytes + line.start, line.end - line.start);
        at = line.end;
    }
    out->append(bytes + at, length - at);
    return true;
}

std::string uidOfVcard(const char *bytes, size_t length) {
    std::vector<ContentLine> lines =
        contentLines(reinterpret_cast<const unsigned char *>(bytes), length);
    CardLines card;
    if (!findCard(lines, &card) || card.uid == none) return std::string();
    return lines[card.uid].value;
}
