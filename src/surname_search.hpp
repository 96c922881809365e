// The dialogue's search: the first contact with a surname, byte for byte, read straight
// from the reading pass's buffer.
#pragma once

#include "record.hpp"

// What a search found.
enum class SearchResult {
    found,      // a record with the surname, in *contact
    notFound,   // the whole card file was read, and none has it
    unreadable, // the card file could not be read, with errno set
};

// Finds the first record whose surname is exactly `surname` (same bytes, same length) in
// the card file open as `fd`. Unless found, *contact is of no meaning.
SearchResult najdi(kontakt *contact, const char *surname, int fd);
