// kamaradi: a card file of friends. One fixed dialogue: enter contacts until an empty
// first name, each stored at once; look one up by surname; list them all.

#include "birthdays.hpp"
#include "calendar.hpp"
#include "card_file.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "input.hpp"
#include "vcard.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A large buffer, so that the listing of a big card file takes few system calls; static,
// so that the program allocates nothing of its own.
char outputBuffer[1 << 15];

// The card file stream of the dialogue, from its opening to its close, and what was opened
// under its name, to tell whether the name still has it.
FILE *cardFile = nullptr;
struct stat cardFileOpened;

// What has been stored but is not yet on stable storage. It is synced just before the
// program waits for an answer, and at the end of the entry, so that a contact whose next
// prompt the user sees survives a power cut, and typed-ahead input pays no sync per
// contact.
bool dataToSync = false;
bool nameToSync = false;

// Reports a failure in one line, after the dialogue written so far, and ends the run.
[[noreturn]] void failWith(const char *what, const char *reason) {
    fflush(stdout);
    fprintf(stderr, "kamaradi: %s: %s\n", what, reason);
    exit(1);
}

[[noreturn]] void fail(const char *what, int error) {
    failWith(what, strerror(error));
}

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

// Ends the run unless `fd`, opened without waiting, is a regular file; fills *opened with
// what it is, and makes it blocking again for what follows.
void checkRegularFile(int fd, struct stat *opened) {
    if (fstat(fd, opened) != 0) fail(cardFileName, errno);
    if (!S_ISREG(opened->st_mode)) failWith(cardFileName, "Not a regular file");
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) fail(cardFileName, errno);
}

// Opens the card file for update; creates it, empty and private to its owner, only when
// it does not exist yet. Creation is exclusive, so a card file that appeared meanwhile is
// opened, never emptied. Opening does not wait (a FIFO in its place) and the file must
// be a regular one, checked on what was opened, so that no name swapped in between counts.
FILE *openCardFile() {
    const int update = O_RDWR | O_NONBLOCK | O_CLOEXEC;
    int fd = open(cardFileName, update);
    if (fd < 0 && errno == ENOENT) {
        fd = open(cardFileName, update | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            nameToSync = true;
        else if (errno == EEXIST)
            // Something appeared under the name meanwhile, or it is a link to nothing:
            // open what is there now, once, and report it if that fails too.
            fd = open(cardFileName, update);
    }
    if (fd < 0) fail(cardFileName, errno);
    checkRegularFile(fd, &cardFileOpened);
    FILE *opened = fdopen(fd, "r+b");
    if (opened == nullptr) fail(cardFileName, errno);
    return opened;
}

// Puts what was stored on stable storage. A failed sync is a failed store, never retried:
// after it the kernel may already have dropped the data.
void syncStored() {
    if (dataToSync) {
        dataToSync = false;
        if (!syncCardFile(cardFile)) fail(cardFileName, errno);
    }
    if (nameToSync) {
        nameToSync = false;
        if (!syncCardFileName()) fail(cardFileName, errno);
    }
}

// The contact could not be stored, for `reason`: the ones before it are put on stable
// storage as far as that goes, and the failure is reported.
[[noreturn]] void failToStore(const char *reason) {
    if (dataToSync) syncCardFile(cardFile);
    failWith(cardFileName, reason);
}

// Appends the contact under the card file's lock, so that it is in the file, whole,
// before the next prompt, and flushes the stream in every round, the last one too, which
// appends nothing: the stream is unbuffered, so this only makes sure that nothing a later
// change might buffer there stays behind. The contact is stored only into the card file
// that is named "kamaradi.dat" now, not into one removed or replaced while the program
// ran. A failure ends the run: the records before stay whole, and a record it tore is
// written over by the next append.
void store(kontakt contact) {
    bool adding = contact.name[0] != '\0';
    if (adding) {
        if (!lockCardFile(cardFile)) failToStore(strerror(errno));
        off_t length = 0;
        if (!stillNamedCardFile(cardFileOpened, &length))
            failToStore(errno != 0 ? strerror(errno) : "removed or replaced while the program ran");
        if (!pridej(contact, cardFile, length)) failToStore(strerror(errno));
    }
    if (fflush(cardFile) != 0) failToStore(strerror(errno));
    if (adding) {
        dataToSync = true;
        if (!unlockCardFile(cardFile)) failToStore(strerror(errno));
    }
}

// Asks for a surname, reports the first contact that has it, then lists the card file.
// A card file that cannot be read ends the run at once: nothing false is shown.
void queryAndList() {
    char surname[textSize] = {};
    kontakt found = {};
    writeText("Zadejte hledane prijmeni:");
    readLine(surname);
    stripNL(surname);
    int result = najdi(&found, surname, cardFile);
    if (result == 0) fail(cardFileName, errno);
    if (result == 1) {
        writeText("Nalezen:\n");
        vypisKontakt(found);
    } else {
        writeText("Nenalezen.\n");
    }
    if (!vypisKartoteku(cardFile)) fail(cardFileName, errno);
}

// The exit status of a run that went to its end: like cat and tee, 0 only when standard
// output really took what was written.
int finishOutput() {
    if (fflush(stdout) != 0) fail("standard output", errno);
    if (ferror(stdout)) fail("standard output", EIO);
    return 0;
}

// Where the birthdays of a large card file are laid out: $TMPDIR, as for other programs
// that need room for a while, else /tmp. Not beside the card file, whose folder may be one
// that the user may only read.
const char *temporaryFolder() {
    const char *folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// The options that read the card file: open for reading only, no lock, nothing left
// behind (the birthdays' temporary file loses its name as it is made), so that a card
// file one may only read can be exported and its birthdays listed.
int runReader(Command command) {
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    startConsole();
    int fd = open(cardFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(cardFileName, errno);
    struct stat opened;
    checkRegularFile(fd, &opened);
    bool read;
    if (command == exportVcards) {
        read = writeVcards(fd);
    } else {
        time_t now = time(nullptr);
        tm local;
        if (localtime_r(&now, &local) == nullptr) fail("the local date", errno);
        int today = dayOfYear(static_cast<uint32_t>(local.tm_mon + 1),
                              static_cast<uint32_t>(local.tm_mday));
        const char *folder = temporaryFolder();
        BirthdaysResult listed = listBirthdays(fd, today, folder);
        if (listed == temporaryFileFailed) fail(folder, errno);
        read = listed == birthdaysListed;
    }
    if (!read) fail(cardFileName, errno);
    close(fd);
    return finishOutput();
}

// The options beside the dialogue.
int runOption(Command command, const char *unexpected) {
    switch (command) {
    case exportVcards:
    case showBirthdays:
        return runReader(command);
    case showHelp:
        fputs(helpText, stdout);
        return finishOutput();
    case showVersion:
        fputs("kamaradi " KAMARADI_VERSION "\n", stdout);
        return finishOutput();
    default:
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
    Command command = parseCommandLine(argc, argv, &unexpected);
    if (command != runDialogue) return runOption(command, unexpected);

    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    startConsole();

    cardFile = openCardFile();
    // Unbuffered: the records go out through the descriptor, at offsets of their own, and
    // the reading passes have buffers of their own, so the stream holds nothing, and a
    // seek on it reads nothing back, as one on a buffered update stream does.
    setvbuf(cardFile, nullptr, _IONBF, 0);
    setWaitHook(syncStored);

    // One entry buffer for every contact, never cleared: an answer that does not match
    // its pattern keeps the field of the contact before.
    kontakt contact = {};
    do {
        nactiData(&contact);
        store(contact);
    } while (contact.name[0] != '\0');
    syncStored();

    queryAndList();

    if (fclose(cardFile) != 0) fail(cardFileName, errno);
    return finishOutput();
}
