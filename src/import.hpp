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
// again. On standard error: one line for each vCard that lost something (its phone, its
// birthday, or itself for want of a name), then one line of counts. An input that is
// broken anywhere (no vCard, a vCard without its END, a line that is no property, a file
// that cannot be read, a charset that iconv does not know) appends nothing: one line
// names the file and the line. The exit status: 0 when the whole input was read and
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

enum class ImportResult { stored, brokenInput, cardFileFailed };
ImportResult importContacts(const char *cardFile, const char *path, Failure *error);
