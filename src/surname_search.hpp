// The dialogue's search: the first contact with a surname, byte for byte, read straight
// from the reading pass's buffer.
#pragma once

#include "failure.hpp"
#include "record.hpp"

// Finds the first record whose surname is exactly `surname` (same bytes, same length) in
// the card file open as `fd` (at `cardFilePath`, which a failure names): *found tells whether one
// has it, and then *contact is that record. False when the card file could not be read to the end
// of the search.
bool najdi(kontakt *contact, const char *surname, int fd, const char *cardFilePath, bool *found,
           Failure *failure);
