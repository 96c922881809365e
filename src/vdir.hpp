// A folder of vCards kept in step with the card file, one file per contact (the "vdir"
// layout that khard reads and vdirsyncer syncs with a CardDAV server): what
// `kamaradi --export DIR` does.
#pragma once

#include "failure.hpp"

// Makes `folder` hold one file "<UID>.vcf" per whole record of the card file open as
// `cardFile`, with that record's vCard exactly as the stream export writes it. A file is
// written only when its content changes (an unchanged contact's file keeps its inode and
// modification time, which sync tools compare), each through a private temporary file in
// the folder, synced and renamed into place; a file of the export's own form whose
// contact is no longer in the card file is removed; no other file is touched. The folder
// is created, private to its owner, when it is missing, and synced when anything in it
// changed.
bool exportToFolder(int cardFile, const char *folder, Failure *error);
