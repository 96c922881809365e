// Contacts formatted for standard output: the dialogue's contact block and listing, the
// line of --find (and of --remove and --edit), the line of --birthdays. Each is formatted
// in place in the output unit's buffer, straight from the record where it can be. On a
// terminal the stored texts are shown so that they cannot drive it; elsewhere they are
// written as stored, byte for byte.
#pragma once

#include "failure.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>

// Shows the texts by the terminal rules (see vypisKontakt) when `terminal` is set, else as
// stored; startConsole (questions.hpp) sets it as a run starts, from whether standard
// output is a terminal.
void showForTerminal(bool terminal);

// Writes `contact` as three lines: name and surname, date of birth, phone. Into a pipe
// or a file there is no line break after the phone, so whatever follows continues on the
// same line; on a terminal the phone's line ends with one. The texts are written as
// stored, except on a terminal, where each control character in them (C0, DEL, and C1
// in its UTF-8 form) and each byte that is no part of a valid UTF-8 character is shown as
// "?", so that stored text cannot drive the terminal.
void vypisKontakt(kontakt contact);

// Writes every whole record of the card file open as `cardFile`, in file order, as
// vypisKontakt writes a contact, formatted straight from the records read.
// False when the card file could not be read to its end; the failure names it as
// `cardFilePath`.
bool vypisKartoteku(int cardFile, const char *cardFilePath, Failure *failure);

// The longest date putDate writes: three 10-digit numbers and their ". " between them.
constexpr size_t dateLimit = 34;

// Writes `date` at `to` as every listing shows it: "<den>. <mesic>. <rok>", and a birthday
// without a year (isYearlessDate) as "<den>. <mesic>." alone; returns its end.
char *putDate(char *to, datum date);

// Writes the line of `contact`, the `number`th record of the card file (from 1), as
// --find lists it: "<n>\t<name> <surname>\t<den>. <mesic>. <rok>\t<phone>\n", the texts
// and the date as the contact block shows them, but a birthday without a year
// (isYearlessDate) as "<den>. <mesic>." alone. Also how --remove and --edit show the
// contact they change.
void writeContactLine(uint64_t number, kontakt contact);

// The longest line of the birthdays after its day: the columns of the date and the age,
// and two texts of 51 bytes, with the space and the line break, and room for the
// whole-field copies of the texts that putBirthday makes.
constexpr size_t birthdayLimit = 160;

// Writes the contact of `record`, a whole record in the on-disk layout whose date is a
// birthday (isBirthday), at `to` as the columns of one line of the birthdays after the
// day it falls on: the date as the contact block shows it, but a birthday without a year
// (isYearlessDate) as "<den>. <mesic>." alone, padded to 12 bytes (a wider one, of no
// birthday, as it is); two spaces; the age
// turned in `year` (that year less the year of birth) right-aligned in 4, or 4 spaces
// without a year or an age of at least 1; two spaces; "<name> <surname>" as vypisKontakt
// writes the texts (for a terminal when standard output is one), and a line break.
// `to` has room for birthdayLimit bytes, all of which it may write over; returns the end
// of the line.
char *putBirthday(char *to, const unsigned char *record, uint32_t year);

// The length of the line that putBirthday writes for `record`, found without writing it
// where standard output is no terminal: the birthdays' counting pass needs no more.
size_t birthdayLength(const unsigned char *record);

// Writes the text field `text` at `to` for showing, as vypisKontakt shows it: as stored,
// or on a terminal with each control character, and each byte that is no part of a valid
// UTF-8 character, as "?". Returns the end of what it wrote; it may write over all 51
// bytes from `to`, whatever the text's length.
char *putTextForShowing(char *to, const char *text);
