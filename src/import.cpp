#include "import.hpp"
#include "translation.hpp"

#include "card_file.hpp"
#include "hash_table.hpp"
#include "reading_pass.hpp"
#include "report.hpp"
#include "utf8.hpp"
#include "vcard_import.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Counts {
    uint64_t imported = 0;
    uint64_t alreadyThere = 0;
    uint64_t skipped = 0;
    uint64_t phonesLost = 0;
    uint64_t birthdaysLost = 0;
};

// What the input gave: every record of it in input order, each with its hash, and the
// notes to report once the whole input has been read. Once it is all read, a table
// finds the records by hash, and each record is known to be fresh or not: a record is
// not when it repeats one before it, or when the card file holds it already.
struct Gathered {
    std::vector<unsigned char> records;
    std::vector<uint64_t> hashes; // of each record, by recordHash
    // The records by hash, each slot's value the record's index plus 1. Empty until the
    // whole input is read.
    std::vector<HashSlot> slots;
    HashTable table = {nullptr, 0, 0};
    std::vector<bool> fresh; // of each record
    Counts counts;
    uint64_t cards = 0;      // the vCards read, skipped ones included
    bool someUnread = false; // a file, or a vCard, that could not be read
    std::string file;        // the input being read, as the notes name it (shownName)
};

// A file's name as the messages write it, by the terminal rules: a name that holds a
// line break or an escape sequence can neither forge a line nor drive the terminal.
std::string shownName(const char *name) {
    std::string shown(strlen(name), '\0');
    char *end =
        putShownText(&shown[0], reinterpret_cast<const unsigned char *>(name), shown.size());
    shown.resize(static_cast<size_t>(end - &shown[0]));
    return shown;
}

// How many records are gathered.
size_t gatheredCount(const Gathered &gathered) {
    return gathered.records.size() / recordSize;
}

// The hash of a record's 120 bytes in the table of gathered records: eight bytes at a time
// multiplied in, so that all its bits depend on all of them.
uint64_t recordHash(const unsigned char *record) {
    const uint64_t odd = 0x9E3779B97F4A7C15u;
    uint64_t hash = 0;
    for (int at = 0; at < recordSize; at += 8) {
        uint64_t word;
        memcpy(&word, record + at, sizeof word);
        hash = (hash ^ word) * odd;
    }
    return (hash ^ (hash >> 29)) * odd;
}

// A record sought in the table, and the records its values stand for.
struct SoughtRecord {
    const Gathered *gathered;
    const unsigned char *record;
};

bool sameRecord(const void *sought, uint64_t value) {
    const SoughtRecord *at = static_cast<const SoughtRecord *>(sought);
    const unsigned char *record = at->gathered->records.data() + (value - 1) * recordSize;
    return memcmp(record, at->record, recordSize) == 0;
}

// The slot of a record equal to `record`, whose hash is `hash`, or the free slot where it
// belongs. The table must not be empty.
HashSlot *slotOf(const Gathered &gathered, const unsigned char *record, uint64_t hash) {
    SoughtRecord sought = {&gathered, record};
    return findHashSlot(gathered.table, hash, sameRecord, &sought);
}

// The index of a record equal to `record` in the table, or -1.
long gatheredIndex(const Gathered &gathered, const unsigned char *record, uint64_t hash) {
    if (gathered.slots.empty()) return -1;
    uint64_t taken = slotOf(gathered, record, hash)->value;
    return taken == 0 ? -1 : static_cast<long>(taken - 1);
}

// The indexes of the gathered records, in input order within each of up to 2048 parts of
// the table, one part after the other: the records of one part all have their own slots
// close together, and the records of one slot keep their input order.
std::vector<size_t> partOrder(const Gathered &gathered, int bits) {
    int partBits = bits < 11 ? bits : 11;
    size_t parts = size_t{1} << partBits;
    int shift = bits - partBits; // a hash's part: the top partBits of its slot
    size_t size = gathered.table.size;
    std::vector<size_t> starts(parts + 1, 0);
    for (uint64_t hash : gathered.hashes) starts[(hashSlot(hash, size) >> shift) + 1]++;
    for (size_t part = 0; part < parts; part++) starts[part + 1] += starts[part];
    std::vector<size_t> order(gathered.hashes.size());
    for (size_t i = 0; i < gathered.hashes.size(); i++)
        order[starts[hashSlot(gathered.hashes[i], size) >> shift]++] = i;
    return order;
}

// Makes the table of the gathered records, once they are all read, and marks each
// record that repeats one before it as not fresh. The records go in one part of the
// table after the other, so that the table is written from its start to its end, not
// all over.
void indexGathered(Gathered *gathered) {
    size_t count = gatheredCount(*gathered);
    gathered->fresh.assign(count, true);
    if (count == 0) return;
    int bits = 10;
    while ((size_t{1} << bits) < 2 * count) bits++;
    gathered->slots.resize(size_t{1} << bits);
    startHashTable(&gathered->table, gathered->slots.data(), gathered->slots.size());
    for (size_t i : partOrder(*gathered, bits)) {
        const unsigned char *record = gathered->records.data() + i * recordSize;
        uint64_t hash = gathered->hashes[i];
        HashSlot *slot = slotOf(*gathered, record, hash);
        if (slot->value != 0) {
            gathered->fresh[i] = false; // an equal record comes before it
        } else {
            *slot = {hash, i + 1};
            gathered->table.used++;
        }
    }
}

const char *phoneReason(PhoneProblem problem) {
    switch (problem) {
    case PhoneProblem::foreignCode:
        return _("another country's code");
    case PhoneProblem::tooLong:
        return _("too long");
    case PhoneProblem::leadingZero:
        return _("a leading zero");
    default:
        return _("not a number");
    }
}

void noteLoss(Gathered *gathered, const ImportedCard &card, const ImportNote &note) {
    switch (note.loss) {
    case ImportLoss::noName:
        gathered->counts.skipped++;
        break;
    case ImportLoss::noEnd:
    case ImportLoss::unknownCharset:
        gathered->counts.skipped++;
        gathered->someUnread = true;
        break;
    case ImportLoss::phone:
        gathered->counts.phonesLost++;
        break;
    case ImportLoss::birthday:
        gathered->counts.birthdaysLost++;
        break;
    }
    // The file's name goes in whole, apart from the rest: a path may be of any length, and
    // the rest (two names and a value, each bounded) always fits.
    char line[512];
    describeImportNote("", card, note, line, sizeof line);
    notef("%s%s", gathered->file.c_str(), line);
}

void gather(void *context, const ImportedCard *card) {
    Gathered *gathered = static_cast<Gathered *>(context);
    gathered->cards++;
    for (int i = 0; i < card->noteCount; i++) noteLoss(gathered, *card, card->notes[i]);
    if (card->skipped) return;
    unsigned char record[recordSize];
    encodeRecord(card->contact, record);
    gathered->records.insert(gathered->records.end(), record, record + recordSize);
    gathered->hashes.push_back(recordHash(record));
}

// Reads one input file, open as `fd`, into `gathered`: its vCards as they come, each that
// cannot be read skipped. A file that cannot be read to its end, or holds no vCard, is
// reported, and the input marked as not all read.
void readInput(int fd, const char *name, Gathered *gathered) {
    // The records are given room as they come, not from the file's size: a large file
    // need not hold as many vCards as its size would.
    gathered->file = shownName(name);
    uint64_t before = gathered->cards;
    Failure failure;
    if (!importVcards(fd, gathered->file.c_str(), gather, gathered, &failure)) {
        warn(failure);
        gathered->someUnread = true;
    } else if (gathered->cards == before) {
        warnf(_("%s:1: no vCard in it"), gathered->file.c_str());
        gathered->someUnread = true;
    }
}

bool endsWithVcf(const char *name) {
    size_t length = strlen(name);
    return length > 4 && strcmp(name + length - 4, ".vcf") == 0;
}

// Reads the input `path` names, whatever it is, into `gathered`: each file of a directory
// in turn, one that cannot be read reported and skipped.
void readPath(const char *path, Gathered *gathered) {
    if (strcmp(path, "-") == 0) return readInput(STDIN_FILENO, _("standard input"), gathered);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        warn(systemFailure(shownName(path).c_str(), errno));
        if (fd >= 0) close(fd);
        gathered->someUnread = true;
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        readInput(fd, path, gathered);
        close(fd);
        return;
    }
    close(fd);
    dirent **entries = nullptr;
    int count = scandir(path, &entries, nullptr, alphasort);
    if (count < 0) {
        warn(systemFailure(shownName(path).c_str(), errno));
        gathered->someUnread = true;
        return;
    }
    int files = 0;
    // A directory given with its slash ("in/", as a shell completes it) gets no second one.
    std::string directory = path;
    if (directory.back() != '/') directory += '/';
    for (int i = 0; i < count; i++) {
        if (entries[i]->d_name[0] != '.' && endsWithVcf(entries[i]->d_name)) {
            files++;
            std::string file = directory + entries[i]->d_name;
            // Not waiting to open: a FIFO among the files would hold the import for ever.
            int one = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat what;
            if (one < 0 || fstat(one, &what) != 0) {
                warn(systemFailure(shownName(file.c_str()).c_str(), errno));
                gathered->someUnread = true;
            } else if (!S_ISREG(what.st_mode) && !S_ISDIR(what.st_mode)) {
                warn(ownFailure(shownName(file.c_str()).c_str(), N_("Not a regular file")));
                gathered->someUnread = true;
            } else {
                readInput(one, file.c_str(), gathered);
            }
            if (one >= 0) close(one);
        }
        free(entries[i]);
    }
    free(entries);
    if (files == 0) {
        warn(ownFailure(shownName(path).c_str(), N_("no vCard in it")));
        gathered->someUnread = true;
    }
}

// Marks the gathered records that the card file `file` holds already as not
// fresh. False, with *error set, when it could not be read.
bool markStored(const CardFile &file, Gathered *gathered, Failure *error) {
    static ReadingPass pass;
    startPass(&pass, file.fd);
    while (const unsigned char *record = nextRecord(&pass)) {
        // Compared as the fields are: bytes after a text's terminator carry no meaning.
        kontakt contact;
        decodeRecord(record, &contact);
        unsigned char fields[recordSize];
        encodeRecord(contact, fields);
        long index = gatheredIndex(*gathered, fields, recordHash(fields));
        if (index >= 0) gathered->fresh[static_cast<size_t>(index)] = false;
    }
    if (pass.error == 0) return true;
    *error = {file.path, pass.error, nullptr};
    return false;
}

// Appends the fresh records, a batch at a time, under the lock.
bool appendNew(CardFile *file, const Gathered &gathered, off_t length, uint64_t *appended,
               Failure *error) {
    static RecordBatch batch;
    batch.count = 0;
    size_t total = gatheredCount(gathered);
    for (size_t i = 0; i <= total; i++) {
        bool last = i == total;
        if (!last && gathered.fresh[i]) {
            memcpy(batch.records + batch.count * recordSize,
                   gathered.records.data() + i * recordSize, recordSize);
            batch.count++;
        }
        if (batch.count == batchLimit || (last && batch.count > 0)) {
            size_t whole = 0;
            if (!appendBatch(file, batch, length, &whole, error)) return false;
            // The first batch cut any torn tail: the file now ends on a record boundary.
            length = length - length % recordSize + static_cast<off_t>(batch.count) * recordSize;
            *appended += batch.count;
            batch.count = 0;
        }
    }
    return true;
}

bool storeGathered(const char *cardFile, Gathered *gathered, Counts *counts, Failure *error) {
    CardFile file;
    if (!openCardFile(&file, cardFile, true, error)) return false;
    off_t length = 0;
    bool done = lockCardFile(&file, &length, error);
    // The records stored are looked up under the lock, so that a contact another run
    // stored meanwhile is not appended again.
    if (done) done = markStored(file, gathered, error);
    uint64_t appended = 0;
    if (done) done = appendNew(&file, *gathered, length, &appended, error);
    Failure failed;
    if (!unlockCardFile(&file, &failed) && done) {
        *error = failed;
        done = false;
    }
    if (done) done = syncCardFile(&file, error);
    if (!closeCardFile(&file, &failed) && done) {
        *error = failed;
        done = false;
    }
    counts->imported = appended;
    counts->alreadyThere = gatheredCount(*gathered) - appended;
    return done;
}

} // namespace

char *describeImportNote(const char *file, const ImportedCard &card, const ImportNote &note,
                         char *line, size_t size) {
    std::string shown = shownName(file);
    file = shown.c_str();
    const kontakt &c = card.contact;
    const char *space = c.name[0] != '\0' && c.sname[0] != '\0' ? " " : "";
    switch (note.loss) {
    case ImportLoss::noName:
        snprintf(line, size, _("%s:%llu: no name, skipped"), file,
                 static_cast<unsigned long long>(note.line));
        break;
    case ImportLoss::phone:
        snprintf(line, size, _("%s:%llu: %s%s%s: phone %s does not fit (%s)"), file,
                 static_cast<unsigned long long>(note.line), c.name, space, c.sname, note.value,
                 phoneReason(note.phoneProblem));
        break;
    case ImportLoss::birthday:
        snprintf(line, size, _("%s:%llu: %s%s%s: birthday %s is not a date"), file,
                 static_cast<unsigned long long>(note.line), c.name, space, c.sname, note.value);
        break;
    case ImportLoss::noEnd:
        snprintf(line, size, _("%s:%llu: no END:VCARD for this BEGIN:VCARD, skipped"), file,
                 static_cast<unsigned long long>(note.line));
        break;
    case ImportLoss::unknownCharset:
        snprintf(line, size, _("%s:%llu: unknown charset %s, skipped"), file,
                 static_cast<unsigned long long>(note.line), note.value);
        break;
    }
    return line;
}

ImportResult importContacts(const char *cardFile, const char *path, Failure *error) {
    Gathered gathered;
    readPath(path, &gathered);
    // Nothing read at all: the card file is left as it is.
    if (gathered.cards == 0 && gathered.someUnread) return ImportResult::nothingRead;
    indexGathered(&gathered);
    Counts counts = gathered.counts;
    if (!storeGathered(cardFile, &gathered, &counts, error)) return ImportResult::cardFileFailed;
    warnf(_("%llu imported, %llu already there, %llu skipped; %llu phones and %llu "
            "birthdays not kept"),
          static_cast<unsigned long long>(counts.imported),
          static_cast<unsigned long long>(counts.alreadyThere),
          static_cast<unsigned long long>(counts.skipped),
          static_cast<unsigned long long>(counts.phonesLost),
          static_cast<unsigned long long>(counts.birthdaysLost));
    return gathered.someUnread ? ImportResult::storedNotAllRead : ImportResult::stored;
}
