/*
 * Turns one Contact into the strings a test compares or feeds in: typed answers, stored bytes and
 * the two displayed forms.
 */
#include "expected.hpp"

#include <cstdio>

std::string typed(const Contact &c) {
    char date[32];
    // Zero-padded here, unlike the displayed dates: 5, 3, 1990 gives "05-03-1990", but shown()
    // gives "5. 3. 1990".
    snprintf(date, sizeof date, "%02u-%02u-%04u", c.den, c.mesic, c.rok);
    return c.name + "\n" + c.sname + "\n" + date + "\n" + std::to_string(c.telefon) + "\n";
}

std::string record(const Contact &c) {
    std::string bytes(120, '\0');
    // Replacing as many bytes as are inserted keeps the length at 120, so the later offsets hold.
    bytes.replace(0, c.name.size(), c.name);
    bytes.replace(51, c.sname.size(), c.sname);
    const uint32_t numbers[] = {c.den, c.mesic, c.rok, c.telefon};
    // Lowest byte first: year 1990 (0x7C6) puts C6 07 00 00 at offset 112.
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 4; b++)
            bytes[104 + 4 * i + b] = static_cast<char>(numbers[i] >> (8 * b) & 0xff);
    return bytes;
}

std::string shown(const Contact &c) {
    return "Jmeno: " + c.name + " " + c.sname + "\nDat. nar:" + std::to_string(c.den) + ". " +
           std::to_string(c.mesic) + ". " + std::to_string(c.rok) +
           "\ntel:" + std::to_string(c.telefon);
}

std::string contactLine(uint64_t number, const Contact &c) {
    return std::to_string(number) + "\t" + c.name + " " + c.sname + "\t" + std::to_string(c.den) +
           ". " + std::to_string(c.mesic) + ". " + std::to_string(c.rok) + "\t" +
           std::to_string(c.telefon) + "\n";
}
