// What the tests share, so that each is written once: the dialogue's texts, the named
// contacts, the expected bytes of several contacts and of the error lines, the printer of
// a table's rows, the scratch folder a run is given, the bound on a run's time, standard
// output on a terminal, and the input unit started on typed bytes. Built on expected.hpp
// (the bytes of one contact) and run_program.hpp (a run of the whole program).
#pragma once

#include "expected.hpp"
#include "run_program.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// --- The dialogue's texts, as the program writes them ---------------------------------------

inline const std::string kJmeno = "Jmeno:";
inline const std::string kPrijmeni = "Prijmeni:";
inline const std::string kDatum = "Datum narozeni (dd-mm-rrrr):";
inline const std::string kTel = "Tel:";
inline const std::string kHledane = "Zadejte hledane prijmeni:";
inline const std::string kNalezen = "Nalezen:\n";
inline const std::string kNenalezen = "Nenalezen.\n";
// At a terminal: the line between the contacts found and the listing of them all.
inline const std::string kCelaKartoteka = "Cela kartoteka:\n";

// The four prompts of one contact whose every answer was read.
inline const std::string kContact = kJmeno + kPrijmeni + kDatum + kTel;

// The largest number a record's day, month, year or phone holds: 32 bits, all ones.
constexpr uint32_t kMax = 4294967295u;

// The question of --remove, whether to remove the contact shown.
inline const std::string ask = "Smazat? (a/n):";

// The prompts of --edit for `c` as it stands: those of its fields from `from` to before
// `to`, of the four (name, surname, date, phone); a date or a phone not known in empty
// brackets.
std::string editPrompts(const Contact &c, int from = 0, int to = 4);

// --- The named contacts: each name is one contact in every test -----------------------------

inline const Contact jan = {"Jan", "Novak", 1, 2, 1990, 123456789};
inline const Contact eva = {"Eva", "Svobodova", 31, 12, 1985, 777123456};
inline const Contact petr = {"Petr", "Dvorak", 15, 6, 2001, 4294967295u};
inline const Contact iva = {"Iva", "Mala", 9, 9, 1999, 602000111};
inline const Contact petra = {"Petra", "Dvorakova", 31, 1, 2000, 602111222};
// Jan and Eva under another surname, as --edit corrects them.
inline const Contact janNovotny = {"Jan", "Novotny", 1, 2, 1990, 123456789};
inline const Contact evaNovotna = {"Eva", "Novotna", 31, 12, 1985, 777123456};

// `count` contacts that all differ, so that one out of its place shows: the `i`th is
// "Jmeno<i> Prijmeni<i>", born on day i % 28 + 1 of month i % 12 + 1 of 1950 + i % 60,
// with the phone 600000000 + i.
std::vector<Contact> numbered(uint32_t count);

// --- Expected bytes of several contacts -----------------------------------------------------

// Their records, one after another: a card file holding them.
std::string records(const std::vector<Contact> &contacts);

// The listing of them, each as `shown`.
std::string listing(const std::vector<Contact> &contacts);

// The answers that enter them, each as `typed`.
std::string answers(const std::vector<Contact> &contacts);

// One record spelled out: texts cut to the 51 bytes of their fields (51: no terminator),
// and the two filler bytes, zero but in a foreign record.
std::string rec(const std::string &name, const std::string &sname, uint32_t den, uint32_t mesic,
                uint32_t rok, uint32_t telefon, const std::string &filler = std::string(2, '\0'));

// The 64-bit FNV-1a hash of `bytes`, byte by byte, as its authors define it: what the
// export's UIDs are made of.
uint64_t fnv1a(const std::string &bytes);

// `text` `count` times over.
std::string repeated(const std::string &text, size_t count);

// A vCard: BEGIN on its first line, VERSION on the second, the properties from the third,
// END on the line after them; each line ends with CRLF.
std::string vcard(const std::string &version, const std::vector<std::string> &properties);

// The snapshot entry (see `snapshot`) of a regular file with permission bits `mode` and
// these bytes.
std::string fileEntry(mode_t mode, const std::string &bytes);

// --- The error lines ------------------------------------------------------------------------

// "kamaradi: <what>: <the system's reason for error>", one line.
std::string systemError(const std::string &what, int error);

// The same about the card file, and about standard output.
std::string cardError(int error);
std::string outputError(int error);

// Long outputs compared without printing them whole: the sizes and the first difference.
::testing::AssertionResult sameBytes(const std::string &expected, const std::string &actual);

// --- Tables of rows -------------------------------------------------------------------------

// The test name of a row: its label.
template <typename Case> std::string labelOf(const ::testing::TestParamInfo<Case> &info) {
    return info.param.label;
}

// In the tests' own unnamed namespace, where the rows are, so that GoogleTest finds it.
namespace {

// A failing row is named by its label, not dumped byte by byte. GoogleTest prints a
// parameter with its operator<< where PrintTo has no overload of its own for it; a PrintTo
// template would tie with GoogleTest's own.
template <typename Case>
auto operator<<(std::ostream &os, const Case &row) -> decltype(os << row.label) {
    return os << row.label;
}

} // namespace

// --- Runs -----------------------------------------------------------------------------------

// A test that runs the program in a scratch folder of its own, `dir`, removed afterwards,
// with the path of the card file there; and, when it asks for one, a folder beside it for
// its own files, out of the program's way.
class Scratch : public ::testing::Test {
  protected:
    void TearDown() override;

    // The folder beside `dir`, made at the first call, removed with it.
    const std::string &aside();

    std::string dir = makeScratchDir();
    std::string card = dir + "/kamaradi.dat";

  private:
    std::string asideDir;
};

// A run with `args` and `input` that is killed, and fails, when it spins, hangs or writes
// without end (RunOptions::limitSeconds), instead of stalling the suite: 20 seconds, far
// more than any run here takes.
RunOptions bounded(std::vector<std::string> args = {}, std::string input = "");

// The user that runs the program where a test needs another user than its own: nobody.
constexpr uid_t nobody = 65534;

// Whether the tests run as root. Running the program as another user (RunOptions::uid),
// giving a file to another owner and mounting a file system need it; a test that needs it
// skips, and says why, when it is not.
bool runsAsRoot();

// The path of strace on $PATH, or "" when it is not installed.
std::string findStrace();

// --- Standard output of this process on a terminal ------------------------------------------

// openPseudoTerminal as a test's assertion: a failure says which of its calls failed.
::testing::AssertionResult openTerminal(int *master, int *slave);

// Standard output of this process on `to` while `act` runs, the console started for it so
// that it sees there a terminal or not; then back as it was, the console started again.
void withStdoutOn(int to, const std::function<void()> &act);

// --- The input unit on typed bytes ----------------------------------------------------------

// The input unit started on a file holding `typed`, so that the end of input is the end
// of the file and nothing ever waits.
class Typed {
  public:
    explicit Typed(const std::string &typed);
    ~Typed();
    Typed(const Typed &) = delete;
    Typed &operator=(const Typed &) = delete;

    // Everything that the reads before left, taken to the end.
    std::string left();

  private:
    std::string dir;
    int fd = -1;
};

// The name of an enum's value, from the names its header keeps beside the enum (as
// phoneProblemNames beside PhoneProblem), so that a difference reads as one; "?" for a
// value past them.
template <typename Enum, size_t count>
const char *nameIn(const char *const (&names)[count], Enum value) {
    size_t at = static_cast<size_t>(value);
    return at < count ? names[at] : "?";
}

// n letters running through the alphabet from `first`, so that a cut one place off shows.
std::string letters(size_t n, char first = 'a');
