// The questions a run asks on the console: the dialogue's entry of contacts and its
// surname, and the confirmation and corrections of --remove and --edit. Each writes its
// prompt to standard output and reads the answer from standard input; at a terminal an
// answer is checked and asked again until it fits (checked_answer.hpp). How contacts are
// shown is contact_format's.
#pragma once

#include "record.hpp"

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

// Asks "Zadejte hledane prijmeni:" and reads the answer into `surname`, textSize bytes,
// by readLine's rules and without its line break (see stripNL); empty when input ended.
// At a terminal, the answer is one whole line as the checked answers are (edited, see
// line_editor.hpp), of which its first 49 bytes of whole letters are kept; any text is
// taken, as nothing of it is stored.
void askSoughtSurname(char *surname);

// Whether the answers come from a terminal, and so are checked and edited; the dialogue's
// search is then by folding too (see find.hpp).
bool answersFromTerminal();

// Ends `line`, just read by readLine, at its line break; without one, throws away the
// rest of the input line, up to and including its line break.
void stripNL(char *line);

// Asks "Smazat? (a/n):" and reads one line of standard input: true for "a" or "ano", in
// any case, blanks around them ignored (confirmsThroughPipe); false for anything else or
// the end of input. At a terminal, by parseConfirmation: y and yes remove too, n, ne, no and an empty answer
// keep, and anything else is asked again.
bool confirmRemoval();

// Asks for each field of *contact again, with the dialogue's prompt and the current value
// in brackets ("Jmeno [Jan]:"); an empty answer keeps the value, "-" alone clears the
// surname, the date of birth or the phone (isClearMark; the first name is asked again),
// and every answer is checked as at a terminal, whatever standard input is: a rejected
// one is said why and asked again. False, with *contact of no meaning, when input ended
// first.
bool correctContact(kontakt *contact);
