#include "surname_search.hpp"

#include "reading_pass.hpp"

#include <cstring>

bool najdi(kontakt *contact, const char *surname, int fd, const char *cardFilePath, bool *found,
           Failure *failure) {
    // The search's own pass; static, so that its buffer is not on the stack.
    static ReadingPass pass;
    // Each surname is compared where it lies in the pass's buffer: the bytes sought and,
    // when they leave room in the field, the terminator after them. A surname longer than
    // the field is in no record, but the card file is read to its end all the same, so
    // that one that cannot be read is reported, not taken for a search that found nothing.
    const size_t size = textSize;
    size_t length = strlen(surname);
    bool findable = length <= size;
    size_t compared = length < size ? length + 1 : length;
    // Most records differ from it in its first eight bytes, compared as one word.
    unsigned char start[8] = {};
    size_t started = compared < 8 ? compared : 8;
    memcpy(start, surname, started);
    uint64_t startWord = getWord(start);
    uint64_t startMask = started == 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * started) - 1;
    startPass(&pass, fd);
    size_t count = 0;
    while (const unsigned char *records = nextRecords(&pass, &count)) {
        if (!findable) continue;
        for (const unsigned char *record = records; count > 0; count--, record += recordSize) {
            const unsigned char *field = record + snameAt;
            if (((getWord(field) ^ startWord) & startMask) != 0) continue;
            if (memcmp(field, surname, compared) != 0) continue;
            decodeRecord(record, contact);
            *found = true;
            return true;
        }
    }
    *found = false;
    if (pass.error == 0) return true;
    *failure = systemFailure(cardFilePath, pass.error);
    return false;
}
