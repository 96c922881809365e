// kamaradi: a card file of friends. One fixed dialogue: enter contacts until an empty
// first name, each stored at once; look one up by surname; list them all.

#include "card_file.hpp"
#include "console.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A large buffer, so that the listing of a big card file takes few system calls; static,
// so that the program allocates nothing of its own.
char outputBuffer[1 << 15];

// A standard descriptor that is closed would be taken by the card file when it is
// opened, and the dialogue would be written into it. Hold each place with /dev/null;
// standard output's is read-only, so that writing to it still fails and is reported.
void holdStandardDescriptors() {
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", modes[fd]);
        if (held != fd) _exit(1); // no room even for /dev/null: nothing sane to do
    }
}

// Reports a failure in one line, after the dialogue written so far, and ends the run.
[[noreturn]] void fail(const char *what, int error) {
    fflush(stdout);
    fprintf(stderr, "kamaradi: %s: %s\n", what, strerror(error));
    exit(1);
}

// Opens the card file for update; creates it, empty, only when it does not exist yet.
// Creation is exclusive, so a card file that appeared meanwhile is opened, never emptied.
FILE *openCardFile() {
    FILE *file = fopen(cardFileName, "r+b");
    if (file != nullptr || errno != ENOENT) return file;
    file = fopen(cardFileName, "w+bx");
    if (file != nullptr || errno != EEXIST) return file;
    // Something appeared under the name meanwhile, or it is a link to nothing: open what
    // is there now, once, and report it if that fails too.
    return fopen(cardFileName, "r+b");
}

// Appends the contact and flushes it under the card file's lock, so that it is in the
// file, whole, before the next prompt. The flush comes in every round, as the dialogue
// has always done, also in the last one, which appends nothing. A failure ends the run:
// the records before stay whole, and a record it tore is written over by the next append.
void store(kontakt kamarad, FILE *file) {
    bool adding = kamarad.name[0] != '\0';
    if (adding && (!lockCardFile(file) || !pridej(kamarad, file))) fail(cardFileName, errno);
    if (fflush(file) != 0) fail(cardFileName, errno);
    if (adding && !unlockCardFile(file)) fail(cardFileName, errno);
}

// Asks for a surname, reports the first contact that has it, then lists the card file.
void queryAndList(FILE *file) {
    char jmeno[textSize] = {};
    kontakt hledany = {};
    writeText("Zadejte hledane prijmeni:");
    readLine(jmeno);
    stripNL(jmeno);
    if (najdi(&hledany, jmeno, file) == 1) {
        writeText("Nalezen:\n");
        vypisKontakt(hledany);
    } else {
        writeText("Nenalezen.\n");
    }
    vypisKartoteku(file);
}

} // namespace

int main() {
    holdStandardDescriptors();
    setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

    FILE *file = openCardFile();
    if (file == nullptr) fail(cardFileName, errno);
    // Unbuffered: each record goes out in one write, and a seek to the end reads nothing
    // back into a buffer, as a buffered update stream does. The reading pass has a
    // buffer of its own.
    setvbuf(file, nullptr, _IONBF, 0);

    kontakt kamarad = {};
    do {
        nactiData(&kamarad);
        store(kamarad, file);
    } while (kamarad.name[0] != '\0');

    queryAndList(file);

    if (fclose(file) != 0) fail(cardFileName, errno);
    // Like cat and tee: exit 0 only when standard output really took what was written.
    if (fflush(stdout) != 0) fail("standard output", errno);
    if (ferror(stdout)) fail("standard output", EIO);
    return 0;
}
