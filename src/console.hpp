// The console: reading a contact and single lines from standard input, writing
// contacts to standard output.
//
// Standard input is read through a buffer of this unit's own. Just before the program
// would wait for input, the caller's wait hook runs (main syncs the stored contacts
// there) and then pending output is written, so every prompt is on the screen (or in the
// pipe) before its answer is awaited, and input typed ahead pays for no flush and no sync
// per prompt. Once input has ended, nothing waits for input again.
#pragma once

#include "card_file.hpp"

#include <cstdio>

// Starts the console for a run: no input buffered or ended yet, no wait hook, and
// contacts shown for a terminal when standard output is one (see vypisKontakt).
void startConsole();

// Runs `beforeWait` each time, just before the program would wait for input.
void setWaitHook(void (*beforeWait)());

// Reads a whole contact, prompt by prompt, into *kam. Fields not reached, or whose answer
// does not match its pattern, keep what they held. An empty `name` on return means the
// entry is over: the user gave an empty first name, or input ended before the contact
// was complete (then nothing of it is to be stored).
void nactiData(kontakt *kam);

// The bounded line read: at most 49 characters, up to and including a line break, into a
// 51-byte buffer, zero-terminated. When a longer line is cut inside a UTF-8 character,
// the incomplete character's bytes are not kept; they go with the rest of the line,
// which stripNL throws away. False, with an empty text, when input had ended.
bool readLine(char *string);

// Ends `string` at its line break; without one, throws away the rest of the input line.
void stripNL(char *string);

// Writes `osoba` as three lines: name and surname, date of birth, phone; no line break
// after the phone, so whatever follows continues on the same line. The texts are written
// as stored, except on a terminal, where each control character in them (C0, DEL, and
// C1 in its UTF-8 form) is shown as "?", so that stored text cannot drive the terminal.
void vypisKontakt(kontakt osoba);

// Writes `osoba` as one line of the birthdays: "<den>. <mesic>. <rok> <name> <surname>",
// the date as the contact block shows it, the texts as vypisKontakt writes them.
void writeBirthday(kontakt osoba);

// Writes every whole record of the card file, in file order, with vypisKontakt.
// False, with errno set, when the card file could not be read to its end.
bool vypisKartoteku(FILE *odkud);

// Writes a prompt or a message to standard output as it stands.
void writeText(const char *text);
