#include "console.hpp"

#include "decimal.hpp"
#include "input.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

bool showForTerminal = false;

// Copies a text field whole, which is cheaper than a copy of a length known only when it
// runs, and returns the end of its text: the bytes after that are written over next.
char *putShownText(char *to, const char *text) {
    memcpy(to, text, textSize);
    return to + textLength(text);
}

// Writes a text field for a terminal: each control character (C0, DEL, and a C1 control
// in its UTF-8 form, C2 80 to C2 9F) as one "?"; every other byte as it is.
char *putTerminalText(char *to, const char *text) {
    size_t length = textLength(text);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            c = '?';
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            c = '?';
            i++;
        }
        *to++ = static_cast<char>(c);
    }
    return to;
}

inline char *putText(char *to, const char *text) {
    return showForTerminal ? putTerminalText(to, text) : putShownText(to, text);
}

char *putBytes(char *to, const char *bytes, size_t length) {
    memcpy(to, bytes, length);
    return to + length;
}

// Writes a date as it is shown: day, month and year, each of the first two followed by a
// full stop and a space.
char *putDate(char *to, datum date) {
    to = putDecimal(to, date.den);
    to = putBytes(to, ". ", 2);
    to = putDecimal(to, date.mesic);
    to = putBytes(to, ". ", 2);
    return putDecimal(to, date.rok);
}

// Room for the longest contact block, 169 bytes, and for the whole-field copies of its
// texts.
constexpr size_t blockLimit = 192;

// Writes the contact block of `contact` at `to`, formatted by hand: a listing of a large
// card file is made of little else. Returns its end.
char *putBlock(char *to, kontakt contact) {
    to = putBytes(to, "Jmeno: ", 7);
    to = putText(to, contact.name);
    *to++ = ' ';
    to = putText(to, contact.sname);
    to = putBytes(to, "\nDat. nar:", 10);
    to = putDate(to, contact.narozeni);
    to = putBytes(to, "\ntel:", 5);
    return putDecimal(to, contact.telefon);
}

} // namespace

void stripNL(char *line) {
    char *lineBreak = strchr(line, '\n');
    if (lineBreak != nullptr) {
        *lineBreak = '\0';
        return;
    }
    int c;
    do c = takeByte();
    while (c != '\n' && c != EOF);
}

void nactiData(kontakt *contact) {
    writeText("Jmeno:");
    readLine(contact->name);
    stripNL(contact->name);
    if (contact->name[0] == '\0') return;

    // Input that ends before the contact is complete drops the contact: an empty name
    // tells the caller so, and no further prompt of it is written.
    writeText("Prijmeni:");
    if (!readLine(contact->sname)) {
        contact->name[0] = '\0';
        return;
    }
    stripNL(contact->sname);

    // After each formatted answer, one byte is thrown away: with a well-formed answer,
    // the line break that ends it.
    writeText("Datum narozeni (dd-mm-rrrr):");
    if (!readDate(&contact->narozeni)) {
        contact->name[0] = '\0';
        return;
    }
    takeByte();

    writeText("Tel:");
    if (readNumber(&contact->telefon, 0) == ended) {
        contact->name[0] = '\0';
        return;
    }
    takeByte();
}

void vypisKontakt(kontakt contact) {
    char block[blockLimit];
    fwrite(block, 1, static_cast<size_t>(putBlock(block, contact) - block), stdout);
}

char *putBirthday(char *to, kontakt contact) {
    to = putDate(to, contact.narozeni);
    *to++ = ' ';
    to = putText(to, contact.name);
    *to++ = ' ';
    to = putText(to, contact.sname);
    *to++ = '\n';
    return to;
}

bool vypisKartoteku(FILE *cardFile) {
    // The listing's own pass and output, static, as the program allocates nothing on its
    // paths. The blocks go out a chunk at a time, not one call a contact.
    static ReadingPass pass;
    static char chunk[1 << 15];
    size_t used = 0;
    kontakt contact = {};
    startPass(&pass, fileno(cardFile));
    while (readRecord(&pass, &contact)) {
        if (sizeof chunk - used < blockLimit) {
            fwrite(chunk, 1, used, stdout);
            used = 0;
        }
        used += static_cast<size_t>(putBlock(chunk + used, contact) - (chunk + used));
    }
    fwrite(chunk, 1, used, stdout);
    errno = pass.error;
    return pass.error == 0;
}

void writeText(const char *text) {
    fputs(text, stdout);
}

void startConsole() {
    startInput(STDIN_FILENO);
    showForTerminal = isatty(STDOUT_FILENO) == 1;
}
