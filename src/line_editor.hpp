// Answers typed at a terminal, edited as in a shell, through libedit: Left and Right, Home
// and End, Backspace and Delete over whole letters of UTF-8, Ctrl-A, Ctrl-E, Ctrl-U and
// Ctrl-W, and Up and Down through the answers given to the same question in this run. The
// answers are kept in memory only, never written anywhere: names are personal data.
//
// Editing needs a terminal that shows what is typed (echo on) and can move its cursor (a
// TERM it knows, not "dumb"), and a UTF-8 character type; then the character type of the
// locale is set (LC_CTYPE from the environment, or C.UTF-8 when that is no UTF-8). Without
// them every answer is a plain line, read by the caller as before. Nothing here runs when
// standard input is no terminal.
//
// Ctrl-D on an empty answer, or at the end of one, ends the input, as it does at a
// terminal without editing; inside an answer it deletes the letter under the cursor.
#pragma once

#include <cstddef>

// Starts editing on the terminal of descriptors `in` and `out` when it can be edited (see
// above); false when its answers are to be read as plain lines.
bool startLineEditor(int in, int out);

// Whether startLineEditor started editing.
bool lineEditing();

// How an edited answer ended.
enum class EditedLine { line, ended, endedAfterText, endedBefore };

// Shows `prompt` and reads one answer, edited: its first `room` bytes, without the line
// break, into `line` (not terminated), and its whole length into *length. `line` when
// Enter took it; ended when input ended on an empty answer; endedAfterText when it ended
// after some text, which is then no answer; endedBefore, without showing `prompt`, when
// input had ended before. The answers given to the same prompt are what Up and Down go
// through.
EditedLine editLine(const char *prompt, char *line, size_t room, size_t *length);

// Throws away whatever was typed ahead at the terminal of descriptor `in` and is not yet
// read (the rest of a paste): what the input unit holds, and what the terminal holds or
// brings in a moment. Returns how many lines it was, a line without its line break
// counted too.
size_t discardTypedAhead(int in);
