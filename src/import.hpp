// vCards from phones and address books appended to the card file: what
// `kamaradi --import PATH` does.
#pragma once

#include "failure.hpp"

#include <cstddef>

// Reads every vCard of `path` (a file; "-", standard input; a directory, every "*.vcf" file
// in it, in name order) and appends one contact for each to the card file, created
// private when it is missing, under the card file's lock, with the dialogue's guarantees
// (a torn tail cut off first, a card file replaced whole followed, a regular file only),
// synced once at the end. A contact whose four fields equal those of a record already in
// the card file, or of one imported before it from the same input, is not appended
// again. Each vCard is read on its own: one that cannot be read (without its END, in a
// charset that iconv does not know) is skipped, and the others come in; so are the
// vCards of the other files when a file cannot be read. On standard error: one line for
// each vCard that lost something (a phone, its birthday, or itself for want of a name or
// as it could not be read), one for each file that could not be read or holds no vCard,
// as they come; then one line of counts. When nothing was read at all, the card file is
// left as it is and that line is all. The exit status: 0 when everything was read and
// its contacts stored, 1 otherwise; a failure of the card file is in *error.
struct ImportedCard;
struct ImportNote;

// The note of what a vCard of `file` lost on its way into the card file, as --import
// writes it, without "kamaradi: " and without a line break, the file's name shown by the
// terminal rules (putShownText): e.g. "FILE:12: Jan Novak:
// phone 0720 does not fit (a leading zero)". Zero-terminated at `line`, cut to `size`
// bytes; returns `line`.
char *describeImportNote(const char *file, const ImportedCard &card, const ImportNote &note,
                         char *line, size_t size);

enum class ImportResult { stored, storedNotAllRead, nothingRead, cardFileFailed };
ImportResult importContacts(const char *cardFile, const char *path, Failure *error);
