#include "dialogue.hpp"

#include "card_file.hpp"
#include "contact_format.hpp"
#include "find.hpp"
#include "output.hpp"
#include "questions.hpp"
#include "record.hpp"
#include "report.hpp"
#include "surname_search.hpp"

#include <cstdint>

namespace {

// The dialogue's card file, and the contacts entered that are not yet safe: the batch not
// yet appended, and where the output stood when each of them was complete, so that a
// failed store cuts the output back and no prompt is ever shown after a contact that may
// be lost.
constexpr uint64_t noMark = UINT64_MAX;
struct Dialogue {
    CardFile file;
    RecordBatch batch;
    uint64_t marks[batchLimit]; // the output's mark at each contact of the batch
    uint64_t unsafeFrom;        // the mark at the first contact not yet safe, or noMark
};

// A contact could not be stored: the contacts appended before it are put on stable
// storage as far as that goes, and the output is cut back to `cutIfSynced` when that
// worked, else to the first contact that is not safe; then the failure is reported.
[[noreturn]] void failToStore(Dialogue *dialogue, const Failure &error, uint64_t cutIfSynced) {
    Failure ignored;
    bool synced = syncCardFile(&dialogue->file, &ignored);
    cutOutput(synced ? cutIfSynced : dialogue->unsafeFrom);
    fail(error);
}

// Appends the batch under the card file's lock, in one write. A failure ends the run: the
// records before stay whole, and a record it tore is cut off by the next append.
void appendPending(Dialogue *dialogue) {
    if (dialogue->batch.count == 0) return;
    Failure error;
    off_t length = 0;
    if (!lockCardFile(&dialogue->file, &length, &error))
        failToStore(dialogue, error, dialogue->marks[0]);
    size_t whole = 0;
    if (!appendBatch(&dialogue->file, dialogue->batch, length, &whole, &error))
        failToStore(dialogue, error, dialogue->marks[whole]);
    dialogue->batch.count = 0;
    if (!unlockCardFile(&dialogue->file, &error)) failToStore(dialogue, error, noMark);
}

// Makes every contact entered safe: appended, and on stable storage with the card file's
// name. The output hook: it runs before any output goes out.
void storeAndSync(void *context) {
    Dialogue *dialogue = static_cast<Dialogue *>(context);
    appendPending(dialogue);
    Failure error;
    if (!syncCardFile(&dialogue->file, &error)) failToStore(dialogue, error, dialogue->unsafeFrom);
    dialogue->unsafeFrom = noMark;
}

// Takes a contact entered in full into the batch; an empty one adds nothing.
void store(Dialogue *dialogue, kontakt contact) {
    if (contact.name[0] == '\0') return;
    if (dialogue->batch.count == batchLimit) appendPending(dialogue);
    dialogue->marks[dialogue->batch.count] = outputMark();
    pridej(contact, &dialogue->batch);
    if (dialogue->unsafeFrom == noMark) dialogue->unsafeFrom = outputMark();
}

// Asks for a surname, reports the first contact that has it (at a terminal, every one
// whose surname is it or folds to it, see showSurnameMatches), then lists the card file.
// A card file that cannot be read ends the run at once: nothing false is shown.
void queryAndList(const CardFile &card) {
    int cardFile = card.fd;
    char surname[textSize] = {};
    kontakt found = {};
    askSoughtSurname(surname);
    if (answersFromTerminal()) {
        Failure failure;
        if (!showSurnameMatches(cardFile, card.path, surname, &failure)) fail(failure);
        if (!vypisKartoteku(cardFile, card.path, &failure)) fail(failure);
        return;
    }
    bool isThere = false;
    Failure failure;
    if (!najdi(&found, surname, cardFile, card.path, &isThere, &failure)) fail(failure);
    writeFoundHeading(isThere ? 1 : 0);
    if (isThere) vypisKontakt(found);
    if (!vypisKartoteku(cardFile, card.path, &failure)) fail(failure);
}

} // namespace

int runDialogue(const char *cardFile) {
    // Static, so that its batch is not on the stack.
    static Dialogue dialogue;
    startConsole();
    Failure error;
    if (!openCardFile(&dialogue.file, cardFile, true, &error)) fail(error);
    dialogue.batch.count = 0;
    dialogue.unsafeFrom = noMark;
    setOutputHook(storeAndSync, &dialogue);

    // One entry buffer for every contact, never cleared: an answer that does not match
    // its pattern keeps the field of the contact before.
    kontakt contact = {};
    do {
        nactiData(&contact);
        store(&dialogue, contact);
    } while (contact.name[0] != '\0');
    storeAndSync(&dialogue);

    queryAndList(dialogue.file);

    if (!closeCardFile(&dialogue.file, &error)) fail(error);
    return finishOutput();
}
