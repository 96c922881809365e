// Expected bytes for the tests, written out by hand from the card file's layout and the
// dialogue's texts, apart from the program's own encoder, so that a fault in it shows.
#pragma once

#include <cstdint>
#include <string>

struct Contact {
    std::string name, sname;
    uint32_t den, mesic, rok, telefon;
};

// What a user types for the contact: four answers, the date as dd-mm-yyyy.
std::string typed(const Contact &c);

// The contact's 120-byte record: two 51-byte texts zero-padded, two zero filler bytes,
// then day, month, year and phone as little-endian 32-bit numbers.
std::string record(const Contact &c);

// The contact as the program shows it: three lines, no line break after the phone.
std::string shown(const Contact &c);

// The contact as --find, --remove and --edit show it, the `number`th of the card file
// from 1: "<number>\t<name> <surname>\t<den>. <mesic>. <rok>\t<phone>\n".
std::string contactLine(uint64_t number, const Contact &c);
