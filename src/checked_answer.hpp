// The answers checked at a terminal: one table of rules beside the formatted-input rules
// of input.hpp. A person at a keyboard writes numbers and dates as people write them, and
// a slip there must be caught, not stored; input that is not a terminal keeps the
// formatted-input rules, byte for byte, as scripts rely on them. Each rule reads one
// whole answer line, without its line break, and says what it stores or why not.
//
// The rules:
// - An answer is one whole line, read to its line break however long it is; its first
//   answerLimit bytes are checked. A longer line (which a terminal in its usual mode
//   does not even pass on) is no date and a phone number too long; a name is shortened
//   as any, a control character past those bytes going with the rest of the line.
// - A line that input ends inside of, without a line break (Ctrl-D typed after some
//   text, then once more), is no answer: input has ended.
// - First name and surname: the line as typed. A line with a control character (C0 or
//   DEL) is rejected; of a line longer than 49 bytes, its first 49 bytes of whole
//   letters are kept (wholeLettersLength), and the user is told so.
// - Date of birth: d-m-rrrr (the prompt's form), d.m.rrrr, d. m. rrrr (spaces after the
//   dots, the Czech habit) or rrrr-mm-dd (ISO 8601); day and month of one or two digits,
//   the year of four. It must be a real date of the Gregorian calendar with a year from 1
//   to 9999 (isRealDate). d.m. or d. m. is a birthday without its year, stored with year
//   0: a day that some year has (isYearlessDate). Empty: 0, 0, 0, the date not known.
// - Phone: digits, with spaces, dashes, dots, slashes or parentheses between them: it
//   begins with a digit, + or ( and ends with a digit or ). A leading +420 or 00420 (the
//   Czech country code) is dropped; spaces may stand inside and after it. What remains
//   must be a number without a leading zero (the record keeps a number, which cannot
//   hold one) that fits 32 bits. Empty: 0, no phone. Of several faults, a character
//   that has no place in a number is named first, then a foreign code, a leading zero,
//   a number too long.
// - Spaces before and after a date or a phone number are ignored; tabs are not spaces.
// - Each rejection has one line saying what is expected, in Czech without diacritics,
//   as the prompts are; a phone number has one for each of its problems.
// - At a terminal, what was typed ahead of a rejected answer (the rest of a paste) is
//   thrown away before the question is asked again, and one more line says how many
//   lines that was: answers meant for later questions never fill earlier ones.
#pragma once

#include "record.hpp"

#include <cstddef>
#include <cstdint>

// How much of an answer line is kept to be checked: more than a terminal passes on as
// one line in its usual mode (4095 bytes and the line break on Linux).
constexpr size_t answerLimit = 4096;

// Reads one whole answer line through the input unit, up to and including its line
// break, however long: its first `room` bytes into `line` (not terminated), and the
// length of the whole line, without its line break, into *length. False when input
// ended before a line break; *length is then how many bytes came before the end.
bool readAnswerLine(char *line, size_t room, size_t *length);

// What keeps a written phone number out of the card file.
enum class PhoneProblem { none, notANumber, foreignCode, tooLong, leadingZero };
// Their names, in their order, so that a test shows a problem by its name.
inline constexpr const char *phoneProblemNames[] = {"none", "notANumber", "foreignCode",
                                                    "tooLong", "leadingZero"};

// Reads a phone number as people write it: digits, with spaces, dashes, dots, slashes or
// parentheses between them; a leading +420 or 00420 (the Czech country code, spaces
// allowed inside/after it as people write "+420 603 ...") is dropped. What remains must be a
// number without a leading zero that fits 32 bits. Empty (or only spaces): 0, none.
// On PhoneProblem::none, *phone holds the number; otherwise *phone is unchanged.
PhoneProblem parsePhone(const char *text, size_t length, uint32_t *phone);

// The line, ending with its line break, that says what a phone number must be, for a
// problem other than PhoneProblem::none.
const char *phoneProblemText(PhoneProblem problem);

// What keeps a written date out of the card file.
enum class DateProblem { none, notADate, notARealDate };
inline constexpr const char *dateProblemNames[] = {"none", "notADate", "notARealDate"};

// Reads a date of birth in one of the forms d-m-rrrr, d.m.rrrr, d. m. rrrr (any spaces
// after each dot) or rrrr-mm-dd: day and month of one or two digits, the year of exactly
// four; or d.m. / d. m., day and month with year 0; spaces before and after are ignored.
// notADate when it is none of them; notARealDate when it is one but no day of the
// Gregorian calendar from year 1 to 9999 (without a year: in a leap year).
// Empty (or only spaces): 0, 0, 0, none. On DateProblem::none, *date holds the date;
// otherwise *date is unchanged.
DateProblem parseDate(const char *text, size_t length, datum *date);

// The line, ending with its line break, that says what a date must be, for a problem
// other than DateProblem::none.
const char *dateProblemText(DateProblem problem);

// What becomes of a first name or a surname line.
enum class NameCheck { kept, shortened, controlCharacter };
inline constexpr const char *nameCheckNames[] = {"kept", "shortened", "controlCharacter"};

// Checks a first name or surname line as typed, without its line break. controlCharacter
// when it holds a C0 control character (a zero byte, a tab, an escape...) or DEL;
// shortened when it is longer than 49 bytes, and then *kept is the length of its first
// 49 bytes without a letter they cut (wholeLettersLength); kept when it is stored whole,
// and then *kept is `length`. On controlCharacter, *kept is unchanged.
NameCheck checkName(const char *text, size_t length, size_t *kept);

// The line, ending with its line break, that rejects a name with a control character.
extern const char *const controlCharacterText;

// What is written before the text kept of a shortened name; the text ends the line.
extern const char *const shortenedText;

// Room for the line that says how many typed-ahead lines were thrown away.
constexpr size_t discardedLimit = 96;

// Writes at `to` the line, ending with its line break, that says `lines` lines typed ahead
// of a question asked again were thrown away; returns its length.
size_t putDiscardedLine(char *to, size_t lines);

// What an answer to "Smazat? (a/n):" at a terminal says: a, ano, y or yes (any case)
// remove; n, ne, no (any case) or an empty answer keep; anything else is unclear, and
// asked again. Spaces before and after are ignored.
enum class Confirmation { yes, no, unclear };
Confirmation parseConfirmation(const char *text, size_t length);

// What an answer to "Smazat? (a/n):" that is not typed at a terminal says: a or ano (any
// case) remove, with spaces, tabs and CRs before and after ignored; anything else keeps,
// and nothing is asked again, as scripts that answer it have always had it.
bool confirmsThroughPipe(const char *text, size_t length);

// The line, ending with its line break, that asks again for an unclear confirmation.
extern const char *const unclearConfirmationText;

// Whether a correction's answer asks to clear its field: "-" alone, spaces before and after
// ignored. A surname is then made empty, a date of birth or a phone 0 (not known).
bool isClearMark(const char *text, size_t length);

// The line, ending with its line break, that says a first name cannot be cleared.
extern const char *const firstNameNotClearedText;
