// What `kamaradi --sync DIR` remembers of the last sync: the file ".kamaradi-sync" inside
// DIR (its name does not end in ".vcf", so vdirsyncer, khard and --import leave it alone).
// One entry per contact synced, in the card file's order at the end of that sync, so that
// the next sync can pair the card file's records with them by order (the card file has no
// ids; edits and removals keep the order, appends extend it).
//
// Layout, every number little-endian, nothing padded:
//   magic        16 bytes  "kamaradi-sync 1\n" (the digit is the layout's version)
//   then each entry:
//   record      120 bytes  the contact as the card file held it, in the record's layout,
//                          every byte without meaning zero
//   size          8 bytes  the vCard file's size in bytes        } its identity at that
//   mtime         8 bytes  its modification time, seconds        } sync: a file whose
//   mtime_nsec    4 bytes  and nanoseconds                       } `stat` still says so
//   inode         8 bytes  its inode number                      } is not read at all
//   content_hash  8 bytes  the 64-bit FNV-1a hash of its bytes: a file whose identity
//                          changed is read, and taken as changed only when this differs
//   name_length   2 bytes  then the file's name within DIR (5 to 255 bytes, no '/', not
//                          starting with '.', ending in ".vcf")
//   uid_length    2 bytes  then its UID (0 to 4095 bytes; 0 when the file has none)
//   name, uid
// The file ends after its last entry; anything else (a short entry, another magic) makes
// it unreadable, and the sync stops before changing anything.
#pragma once

#include "failure.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr const char *syncStateName = ".kamaradi-sync";

// The magic line that opens the state file.
constexpr const char syncStateMagic[] = "kamaradi-sync 1\n";
constexpr size_t syncStateMagicSize = sizeof syncStateMagic - 1;

// The longest file name and UID an entry holds.
constexpr size_t syncNameLimit = 255;
constexpr size_t syncUidLimit = 4095;

// The bytes of an entry before its name and UID.
constexpr size_t syncEntryFixedSize = recordSize + 8 + 8 + 4 + 8 + 8 + 2 + 2;

// What `stat` says of a file, as far as a sync compares it.
struct FileIdentity {
    uint64_t size;
    int64_t mtimeSeconds;
    uint32_t mtimeNanoseconds;
    uint64_t inode;
};

inline bool sameIdentity(const FileIdentity &a, const FileIdentity &b) {
    return a.size == b.size && a.mtimeSeconds == b.mtimeSeconds &&
           a.mtimeNanoseconds == b.mtimeNanoseconds && a.inode == b.inode;
}

// The identity of what `st` describes.
FileIdentity identityOf(const struct stat &st);

// One entry, whole.
struct SyncStateEntry {
    unsigned char record[recordSize];
    FileIdentity file;
    uint64_t contentHash;
    size_t nameLength;
    size_t uidLength;
    char name[syncNameLimit + 1]; // zero-terminated
    char uid[syncUidLimit + 1];   // zero-terminated
};

// The state file read from its start, an entry at a time, through a buffer of its own;
// it can also go back to an entry it passed (by the offset it was read at).
struct SyncStateReader {
    int fd;           // -1 when there was no state file: no entries
    off_t next;       // the offset of the next entry
    off_t bufferFrom; // the file offset of buffer[0]
    size_t filled;    // the bytes in the buffer
    unsigned char buffer[1 << 16];
};

// Opens DIR's state file (`directory` open as a directory; `path` names DIR in failures).
// A missing state file is a first sync: no entries. A file that does not start with the
// magic is refused.
bool openSyncState(int directory, const char *path, SyncStateReader *reader, Failure *failure);

// Reads the next entry into *entry, and its offset into *offset. *ended, and true, after
// the last one; false, with *failure, when the file cannot be read or is not whole.
bool readSyncEntry(SyncStateReader *reader, SyncStateEntry *entry, off_t *offset, bool *ended,
                   Failure *failure);

// Reads the entry at `offset` (as readSyncEntry gave it) into *entry; reading on with
// readSyncEntry then continues after it.
bool readSyncEntryAt(SyncStateReader *reader, off_t offset, SyncStateEntry *entry,
                     Failure *failure);

void closeSyncState(SyncStateReader *reader);

// The entries of a new state written one after another to `fd` through a buffer.
struct SyncStateWriter {
    int fd;
    off_t at;
    size_t filled;
    int error; // the first write's errno, 0 while all went well
    unsigned char buffer[1 << 16];
};

// Starts the new state at the start of `fd`, with its magic.
void startSyncState(SyncStateWriter *writer, int fd);

// Adds an entry; a failed write is kept in writer->error and reported by the finish.
void putSyncEntry(SyncStateWriter *writer, const SyncStateEntry &entry);

// Writes out what is buffered. False, with errno set, when any write failed.
bool finishSyncState(SyncStateWriter *writer);
