// Whose birthday comes next: what `kamaradi --birthdays` writes.
#pragma once

// Writes every contact of the card file open as `fd` whose date of birth is a real date,
// one line each (see writeBirthday), ordered by the next birthday from `today` on: a
// birthday on `today` first, then the days after it, round past 31 December; contacts
// with the same birthday in card file order. `today` is a dayOfYear. Only the records
// whole at the start are listed, however the file grows meanwhile. The card file is read
// in a few passes, as many as its contacts need of a fixed buffer: nothing is allocated.
// False, with errno set, when the card file could not be read.
bool listBirthdays(int fd, int today);
