/*
 * Matches the code through a position of its own, so the caller's moves only when all of 420 has
 * matched.
 */
#include "phone.hpp"

CountryCode readCountryCode(const char *text, size_t end, size_t *at) {
    size_t next = *at;
    if (next < end && text[next] == '+') {
        next += 1;
    } else if (end - next >= 2 && text[next] == '0' && text[next + 1] == '0') {
        next += 2;
    } else {
        return CountryCode::none;
    }
    for (const char *digit = "420"; *digit != '\0'; digit++) {
        while (next < end && text[next] == ' ') next++;
        // "+421" fails at its third digit: foreign, *at unmoved.
        if (next == end || text[next] != *digit) return CountryCode::foreign;
        next++;
    }
    *at = next;
    return CountryCode::czech;
}
