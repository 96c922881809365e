#include "card_file.hpp"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Offsets of the fields within a record.
constexpr int nameAt = 0;
constexpr int snameAt = 51;
constexpr int fillerAt = 102;
constexpr int denAt = 104;
constexpr int mesicAt = 108;
constexpr int rokAt = 112;
constexpr int telefonAt = 116;

void putField(unsigned char *to, const char *text) {
    size_t length = textLength(text);
    memcpy(to, text, length);
    memset(to + length, 0, textSize - length);
}

void putLittleEndian(unsigned char *to, uint32_t value) {
    to[0] = static_cast<unsigned char>(value);
    to[1] = static_cast<unsigned char>(value >> 8);
    to[2] = static_cast<unsigned char>(value >> 16);
    to[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t getLittleEndian(const unsigned char *from) {
    return static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
           static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24;
}

// The reading pass reads through a buffer of its own, with pread at an offset of its own:
// large reads with no second copy through the stream's buffer (a pass over a large file is
// made of little else), and the stream's own position left to the appends. There is one
// pass at a time, as there is one card file: rewindPass starts it afresh.
unsigned char passBuffer[1 << 15];
size_t passAt = 0;
size_t passEnd = 0;
off_t passNext = 0;

// Moves what is left of the buffer to its front and reads on after it until a whole record
// is there. False at the end of the file, at a partial record and on a read error alike.
bool refillPass(int fd) {
    size_t left = passEnd - passAt;
    memmove(passBuffer, passBuffer + passAt, left);
    passAt = 0;
    passEnd = left;
    while (passEnd < recordSize) {
        ssize_t got = pread(fd, passBuffer + passEnd, sizeof passBuffer - passEnd, passNext);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        passEnd += static_cast<size_t>(got);
        passNext += got;
    }
    return true;
}

} // namespace

size_t textLength(const char *text) {
    return strnlen(text, textSize);
}

void encodeRecord(kontakt osoba, unsigned char *zaznam) {
    putField(zaznam + nameAt, osoba.name);
    putField(zaznam + snameAt, osoba.sname);
    zaznam[fillerAt] = 0;
    zaznam[fillerAt + 1] = 0;
    putLittleEndian(zaznam + denAt, osoba.narozeni.den);
    putLittleEndian(zaznam + mesicAt, osoba.narozeni.mesic);
    putLittleEndian(zaznam + rokAt, osoba.narozeni.rok);
    putLittleEndian(zaznam + telefonAt, osoba.telefon);
}

void decodeRecord(const unsigned char *zaznam, kontakt *osoba) {
    memcpy(osoba->name, zaznam + nameAt, textSize);
    memcpy(osoba->sname, zaznam + snameAt, textSize);
    osoba->narozeni.den = getLittleEndian(zaznam + denAt);
    osoba->narozeni.mesic = getLittleEndian(zaznam + mesicAt);
    osoba->narozeni.rok = getLittleEndian(zaznam + rokAt);
    osoba->telefon = getLittleEndian(zaznam + telefonAt);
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

    unsigned char zaznam[recordSize] = {};
    encodeRecord(osobu, zaznam);
    return fwrite(zaznam, recordSize, 1, kam) == 1;
}

void rewindPass(FILE *odkud) {
    // The stream itself is rewound too, as a pass over it always has been: that writes out
    // anything a buffered stream still holds, and clears an end-of-file state.
    rewind(odkud);
    passAt = 0;
    passEnd = 0;
    passNext = 0;
}

bool readRecord(FILE *odkud, kontakt *osoba) {
    if (passEnd - passAt < recordSize && !refillPass(fileno(odkud))) return false;
    decodeRecord(passBuffer + passAt, osoba);
    passAt += recordSize;
    return true;
}

int najdi(kontakt *osoba, const char *jmeno, FILE *kde) {
    size_t length = strlen(jmeno);
    rewindPass(kde);
    while (readRecord(kde, osoba)) {
        if (textLength(osoba->sname) == length && memcmp(osoba->sname, jmeno, length) == 0) {
            // Leave the stream right after the record found, as a read of it would.
            fseeko(kde, passNext - static_cast<off_t>(passEnd - passAt), SEEK_SET);
            return 1;
        }
    }
    return -1;
}
