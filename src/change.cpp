#include "change.hpp"

#include "card_file.hpp"
#include "contact_format.hpp"
#include "full_io.hpp"
#include "output.hpp"
#include "questions.hpp"
#include "record.hpp"
#include "report.hpp"
#include "translation.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

uint64_t contactNumber(const char *argument) {
    uint64_t number = 0;
    if (*argument == '\0') return 0;
    for (const char *at = argument; *at != '\0'; at++) {
        uint64_t digit = static_cast<uint64_t>(*at - '0');
        if (*at < '0' || *at > '9' || number > (UINT64_MAX - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

int runChange(Command command, uint64_t number, const char *cardFile) {
    startConsole();
    CardFile file;
    Failure error;
    if (!openCardFile(&file, cardFile, false, &error)) fail(error);
    unsigned char shown[recordSize];
    // A number past every offset a file can have is past its end, without a read: the
    // error number is then no answer of pread's.
    ssize_t got = 0;
    if (number <= static_cast<uint64_t>(INT64_MAX / recordSize))
        got = readSomeAt(file.fd, shown, sizeof shown, static_cast<off_t>(number - 1) * recordSize);
    if (got < 0 && errno != EINVAL) fail(systemFailure(cardFile, errno));
    if (got != recordSize) {
        char reason[64];
        snprintf(reason, sizeof reason, _("there is no contact %llu"),
                 static_cast<unsigned long long>(number));
        fail(ownFailure(cardFile, reason));
    }
    // Asked again under the lock; here, so that nobody answers a question in vain.
    bool linked = false;
    if (!hasOtherLinks(&file, &linked, &error)) fail(error);
    if (linked) fail(ownFailure(cardFile, N_("has other links; not changed")));
    kontakt contact;
    decodeRecord(shown, &contact);
    writeContactLine(number, contact);

    bool changed;
    unsigned char replacement[recordSize];
    if (command == Command::removeContact) {
        changed = confirmRemoval();
    } else {
        changed = correctContact(&contact);
        encodeRecord(contact, replacement);
    }
    // Unchanged when every field is: the bytes without meaning of a foreign record (after a
    // terminator, the filler) are not worth a rewrite, which would zero them and change the
    // contact's UID.
    unsigned char fields[recordSize];
    kontakt before;
    decodeRecord(shown, &before);
    encodeRecord(before, fields);
    if (changed && command == Command::editContact &&
        memcmp(replacement, fields, recordSize) == 0) {
        writeText("Nic nezmeneno.\n");
        return finishOutput();
    }
    if (!changed) {
        writeText("Nic nezmeneno.\n");
        finishOutput();
        return 1;
    }
    if (!replaceRecord(&file, number - 1, shown,
                       command == Command::removeContact ? nullptr : replacement, &error))
        fail(error);
    writeText(command == Command::removeContact ? "Smazano.\n" : "Ulozeno.\n");
    if (!closeCardFile(&file, &error)) fail(error);
    return finishOutput();
}