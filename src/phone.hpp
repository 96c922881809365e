// A phone number as people write it, in the one way every part of the program reads and
// writes it: the characters between its digits, the Czech country code the card file does
// not keep (written +420 or 00420), and the numbers the export gives that code back.
#pragma once

#include <cstddef>
#include <cstdint>

// The characters people put between the digits of a phone number: space - . / ( ).
inline bool isPhoneSeparator(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')';
}

// What stands at the start of a written number: no country code, the Czech one, or
// another (a + or 00 that 420 does not follow).
enum class CountryCode { none, czech, foreign };
inline constexpr const char *countryCodeNames[] = {"none", "czech", "foreign"};

// Reads the country code at text[*at] (the number's first character; it ends at `end`):
// "+" or "00", then the digits 420, a space allowed before each of them, as people write
// "+420 603 ..." or "+ 42 0". On czech, *at is moved past the code; on none it is kept.
CountryCode readCountryCode(const char *text, size_t end, size_t *at);

// The Czech code as the export writes it before a number (isCzechSubscriberNumber).
inline constexpr char czechCountryPrefix[] = "+420";

// Whether `phone` has the nine digits of every Czech number a phone dials: the card file
// keeps them without the country code, which the export puts back, so that a phone abroad
// dials them too. A number of another length (a short service number) has no global form.
inline bool isCzechSubscriberNumber(uint32_t phone) {
    return phone >= 100000000 && phone <= 999999999;
}
