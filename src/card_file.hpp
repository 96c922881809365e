// The card file held open by the runs that change it: opening, locking,
// appending batches of records, syncing, and replacing it whole. Its records are laid out
// as record.hpp says; they are read through reading_pass.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "failure.hpp"
#include "record.hpp"

// The card file is a path given by the run (kamaradi.dat in the current directory unless
// the user names another); what lies beside it lies in that path's directory. A failure
// of these functions names the file or directory concerned: the card file by its path as
// given, its directory, or another name beside it.

// The card file held open for update, by the dialogue and by the commands that change a
// contact: what was opened, and what is still to be put on stable storage.
struct CardFile {
    const char *path;  // the card file's path as given; it outlives the CardFile
    int fd;            // open for reading and writing
    struct stat named; // what the path named when it was opened (or followed)
    bool dataToSync;   // records written that are not yet synced
    bool nameToSync;   // created by this run: its name in the directory is not yet synced
    bool cleared;      // the leftovers of interrupted changes were cleared under the lock
};

// Opens the card file at `path` for update. When it is missing and `create`
// is set, creates it, empty and private to its owner, exclusively, so that a card file
// that appeared meanwhile is opened, never emptied. Opening does not wait (a FIFO in its
// place), and what was opened must be a regular file.
bool openCardFile(CardFile *file, const char *path, bool create, Failure *error);

// Opens the card file at `path` for reading only, checked like openCardFile; creates nothing, so a
// card file one may only read can be read.
bool openCardFileToRead(const char *path, int *fd, Failure *error);

// Takes the exclusive advisory lock under which records are appended or the card file is
// replaced, so that runs changing one card file at once never overwrite each other; the
// lock is never retried. Under it, the path must still name the file held: when
// another file has taken its name (another run replaced it whole), that file is opened,
// locked and checked in turn, and held from then on, the old one synced first. Only a
// card file that is gone (no file under the name, or the directory removed) is an error.
// On success, *length is the card file's length under the lock.
//
// The first lock of an opening also clears what an interrupted change (a run killed or a
// power cut in the middle of replaceRecord) left beside the card file, so that every run
// that changes the card file cures it: a backup (the path with "~") that is the card file itself
// (same device and inode: the link was made, the rename was not) is unlinked, and new files
// ".NAME.XXXXXX" (NAME the card file's own name) that no running change holds are removed. Under the lock no change
// is between those steps, so nothing of a running change is touched. Housekeeping: what
// cannot be cleared stays, and the lock is taken all the same.
bool lockCardFile(CardFile *file, off_t *length, Failure *error);

bool unlockCardFile(CardFile *file, Failure *error);

// Sets *others when the card file has hard links besides its name and a backup
// (the path with "~") that is the card file itself (what an interrupted change leaves, and what
// a change running at the same time has for a moment): a rename would split them.
bool hasOtherLinks(const CardFile *file, bool *others, Failure *error);

// Records waiting to be appended together, in the on-disk layout: input typed ahead is
// stored a batch at a time, under one lock and in one write, rather than a record at a
// time.
constexpr size_t batchLimit = 273;
struct RecordBatch {
    size_t count;
    unsigned char records[recordSize * batchLimit];
};

// Adds `contact` to `batch` as one record. Call it only when the batch is not full.
void pridej(kontakt contact, RecordBatch *batch);

// Appends the records of `batch` to the card file, whose length under the lock is
// `length`, in one write, at a whole-record boundary, so that they are read back as
// written. A torn record at the end of the file (what a crash or a full disk leaves) is
// first cut off and the cut synced, so that no crash can piece a record together from
// the torn bytes and the new ones. Call it under lockCardFile. On failure, *whole is how
// many of the records were written whole before it.
bool appendBatch(CardFile *file, const RecordBatch &batch, off_t length, size_t *whole,
                 Failure *error);

// Puts what was written on stable storage (the data, not the times), and the name of a
// card file this run created. A failed sync is never retried: after it the data may be
// lost. A directory that cannot be synced at all, or may be written but not read, counts as
// synced.
bool syncCardFile(CardFile *file, Failure *error);

bool closeCardFile(CardFile *file, Failure *error);

// Replaces record `number` (from 0) of the card file, whose 120 bytes must still be
// `shown`, with `replacement`, or removes it when `replacement` is nullptr; the others
// keep their bytes and their order. The change is whole or not at all: under the card
// file's lock, a new private file in the card file's own directory (that of the file a
// symbolic link names) gets every record, is synced, takes the old one's permission
// bits, and is renamed over the card file, whose old content is kept as a hard link
// under its name with "~" (one step of undo); then the directory is synced. A crash at any
// moment leaves the card file whole, old or new; a failure at any step, the directory's sync
// too, leaves it untouched under its one name and removes the new file (an older backup
// may be gone by then). Refused when the record changed since it was shown, or when the
// card file has other links (hasOtherLinks, asked under the lock).
bool replaceRecord(CardFile *file, uint64_t number, const unsigned char *shown,
                   const unsigned char *replacement, Failure *error);

// Decides what the new card file gets in place of record `number` (from 0), whose 120
// bytes are `record`: *put is the 120 bytes to write (`record` itself to keep it), or
// nullptr to leave it out. False refuses the whole rewrite: the record is not what the
// caller expects there.
typedef bool (*RecordRewriter)(void *context, uint64_t number, const unsigned char *record,
                               const unsigned char **put);

// Replaces the card file whole, as replaceRecord does (and with its guarantees), with
// each of its whole records as `rewriter` says, then the `appendedCount` records at
// `appended`. Call it under lockCardFile, with `length` as the lock gave it, and unlock
// after it: runs waiting for the lock then follow the name to the new file.
bool rewriteCardFile(CardFile *file, off_t length, RecordRewriter rewriter, void *context,
                     const unsigned char *appended, size_t appendedCount, Failure *error);
