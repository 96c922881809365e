// The commands that change one contact, --remove N and --edit N: contact N shown, the
// question asked without holding the card file's lock (no other run waits for a person's
// answer), then the card file replaced whole under its lock, only when record N still
// holds what was shown; the card file as it was kept beside it with "~"
// (kamaradi.dat~).
#pragma once

#include "command_line.hpp"

#include <cstdint>

// The number of a contact as the command line gives it, from 1, in plain decimal digits;
// 0 when it is none (empty, another character, or past 64 bits).
uint64_t contactNumber(const char *argument);

// Runs --remove N (Command::removeContact) or --edit N (Command::editContact) on contact
// `number`, from 1, of the card file at `cardFile`. Returns the exit status: 0 when the contact was changed, or edited to
// what it held; 1 when the answer kept it, or input ended. A failure, or a number past
// the last contact, ends the run with status 1 and its line on standard error.
int runChange(Command command, uint64_t number, const char *cardFile);
