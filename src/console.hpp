// The console: the dialogue's questions, asked over the input unit, and the contacts
// written to standard output.
#pragma once

#include "card_file.hpp"

#include <cstdio>

// Starts the console for a run: input read from standard input and output written to
// standard output through the output unit, nothing buffered or ended yet, pending output
// written out before each wait for input; contacts shown for a terminal when standard
// output is one (see vypisKontakt), and answers checked when standard input is one (see
// nactiData).
void startConsole();

// Reads a whole contact, prompt by prompt, into *contact. An empty `name` on return
// means the entry is over: the user gave an empty first name, or input ended before the
// contact was complete (then nothing of it is to be stored).
// From a terminal, each answer is one whole line, checked by the rules of
// checked_answer.hpp: a rejected one gets its line of explanation and the same prompt
// again, and every field is filled with what was accepted. From anything else, the
// answers follow the formatted-input rules of input.hpp: fields not reached, or whose
// answer does not match its pattern, keep what they held.
void nactiData(kontakt *contact);

// Ends `line`, just read by readLine, at its line break; without one, throws away the
// rest of the input line, up to and including its line break.
void stripNL(char *line);

// Writes `contact` as three lines: name and surname, date of birth, phone. Into a pipe
// or a file there is no line break after the phone, so whatever follows continues on the
// same line; on a terminal the phone's line ends with one. The texts are written as
// stored, except on a terminal, where each control character in them (C0, DEL, and C1
// in its UTF-8 form) and each byte that is no part of a valid UTF-8 character is shown as
// "?", so that stored text cannot drive the terminal.
void vypisKontakt(kontakt contact);

// The longest line of the birthdays: a date of three 10-digit numbers and two texts of
// 51 bytes, with the spaces and the line break. The whole-field copies of the texts that
// putBirthday makes stay within it.
constexpr size_t birthdayLimit = 139;

// Writes the contact of `record`, a whole record in the on-disk layout, at `to` as one
// line of the birthdays, "<den>. <mesic>. <rok> <name> <surname>" and a line break: the
// date as the contact block shows it, but a birthday without a year (isYearlessDate) as
// "<den>. <mesic>." alone, the texts as vypisKontakt writes them (for a
// terminal when standard output is one). `to` has room for birthdayLimit bytes, all of
// which it may write over; returns the end of the line.
char *putBirthday(char *to, const unsigned char *record);

// The length of the line that putBirthday writes for `record`, found without writing it
// where standard output is no terminal: the birthdays' counting pass needs no more.
size_t birthdayLength(const unsigned char *record);

// Writes the text field `text` at `to` for showing, as vypisKontakt shows it: as stored,
// or on a terminal with each control character, and each byte that is no part of a valid
// UTF-8 character, as "?". Returns the end of what it wrote; it may write over all 51
// bytes from `to`, whatever the text's length.
char *putTextForShowing(char *to, const char *text);

// Writes `date` at `to` for showing, as the contact block shows it: "<den>. <mesic>. <rok>",
// in plain decimal; a birthday without a year (isYearlessDate) as "<den>. <mesic>.".
// Returns the end.
char *putDateForShowing(char *to, datum date);

// Writes every whole record of the card file open as `cardFile`, in file order, as
// vypisKontakt writes a contact, formatted straight from the records read.
// False, with errno set, when the card file could not be read to its end.
bool vypisKartoteku(int cardFile);

// Asks "Smazat? (a/n):" and reads one line of standard input: true for "a" or "ano", in
// any case, spaces around them ignored; false for anything else or the end of input.
bool confirmRemoval();

// Asks for each field of *contact again, with the dialogue's prompt and the current value
// in brackets ("Jmeno [Jan]:"); an empty answer keeps the value, and every answer is
// checked as at a terminal, whatever standard input is: a rejected one is said why and
// asked again. False, with *contact of no meaning, when input ended first.
bool correctContact(kontakt *contact);

// Writes a prompt or a message to standard output as it stands.
void writeText(const char *text);
