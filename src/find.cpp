#include "find.hpp"

#include "card_file.hpp"
#include "console.hpp"
#include "decimal.hpp"
#include "name_match.hpp"
#include "output.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Sets *contains when the text field `field` contains `sought`. False, with errno set, when
// the field could not be folded, which a field's size rules out.
bool fieldContains(const char *field, const FoldedText &sought, bool *contains) {
    static FoldedText folded;
    if (!foldText(field, textLength(field), &folded)) return false;
    *contains = containsFolded(folded, sought);
    return true;
}

} // namespace

void writeContactLine(uint64_t number, kontakt contact) {
    // Longest line: 171 bytes, with room for the whole-field copies of the texts.
    char *line = reserveOutput(192);
    char *at = putLongDecimal(line, number);
    *at++ = '\t';
    at = putTextForShowing(at, contact.name);
    *at++ = ' ';
    at = putTextForShowing(at, contact.sname);
    *at++ = '\t';
    at = putDateForShowing(at, contact.narozeni);
    *at++ = '\t';
    at = putDecimal(at, contact.telefon);
    *at++ = '\n';
    commitOutput(at);
}

bool listMatches(int fd, const char *sought, bool *listed) {
    // The pass and the folded text sought; static, so that the pass's buffer is not on
    // the stack.
    static ReadingPass pass;
    static FoldedText soughtFolded;
    *listed = false;
    if (sought == nullptr) sought = "";
    // A text that folds longer than any field can is in no name; the card file is read to
    // its end all the same, so that one that cannot be read is reported, not taken for a
    // search that found nothing.
    bool findable = foldText(sought, strlen(sought), &soughtFolded);
    if (!findable && errno != EOVERFLOW) return false;

    uint64_t number = 0;
    kontakt contact;
    startPass(&pass, fd);
    while (readContact(&pass, &contact)) {
        number++;
        if (!findable) continue;
        bool contains = false;
        if (!fieldContains(contact.name, soughtFolded, &contains)) return false;
        if (!contains && !fieldContains(contact.sname, soughtFolded, &contains)) return false;
        if (!contains) continue;
        writeContactLine(number, contact);
        *listed = true;
    }
    errno = pass.error;
    return pass.error == 0;
}
