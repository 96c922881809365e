// A file replaced whole: the new content is written into a private file beside the target
// and renamed over it, so that a reader, or a crash at any moment, finds the target either
// old or new, never in between. The one way this program writes a file that others read
// (the card file's rewrite, a vCard of the export's directory, a state file).
//
// The new file is named ".<target's name>.XXXXXX" in the target's own directory and is held
// under an exclusive flock from the moment it exists until it has the target's name or is
// gone again. So a file of that form that no one holds is the leftover of a run that was
// killed while it wrote: clearLeftover removes such a file, and never one being written.
#pragma once

#include "failure.hpp"

#include <climits>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

struct AtomicFile {
    int fd;                   // the new file, open for reading and writing; -1 when none
    char directory[PATH_MAX]; // the target's directory: "." for a name without a slash
    char target[PATH_MAX];    // the target's path, as given
    char temporary[PATH_MAX]; // the new file's path
};

// Makes the new file beside `target` (a path to a file, not a symbolic link to follow):
// empty, readable and writable by its owner only, closed on exec, and locked. Its content
// is then written through file->fd. A failure names the directory when the file cannot be
// made, else the new file.
bool beginAtomicFile(AtomicFile *file, const char *target, Failure *failure);

// How the new file is put in place.
struct AtomicCommit {
    mode_t mode;              // its permission bits
    const struct stat *owner; // the owner and group it takes, or nullptr for this process's
    const char *backup;       // a name the target's old file keeps as a hard link (one step
                              // of undo; an older file of that name is replaced), or nullptr
    bool syncDirectory;       // sync the directory after the rename; false for a caller that
                              // puts many files in place and syncs the directory once
};

// Gives the new file its mode and owner, syncs it, renames it over the target and syncs the
// directory, then closes it. All or nothing: on a failure at any step the target is left
// as it was under its one name (with a backup, also after the rename: the old file takes
// its name back), the new file is removed, and the failure names what failed (the new
// file, the backup, the target or the directory). Without a backup, a directory that
// cannot be synced after the rename leaves the new file in place, reported. The file is
// closed either way.
bool commitAtomicFile(AtomicFile *file, const AtomicCommit &how, Failure *failure);

// Removes the new file and closes it: the target untouched.
void abortAtomicFile(AtomicFile *file);

// The length of the target's name within `name`, a name in a directory, when it has the
// form of a new file: ".", the target's name, ".", six letters or digits; else 0.
size_t atomicTargetLength(const char *name);

// Removes `name` in the directory open as `directory` when it is the leftover of a run
// killed while it wrote it: a regular file that no run holds (its lock is taken without
// waiting), and still under that name once taken. A file being written, a link, a FIFO
// or anything but a regular file is left alone, and so is what cannot be removed (another
// user's, a read-only file system): clearing is housekeeping, never the job at hand. True
// when it was removed.
bool clearLeftover(int directory, const char *name);

// Clears every leftover new file of `target` (".<target's name>.XXXXXX" beside it), as
// clearLeftover. A directory that cannot be read is left as it is.
void clearLeftoversOf(const char *target);

// Puts the names in `directory` on stable storage. A directory one may write in but not
// read cannot be opened to be synced, and some file systems cannot sync a directory at all
// (EINVAL): both count as synced.
bool syncDirectory(const char *directory, Failure *failure);
