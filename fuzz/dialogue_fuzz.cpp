// libFuzzer target: the whole dialogue of kamaradi, run in-process on a starting card
// file and keystrokes taken from the fuzzer's bytes, in a scratch folder of its own.
//
// Input layout:
//   byte 0     number of whole records given for the starting card file
//   byte 1     0xFF: there is no card file at the start (the run creates it);
//              otherwise, modulo 120, the length of a torn record after them
//   byte 2     how many more times the whole records given stand in the file
//   byte 3     how many more times the keystrokes given are typed
//   then       the card file's bytes (as many as bytes 0 and 1 ask for, or what there
//              is), and the rest is the keystrokes.
// The copies let a small input make a card file or keystrokes larger than the program's
// buffers, so that their refills are fuzzed too.
// Counting records rather than bytes keeps most starting files on a record boundary
// while a mutated byte 1 still gives torn tails.
//
// After every run it checks what must hold whatever was typed: the run ends with status
// 0 having read its own keystrokes; the records that were there stay as they were; the
// file stays on a record boundary (a torn tail is replaced by the first append, or left
// alone when nothing is appended); and every appended record is one that entry can
// produce: a non-empty first name, texts of at most 49 bytes that were typed as they
// stand, and zero in every byte without meaning.
//
// Standard output goes to /dev/null. With KAMARADI_FUZZ_STRICT=1 in the environment it
// is captured instead, and two more checks are made: what the query phase writes is
// "Nenalezen.\n" or "Nalezen:\n" with the first contact of some surname, followed by
// the listing of the final card file; and every input is run twice, giving the same
// output and card file both times, so nothing of one run leaks into the next.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int kamaradiMain(int argc, char **argv);

namespace {

constexpr size_t nameField = 0;
constexpr size_t snameField = 51;
constexpr size_t fillerAt = 102;
// Entry keeps at most 49 bytes of a text, so its terminator lies within the first 50.
constexpr size_t storedTextLimit = 49;
// A few times the program's buffers; more would only slow the fuzzing down.
constexpr size_t copiesLimit = 1 << 16;

int originalDir = -1;
int scratchDir = -1;
std::string scratchPath;
bool strict = false;

[[noreturn]] void broken(const char *what) {
    fprintf(stderr, "dialogue_fuzz: %s\n", what);
    abort();
}

void check(bool holds, const char *what) {
    if (!holds) broken(what);
}

void writeAll(int fd, const char *bytes, size_t length) {
    while (length > 0) {
        ssize_t put = write(fd, bytes, length);
        if (put < 0 && errno == EINTR) continue;
        check(put > 0, "cannot write a scratch file");
        bytes += put;
        length -= static_cast<size_t>(put);
    }
}

void writeFileAt(const char *name, const std::string &bytes) {
    int fd = openat(scratchDir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "cannot create a scratch file");
    writeAll(fd, bytes.data(), bytes.size());
    check(close(fd) == 0, "cannot close a scratch file");
}

// The whole file, or false when there is none.
bool readFileAt(const char *name, std::string *bytes) {
    bytes->clear();
    int fd = openat(scratchDir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return false;
    check(fd >= 0, "cannot open a scratch file");
    char chunk[1 << 14];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        check(got >= 0, "cannot read a scratch file");
        if (got == 0) break;
        bytes->append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

void removeScratch() {
    unlinkat(scratchDir, "kamaradi.dat", 0);
    unlinkat(scratchDir, "keys", 0);
    unlinkat(scratchDir, "out", 0);
    rmdir(scratchPath.c_str());
}

void setUp() {
    // The dialogue's descriptors are replaced below; if one of them is closed, the first
    // file opened here would take its place and then be swapped away under our feet.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        check(open("/dev/null", O_RDWR) == fd, "cannot hold a standard descriptor");
    }
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kamaradi-fuzz-XXXXXX";
    check(mkdtemp(&pattern[0]) != nullptr, "cannot make the scratch folder");
    scratchPath = pattern;
    scratchDir = open(scratchPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    originalDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(scratchDir >= 0 && originalDir >= 0, "cannot open the scratch folder");
    atexit(removeScratch);

    const char *strictness = getenv("KAMARADI_FUZZ_STRICT");
    strict = strictness != nullptr && strcmp(strictness, "1") == 0;
    if (!strict) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        check(null >= 0 && dup2(null, STDOUT_FILENO) == STDOUT_FILENO, "cannot silence stdout");
        close(null);
    }
}

// Puts `name` of the scratch folder on descriptor `target`, read from its start.
void attach(const char *name, int flags, int target) {
    int fd = openat(scratchDir, name, flags | O_CLOEXEC, 0600);
    check(fd >= 0 && dup2(fd, target) == target, "cannot attach a standard descriptor");
    close(fd);
}

// One whole run of the program in the scratch folder; the card file as it is after it.
std::string runDialogue(const std::string &card, bool cardExists, const std::string &keys,
                        std::string *output) {
    if (cardExists)
        writeFileAt("kamaradi.dat", card);
    else
        unlinkat(scratchDir, "kamaradi.dat", 0);
    writeFileAt("keys", keys);

    // Nothing of the last run may reach this one: not its input, not its output.
    check(fflush(stdout) == 0, "standard output not flushed");
    clearerr(stdout);
    attach("keys", O_RDONLY, STDIN_FILENO);
    if (strict) attach("out", O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    check(fchdir(scratchDir) == 0, "cannot enter the scratch folder");
    char name[] = "kamaradi";
    char *argv[] = {name, nullptr};
    int status = kamaradiMain(1, argv);
    // Back where libFuzzer keeps its corpus, which may be given by a relative path.
    check(fchdir(originalDir) == 0, "cannot leave the scratch folder");
    check(fflush(stdout) == 0, "standard output not flushed");
    check(status == 0, "the run did not end with status 0");
    // Its first prompt waits for input, so a run that never read its own keystrokes
    // was fed by something left from the run before.
    check(keys.empty() || lseek(STDIN_FILENO, 0, SEEK_CUR) > 0,
          "the run did not read its keystrokes");

    if (strict) readFileAt("out", output);
    std::string after;
    check(readFileAt("kamaradi.dat", &after), "the card file is gone");
    return after;
}

// A text field of an appended record: terminated within its first 50 bytes, zero after
// the terminator, free of line breaks and typed as it stands.
void checkText(const std::string &record, size_t at, const std::string &keys) {
    const char *field = record.data() + at;
    const void *end = memchr(field, 0, storedTextLimit + 1);
    check(end != nullptr, "an appended text is longer than 49 bytes");
    size_t length = static_cast<size_t>(static_cast<const char *>(end) - field);
    for (size_t i = length; i < 51; i++)
        check(field[i] == 0, "an appended text has bytes after its terminator");
    check(memchr(field, '\n', length) == nullptr, "an appended text holds a line break");
    check(keys.find(std::string(field, length)) != std::string::npos,
          "an appended text was never typed");
}

void checkCardFile(const std::string &before, bool cardExisted, const std::string &after,
                   const std::string &keys) {
    size_t whole = before.size() - before.size() % 120;
    if (cardExisted && after.size() == before.size()) {
        // Nothing appended: the file is exactly as it was, torn tail and all.
        check(after == before, "the card file changed without an append");
        return;
    }
    check(after.size() % 120 == 0, "the card file is off the record boundary");
    check(after.size() >= whole, "the card file lost records");
    check(after.compare(0, whole, before, 0, whole) == 0, "a stored record changed");
    for (size_t at = whole; at < after.size(); at += 120) {
        std::string record = after.substr(at, 120);
        check(record[nameField] != 0, "an appended record has an empty first name");
        checkText(record, nameField, keys);
        checkText(record, snameField, keys);
        check(record[fillerAt] == 0 && record[fillerAt + 1] == 0,
              "an appended record has a filler that is not zero");
    }
}

// A text field as shown: up to its terminator, never beyond its 51 bytes.
std::string shownText(const std::string &record, size_t at) {
    const char *field = record.data() + at;
    const void *end = memchr(field, 0, 51);
    return std::string(field, end != nullptr ? static_cast<const char *>(end) - field : 51);
}

uint32_t number(const std::string &record, size_t at) {
    auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(record[at + i])}; };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

std::string block(const std::string &record) {
    return "Jmeno: " + shownText(record, nameField) + " " + shownText(record, snameField) +
           "\nDat. nar:" + std::to_string(number(record, 104)) + ". " +
           std::to_string(number(record, 108)) + ". " + std::to_string(number(record, 112)) +
           "\ntel:" + std::to_string(number(record, 116));
}

// The query phase, from its prompt to the end: a report, then the final card file listed.
void checkQueryOutput(const std::string &output, const std::string &card) {
    const std::string prompt = "Zadejte hledane prijmeni:";
    size_t at = output.find(prompt);
    check(at != std::string::npos, "no query prompt");
    std::string phase = output.substr(at + prompt.size());

    std::string listing;
    for (size_t record = 0; record + 120 <= card.size(); record += 120)
        listing += block(card.substr(record, 120));
    check(phase.size() >= listing.size() &&
              phase.compare(phase.size() - listing.size(), listing.size(), listing) == 0,
          "the listing is not the card file");
    std::string report = phase.substr(0, phase.size() - listing.size());
    if (report == "Nenalezen.\n") return;

    const std::string found = "Nalezen:\n";
    check(report.compare(0, found.size(), found) == 0, "no report of the search");
    // The contact shown must be the first of its surname: an earlier one would have been
    // found instead. (Two contacts can show alike, "a b" "c" and "a" "b c": any will do.)
    std::string shown = report.substr(found.size());
    std::set<std::string> surnames;
    for (size_t record = 0; record + 120 <= card.size(); record += 120) {
        std::string contact = card.substr(record, 120);
        std::string surname = shownText(contact, snameField);
        if (block(contact) == shown && surnames.count(surname) == 0) return;
        surnames.insert(surname);
    }
    broken("the contact found is not the first of its surname in the card file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (scratchDir < 0) setUp();

    bool cardExists = false;
    size_t given = 0;
    size_t copies = 1;
    size_t typings = 1;
    if (size >= 4) {
        cardExists = data[1] != 0xFF;
        if (cardExists) {
            size_t wanted = size_t{data[0]} * 120 + data[1] % 120;
            given = wanted < size - 4 ? wanted : size - 4;
            copies += data[2];
        }
        typings += data[3];
        data += 4;
        size -= 4;
    }
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t whole = given - given % 120;
    std::string card;
    for (size_t i = 0; i < copies && card.size() + whole <= copiesLimit; i++)
        card.append(bytes, whole);
    card.append(bytes + whole, given - whole);
    std::string keys;
    for (size_t i = 0; i < typings && keys.size() + size - given <= copiesLimit; i++)
        keys.append(bytes + given, size - given);

    std::string output;
    std::string after = runDialogue(card, cardExists, keys, &output);
    checkCardFile(card, cardExists, after, keys);

    if (strict) {
        checkQueryOutput(output, after);
        std::string again;
        check(runDialogue(card, cardExists, keys, &again) == after,
              "a second run gave another card file");
        check(again == output, "a second run gave other output");
    }
    return 0;
}
