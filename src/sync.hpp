// The card file and a directory of vCards kept in step both ways: what
// `kamaradi --sync DIR` does. DIR is a vdir (one ".vcf" file per contact, as khard reads
// it and vdirsyncer syncs it with a CardDAV server); what both sides held at the last
// sync is DIR's state file (see sync_state.hpp), and each contact is compared with it:
//
// - Which record is which contact: the card file's records are paired with the state's
//   by their order (see sync_pairing.hpp), so edits and removals made with --edit and
//   --remove between two syncs are known as such. A file of DIR is known by its name.
// - Added on one side: a record added to the card file gets a new file
//   "kamaradi-<hash>-<k>.vcf" with the UID "kamaradi-<hash>-<k>" (the export's form, k
//   the first free); a file added to DIR (one vCard) is appended to the card file, read
//   as --import reads it, with its notes. A record and a file added on both sides with
//   the same four fields are one contact: nothing is written but the state. So is a
//   file added to DIR with the fields of a contact whose file is the program's own
//   vCard of it, untouched (the same contact added on both sides, a sync apart): that
//   file is removed, the new one kept.
// - Renamed: a file not in the state whose UID is that of a contact whose file is gone,
//   or that holds its four fields, is that contact's file under its new name.
// - Changed on one side: a record changed in the card file corrects its file in place
//   (see vcard_patch.hpp): the same name and UID, only the lines of the fields that
//   changed (N and FN, BDAY, the one TEL the card file keeps) written anew, every other
//   line byte for byte. A file that is gone, or whose correction would not read back as
//   the record, is written as the export writes the contact, with the UID the state
//   keeps (else the name without ".vcf"). A file changed in DIR whose contact (as
//   --import reads it) changed corrects the record in its place, as --edit would; a file
//   whose other properties alone changed changes nothing else.
// - Removed on one side: a removed record removes its file; a removed file removes the
//   record, as --remove would (the card file's old content kept as "kamaradi.dat~").
// - Changed on both sides: the card file's version is kept and written into the file,
//   as above (over the directory's version, whose other changes stay), and one note
//   names the file, the contact and the directory's values that lost. Both changed
//   alike: nothing to write. An edit on one side beats a removal on the other: a removed
//   file is written again (same name and UID), a removed record is appended.
// - A file of DIR is written only when its contact changed in the card file; a sync
//   with nothing changed writes nothing at all. Names starting with "." and names not
//   ending in ".vcf" are not contacts; a file that cannot be read as one vCard is left
//   as it is, skipped with a note.
//
// Safe at every moment: the directory is locked for the run (flock), and the card file
// for all of it, so that nothing changes under the comparison; each file of DIR is
// written beside itself and renamed; then the card file is replaced whole, as --edit
// replaces it; the state is written last. Killed at any moment, the next run finds each
// change either done on both sides (so alike, with nothing more to write) or still to
// do: nothing is lost or done twice.
#pragma once

#include "failure.hpp"

#include <cstdint>

// What a sync did, and the notes it made on the way.
struct SyncOutcome {
    uint64_t filesWritten, filesRemoved;                   // in DIR
    uint64_t recordsAdded, recordsChanged, recordsRemoved; // in the card file
    uint64_t conflicts;                                    // contacts changed on both sides
    uint64_t skipped; // files of DIR that could not be read as a contact
    // Called with each note (a line without "kamaradi: " and without a line break) as
    // soon as it is known, before anything is written for it.
    void (*note)(void *context, const char *line);
    void *noteContext;
};

// Keeps the card file at `cardFile` (created private when it is missing) and
// `directory` (likewise) in step. False, with *failure, when
// a file or directory failed; what was done before stays consistent (see above).
bool syncWithDirectory(const char *cardFile, const char *directory, SyncOutcome *outcome,
                       Failure *failure);
