#include "name_match.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

namespace {

// Appends one byte; false, with errno EOVERFLOW, when the folded text is full.
bool append(FoldedText *folded, uint8_t byte) {
    if (folded->length == foldedLimit) {
        errno = EOVERFLOW;
        return false;
    }
    folded->bytes[folded->length++] = static_cast<char>(byte);
    return true;
}

// Appends a folded, decomposed text without its combining marks.
bool appendWithoutMarks(FoldedText *folded, const uint8_t *text, size_t length) {
    const uint8_t *end = text + length;
    while (text < end) {
        ucs4_t character;
        int size = u8_mbtouc(&character, text, static_cast<size_t>(end - text));
        if (!uc_is_general_category(character, UC_CATEGORY_M))
            for (int i = 0; i < size; i++)
                if (!append(folded, text[i])) return false;
        text += size;
    }
    return true;
}

// Appends `run`, valid UTF-8, folded. ASCII alone is folded by hand, as case folding only
// lowers its capitals: most names are ASCII, and a card file is searched whole.
bool appendFoldedRun(FoldedText *folded, const uint8_t *run, size_t length) {
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; i++) ascii = run[i] < 0x80;
    if (ascii) {
        for (size_t i = 0; i < length; i++) {
            bool capital = run[i] >= 'A' && run[i] <= 'Z';
            if (!append(folded, static_cast<uint8_t>(capital ? run[i] - 'A' + 'a' : run[i])))
                return false;
        }
        return true;
    }
    // A buffer of our own that takes any field folded; only a longer text (a long text
    // sought) gets one the library allocates, and that is freed here.
    uint8_t buffer[foldedLimit];
    size_t foldedLength = sizeof buffer;
    uint8_t *result = u8_casefold(run, length, nullptr, UNINORM_NFD, buffer, &foldedLength);
    if (result == nullptr) return false;
    bool fits = appendWithoutMarks(folded, result, foldedLength);
    if (result != buffer) free(result);
    if (!fits) errno = EOVERFLOW;
    return fits;
}

} // namespace

bool foldText(const char *text, size_t length, FoldedText *folded) {
    folded->length = 0;
    const uint8_t *at = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = at + length;
    while (at < end) {
        // The valid run up to the next byte that is no part of a valid character, folded;
        // that byte kept as it is.
        const uint8_t *invalid = u8_check(at, static_cast<size_t>(end - at));
        const uint8_t *runEnd = invalid != nullptr ? invalid : end;
        if (!appendFoldedRun(folded, at, static_cast<size_t>(runEnd - at))) return false;
        at = runEnd;
        if (at < end && !append(folded, *at++)) return false;
    }
    return true;
}

bool containsFolded(const FoldedText &text, const FoldedText &sought) {
    if (sought.length > text.length) return false;
    for (size_t at = 0; at + sought.length <= text.length; at++)
        if (memcmp(text.bytes + at, sought.bytes, sought.length) == 0) return true;
    return false;
}

bool containsFoldedJoined(const FoldedText &first, const FoldedText &second,
                          const FoldedText &sought) {
    // Room for two folded fields and the space between them; static, so that it is not on
    // the stack of every record's comparison.
    static char joined[2 * foldedLimit + 1];
    memcpy(joined, first.bytes, first.length);
    joined[first.length] = ' ';
    memcpy(joined + first.length + 1, second.bytes, second.length);
    size_t length = first.length + 1 + second.length;
    if (sought.length > length) return false;
    for (size_t at = 0; at + sought.length <= length; at++)
        if (memcmp(joined + at, sought.bytes, sought.length) == 0) return true;
    return false;
}
