// The contacts whose name contains a text, without regard to case or diacritics (see
// name_match), or whose phone has the digits of a number sought: what `kamaradi --find`
// writes.
#pragma once

#include "failure.hpp"
#include "record.hpp"

#include <cstdint>

// Writes one line for each whole record of the card file open as `fd` (at `cardFilePath`,
// which a failure names) whose first name, its
// surname, or its whole name in either order ("<first name> <surname>", "<surname> <first
// name>") contains `sought` once both are folded, in file order; and of each whose phone has
// the digits of `sought` in it, when `sought` is written as a phone number is (digits, with
// spaces, - . / ( ) between them, a leading +420 or 00420 dropped):
//
//   <n>\t<first name> <surname>\t<den>. <mesic>. <rok>\t<phone>\n
//
// <n> the record's number in the card file, from 1; the texts and the date as the contact
// block shows them (control characters as "?" on a terminal), the phone in plain decimal.
// A `sought` that is empty or nullptr is in every name. *listed tells whether a line was
// written. False when the card file could not be read (or, ENOMEM, a long `sought` could
// not be folded: reported as the card file's); the lines written before it stay written.
bool listMatches(int fd, const char *cardFilePath, const char *sought, bool *listed,
                 Failure *failure);

// The line over the dialogue's search results, on a terminal and off it alike:
// "Nenalezen." when `found` is 0, "Nalezen:" for one, "Nalezeno: <n>" for more.
void writeFoundHeading(uint64_t found);

// The dialogue's search at a terminal, by the same folding: the contacts whose surname is
// `surname` exactly, in file order, then those whose surname folds to the same text as
// `surname` without being it, each as a contact block, under writeFoundHeading's line
// (the contacts' count; "Nenalezen." alone when there is none); after any found,
// the line "Cela kartoteka:", so that the listing that follows stands apart from them.
// False when the card file could not be read; what was written before stays written.
bool showSurnameMatches(int fd, const char *cardFilePath, const char *surname, Failure *failure);
