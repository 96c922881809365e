// kamaradi: a card file of friends. One fixed dialogue: enter contacts until an empty
// first name, each stored at once; look one up by surname; list them all.

#include "birthdays.hpp"
#include "calendar.hpp"
#include "card_file.hpp"
#include "command_line.hpp"
#include "contact_format.hpp"
#include "find.hpp"
#include "full_io.hpp"
#include "import.hpp"
#include "output.hpp"
#include "questions.hpp"
#include "record.hpp"
#include "report.hpp"
#include "surname_search.hpp"
#include "vcard.hpp"
#include "vdir.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

[[noreturn]] void failWith(const char *what, const char *reason) { fail(ownFailure(what, reason)); }

[[noreturn]] void fail(const char *what, int error) { fail(systemFailure(what, error)); }

[[noreturn]] void failOn(const CardFileError &error) { fail(error); }

// A standard descriptor that is closed would be taken by the card file when it is
// opened, and the dialogue would be written into it. Hold each place with /dev/null;
// standard output's is read-only, so that writing to it still fails and is reported.
void holdStandardDescriptors() {
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", modes[fd]);
        if (held == fd) continue;
        // No room even for /dev/null: say so where there is a standard error to say it.
        int error = errno;
        if (fd != 2 && fcntl(2, F_GETFD) != -1)
            dprintf(2, "kamaradi: /dev/null: %s\n", held < 0 ? strerror(error) : "not free");
        _exit(1);
    }
}

// The exit status of a run that went to its end: like cat and tee, 0 only when standard
// output really took what was written.
int finishOutput() {
    flushOutput();
    if (outputError() != 0) fail("standard output", outputError());
    return 0;
}

// A contact could not be stored: the contacts appended before it are put on stable
// storage as far as that goes, and the output is cut back to `cutIfSynced` when that
// worked, else to the first contact that is not safe; then the failure is reported.
[[noreturn]] void failToStore(Dialogue *dialogue, const CardFileError &error,
                              uint64_t cutIfSynced) {
    CardFileError ignored;
    bool synced = syncCardFile(&dialogue->file, &ignored);
    cutOutput(synced ? cutIfSynced : dialogue->unsafeFrom);
    failOn(error);
}

// Appends the batch under the card file's lock, in one write. A failure ends the run: the
// records before stay whole, and a record it tore is cut off by the next append.
void appendPending(Dialogue *dialogue) {
    if (dialogue->batch.count == 0) return;
    CardFileError error;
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
    CardFileError error;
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

// Asks for a surname, reports the first contact that has it, then lists the card file.
// A card file that cannot be read ends the run at once: nothing false is shown.
void queryAndList(int cardFile) {
    char surname[textSize] = {};
    kontakt found = {};
    askSoughtSurname(surname);
    SearchResult result = najdi(&found, surname, cardFile);
    if (result == SearchResult::unreadable) fail(cardFileName, errno);
    if (result == SearchResult::found) {
        writeText("Nalezen:\n");
        vypisKontakt(found);
    } else {
        writeText("Nenalezen.\n");
    }
    if (!vypisKartoteku(cardFile)) fail(cardFileName, errno);
}

// The dialogue: contacts entered until an empty first name, each stored; the search; the
// listing.
int runEntryAndQuery(Dialogue *dialogue) {
    startConsole();
    CardFileError error;
    if (!openCardFile(&dialogue->file, true, &error)) failOn(error);
    dialogue->batch.count = 0;
    dialogue->unsafeFrom = noMark;
    setOutputHook(storeAndSync, dialogue);

    // One entry buffer for every contact, never cleared: an answer that does not match
    // its pattern keeps the field of the contact before.
    kontakt contact = {};
    do {
        nactiData(&contact);
        store(dialogue, contact);
    } while (contact.name[0] != '\0');
    storeAndSync(dialogue);

    queryAndList(dialogue->file.fd);

    if (!closeCardFile(&dialogue->file, &error)) failOn(error);
    return finishOutput();
}

// Where the birthdays and the export of a large card file are sorted out: $TMPDIR, as
// for other programs that need room for a while, else /tmp. Not beside the card file,
// whose folder may be one that the user may only read.
const char *temporaryFolder() {
    const char *folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// The options that read the card file: open for reading only, no lock, nothing left
// behind (a temporary file loses its name as it is made), so that a card file one may
// only read can be exported, searched and its birthdays listed.
int runReader(Command command, const char *argument) {
    startConsole();
    int fd = -1;
    CardFileError error;
    if (!openCardFileToRead(&fd, &error)) failOn(error);
    bool read;
    bool listed = true; // what --find found; the other readers list whatever there is
    if (command == Command::exportVcards && argument != nullptr) {
        if (!exportToFolder(fd, argument, &error)) failOn(error);
        read = true;
    } else if (command == Command::exportVcards) {
        const char *folder = temporaryFolder();
        ListingResult exported = writeVcards(fd, folder);
        if (exported == ListingResult::temporaryFileFailed) fail(folder, errno);
        read = exported == ListingResult::done;
    } else if (command == Command::findContacts) {
        read = listMatches(fd, argument, &listed);
    } else {
        time_t now = time(nullptr);
        tm local;
        if (localtime_r(&now, &local) == nullptr) fail("the local date", errno);
        int today = dayOfYear(static_cast<uint32_t>(local.tm_mon + 1),
                              static_cast<uint32_t>(local.tm_mday));
        const char *folder = temporaryFolder();
        ListingResult birthdays = listBirthdays(fd, today, folder);
        if (birthdays == ListingResult::temporaryFileFailed) fail(folder, errno);
        read = birthdays == ListingResult::done;
    }
    if (!read) fail(cardFileName, errno);
    close(fd);
    int status = finishOutput();
    // As grep does, --find tells by its status whether it found anything.
    return listed ? status : 1;
}

// The number of a contact as the command line gives it, from 1; 0 when it is none.
uint64_t contactNumber(const char *argument) {
    uint64_t number = 0;
    if (*argument == '\0') return 0;
    for (const char *at = argument; *at != '\0'; at++) {
        uint64_t digit = static_cast<uint64_t>(*at - '0');
        if (*at < '0' || *at > '9' || number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

// --remove N and --edit N: contact N shown, the question asked without holding the lock
// (no other run waits for a person's answer), then the card file replaced whole under
// its lock, only when record N still holds what was shown.
int runChange(Command command, uint64_t number) {
    startConsole();
    CardFile file;
    CardFileError error;
    if (!openCardFile(&file, false, &error)) failOn(error);
    unsigned char shown[recordSize];
    // A number past every offset a file can have is past its end, without a read: the
    // error number is then no answer of pread's.
    ssize_t got = 0;
    if (number <= static_cast<uint64_t>(INT64_MAX / recordSize))
        got = readSomeAt(file.fd, shown, sizeof shown, static_cast<off_t>(number - 1) * recordSize);
    if (got < 0 && errno != EINVAL) fail(cardFileName, errno);
    if (got != recordSize) {
        char reason[64];
        snprintf(reason, sizeof reason, "there is no contact %llu",
                 static_cast<unsigned long long>(number));
        failWith(cardFileName, reason);
    }
    // Asked again under the lock; here, so that nobody answers a question in vain.
    struct stat held;
    if (fstat(file.fd, &held) != 0) fail(cardFileName, errno);
    if (held.st_nlink > 1) failWith(cardFileName, "has other links; not changed");
    kontakt contact;
    decodeRecord(shown, &contact);
    writeContactLine(number, contact);

    bool changed;
    unsigned char replacement[recordSize];
    if (command == Command::removeContact) {
        changed = confirmRemoval();
    } else {
        changed = correctContact(&contact);
        encodeRecord(contact, replacement);
    }
    // Unchanged when every field is: the bytes without meaning of a foreign record (after a
    // terminator, the filler) are not worth a rewrite, which would zero them and change the
    // contact's UID.
    unsigned char fields[recordSize];
    kontakt before;
    decodeRecord(shown, &before);
    encodeRecord(before, fields);
    if (changed && command == Command::editContact &&
        memcmp(replacement, fields, recordSize) == 0) {
        writeText("Nic nezmeneno.\n");
        return finishOutput();
    }
    if (!changed) {
        writeText("Nic nezmeneno.\n");
        finishOutput();
        return 1;
    }
    if (!replaceRecord(&file, number - 1, shown,
                       command == Command::removeContact ? nullptr : replacement, &error))
        failOn(error);
    writeText(command == Command::removeContact ? "Smazano.\n" : "Ulozeno.\n");
    if (!closeCardFile(&file, &error)) failOn(error);
    return finishOutput();
}

// The options beside the dialogue.
int runOption(Command command, const char *option, const char *argument, const char *unexpected) {
    switch (command) {
    case Command::importFile: {
        CardFileError error;
        ImportResult result = importContacts(argument, &error);
        if (result == ImportResult::cardFileFailed) failOn(error);
        return result == ImportResult::stored ? 0 : 1;
    }
    case Command::removeContact:
    case Command::editContact:
        if (contactNumber(argument) == 0) {
            fprintf(stderr, "kamaradi: not a contact number: '%s'; see kamaradi --help\n",
                    argument);
            return 2;
        }
        return runChange(command, contactNumber(argument));
    case Command::exportVcards:
        // An empty folder name is no folder: a slip, not the current folder.
        if (argument != nullptr && *argument == '\0') {
            fprintf(stderr, "kamaradi: unknown argument ''; see kamaradi --help\n");
            return 2;
        }
        return runReader(command, argument);
    case Command::showBirthdays:
    case Command::findContacts:
        return runReader(command, argument);
    case Command::showHelp:
        startConsole();
        writeText(helpText);
        return finishOutput();
    case Command::showVersion:
        startConsole();
        writeText("kamaradi " KAMARADI_VERSION "\n");
        return finishOutput();
    default:
        if (unexpected == nullptr)
            fprintf(stderr, "kamaradi: %s needs an argument; see kamaradi --help\n", option);
        else
            fprintf(stderr, "kamaradi: unknown argument '%s'; see kamaradi --help\n", unexpected);
        return 2;
    }
}

} // namespace

int main(int argc, char **argv) {
    holdStandardDescriptors();
#ifdef SIGXFSZ
    // A file size limit is a failed write like a full disk: reported, not a silent death
    // with the dialogue's last output lost.
    signal(SIGXFSZ, SIG_IGN);
#endif
    const char *unexpected = nullptr;
    const char *argument = nullptr;
    Command command = parseCommandLine(argc, argv, &unexpected, &argument);
    if (command != Command::runDialogue) return runOption(command, argv[1], argument, unexpected);
    // Static, so that its batch is not on the stack.
    static Dialogue dialogue;
    return runEntryAndQuery(&dialogue);
}
