#include "sync.hpp"
#include "translation.hpp"

#include "atomic_file.hpp"
#include "card_file.hpp"
#include "contact_format.hpp"
#include "full_io.hpp"
#include "import.hpp"
#include "reading_pass.hpp"
#include "record_hash.hpp"
#include "sync_pairing.hpp"
#include "sync_state.hpp"
#include "vcard.hpp"
#include "vcard_import.hpp"
#include "vcard_patch.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the directory's side did with a contact of the last sync.
enum class DirSide : unsigned char {
    unseen,     // not (yet) found in the directory
    unchanged,  // its identity as at the last sync
    unread,     // its identity changed: to be read
    touched,    // read: its contact the same (other properties, or nothing, changed)
    edited,     // read: its contact changed
    removed,    // no file of that name any more
    unreadable, // read, but not as one vCard with a name: left alone
};

// A contact of the last sync, as compact as the comparison allows: the state's entry
// itself is read again only where something changed.
struct OldContact {
    FileIdentity file;
    uint64_t contentHash;
    uint64_t nameHash;
    off_t offset;  // of its entry in the state file
    uint32_t read; // its file as read now (an index of `files`), or unpaired
    // When its file is now another one (renamed, or the same contact's file from the
    // other side taken in place of this run's own): where the new name begins in
    // `addedNames`, and its UID as addUid gives it; else unpaired.
    uint32_t renamedAt;
    uint32_t renamedUid;
    DirSide dir;
};

// A file of the directory as read, with the contact it holds.
struct ReadFile {
    std::string name;
    std::string bytes; // kept only where the file may be corrected in place
    std::string uid;
    FileIdentity file;
    uint64_t contentHash;
    bool readable; // one vCard, with a name
    bool gone;     // removed since the directory was listed
    unsigned char record[recordSize];
    RecordKey key;
    std::vector<std::string> notes; // what its contact lost on its way in, as --import notes
    uint32_t nameAt;                // for a new file: where its name is in `addedNames`
};

// A contact as the new state will have it, when it is not its old entry unchanged: its
// record is the one the card file holds at its place. Small, as the first sync has one
// for every contact.
constexpr uint32_t oldNames = UINT32_MAX;    // the old entry's name and UID
constexpr uint32_t ownName = UINT32_MAX - 1; // kamaradi-<hash>-<repeat>.vcf, made by this run
constexpr uint32_t noUid = UINT32_MAX;       // the UID its name gives (or none)
struct NewEntry {
    uint64_t size;
    int64_t mtimeSeconds;
    uint64_t inode;
    uint64_t contentHash;
    uint32_t mtimeNanoseconds;
    uint32_t repeat; // for ownName
    uint32_t names;  // oldNames, ownName, or where the file's name begins in `addedNames`
    uint32_t uid;    // noUid, or where its UID begins in `uids`
};

// The new state, in the card file's order: each place an old entry (`old`) and/or a new
// one (`fresh`); an old entry alone keeps its record, name and UID.
struct Place {
    uint32_t old;
    uint32_t fresh;
};

// The names of the last sync, by the hash of each, to find a file of the directory among
// them: open addressing, at most half the slots taken; a slot holds an index plus 1.
struct NameTable {
    std::vector<uint32_t> slots;
};

void buildNameTable(NameTable *table, const std::vector<OldContact> &old) {
    size_t size = 16;
    while (size < 2 * old.size()) size *= 2;
    table->slots.assign(size, 0);
    for (size_t i = 0; i < old.size(); i++) {
        size_t slot = old[i].nameHash & (size - 1);
        while (table->slots[slot] != 0) slot = (slot + 1) & (size - 1);
        table->slots[slot] = static_cast<uint32_t>(i + 1);
    }
}

uint32_t findName(const NameTable &table, const std::vector<OldContact> &old, uint64_t hash) {
    size_t mask = table.slots.size() - 1;
    for (size_t slot = hash & mask; table.slots[slot] != 0; slot = (slot + 1) & mask) {
        uint32_t i = table.slots[slot] - 1;
        if (old[i].nameHash == hash) return i;
    }
    return unpaired;
}

bool isContactFile(const char *name) {
    size_t length = strlen(name);
    return name[0] != '.' && length > 4 && length <= syncNameLimit &&
           strcmp(name + length - 4, ".vcf") == 0;
}

// The vCards of one file as read, for the one a file of the directory must hold.
struct FileCards {
    uint64_t count;
    ImportedCard first;
};

void takeCard(void *context, const ImportedCard *card) {
    FileCards *cards = static_cast<FileCards *>(context);
    if (cards->count++ == 0) cards->first = *card;
}

// The card file's records added since the last sync, by hash: a contact added on the
// other side with the same fields is the same one.
struct Additions {
    std::vector<std::pair<uint64_t, uint32_t>> byHash; // sorted
    std::vector<bool> taken;
};

// Everything a sync run holds.
struct Sync {
    const char *path; // DIR as the user named it
    int directory;
    SyncOutcome *outcome;
    CardFile card;
    off_t cardLength;
    bool stateExists;
    SyncStateReader state;
    std::vector<OldContact> old;
    std::vector<RecordKey> oldKeys;
    std::vector<RecordKey> currentKeys;
    std::vector<uint32_t> oldPair, currentPair;
    std::vector<ReadFile> files;    // the files read: changed ones, then new ones
    std::vector<uint32_t> newFiles; // indexes in `files` of the files not in the state
                                    // that are no contact of the card file yet
    // The names of the files not in the state: zero-terminated one after another, and
    // where each begins, in name order.
    std::vector<char> addedNames;
    std::vector<uint32_t> addedAt;
    // The plan.
    std::vector<unsigned char> cardPlan; // per current record: 0 keep, 1 replace, 2 remove
    std::vector<std::pair<uint32_t, std::vector<unsigned char>>> replacements;
    std::vector<unsigned char> appended; // records appended, one after another
    std::vector<NewEntry> fresh;
    // The UIDs of new entries that their names do not give, each zero-terminated.
    std::vector<char> uids;
    std::vector<Place> places; // per current record, then per appended one
    Additions additions;
    std::vector<uint32_t> appendedPlaces;
    // Built when a new file is first looked for among the old contacts: the UIDs of those
    // whose files are gone, and every old record, by hash, sorted.
    std::vector<std::pair<uint64_t, uint32_t>> goneUids, oldRecords;
    bool stateChanged;
    bool directoryChanged;
};

void note(Sync *sync, const char *line) {
    if (sync->outcome->note != nullptr) sync->outcome->note(sync->outcome->noteContext, line);
}

// Reads old contact i's entry of the state, with the name and UID of the file it has now.
bool readOldEntry(Sync *sync, size_t i, SyncStateEntry *entry, Failure *failure) {
    const OldContact &contact = sync->old[i];
    if (!readSyncEntryAt(&sync->state, contact.offset, entry, failure)) return false;
    if (contact.renamedAt == unpaired) return true;
    const char *name = &sync->addedNames[contact.renamedAt];
    entry->nameLength = strlen(name);
    memcpy(entry->name, name, entry->nameLength + 1);
    if (contact.renamedUid == noUid) {
        entry->uidLength = 0;
    } else {
        const char *uid = &sync->uids[contact.renamedUid];
        size_t length = strlen(uid);
        entry->uidLength = length <= syncUidLimit ? length : 0;
        memcpy(entry->uid, uid, entry->uidLength);
    }
    entry->uid[entry->uidLength] = '\0';
    return true;
}

// Reads file `name` of the directory whole, with its identity, the hash of its bytes and
// the one vCard it must hold. A file that cannot be read as a contact is noted.
bool readContactFile(Sync *sync, const char *name, bool keepBytes, ReadFile *into,
                     Failure *failure) {
    into->name = name;
    into->readable = false;
    into->gone = false;
    int fd = openat(sync->directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        into->gone = true;
        return true;
    }
    if (fd < 0) return failedAt(failure, sync->path, name, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        return failedAt(failure, sync->path, name, error);
    }
    into->file = identityOf(st);
    char chunk[1 << 14];
    for (;;) {
        ssize_t got = readSome(fd, chunk, sizeof chunk);
        if (got < 0) {
            int error = errno;
            close(fd);
            return failedAt(failure, sync->path, name, error);
        }
        if (got == 0) break;
        into->bytes.append(chunk, static_cast<size_t>(got));
    }
    into->contentHash = hashBytes(into->bytes.data(), into->bytes.size());
    FileCards cards{0, {}};
    Failure broken;
    char line[PATH_MAX + 256];
    // The file as the notes of --import name it, which describe what its vCard lost.
    char file[PATH_MAX + syncNameLimit + 2];
    snprintf(file, sizeof file, "%s/%s", sync->path, name);
    bool rewound = lseek(fd, 0, SEEK_SET) == 0;
    int error = errno;
    if (!rewound || !importVcards(fd, name, takeCard, &cards, &broken)) {
        snprintf(line, sizeof line, _("%s/%s: %s; skipped"), sync->path, name,
                 strerror(rewound ? broken.error : error));
    } else if (cards.count == 1 && cards.first.skipped &&
               cards.first.notes[0].loss != ImportLoss::noName) {
        // A vCard that could not be read: its note says why.
        // Room for the reason with "; skipped" after it in `line`.
        char reason[sizeof line - sizeof "; skipped" + 1];
        describeImportNote(file, cards.first, cards.first.notes[0], reason, sizeof reason);
        size_t length = strlen(reason);
        // The note's own end, in the language it is written in.
        const char *skipped = _(", skipped");
        size_t cut = strlen(skipped);
        if (length > cut && strcmp(reason + length - cut, skipped) == 0)
            reason[length - cut] = '\0';
        snprintf(line, sizeof line, _("%s; skipped"), reason);
    } else if (cards.count != 1) {
        snprintf(line, sizeof line, _("%s/%s: %llu vCards, not one; skipped"), sync->path, name,
                 static_cast<unsigned long long>(cards.count));
    } else if (cards.first.skipped) {
        // No name: its note as --import writes it.
        describeImportNote(file, cards.first, cards.first.notes[0], line, sizeof line);
    } else {
        into->readable = true;
        unsigned char record[recordSize];
        encodeRecord(cards.first.contact, record);
        into->key = keyOfRecord(record, into->record);
        into->uid = uidOfVcard(into->bytes.data(), into->bytes.size());
        for (int k = 0; k < cards.first.noteCount; k++) {
            describeImportNote(file, cards.first, cards.first.notes[k], line, sizeof line);
            into->notes.push_back(line);
        }
    }
    close(fd);
    if (!keepBytes) std::string().swap(into->bytes);
    if (!into->readable) {
        sync->outcome->skipped++;
        note(sync, line);
    }
    return true;
}

// The notes of what a file's contact lost on its way into the card file.
void noteLosses(Sync *sync, const ReadFile &read) {
    for (const std::string &line : read.notes) note(sync, line.c_str());
}

// Reads the state: the compact contacts and their keys.
bool readState(Sync *sync, Failure *failure) {
    if (!openSyncState(sync->directory, sync->path, &sync->state, failure)) return false;
    sync->stateExists = sync->state.fd >= 0;
    struct stat st;
    if (sync->stateExists && fstat(sync->state.fd, &st) == 0) {
        size_t guess = static_cast<size_t>(st.st_size) / (syncEntryFixedSize + 48);
        sync->old.reserve(guess);
        sync->oldKeys.reserve(guess);
    }
    static SyncStateEntry entry;
    for (;;) {
        off_t offset = 0;
        bool ended = false;
        if (!readSyncEntry(&sync->state, &entry, &offset, &ended, failure)) return false;
        if (ended) return true;
        if (sync->old.size() >= unpaired - 1) {
            *failure = ownFailure(syncStateName, N_("too many contacts"));
            return false;
        }
        sync->oldKeys.push_back(keyOfRecord(entry.record, nullptr));
        sync->old.push_back(OldContact{entry.file, entry.contentHash,
                                       hashBytes(entry.name, entry.nameLength), offset, unpaired,
                                       unpaired, unpaired, DirSide::unseen});
    }
}

bool readCardFile(Sync *sync, Failure *failure) {
    static ReadingPass pass;
    sync->currentKeys.reserve(static_cast<size_t>(sync->cardLength / recordSize));
    startPass(&pass, sync->card.fd);
    size_t count = 0;
    while (const unsigned char *records = nextRecords(&pass, &count))
        for (size_t k = 0; k < count; k++)
            sync->currentKeys.push_back(keyOfRecord(records + k * recordSize, nullptr));
    if (pass.error != 0) return failedAt(failure, sync->card.path, nullptr, pass.error);
    if (sync->currentKeys.size() >= unpaired - 1) {
        *failure = ownFailure(sync->card.path, N_("too many contacts to sync"));
        return false;
    }
    return true;
}

// Lists the directory: each file of the last sync by `stat` alone, the others read.
bool scanDirectory(Sync *sync, Failure *failure) {
    NameTable names;
    buildNameTable(&names, sync->old);
    int listed = dup(sync->directory);
    if (listed < 0) return failedAt(failure, sync->path, nullptr, errno);
    DIR *entries = fdopendir(listed);
    if (entries == nullptr) {
        close(listed);
        return failedAt(failure, sync->path, nullptr, errno);
    }
    errno = 0;
    while (dirent *entry = readdir(entries)) {
        const char *name = entry->d_name;
        // What a sync or an export killed while it wrote a file left beside it.
        if (atomicTargetLength(name) != 0) {
            clearLeftover(sync->directory, name);
            errno = 0;
            continue;
        }
        if (!isContactFile(name)) continue;
        struct stat st;
        if (fstatat(sync->directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue; // gone meanwhile: as if never seen
            int error = errno;
            closedir(entries);
            return failedAt(failure, sync->path, name, error);
        }
        uint32_t i = findName(names, sync->old, hashBytes(name, strlen(name)));
        if (!S_ISREG(st.st_mode)) {
            // Not a file: no contact. One that was is left alone, not taken for removed.
            if (i != unpaired) {
                sync->old[i].dir = DirSide::unreadable;
                sync->outcome->skipped++;
                std::string line =
                    std::string(sync->path) + "/" + name + _(": not a regular file; skipped");
                note(sync, line.c_str());
            }
            errno = 0;
            continue;
        }
        if (i == unpaired) {
            sync->addedAt.push_back(static_cast<uint32_t>(sync->addedNames.size()));
            sync->addedNames.insert(sync->addedNames.end(), name, name + strlen(name) + 1);
        } else {
            OldContact &contact = sync->old[i];
            contact.dir =
                sameIdentity(contact.file, identityOf(st)) ? DirSide::unchanged : DirSide::unread;
        }
        errno = 0;
    }
    int error = errno;
    closedir(entries);
    if (error != 0) return failedAt(failure, sync->path, nullptr, error);
    // New files in name order, so that a run appends them in an order of their own.
    const char *added = sync->addedNames.data();
    std::sort(sync->addedAt.begin(), sync->addedAt.end(),
              [added](uint32_t a, uint32_t b) { return strcmp(added + a, added + b) < 0; });
    for (OldContact &contact : sync->old) {
        if (contact.dir == DirSide::unseen) contact.dir = DirSide::removed;
        if (contact.dir != DirSide::unread) continue;
        // Its name again, from its entry: the file is read by it.
        static SyncStateEntry entry;
        if (!readSyncEntryAt(&sync->state, contact.offset, &entry, failure)) return false;
        sync->files.emplace_back();
        ReadFile &read = sync->files.back();
        size_t i = static_cast<size_t>(&contact - sync->old.data());
        // Its bytes are kept only to be corrected in place: when its record changed. (A
        // directory copied back from a backup has every file to read, photos and all.)
        uint32_t j = sync->oldPair[i];
        bool cardEdited = j != unpaired && sync->currentKeys[j].hash != sync->oldKeys[i].hash;
        if (!readContactFile(sync, entry.name, cardEdited, &read, failure)) return false;
        contact.read = static_cast<uint32_t>(sync->files.size() - 1);
        if (read.gone)
            contact.dir = DirSide::removed;
        else if (read.contentHash == contact.contentHash ||
                 (read.readable && read.key.hash == sync->oldKeys[i].hash))
            contact.dir = DirSide::touched;
        else
            contact.dir = read.readable ? DirSide::edited : DirSide::unreadable;
        if (contact.dir == DirSide::touched && !cardEdited) {
            // Nothing more to do with it than to remember its new identity.
            contact.file = read.file;
            contact.contentHash = read.contentHash;
            contact.read = unpaired;
            sync->files.pop_back();
        }
    }
    return true;
}

bool readCardRecord(Sync *sync, uint32_t number, unsigned char *record, Failure *failure) {
    if (readAllAt(sync->card.fd, record, recordSize, static_cast<off_t>(number) * recordSize)) {
        keyOfRecord(record, record);
        return true;
    }
    return failedAt(failure, sync->card.path, nullptr, errno);
}

// Writes `bytes` into the directory as `name`, beside itself and renamed; *written is
// the identity of the file written. With `expected`, the file is put in place only when
// it reads back as that record: *readsBack says whether it did (and was).
bool writeContactFile(Sync *sync, const char *name, const std::string &bytes,
                      const unsigned char *expected, FileIdentity *written, bool *readsBack,
                      Failure *failure) {
    static AtomicFile file;
    static char target[PATH_MAX + syncNameLimit + 2];
    snprintf(target, sizeof target, "%s/%s", sync->path, name);
    if (!beginAtomicFile(&file, target, failure)) return false;
    struct stat st;
    if (!writeAllAt(file.fd, bytes.data(), bytes.size(), 0, nullptr) || fstat(file.fd, &st) != 0) {
        int error = errno;
        abortAtomicFile(&file);
        return failedAt(failure, sync->path, name, error);
    }
    *written = identityOf(st);
    *readsBack = true;
    if (expected != nullptr) {
        FileCards cards{0, {}};
        Failure broken;
        unsigned char record[recordSize];
        *readsBack = lseek(file.fd, 0, SEEK_SET) == 0 &&
                     importVcards(file.fd, name, takeCard, &cards, &broken) && cards.count == 1 &&
                     !cards.first.skipped;
        if (*readsBack) {
            encodeRecord(cards.first.contact, record);
            keyOfRecord(record, record);
            *readsBack = memcmp(record, expected, recordSize) == 0;
        }
        if (!*readsBack) {
            abortAtomicFile(&file);
            return true;
        }
    }
    // The directory is synced once, when all its files are written.
    if (!commitAtomicFile(&file, AtomicCommit{S_IRUSR | S_IWUSR, nullptr, nullptr, false}, failure))
        return false;
    sync->directoryChanged = true;
    sync->outcome->filesWritten++;
    return true;
}

// A new file's name for `record`: the export's form, the first repeat free in the
// directory and in the last sync's names. (Each file is written before the next name is
// chosen, so the directory holds those of this run.)
std::string freeName(Sync *sync, const NameTable &names, uint64_t hash, uint64_t *repeat) {
    for (uint64_t k = 0;; k++) {
        char name[64];
        snprintf(name, sizeof name, "kamaradi-%016llx-%llu.vcf",
                 static_cast<unsigned long long>(hash), static_cast<unsigned long long>(k));
        struct stat st;
        if (findName(names, sync->old, hashBytes(name, strlen(name))) != unpaired) continue;
        if (fstatat(sync->directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        *repeat = k;
        return name;
    }
}

// The program's own vCard of `record`, with `uid` (when not empty) as its UID.
std::string ownVcard(const unsigned char *record, uint64_t repeat, const char *uid) {
    static char vcard[vcardLimit];
    size_t length = writeVcard(record, hashRecord(record), repeat, vcard);
    std::string bytes(vcard, length);
    if (uid == nullptr || uid[0] == '\0') return bytes;
    size_t from = bytes.find("\r\nUID:");
    size_t to = from == std::string::npos ? from : bytes.find("\r\n", from + 2);
    if (to == std::string::npos) return bytes;
    std::string line = std::string("UID:") + uid;
    std::string folded(line.size() + 3 * (line.size() / 74 + 1), '\0');
    folded.resize(
        static_cast<size_t>(putFoldedLine(&folded[0], line.data(), line.size()) - folded.data()));
    bytes.replace(from + 2, to + 2 - (from + 2), folded);
    return bytes;
}

// The UID a file of the directory is written with: the one its entry keeps, else its
// name without ".vcf" (as the export and vdirsyncer name files).
std::string uidOfEntry(const SyncStateEntry &entry) {
    if (entry.uidLength != 0) return entry.uid;
    return std::string(entry.name, entry.nameLength - 4);
}

// One field's text for a note: a first name, a surname, a date or a phone.
std::string dateText(const kontakt &contact) {
    const datum &date = contact.narozeni;
    if (date.den == 0 && date.mesic == 0 && date.rok == 0) return _("none");
    char text[dateLimit];
    return std::string(text, putDate(text, date));
}

// The note of a contact changed on both sides: the file, the contact kept, and each of
// the directory's values that lost.
void noteConflict(Sync *sync, const char *name, const unsigned char *kept,
                  const unsigned char *lost) {
    kontakt ours, theirs;
    decodeRecord(kept, &ours);
    decodeRecord(lost, &theirs);
    std::string keptName = std::string(ours.name) +
                           (ours.name[0] != '\0' && ours.sname[0] != '\0' ? " " : "") + ours.sname;
    std::vector<char> start(strlen(sync->path) + strlen(name) + keptName.size() + 256);
    snprintf(start.data(), start.size(),
             _("%s/%s: changed on both sides; kept %s of the card file, lost"), sync->path, name,
             keptName.c_str());
    std::string line = start.data();
    const char *comma = "";
    auto lose = [&](const char *field, const std::string &value) {
        line += std::string(comma) + " " + field + " " + value;
        comma = ",";
    };
    if (strcmp(ours.name, theirs.name) != 0)
        lose(_("first name"), std::string("'") + theirs.name + "'");
    if (strcmp(ours.sname, theirs.sname) != 0)
        lose(_("surname"), std::string("'") + theirs.sname + "'");
    if (memcmp(&ours.narozeni, &theirs.narozeni, sizeof ours.narozeni) != 0)
        lose(_("birthday"), dateText(theirs));
    if (ours.telefon != theirs.telefon)
        lose(_("phone"),
             theirs.telefon == 0 ? std::string(_("none")) : std::to_string(theirs.telefon));
    note(sync, line.c_str());
}

uint32_t addFresh(Sync *sync, const FileIdentity &file, uint64_t contentHash, uint32_t names,
                  uint64_t repeat = 0, uint32_t uid = noUid) {
    sync->fresh.push_back(NewEntry{file.size, file.mtimeSeconds, file.inode, contentHash,
                                   file.mtimeNanoseconds, static_cast<uint32_t>(repeat), names,
                                   uid});
    return static_cast<uint32_t>(sync->fresh.size() - 1);
}

// A new file's UID, unless its name gives it.
uint32_t addUid(Sync *sync, const ReadFile &read) {
    if (read.uid.size() + 4 == read.name.size() &&
        read.name.compare(0, read.uid.size(), read.uid) == 0)
        return noUid;
    uint32_t at = static_cast<uint32_t>(sync->uids.size());
    sync->uids.insert(sync->uids.end(), read.uid.c_str(), read.uid.c_str() + read.uid.size() + 1);
    return at;
}

// Appends `record` to the card file's new content; its place in the new state.
void appendRecord(Sync *sync, const unsigned char *record, uint32_t old, uint32_t fresh) {
    sync->appended.insert(sync->appended.end(), record, record + recordSize);
    sync->places.push_back(Place{old, fresh});
    sync->outcome->recordsAdded++;
}

// Takes the first record added to the card file with `hash` that no other file took, in
// the card file's order; unpaired when there is none.
uint32_t takeAddition(Additions *additions, uint64_t hash) {
    auto at = std::lower_bound(additions->byHash.begin(), additions->byHash.end(),
                               std::make_pair(hash, uint32_t{0}));
    for (; at != additions->byHash.end() && at->first == hash; ++at) {
        size_t k = static_cast<size_t>(at - additions->byHash.begin());
        if (additions->taken[k]) continue;
        additions->taken[k] = true;
        return at->second;
    }
    return unpaired;
}

// Decides and does what each contact needs in the directory, and plans the card file's
// new content and the new state.
// Readies the plan once the records are paired: the card file's records added, by hash.
void preparePlan(Sync *sync) {
    const size_t n = sync->old.size(), m = sync->currentKeys.size();
    sync->cardPlan.assign(m, 0);
    sync->places.assign(m, Place{unpaired, unpaired});
    Additions &additions = sync->additions;
    for (size_t j = 0; j < m; j++)
        if (sync->currentPair[j] == unpaired)
            additions.byHash.push_back({sync->currentKeys[j].hash, static_cast<uint32_t>(j)});
    std::sort(additions.byHash.begin(), additions.byHash.end());
    additions.taken.assign(additions.byHash.size(), false);
    // At most one new entry a contact; made room for at once, so that growing never holds
    // two copies.
    sync->fresh.reserve(n + m + sync->addedAt.size());
}

// The old contact whose file is gone and whose UID new file `read` has: a file renamed (a
// phone may rename files); unpaired when there is none.
bool renamedFrom(Sync *sync, const ReadFile &read, uint32_t *found, Failure *failure) {
    *found = unpaired;
    if (read.uid.empty()) return true;
    static SyncStateEntry entry;
    if (sync->goneUids.empty()) {
        for (size_t i = 0; i < sync->old.size(); i++) {
            if (sync->old[i].dir != DirSide::removed) continue;
            if (!readOldEntry(sync, i, &entry, failure)) return false;
            std::string uid = uidOfEntry(entry);
            sync->goneUids.push_back({hashBytes(uid.data(), uid.size()), static_cast<uint32_t>(i)});
        }
        if (sync->goneUids.empty()) sync->goneUids.push_back({0, unpaired});
        std::sort(sync->goneUids.begin(), sync->goneUids.end());
    }
    uint64_t hash = hashBytes(read.uid.data(), read.uid.size());
    auto at = std::lower_bound(sync->goneUids.begin(), sync->goneUids.end(),
                               std::make_pair(hash, uint32_t{0}));
    for (; at != sync->goneUids.end() && at->first == hash; ++at) {
        uint32_t i = at->second;
        if (i == unpaired || sync->old[i].dir != DirSide::removed ||
            sync->old[i].renamedAt != unpaired)
            continue;
        if (!readOldEntry(sync, i, &entry, failure)) return false;
        if (uidOfEntry(entry) != read.uid) continue;
        *found = i;
        return true;
    }
    return true;
}

// The old contact that new file `read` is, by its fields: one whose file is gone (the
// file renamed, or written anew by a client), else one kept on both sides whose file is
// this program's own vCard of it and nothing more (the same contact added on both
// sides, each side's copy synced before the other's came: the other's file, which may
// hold more, is kept, and the program's own is removed). Unpaired when there is none.
bool sameContactAs(Sync *sync, const ReadFile &read, uint32_t *found, Failure *failure) {
    *found = unpaired;
    if (sync->oldRecords.empty()) {
        for (size_t i = 0; i < sync->old.size(); i++)
            sync->oldRecords.push_back({sync->oldKeys[i].hash, static_cast<uint32_t>(i)});
        if (sync->oldRecords.empty()) sync->oldRecords.push_back({0, unpaired});
        std::sort(sync->oldRecords.begin(), sync->oldRecords.end());
    }
    auto from = std::lower_bound(sync->oldRecords.begin(), sync->oldRecords.end(),
                                 std::make_pair(read.key.hash, uint32_t{0}));
    for (auto at = from; at != sync->oldRecords.end() && at->first == read.key.hash; ++at) {
        uint32_t i = at->second;
        if (i != unpaired && sync->old[i].dir == DirSide::removed &&
            sync->old[i].renamedAt == unpaired) {
            *found = i;
            return true;
        }
    }
    static SyncStateEntry entry;
    for (auto at = from; at != sync->oldRecords.end() && at->first == read.key.hash; ++at) {
        uint32_t i = at->second;
        if (i == unpaired) continue;
        OldContact &contact = sync->old[i];
        uint32_t j = sync->oldPair[i];
        bool kept = contact.dir == DirSide::unchanged || contact.dir == DirSide::touched;
        if (!kept || contact.renamedAt != unpaired ||
            j == unpaired || sync->currentKeys[j].hash != sync->oldKeys[i].hash)
            continue;
        if (!readOldEntry(sync, i, &entry, failure)) return false;
        ReadFile own;
        if (!readContactFile(sync, entry.name, true, &own, failure)) return false;
        if (own.gone || !own.readable ||
            own.bytes != ownVcard(entry.record, 0, uidOfEntry(entry).c_str()))
            continue;
        if (unlinkat(sync->directory, entry.name, 0) != 0 && errno != ENOENT)
            return failedAt(failure, sync->path, entry.name, errno);
        sync->directoryChanged = true;
        sync->outcome->filesRemoved++;
        *found = i;
        return true;
    }
    return true;
}

// Old contact i's file is now new file `name` (at `at` in `addedNames`): read again, whole.
bool takeFile(Sync *sync, uint32_t i, uint32_t at, Failure *failure) {
    sync->files.emplace_back();
    ReadFile &read = sync->files.back();
    if (!readContactFile(sync, &sync->addedNames[at], true, &read, failure)) return false;
    OldContact &contact = sync->old[i];
    contact.read = static_cast<uint32_t>(sync->files.size() - 1);
    contact.renamedAt = at;
    contact.renamedUid = addUid(sync, read);
    if (read.gone || !read.readable)
        contact.dir = DirSide::removed;
    else
        contact.dir = read.key.hash == sync->oldKeys[i].hash ? DirSide::touched : DirSide::edited;
    return true;
}

// Reads the files that are not in the state. One that is an old contact's file renamed
// (its UID), or has the fields of a record added to the card file, or is an old contact
// as above, is that contact. The others are kept whole, to be appended.
bool readNewFiles(Sync *sync, Failure *failure) {
    for (uint32_t at : sync->addedAt) {
        ReadFile read;
        if (!readContactFile(sync, &sync->addedNames[at], false, &read, failure)) return false;
        if (!read.readable || read.gone) continue;
        sync->stateChanged = true;
        read.nameAt = at;
        uint32_t i = unpaired;
        if (!renamedFrom(sync, read, &i, failure)) return false;
        if (i != unpaired) {
            if (!takeFile(sync, i, at, failure)) return false;
            continue;
        }
        uint32_t j = takeAddition(&sync->additions, read.key.hash);
        if (j != unpaired) {
            sync->places[j].fresh =
                addFresh(sync, read.file, read.contentHash, at, 0, addUid(sync, read));
            continue;
        }
        if (!sameContactAs(sync, read, &i, failure)) return false;
        if (i != unpaired) {
            if (!takeFile(sync, i, at, failure)) return false;
            continue;
        }
        sync->files.push_back(std::move(read));
        sync->newFiles.push_back(static_cast<uint32_t>(sync->files.size() - 1));
    }
    std::vector<uint32_t>().swap(sync->addedAt);
    return true;
}

bool reconcile(Sync *sync, Failure *failure) {
    const size_t n = sync->old.size();
    Additions &additions = sync->additions;
    static SyncStateEntry entry;
    unsigned char record[recordSize];
    // Removed records whose file was edited come back at the end, after the files added.
    std::vector<uint32_t> revived;

    for (size_t i = 0; i < n; i++) {
        OldContact &contact = sync->old[i];
        uint32_t j = sync->oldPair[i];
        bool cardEdited = j != unpaired && sync->currentKeys[j].hash != sync->oldKeys[i].hash;
        ReadFile *read = contact.read != unpaired ? &sync->files[contact.read] : nullptr;
        if (j != unpaired && !cardEdited) {
            // The card file kept it.
            sync->places[j].old = static_cast<uint32_t>(i);
            if (contact.dir == DirSide::touched) {
                if (read != nullptr) {
                    contact.file = read->file;
                    contact.contentHash = read->contentHash;
                }
                sync->stateChanged = true;
            } else if (contact.dir == DirSide::edited) {
                noteLosses(sync, *read);
                sync->cardPlan[j] = 1;
                sync->replacements.push_back(
                    {j, std::vector<unsigned char>(read->record, read->record + recordSize)});
                sync->places[j].fresh = addFresh(sync, read->file, read->contentHash, oldNames);
                sync->outcome->recordsChanged++;
                sync->stateChanged = true;
            } else if (contact.dir == DirSide::removed) {
                sync->cardPlan[j] = 2;
                sync->places[j].old = unpaired;
                sync->outcome->recordsRemoved++;
                sync->stateChanged = true;
            }
            continue;
        }
        if (cardEdited) {
            sync->places[j].old = static_cast<uint32_t>(i);
            if (contact.dir == DirSide::unreadable) continue; // left as it was, noted
            sync->stateChanged = true;
            if (!readCardRecord(sync, j, record, failure)) return false;
            if (contact.dir == DirSide::edited && read->key.hash == sync->currentKeys[j].hash) {
                // Changed alike on both sides.
                sync->places[j].fresh = addFresh(sync, read->file, read->contentHash, oldNames);
                continue;
            }
            if (!readOldEntry(sync, i, &entry, failure)) return false;
            if (contact.dir == DirSide::edited) {
                noteConflict(sync, entry.name, record, read->record);
                sync->outcome->conflicts++;
            }
            // The file as it is now, corrected in place; written anew as the export writes
            // it only when it is gone, or when the correction would not read back as the
            // record.
            std::string bytes;
            ReadFile current;
            if (contact.dir != DirSide::removed && read == nullptr) {
                if (!readContactFile(sync, entry.name, true, &current, failure)) return false;
                read = &current;
            }
            bool patched = false;
            if (contact.dir != DirSide::removed && read->readable) {
                kontakt before;
                decodeRecord(read->record, &before);
                patched =
                    patchVcard(read->bytes.data(), read->bytes.size(), before, record, &bytes);
            }
            FileIdentity written;
            bool readsBack = false;
            if (patched &&
                !writeContactFile(sync, entry.name, bytes, record, &written, &readsBack, failure))
                return false;
            if (!readsBack) {
                bytes = ownVcard(record, 0, uidOfEntry(entry).c_str());
                if (!writeContactFile(sync, entry.name, bytes, nullptr, &written, &readsBack,
                                      failure))
                    return false;
            }
            sync->places[j].fresh =
                addFresh(sync, written, hashBytes(bytes.data(), bytes.size()), oldNames);
            continue;
        }
        // The card file removed it.
        sync->stateChanged = true;
        if (contact.dir == DirSide::edited) {
            revived.push_back(static_cast<uint32_t>(i));
        } else if (contact.dir == DirSide::unchanged || contact.dir == DirSide::touched) {
            if (!readOldEntry(sync, i, &entry, failure)) return false;
            if (unlinkat(sync->directory, entry.name, 0) != 0 && errno != ENOENT)
                return failedAt(failure, sync->path, entry.name, errno);
            sync->directoryChanged = true;
            sync->outcome->filesRemoved++;
        }
    }

    for (uint32_t i : revived) {
        ReadFile &read = sync->files[sync->old[i].read];
        uint32_t j = takeAddition(&additions, read.key.hash);
        uint32_t fresh = addFresh(sync, read.file, read.contentHash, oldNames);
        if (j != unpaired) {
            sync->places[j] = Place{i, fresh};
            continue;
        }
        noteLosses(sync, read);
        appendRecord(sync, read.record, i, fresh);
    }
    // Files added to the directory that are no record of the card file: appended.
    for (uint32_t f : sync->newFiles) {
        ReadFile &read = sync->files[f];
        noteLosses(sync, read);
        uint32_t fresh =
            addFresh(sync, read.file, read.contentHash, read.nameAt, 0, addUid(sync, read));
        appendRecord(sync, read.record, unpaired, fresh);
    }
    // Records added to the card file with no file yet: a new file each.
    NameTable names;
    for (size_t k = 0; k < additions.byHash.size(); k++) {
        if (additions.taken[k]) continue;
        if (names.slots.empty()) buildNameTable(&names, sync->old);
        uint32_t j = additions.byHash[k].second;
        sync->stateChanged = true;
        if (!readCardRecord(sync, j, record, failure)) return false;
        uint64_t repeat = 0;
        std::string name = freeName(sync, names, hashRecord(record), &repeat);
        std::string bytes = ownVcard(record, repeat, nullptr);
        FileIdentity written;
        bool readsBack = true;
        if (!writeContactFile(sync, name.c_str(), bytes, nullptr, &written, &readsBack, failure))
            return false;
        sync->places[j].fresh =
            addFresh(sync, written, hashBytes(bytes.data(), bytes.size()), ownName, repeat);
    }
    if (!sync->stateExists) sync->stateChanged = true;
    return true;
}

// The card file's new content, record by record: kept, replaced or left out, and each
// checked to be still what the comparison read.
struct Rewrite {
    Sync *sync;
    size_t nextReplacement;
};

bool rewriteRecord(void *context, uint64_t number, const unsigned char *record,
                   const unsigned char **put) {
    Rewrite *rewrite = static_cast<Rewrite *>(context);
    Sync *sync = rewrite->sync;
    if (number >= sync->currentKeys.size() ||
        keyOfRecord(record, nullptr).hash != sync->currentKeys[number].hash)
        return false;
    *put = record;
    if (sync->cardPlan[number] == 2) *put = nullptr;
    if (sync->cardPlan[number] == 1) {
        // The replacements were planned in the order of the old contacts, which is that
        // of the records they pair with.
        const auto &replacement = sync->replacements[rewrite->nextReplacement++];
        if (replacement.first != number) return false;
        *put = replacement.second.data();
    }
    return true;
}

bool storeCardFile(Sync *sync, Failure *failure) {
    bool changes = !sync->appended.empty();
    for (unsigned char plan : sync->cardPlan) changes = changes || plan != 0;
    if (!changes) return true;
    std::sort(sync->replacements.begin(), sync->replacements.end());
    Rewrite rewrite{sync, 0};
    return rewriteCardFile(&sync->card, sync->cardLength, rewriteRecord, &rewrite,
                           sync->appended.data(), sync->appended.size() / recordSize, failure);
}

// The record at place `k` of the new state: the card file's at that place (the old card
// file's, read in order by `pass`, or its replacement), or one appended.
const unsigned char *recordAt(Sync *sync, ReadingPass *pass, size_t k, size_t *replaced,
                              Failure *failure) {
    static unsigned char normalized[recordSize];
    if (k >= sync->cardPlan.size())
        return &sync->appended[(k - sync->cardPlan.size()) * recordSize];
    const unsigned char *record = nextRecord(pass);
    if (record == nullptr) {
        failedAt(failure, sync->card.path, nullptr, pass->error != 0 ? pass->error : EIO);
        return nullptr;
    }
    if (sync->cardPlan[k] == 1) return sync->replacements[(*replaced)++].second.data();
    keyOfRecord(record, normalized);
    return normalized;
}

bool writeState(Sync *sync, int fd, Failure *failure) {
    static SyncStateWriter writer;
    static SyncStateEntry entry;
    static ReadingPass pass;
    startSyncState(&writer, fd);
    startPass(&pass, sync->card.fd);
    size_t replaced = 0;
    for (size_t k = 0; k < sync->places.size(); k++) {
        const Place &place = sync->places[k];
        const unsigned char *record = recordAt(sync, &pass, k, &replaced, failure);
        if (record == nullptr) return false;
        if (k < sync->cardPlan.size() && sync->cardPlan[k] == 2) continue;
        if (place.old == unpaired && place.fresh == unpaired) continue; // not synced yet
        if (place.old != unpaired &&
            !readOldEntry(sync, place.old, &entry, failure))
            return false;
        if (place.fresh == unpaired) {
            // As the last sync left it, but for its file's identity, read anew.
            entry.file = sync->old[place.old].file;
            entry.contentHash = sync->old[place.old].contentHash;
            putSyncEntry(&writer, entry);
            continue;
        }
        const NewEntry &fresh = sync->fresh[place.fresh];
        memcpy(entry.record, record, recordSize);
        entry.file =
            FileIdentity{fresh.size, fresh.mtimeSeconds, fresh.mtimeNanoseconds, fresh.inode};
        entry.contentHash = fresh.contentHash;
        if (fresh.names != oldNames) {
            std::string name, uid;
            if (fresh.names == ownName) {
                char own[64];
                snprintf(own, sizeof own, "kamaradi-%016llx-%llu",
                         static_cast<unsigned long long>(hashRecord(record)),
                         static_cast<unsigned long long>(fresh.repeat));
                uid = own;
                name = uid + ".vcf";
            } else {
                name = &sync->addedNames[fresh.names];
                uid = fresh.uid == noUid ? std::string() : std::string(&sync->uids[fresh.uid]);
            }
            entry.nameLength = std::min(name.size(), syncNameLimit);
            memcpy(entry.name, name.data(), entry.nameLength);
            entry.name[entry.nameLength] = '\0';
            entry.uidLength = uid.size() <= syncUidLimit ? uid.size() : 0;
            memcpy(entry.uid, uid.data(), entry.uidLength);
            entry.uid[entry.uidLength] = '\0';
        }
        putSyncEntry(&writer, entry);
    }
    if (finishSyncState(&writer)) return true;
    return failedAt(failure, sync->path, syncStateName, errno);
}

bool storeState(Sync *sync, Failure *failure) {
    if (!sync->stateChanged) return true;
    static AtomicFile file;
    static char target[PATH_MAX + syncNameLimit + 2];
    snprintf(target, sizeof target, "%s/%s", sync->path, syncStateName);
    if (!beginAtomicFile(&file, target, failure)) return false;
    if (!writeState(sync, file.fd, failure)) {
        abortAtomicFile(&file);
        return false;
    }
    return commitAtomicFile(&file, AtomicCommit{S_IRUSR | S_IWUSR, nullptr, nullptr, true},
                            failure);
}

bool runSync(Sync *sync, Failure *failure) {
    if (!readState(sync, failure) || !readCardFile(sync, failure)) return false;
    sync->oldPair.resize(sync->old.size());
    sync->currentPair.resize(sync->currentKeys.size());
    pairRecords(sync->oldKeys.data(), sync->old.size(), sync->currentKeys.data(),
                sync->currentKeys.size(), sync->oldPair.data(), sync->currentPair.data());
    if (!scanDirectory(sync, failure)) return false;
    preparePlan(sync);
    if (!readNewFiles(sync, failure) || !reconcile(sync, failure)) return false;
    // The directory's names first, so that the card file and the state follow what is
    // surely there.
    if (sync->directoryChanged && fsync(sync->directory) != 0 && errno != EINVAL)
        return failedAt(failure, sync->path, nullptr, errno);
    if (!storeCardFile(sync, failure)) return false;
    return storeState(sync, failure);
}

} // namespace

bool syncWithDirectory(const char *cardFile, const char *path, SyncOutcome *outcome,
                       Failure *failure) {
    Sync sync{};
    // DIR as the notes name its files: without the slashes a shell's completion leaves at
    // its end, so that a file is "DIR/NAME".
    static char named[PATH_MAX];
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') length--;
    if (length >= sizeof named) return failedAt(failure, path, nullptr, ENAMETOOLONG);
    memcpy(named, path, length);
    named[length] = '\0';
    path = named;
    sync.path = path;
    sync.outcome = outcome;
    outcome->filesWritten = outcome->filesRemoved = 0;
    outcome->recordsAdded = outcome->recordsChanged = outcome->recordsRemoved = 0;
    outcome->conflicts = outcome->skipped = 0;
    if (mkdir(path, S_IRWXU) != 0 && errno != EEXIST)
        return failedAt(failure, path, nullptr, errno);
    sync.directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sync.directory < 0) return failedAt(failure, path, nullptr, errno);
    // One sync of a directory at a time. A file system without locks (some network ones)
    // leaves the card file's lock alone to keep two syncs apart.
    if (flock(sync.directory, LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP &&
        errno != EINVAL) {
        int error = errno;
        close(sync.directory);
        return failedAt(failure, path, nullptr, error);
    }
    bool done = openCardFile(&sync.card, cardFile, true, failure);
    bool opened = done;
    if (done) done = lockCardFile(&sync.card, &sync.cardLength, failure);
    bool locked = done;
    if (done) done = runSync(&sync, failure);
    closeSyncState(&sync.state);
    Failure later;
    if (locked && !unlockCardFile(&sync.card, &later) && done) {
        *failure = later;
        done = false;
    }
    if (opened && done) done = syncCardFile(&sync.card, failure);
    if (opened && !closeCardFile(&sync.card, &later) && done) {
        *failure = later;
        done = false;
    }
    close(sync.directory);
    return done;
}
