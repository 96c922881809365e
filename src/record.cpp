/*
 * Converts a contact to and from its stored bytes field by field at fixed offsets, so neither
 * struct padding nor the machine's byte order reaches the record.
 */
#include "record.hpp"

#include <cstring>

namespace {

void putField(unsigned char *to, const char *text) {
    size_t length = textLength(text);
    memcpy(to, text, length);
    // A text without a terminator fills all 51 bytes, leaving none to zero here.
    memset(to + length, 0, textSize - length);
}

void putLittleEndian(unsigned char *to, uint32_t value) {
    // Each cast keeps the low byte: 420 (0x1A4) becomes A4 01 00 00.
    to[0] = static_cast<unsigned char>(value);
    to[1] = static_cast<unsigned char>(value >> 8);
    to[2] = static_cast<unsigned char>(value >> 16);
    to[3] = static_cast<unsigned char>(value >> 24);
}

} // namespace

void encodeRecord(kontakt contact, unsigned char *record) {
    putField(record + nameAt, contact.name);
    putField(record + snameAt, contact.sname);
    record[fillerAt] = 0;
    record[fillerAt + 1] = 0;
    putLittleEndian(record + denAt, contact.narozeni.den);
    putLittleEndian(record + mesicAt, contact.narozeni.mesic);
    putLittleEndian(record + rokAt, contact.narozeni.rok);
    putLittleEndian(record + telefonAt, contact.telefon);
}

void decodeRecord(const unsigned char *record, kontakt *contact) {
    // The whole field is copied, so a text stored without a terminator has none here either:
    // measure it with textLength, not strlen.
    memcpy(contact->name, record + nameAt, textSize);
    memcpy(contact->sname, record + snameAt, textSize);
    contact->narozeni.den = getLittleEndian(record + denAt);
    contact->narozeni.mesic = getLittleEndian(record + mesicAt);
    contact->narozeni.rok = getLittleEndian(record + rokAt);
    contact->telefon = getLittleEndian(record + telefonAt);
}
