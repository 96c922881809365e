#include "questions.hpp"

#include "calendar.hpp"
#include "checked_answer.hpp"
#include "contact_format.hpp"
#include "decimal.hpp"
#include "input.hpp"
#include "line_editor.hpp"
#include "output.hpp"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Entry at a terminal: each answer a whole line, checked by the rules of
// checked_answer.hpp, asked again until it is one they take.

bool answersChecked = false;

// The answer line being checked; static, so that its 4 KiB are not on the stack.
char answer[answerLimit];

// Room for the longest prompt of a correction: a question and a shown value.
constexpr size_t promptLimit = 256;

// Room for a value shown in a correction's prompt: a text field as putTextForShowing
// writes it (over all its 51 bytes), a date of three 10-digit numbers, or a phone; and
// the terminator.
constexpr size_t valueLimit = 64;

// Writes `prompt` and reads its whole answer line; false when input ended first. *length
// is the line's length; of a longer line, `answer` holds its first answerLimit bytes.
bool askAnswer(const char *prompt, size_t *length) {
    // The editor is started at the first question, not for a run that asks none.
    static bool editorTried = false;
    if (answersChecked && !editorTried) {
        editorTried = true;
        startLineEditor(STDIN_FILENO, STDOUT_FILENO);
    }
    if (lineEditing()) {
        flushOutput();
        EditedLine got = editLine(prompt, answer, sizeof answer, length);
        // Each question is shown, those asked after the end of input too, as without
        // editing; what comes after text left behind starts on a line of its own.
        if (got == EditedLine::endedBefore) writeText(prompt);
        if (got == EditedLine::endedAfterText) writeText("\n");
        return got == EditedLine::line;
    }
    writeText(prompt);
    if (readAnswerLine(answer, sizeof answer, length)) return true;
    if (answersChecked && *length > 0) writeText("\n");
    return false;
}

// Turns an answer down with `why`. At a terminal, what was typed ahead of the question
// asked again (the rest of a paste) is thrown away and the user told how many lines: those
// lines were meant for the questions after this one, and taken as their answers they would
// put one contact's fields into another's.
void reject(const char *why) {
    writeText(why);
    if (!answersChecked) return;
    size_t dropped = discardTypedAhead(STDIN_FILENO);
    if (dropped == 0) return;
    char line[discardedLimit];
    putOutput(line, putDiscardedLine(line, dropped));
}

// What an empty answer means: the empty text, or no date or phone, as in the entry; or
// the value as it was, as in a correction, where "-" alone clears it (isClearMark).
enum class Empty { isEmpty, keepsValue };

// What the answer line of `length` bytes just read asks of its field: in a correction,
// to keep it (empty) or to clear it ("-" alone; a line longer than the bytes kept of it
// is none); else, and in the entry always, to take the value written.
enum class Asked { keep, clear, value };
Asked askedOf(size_t length, Empty empty) {
    if (empty != Empty::keepsValue) return Asked::value;
    if (length == 0) return Asked::keep;
    return length <= sizeof answer && isClearMark(answer, length) ? Asked::clear : Asked::value;
}

// Whether a name may be cleared in a correction: a surname may, a first name, which makes
// the contact, may not.
enum class Clear { allowed, refused };

// Asks `prompt` until `take` takes the answer, an empty one in a correction keeping the
// field: take(asked, length) stores what the answer in `answer` asks (Asked::clear: the
// field cleared) and returns nullptr, or returns the line that turns it down, and the
// question is asked again. False when input ended first.
template <typename Take> bool askUntilTaken(const char *prompt, Empty empty, Take take) {
    for (;;) {
        size_t length = 0;
        if (!askAnswer(prompt, &length)) return false;
        Asked asked = askedOf(length, empty);
        if (asked == Asked::keep) return true;
        const char *why = take(asked, length);
        if (why == nullptr) return true;
        reject(why);
    }
}

// Asks for a first name or a surname until the line has no control character, and puts it
// into `text`; a shortened one is shown as it is kept. False when input ended first.
bool askName(const char *prompt, char *text, Empty empty, Clear clear = Clear::allowed) {
    return askUntilTaken(prompt, empty, [text, clear](Asked asked, size_t length) -> const char * {
        if (asked == Asked::clear) {
            if (clear == Clear::refused) return firstNameNotClearedText;
            text[0] = '\0';
            return nullptr;
        }
        size_t kept = 0;
        NameCheck check = checkName(answer, length < sizeof answer ? length : sizeof answer, &kept);
        if (check == NameCheck::controlCharacter) return controlCharacterText;
        memcpy(text, answer, kept);
        text[kept] = '\0';
        if (check == NameCheck::shortened) {
            char shown[textSize + 1];
            char *end = putTextForShowing(shown, text);
            *end++ = '\n';
            writeText(shortenedText);
            putOutput(shown, static_cast<size_t>(end - shown));
        }
        return nullptr;
    });
}

// Asks for the date of birth until it is a real date or empty; false when input ended.
bool askDate(const char *prompt, datum *date, Empty empty) {
    return askUntilTaken(prompt, empty, [date](Asked asked, size_t length) -> const char * {
        if (asked == Asked::clear) {
            *date = {0, 0, 0};
            return nullptr;
        }
        DateProblem problem =
            length > sizeof answer ? DateProblem::notADate : parseDate(answer, length, date);
        return problem == DateProblem::none ? nullptr : dateProblemText(problem);
    });
}

// Asks for the phone number until the record can hold it; false when input ended.
bool askPhone(const char *prompt, uint32_t *phone, Empty empty) {
    return askUntilTaken(prompt, empty, [phone](Asked asked, size_t length) -> const char * {
        if (asked == Asked::clear) {
            *phone = 0;
            return nullptr;
        }
        uint32_t number = 0;
        PhoneProblem problem =
            parsePhone(answer, length < sizeof answer ? length : sizeof answer, &number);
        // What lies past the bytes checked makes the number no shorter.
        if (problem == PhoneProblem::none && length > sizeof answer)
            problem = PhoneProblem::tooLong;
        if (problem != PhoneProblem::none) return phoneProblemText(problem);
        *phone = number;
        return nullptr;
    });
}

// nactiData at a terminal: the same prompts and the same end of the entry, each answer
// checked before anything of it is kept, every field of the contact written anew.
void nactiCheckedData(kontakt *contact) {
    const Empty empty = Empty::isEmpty;
    if (!askName("Jmeno:", contact->name, empty)) {
        contact->name[0] = '\0';
        return;
    }
    if (contact->name[0] == '\0') return;
    if (!askName("Prijmeni:", contact->sname, empty) ||
        !askDate("Datum narozeni (dd-mm-rrrr):", &contact->narozeni, empty) ||
        !askPhone("Tel:", &contact->telefon, empty))
        contact->name[0] = '\0';
}

} // namespace

void stripNL(char *line) {
    char *lineBreak = strchr(line, '\n');
    if (lineBreak != nullptr) {
        *lineBreak = '\0';
        return;
    }
    int c;
    do c = takeByte();
    while (c != '\n' && c != EOF);
}

void nactiData(kontakt *contact) {
    if (answersChecked) {
        nactiCheckedData(contact);
        return;
    }
    writeText("Jmeno:");
    readLine(contact->name);
    stripNL(contact->name);
    if (contact->name[0] == '\0') return;

    // Input that ends before the contact is complete drops the contact: an empty name
    // tells the caller so, and no further prompt of it is written.
    writeText("Prijmeni:");
    if (!readLine(contact->sname)) {
        contact->name[0] = '\0';
        return;
    }
    stripNL(contact->sname);

    // After each formatted answer, one byte is thrown away: with a well-formed answer,
    // the line break that ends it.
    writeText("Datum narozeni (dd-mm-rrrr):");
    if (!readDate(&contact->narozeni)) {
        contact->name[0] = '\0';
        return;
    }
    takeByte();

    writeText("Tel:");
    if (readNumber(&contact->telefon, 0) == NumberRead::ended) {
        contact->name[0] = '\0';
        return;
    }
    takeByte();
}

void askSoughtSurname(char *surname) {
    if (!answersChecked) {
        writeText("Zadejte hledane prijmeni:");
        readLine(surname);
        stripNL(surname);
        return;
    }
    // At a terminal, one whole answer line as any other: edited, and ended by Ctrl-D
    // after some text on a line of its own. A search stores nothing, so any text is
    // sought, of a long one its first bytes of whole letters, as the line read keeps.
    size_t length = 0;
    if (!askAnswer("Zadejte hledane prijmeni:", &length)) length = 0;
    size_t kept = length < sizeof answer ? length : sizeof answer;
    constexpr int soughtLimit = textSize - 2;
    if (kept > static_cast<size_t>(soughtLimit))
        kept = static_cast<size_t>(wholeLettersLength(answer, soughtLimit));
    memcpy(surname, answer, kept);
    surname[kept] = '\0';
}

bool answersFromTerminal() {
    return answersChecked;
}

namespace {

// The prompt of a correction: the dialogue's prompt without its colon, then the current
// value in brackets, as `shown` writes it, and the colon.
void promptWithValue(char *prompt, const char *question, const char *value) {
    snprintf(prompt, promptLimit, "%s [%s]:", question, value);
}

} // namespace

bool confirmRemoval() {
    const char *const question = "Smazat? (a/n):";
    size_t length = 0;
    if (answersChecked) {
        // At a terminal, a slip is asked again, not taken for a no.
        for (;;) {
            if (!askAnswer(question, &length)) return false;
            Confirmation said =
                length > sizeof answer ? Confirmation::unclear : parseConfirmation(answer, length);
            if (said != Confirmation::unclear) return said == Confirmation::yes;
            reject(unclearConfirmationText);
        }
    }
    if (!askAnswer(question, &length)) return false;
    return length <= sizeof answer && confirmsThroughPipe(answer, length);
}

bool correctContact(kontakt *contact) {
    static char prompt[promptLimit];
    char value[valueLimit];
    const Empty keep = Empty::keepsValue;
    *putTextForShowing(value, contact->name) = '\0';
    promptWithValue(prompt, "Jmeno", value);
    if (!askName(prompt, contact->name, keep, Clear::refused)) return false;
    *putTextForShowing(value, contact->sname) = '\0';
    promptWithValue(prompt, "Prijmeni", value);
    if (!askName(prompt, contact->sname, keep)) return false;
    datum date = contact->narozeni;
    value[0] = '\0';
    if (isYearlessDate(date))
        snprintf(value, sizeof value, "%u.%u.", date.den, date.mesic);
    else if (date.den != 0 || date.mesic != 0 || date.rok != 0)
        snprintf(value, sizeof value, "%02u-%02u-%04u", date.den, date.mesic, date.rok);
    promptWithValue(prompt, "Datum narozeni (dd-mm-rrrr)", value);
    if (!askDate(prompt, &contact->narozeni, keep)) return false;
    value[0] = '\0';
    if (contact->telefon != 0) *putDecimal(value, contact->telefon) = '\0';
    promptWithValue(prompt, "Tel", value);
    return askPhone(prompt, &contact->telefon, keep);
}

namespace {

// Before the program waits for an answer, the user must see every question asked.
void showBeforeWait(void *) {
    flushOutput();
}

} // namespace

void startConsole() {
    startOutput(STDOUT_FILENO);
    startInput(STDIN_FILENO);
    setWaitHook(showBeforeWait, nullptr);
    showForTerminal(isatty(STDOUT_FILENO) == 1);
    answersChecked = isatty(STDIN_FILENO) == 1;
}
