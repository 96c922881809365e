/*
 * Builds the texts and bytes that tests expect from the program, and the surroundings some of them
 * need. The builders are pure string functions: those for one contact are applied in turn and
 * joined, so a vector of contacts gives its records, its listing or its keystrokes in the same
 * order. The rest manage resources such as scratch folders, run options, a moved standard output
 * and a typed input file, and undo what they set up when the test or the object ends.
 */
#include "support.hpp"

#include "checked_answer.hpp"
#include "questions.hpp"
#include "input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Takes the prompts from index `from` up to but not including `to`, both within 0 to 4: 1 and 3
// give the surname and the date. The date's brackets stay empty only when day, month and year are
// all 0, and a telephone of 0 leaves its brackets empty too.
std::string editPrompts(const Contact &c, int from, int to) {
    char date[32] = "";
    if (c.den != 0 || c.mesic != 0 || c.rok != 0)
        snprintf(date, sizeof date, "%02u-%02u-%04u", c.den, c.mesic, c.rok);
    const std::string prompts[] = {"Jmeno [" + c.name + "]:", "Prijmeni [" + c.sname + "]:",
                                   "Datum narozeni (dd-mm-rrrr) [" + std::string(date) + "]:",
                                   "Tel [" + (c.telefon != 0 ? std::to_string(c.telefon) : "") +
                                       "]:"};
    std::string text;
    for (int i = from; i < to; i++) text += prompts[i];
    return text;
}

std::vector<Contact> numbered(uint32_t count) {
    std::vector<Contact> contacts;
    // Days stop at 28, so that each date exists in its month whatever the year. For i = 30 the day
    // is 3, the month 7, the year 1980 and the telephone 600000030.
    for (uint32_t i = 0; i < count; i++)
        contacts.push_back({"Jmeno" + std::to_string(i), "Prijmeni" + std::to_string(i), i % 28 + 1,
                            i % 12 + 1, 1950 + i % 60, 600000000 + i});
    return contacts;
}

std::string records(const std::vector<Contact> &contacts) {
    std::string bytes;
    for (const Contact &c : contacts) bytes += record(c);
    return bytes;
}

std::string listing(const std::vector<Contact> &contacts) {
    std::string text;
    for (const Contact &c : contacts) text += shown(c);
    return text;
}

std::string answers(const std::vector<Contact> &contacts) {
    std::string text;
    for (const Contact &c : contacts) text += typed(c);
    return text;
}

// Each name is cut to 51 bytes, and `filler` replaces the two bytes at offset 102, which is 2 *
// 51. A filler of another length would shift all the bytes after it.
std::string rec(const std::string &name, const std::string &sname, uint32_t den, uint32_t mesic,
                uint32_t rok, uint32_t telefon, const std::string &filler) {
    return record({name.substr(0, 51), sname.substr(0, 51), den, mesic, rok, telefon})
        .replace(102, 2, filler);
}

uint64_t fnv1a(const std::string &bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    // The byte is unsigned, so that one above 127 does not set the high bits of the hash; the
    // product wraps modulo 2^64.
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
    return hash;
}

std::string repeated(const std::string &text, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; i++) all += text;
    return all;
}

std::string vcard(const std::string &version, const std::vector<std::string> &properties) {
    std::string text = "BEGIN:VCARD\r\nVERSION:" + version + "\r\n";
    for (const std::string &property : properties) text += property + "\r\n";
    return text + "END:VCARD\r\n";
}

// Matches what snapshot stores for a regular file: st_mode in decimal with the file type bits
// included, so mode 0644 gives "file 33188 " before the bytes.
std::string fileEntry(mode_t mode, const std::string &bytes) {
    return "file " + std::to_string(S_IFREG | mode) + " " + bytes;
}

std::string systemError(const std::string &what, int error) {
    return "kamaradi: " + what + ": " + strerror(error) + "\n";
}

std::string cardError(int error) {
    return systemError("kamaradi.dat", error);
}

std::string outputError(int error) {
    return systemError("standard output", error);
}

::testing::AssertionResult sameBytes(const std::string &expected, const std::string &actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // Stops at the end of the shorter string at the latest, so both substr calls stay in range:
    // "abc" against "abcd" differ at 3, with "" expected and "d" got.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) at++;
    return ::testing::AssertionFailure()
           << expected.size() << " bytes expected, " << actual.size()
           << " got; first difference at " << at << ": expected \"" << expected.substr(at, 60)
           << "\", got \"" << actual.substr(at, 60) << "\"";
}

void Scratch::TearDown() {
    removeDir(dir);
    if (!asideDir.empty()) removeDir(asideDir);
}

const std::string &Scratch::aside() {
    // Made on the first call only; later calls return the same folder, and TearDown has nothing to
    // remove if none was asked for.
    if (asideDir.empty()) asideDir = makeScratchDir();
    return asideDir;
}

RunOptions bounded(std::vector<std::string> args, std::string input) {
    RunOptions options;
    options.args = std::move(args);
    options.input = std::move(input);
    options.limitSeconds = 20;
    return options;
}

bool runsAsRoot() {
    return geteuid() == 0;
}

std::string findStrace() {
    const char *path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/strace";
        // An empty entry in PATH is passed over, since it would otherwise turn into "/strace".
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

::testing::AssertionResult openTerminal(int *master, int *slave) {
    if (openPseudoTerminal(master, slave)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pseudo-terminal not set up: " << strerror(errno);
}

void withStdoutOn(int to, const std::function<void()> &act) {
    // What stdio holds still belongs where standard output was.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(to, STDOUT_FILENO) != STDOUT_FILENO) {
        ADD_FAILURE() << "standard output not moved: " << strerror(errno);
        if (saved >= 0) close(saved);
        return;
    }
    startConsole();
    act();
    // Flushed before the descriptor is put back, or what `act` left in the stdio buffer would come
    // out on the old standard output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    startConsole();
}

Typed::Typed(const std::string &typed) : dir(makeScratchDir()) {
    writeFile(dir + "/typed", typed);
    // The descriptor stays open until the destructor, since the input reads from it for as long as
    // the object lives.
    fd = open((dir + "/typed").c_str(), O_RDONLY);
    startInput(fd);
}

Typed::~Typed() {
    close(fd);
    removeDir(dir);
}

std::string Typed::left() {
    std::string rest;
    for (int c = takeByte(); c != EOF; c = takeByte()) rest += static_cast<char>(c);
    return rest;
}

std::string letters(size_t n, char first) {
    std::string text;
    // Starts again after 26 letters: 28 from 'a' end in "zab".
    for (size_t i = 0; i < n; i++) text += static_cast<char>(first + static_cast<char>(i % 26));
    return text;
}
