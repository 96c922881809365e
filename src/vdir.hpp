// A directory of vCards kept in step with the card file, one file per contact (the "vdir"
// layout that khard reads and vdirsyncer syncs with a CardDAV server): what
// `kamaradi --export DIR` does.
#pragma once

#include "failure.hpp"

// Makes `directory` hold one file "<UID>.vcf" per whole record of the card file open as
// `cardFile` (at `cardFilePath`), with that record's vCard exactly as the stream export writes it.
// A file is written only when its content changes (an unchanged contact's file keeps its inode and
// modification time, which sync tools compare), each through atomic_file: a new file
// beside it, synced and renamed into place. A regular file of the export's own form whose
// contact is no longer in the card file is removed (one that another export removed first
// is gone all the same), and so is the leftover new file of an export killed while it
// wrote it; a link, a FIFO or a directory of such a name, and every other file, is never
// touched. The directory is created, private to its owner, when it is missing, and its
// parent then synced; it is synced itself when anything in it changed. Several exports
// into one directory at once each end with it whole.
bool exportToDirectory(int cardFile, const char *cardFilePath, const char *directory,
                       Failure *error);
