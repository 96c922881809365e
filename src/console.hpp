// The console: reading a contact and single lines from standard input, writing
// contacts to standard output.
//
// Standard input is read through a buffer of this unit's own. Pending output is written
// just before the program would wait for input, so every prompt is on the screen (or in
// the pipe) before its answer is awaited, and batch input pays for no flush per prompt.
// Once input has ended, nothing waits for input again.
#pragma once

#include "card_file.hpp"

#include <cstdio>

// Reads a whole contact, prompt by prompt, into *kam. Fields not reached, or whose answer
// does not match its pattern, keep what they held. An empty `name` on return means the
// entry is over: the user gave an empty first name, or input ended before the contact
// was complete (then nothing of it is to be stored).
void nactiData(kontakt *kam);

// The bounded line read: at most 49 characters, up to and including a line break, into a
// 51-byte buffer, zero-terminated. False, with an empty text, when input had ended.
bool readLine(char *string);

// Ends `string` at its line break; without one, throws away the rest of the input line.
void stripNL(char *string);

// Writes `osoba` as three lines: name and surname, date of birth, phone; no line break
// after the phone, so whatever follows continues on the same line.
void vypisKontakt(kontakt osoba);

// Writes every whole record of the card file, in file order, with vypisKontakt.
void vypisKartoteku(FILE *odkud);

// Writes a prompt or a message to standard output as it stands.
void writeText(const char *text);

// Forgets buffered input and its end, so that the dialogue can run again in the same
// process on a new standard input: the in-process fuzzer runs it once per input.
void resetInput();
