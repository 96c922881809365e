// The commands that only read the card file, --export [DIR], --find [TEXT] and
// --birthdays: open for reading only, no lock, nothing left behind (a temporary file
// loses its name as it is made), so that a card file one may only read can be exported,
// searched and its birthdays listed.
#pragma once

#include "command_line.hpp"

#include <cstdint>

// Runs --export (Command::exportVcards, `argument` its directory or nullptr), --find
// (Command::findContacts, `argument` the text sought or nullptr) or --birthdays
// (Command::showBirthdays, the next `days` days from today, today included) on the card
// file at `cardFile`. Returns the exit status: 0, or for --find 1 when it listed
// nothing, as grep does; 2, with its line on standard error and nothing touched, for an
// export into a directory that --sync keeps. A failure ends the run with status 1 and its
// line on standard error.
int runReadOnly(Command command, const char *argument, const char *cardFile, uint64_t days);
