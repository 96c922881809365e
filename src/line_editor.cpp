#include "line_editor.hpp"

#include "full_io.hpp"
#include "input.hpp"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

EditLine *editor = nullptr;
bool inputEnded = false;
// Set by Ctrl-D when it ends an answer that had text in it.
bool endedAfterText = false;
const char *shownPrompt = "";

// The answers given to one question, by its prompt, for Up and Down.
constexpr size_t promptRoom = 256;
struct Question {
    char prompt[promptRoom];
    History *answers;
};
// More than the dialogue and a change ask; past them, the last one's answers are shared.
constexpr size_t questionLimit = 16;
Question questions[questionLimit];
size_t questionCount = 0;

char *promptText(EditLine *) {
    return const_cast<char *>(shownPrompt);
}

// The answers of the question that `prompt` asks, made at its first asking.
History *answersTo(const char *prompt) {
    for (size_t i = 0; i < questionCount; i++)
        if (strncmp(questions[i].prompt, prompt, promptRoom - 1) == 0) return questions[i].answers;
    if (questionCount == questionLimit) return questions[questionLimit - 1].answers;
    Question &question = questions[questionCount];
    History *answers = history_init();
    if (answers == nullptr) return nullptr;
    HistEvent event;
    history(answers, &event, H_SETSIZE, 100);
    history(answers, &event, H_SETUNIQUE, 1);
    snprintf(question.prompt, sizeof question.prompt, "%s", prompt);
    question.answers = answers;
    questionCount++;
    return answers;
}

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// Ctrl-D: the end of input on an empty answer or at the end of one, as at a terminal
// without editing; inside an answer, the letter under the cursor deleted.
unsigned char endOrDelete(EditLine *el, int) {
    const LineInfoW *line = el_wline(el);
    if (line->cursor < line->lastchar) {
        el_cursor(el, 1);
        el_wdeletestr(el, 1);
        return CC_REFRESH;
    }
    endedAfterText = line->lastchar > line->buffer;
    return CC_EOF;
}

// Ctrl-U as in a shell: the answer before the cursor deleted.
unsigned char deleteToStart(EditLine *el, int) {
    const LineInfoW *line = el_wline(el);
    int before = static_cast<int>(line->cursor - line->buffer);
    if (before > 0) el_wdeletestr(el, before);
    return CC_REFRESH;
}

// Ctrl-W as in a shell: the word before the cursor deleted, and the blanks after it, a
// word ending at a blank.
unsigned char deleteWordBefore(EditLine *el, int) {
    const LineInfoW *line = el_wline(el);
    const wchar_t *from = line->cursor;
    while (from > line->buffer && isBlank(from[-1])) from--;
    while (from > line->buffer && !isBlank(from[-1])) from--;
    int before = static_cast<int>(line->cursor - from);
    if (before > 0) el_wdeletestr(el, before);
    return CC_REFRESH;
}

// The keys, as a shell has them. The arrows, Home, End and Delete in both forms that
// terminals send, normal and application mode.
void bindKeys(EditLine *el) {
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_ADDFN, "kamaradi-end-or-delete", "End input or delete a letter", endOrDelete);
    el_set(el, EL_ADDFN, "kamaradi-delete-to-start", "Delete before the cursor", deleteToStart);
    el_set(el, EL_ADDFN, "kamaradi-delete-word", "Delete the word before", deleteWordBefore);
    const char *const bindings[][2] = {
        {"^D", "kamaradi-end-or-delete"}, {"^U", "kamaradi-delete-to-start"},
        {"^W", "kamaradi-delete-word"},   {"^A", "ed-move-to-beg"},
        {"^E", "ed-move-to-end"},         {"\\e[D", "ed-prev-char"},
        {"\\eOD", "ed-prev-char"},        {"\\e[C", "ed-next-char"},
        {"\\eOC", "ed-next-char"},        {"\\e[A", "ed-prev-history"},
        {"\\eOA", "ed-prev-history"},     {"\\e[B", "ed-next-history"},
        {"\\eOB", "ed-next-history"},     {"\\e[H", "ed-move-to-beg"},
        {"\\eOH", "ed-move-to-beg"},      {"\\e[1~", "ed-move-to-beg"},
        {"\\e[7~", "ed-move-to-beg"},     {"\\e[F", "ed-move-to-end"},
        {"\\eOF", "ed-move-to-end"},      {"\\e[4~", "ed-move-to-end"},
        {"\\e[8~", "ed-move-to-end"},     {"\\e[3~", "ed-delete-next-char"},
    };
    for (const auto &binding : bindings)
        el_set(el, EL_BIND, binding[0], binding[1], static_cast<const char *>(nullptr));
}

bool characterTypeIsUtf8() {
    return strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// The letters typed are UTF-8 for the editor to move over them whole: the character type
// of the user's locale when it is UTF-8, else C.UTF-8.
bool useUtf8CharacterType() {
    if (setlocale(LC_CTYPE, "") != nullptr && characterTypeIsUtf8()) return true;
    if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr && characterTypeIsUtf8()) return true;
    setlocale(LC_CTYPE, "C");
    return false;
}

// Whether the terminal can move its cursor over an answer: libedit found its type, and it
// has a move to the right (to the left, a backspace does).
bool canMoveCursor(EditLine *el) {
    const char *right = nullptr;
    return el_get(el, EL_GETTC, "nd", &right, static_cast<void *>(nullptr)) == 0 &&
           right != nullptr && right[0] != '\0';
}

// Counts the lines of typed-ahead bytes as they come: each line break one (CR, LF or CR
// LF), and a line without one at the end one more.
struct LineCount {
    size_t lineBreaks = 0;
    bool afterCarriageReturn = false;
    bool textAfterBreak = false;

    void add(const char *bytes, size_t size) {
        for (size_t i = 0; i < size; i++) {
            char c = bytes[i];
            bool sameBreak = c == '\n' && afterCarriageReturn;
            afterCarriageReturn = c == '\r';
            if (sameBreak) continue;
            if (c == '\n' || c == '\r') {
                lineBreaks++;
                textAfterBreak = false;
            } else {
                textAfterBreak = true;
            }
        }
    }
    size_t lines() const { return lineBreaks + (textAfterBreak ? 1 : 0); }
};

long millisecondsSince(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

} // namespace

bool startLineEditor(int in, int out) {
    if (editor != nullptr) return true;
    termios mode;
    if (isatty(in) != 1 || isatty(out) != 1 || tcgetattr(in, &mode) != 0) return false;
    // A terminal that does not echo what is typed was asked not to show it.
    if ((mode.c_lflag & ECHO) == 0) return false;
    const char *type = getenv("TERM");
    if (type == nullptr || type[0] == '\0' || strcmp(type, "dumb") == 0) return false;
    if (!useUtf8CharacterType()) return false;
    // What libedit says of a terminal type it does not know is no business of the user's:
    // the answers are then plain lines.
    static FILE *quiet = fopen("/dev/null", "w");
    if (quiet == nullptr) return false;
    EditLine *el = el_init_fd("kamaradi", stdin, stdout, quiet, in, out, fileno(quiet));
    if (el == nullptr) return false;
    if (!canMoveCursor(el)) {
        el_end(el);
        return false;
    }
    // A signal that ends the run while an answer is edited leaves the terminal as it was.
    el_set(el, EL_SIGNAL, 1);
    el_set(el, EL_PROMPT, promptText);
    bindKeys(el);
    editor = el;
    inputEnded = false;
    return true;
}

bool lineEditing() {
    return editor != nullptr;
}

EditedLine editLine(const char *prompt, char *line, size_t room, size_t *length) {
    *length = 0;
    if (inputEnded) return EditedLine::endedBefore;
    History *answers = answersTo(prompt);
    if (answers != nullptr) el_set(editor, EL_HIST, history, answers);
    shownPrompt = prompt;
    endedAfterText = false;
    int count = 0;
    const char *got = el_gets(editor, &count);
    if (got == nullptr || count <= 0) {
        inputEnded = true;
        return endedAfterText ? EditedLine::endedAfterText : EditedLine::ended;
    }
    size_t size = static_cast<size_t>(count);
    if (got[size - 1] == '\n') size--;
    memcpy(line, got, size < room ? size : room);
    *length = size;
    if (answers != nullptr && size > 0) {
        HistEvent event;
        history(answers, &event, H_ENTER, got);
    }
    return EditedLine::line;
}

size_t discardTypedAhead(int in) {
    LineCount count;
    char chunk[512];
    for (size_t got; (got = takeBuffered(chunk, sizeof chunk)) > 0;) count.add(chunk, got);

    // Read what the terminal holds byte by byte as it comes, without showing it: a line
    // still being pasted counts too.
    termios saved;
    bool moded = tcgetattr(in, &saved) == 0;
    if (moded) {
        termios reading = saved;
        // Nor does Ctrl-C end the run in that moment, which would leave the terminal so.
        reading.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG));
        reading.c_cc[VMIN] = 0;
        reading.c_cc[VTIME] = 0;
        moded = tcsetattr(in, TCSANOW, &reading) == 0;
    }
    // A paste comes in pieces: what comes within a moment of the last piece is part of
    // it. A second bounds it all, so that a key held down does not hold the run.
    constexpr int moment = 50;
    constexpr long bound = 1000;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (millisecondsSince(start) < bound) {
        pollfd ready = {in, POLLIN, 0};
        int n = poll(&ready, 1, moment);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t got = readSome(in, chunk, sizeof chunk);
        if (got <= 0) break;
        count.add(chunk, static_cast<size_t>(got));
    }
    if (moded) tcsetattr(in, TCSANOW, &saved);
    return count.lines();
}
