// The console: the dialogue's questions, asked over the input unit, and the contacts
// written to standard output.
#pragma once

#include "card_file.hpp"

#include <cstdio>

// Starts the console for a run: input read from standard input, nothing buffered or
// ended yet, no wait hook, and contacts shown for a terminal when standard output is one
// (see vypisKontakt).
void startConsole();

// Reads a whole contact, prompt by prompt, into *contact. Fields not reached, or whose
// answer does not match its pattern, keep what they held. An empty `name` on return
// means the entry is over: the user gave an empty first name, or input ended before the
// contact was complete (then nothing of it is to be stored).
void nactiData(kontakt *contact);

// Ends `line`, just read by readLine, at its line break; without one, throws away the
// rest of the input line, up to and including its line break.
void stripNL(char *line);

// Writes `contact` as three lines: name and surname, date of birth, phone; no line break
// after the phone, so whatever follows continues on the same line. The texts are written
// as stored, except on a terminal, where each control character in them (C0, DEL, and
// C1 in its UTF-8 form) is shown as "?", so that stored text cannot drive the terminal.
void vypisKontakt(kontakt contact);

// The longest line of the birthdays: a date of three 10-digit numbers and two texts of
// 51 bytes, with the spaces and the line break. The whole-field copies of the texts that
// putBirthday makes stay within it.
constexpr size_t birthdayLimit = 139;

// Writes `contact` at `to` as one line of the birthdays, "<den>. <mesic>. <rok> <name>
// <surname>" and a line break: the date as the contact block shows it, the texts as
// vypisKontakt writes them (for a terminal when standard output is one). `to` has room
// for birthdayLimit bytes; returns the end of the line.
char *putBirthday(char *to, kontakt contact);

// Writes every whole record of the card file, in file order, with vypisKontakt.
// False, with errno set, when the card file could not be read to its end.
bool vypisKartoteku(FILE *cardFile);

// Writes a prompt or a message to standard output as it stands.
void writeText(const char *text);
