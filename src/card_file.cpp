#include "card_file.hpp"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace {

// Offsets of the fields within a record.
constexpr int nameAt = 0;
constexpr int snameAt = 51;
constexpr int fillerAt = 102;
constexpr int denAt = 104;
constexpr int mesicAt = 108;
constexpr int rokAt = 112;
constexpr int telefonAt = 116;

void putText(unsigned char *to, const char *text) {
    size_t length = textLength(text);
    memcpy(to, text, length);
    memset(to + length, 0, textSize - length);
}

void putNumber(unsigned char *to, uint32_t value) {
    to[0] = static_cast<unsigned char>(value);
    to[1] = static_cast<unsigned char>(value >> 8);
    to[2] = static_cast<unsigned char>(value >> 16);
    to[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t getNumber(const unsigned char *from) {
    return static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
           static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24;
}

} // namespace

size_t textLength(const char *text) {
    return strnlen(text, textSize);
}

void encodeRecord(kontakt osoba, unsigned char *zaznam) {
    putText(zaznam + nameAt, osoba.name);
    putText(zaznam + snameAt, osoba.sname);
    zaznam[fillerAt] = 0;
    zaznam[fillerAt + 1] = 0;
    putNumber(zaznam + denAt, osoba.narozeni.den);
    putNumber(zaznam + mesicAt, osoba.narozeni.mesic);
    putNumber(zaznam + rokAt, osoba.narozeni.rok);
    putNumber(zaznam + telefonAt, osoba.telefon);
}

void decodeRecord(const unsigned char *zaznam, kontakt *osoba) {
    memcpy(osoba->name, zaznam + nameAt, textSize);
    memcpy(osoba->sname, zaznam + snameAt, textSize);
    osoba->narozeni.den = getNumber(zaznam + denAt);
    osoba->narozeni.mesic = getNumber(zaznam + mesicAt);
    osoba->narozeni.rok = getNumber(zaznam + rokAt);
    osoba->telefon = getNumber(zaznam + telefonAt);
}

bool lockCardFile(FILE *kam) {
    int result;
    do result = flock(fileno(kam), LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool unlockCardFile(FILE *kam) {
    return flock(fileno(kam), LOCK_UN) == 0;
}

bool pridej(kontakt osobu, FILE *kam) {
    if (fseeko(kam, 0, SEEK_END) != 0) return false;
    off_t end = ftello(kam);
    if (end < 0) return false;
    off_t torn = end % recordSize;
    if (torn != 0 && fseeko(kam, end - torn, SEEK_SET) != 0) return false;

    unsigned char zaznam[recordSize];
    encodeRecord(osobu, zaznam);
    return fwrite(zaznam, recordSize, 1, kam) == 1;
}

void rewindPass(FILE *odkud) {
    rewind(odkud);
}

bool readRecord(FILE *odkud, kontakt *osoba) {
    unsigned char zaznam[recordSize];
    // The unlocked read: one thread, and a pass over a large file is made of little else.
    if (fread_unlocked(zaznam, 1, recordSize, odkud) != recordSize) return false;
    decodeRecord(zaznam, osoba);
    return true;
}

int najdi(kontakt *osoba, const char *jmeno, FILE *kde) {
    size_t length = strlen(jmeno);
    rewindPass(kde);
    while (readRecord(kde, osoba)) {
        if (textLength(osoba->sname) == length && memcmp(osoba->sname, jmeno, length) == 0)
            return 1;
    }
    return -1;
}
