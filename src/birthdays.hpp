// Whose birthday comes next: what `kamaradi --birthdays` writes.
#pragma once

#include "failure.hpp"

#include <cstdint>

// Today, and how many days from it are listed, today among them: 366 or more for all.
struct BirthdayWindow {
    uint32_t year, month, day; // today's date
    uint64_t days;
};

// Writes every contact of the card file open as `fd` (at `cardFilePath`) whose date of
// birth is a birthday (a real date, or a day and month with year 0: one without its year)
// and falls in the window's days, one line each, to standard output, ordered by the next
// birthday from today on: a birthday today first, then the days after it, round past 31
// December; contacts with the same birthday in card file order. 29 February comes between
// 28 February and 1 March; in a common year its birthdays fall on 1 March. Each line is
// the words that say when (today, tomorrow, in N days), padded to the widest of those
// listed, two spaces, then what putBirthday writes, with the age turned that day. Only
// the records whole at the start are listed, however the file grows meanwhile.
//
// Time linear in the card file, memory that does not grow with it: the card file is read
// twice, once to count the bytes of each day's lines, once to put each line in its day's
// place of the output; the output is then written out in one go. A small output is laid
// out in memory; a larger one, as the few bytes each line is made from, in a temporary
// file in `temporaryDirectory`, readable and writable by its owner only and removed from
// the directory as soon as it is made, so that nothing is left behind however the run
// ends, and with room for all of it reserved before the placing pass. Nothing is written
// to standard output before the card file has been read to the end of both passes.
// Nothing is allocated. A failure names the card file, or the temporary directory when
// the temporary file failed.
bool listBirthdays(int fd, const char *cardFilePath, const BirthdayWindow &window,
                   const char *temporaryDirectory, Failure *failure);
