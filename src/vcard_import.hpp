// vCards read into contacts, for `kamaradi --import`: vCard 2.1, 3.0 and 4.0, any number
// of them in one input, each one given to the caller as the contact the card file keeps,
// with notes of what it lost on the way (a phone, a birthday, or the whole vCard when it
// has no name). An input that cannot be read whole is reported as broken, so that the
// caller keeps nothing of it.
//
// How a vCard is read:
// - Lines end at LF, with any CRs before it; a line break followed by a space or a tab
//   is a fold and goes, before anything else is decoded. Blank lines are ignored, and so
//   are the lines without a colon that follow a base64 value (2.1 ends those with a
//   blank line). A UTF-8 byte order mark at the start of the input is ignored.
// - Property and parameter names in any case, group prefixes (`item1.TEL`), quoted
//   parameter values, 2.1's bare parameters (`TEL;CELL;PREF`, `;QUOTED-PRINTABLE`).
//   Properties other than BEGIN, END, VERSION, N, FN, BDAY and TEL are skipped whole,
//   however long; so are the properties of a vCard inside a vCard (2.1's AGENT).
// - Quoted-printable values, their soft line breaks joined in every property. CHARSET
//   UTF-8, or none: bytes that are not valid UTF-8 become U+FFFD; any other charset is
//   converted with iconv, and judged only where its value is used: unknown to iconv
//   there, the input is broken.
// - The escapes \\ \, \; \n and \N; any other backslash stays as it is. In 3.0 and 4.0 an
//   unescaped comma in N separates the items of a list, which are joined with spaces.
// - Control characters (C0, DEL, C1) are dropped from every value used: the card file
//   keeps none that the export would not write. Leading and trailing spaces are kept.
// - Names: first name N's given name, surname N's family name; when both are empty or
//   N is missing, FN split at its last space (a single word is the first name). Each is
//   cut to 49 bytes of whole letters. No name, or only the export's "(bez jmena)", and
//   the vCard is skipped.
// - Birthday: the first BDAY, as yyyymmdd or yyyy-mm-dd (a time may follow after T),
//   or --mmdd or --mm-dd (year 0); with X-APPLE-OMIT-YEAR its year is 0. Stored only
//   when it is a real date (29 February with year 0 is); else 0, 0, 0 and a note.
// - Phone: of several TELs the first preferred one (PREF bare or in TYPE, and the
//   lowest PREF=n), else the first mobile one (CELL), else the first; a tel: URI loses
//   its scheme and its parameters (;ext=...). The number must pass parsePhone, else 0
//   and a note. An empty TEL (or one of spaces) is no phone, as parsePhone reads it.
#pragma once

#include "record.hpp"
#include "checked_answer.hpp"

#include <cstddef>
#include <cstdint>

// What a vCard lost on its way into the card file.
enum class ImportLoss : unsigned char {
    noName,   // neither N nor FN gave a name: the vCard is skipped
    phone,    // the chosen TEL is no number the card file keeps: the phone is 0
    birthday, // BDAY is no real date, or of no form read here: the date is 0, 0, 0
};
// Their names, in their order, so that a test shows a loss by its name.
inline constexpr const char *importLossNames[] = {"noName", "phone", "birthday"};

// Room for a value quoted in a note: at most 63 bytes and a terminator.
constexpr size_t importValueSize = 64;

struct ImportNote {
    ImportLoss loss;
    PhoneProblem phoneProblem; // why the phone was not kept; none for the other losses
    uint64_t line;             // the input line where the property begins; for noName,
                               // the line of BEGIN:VCARD
    // The value as decoded (for a phone, what went to parsePhone: without the tel:
    // scheme and its parameters), zero-terminated, cut to whole letters; empty for noName.
    char value[importValueSize];
};

// A vCard has at most a phone note and a birthday note, or its noName note alone.
constexpr int importNoteLimit = 2;

// One vCard as read.
struct ImportedCard {
    // The contact to append: texts zero-terminated and zero-padded, at most 49 bytes,
    // valid UTF-8. All zero when the vCard is skipped.
    kontakt contact;
    bool skipped;  // no name: nothing to append
    uint64_t line; // the input line of its BEGIN:VCARD
    int noteCount;
    ImportNote notes[importNoteLimit];
};

// Called for each vCard, in input order, as soon as its END:VCARD is read; `card` is
// valid only during the call.
typedef void (*ImportedCardHandler)(void *context, const ImportedCard *card);

enum class ImportError : unsigned char {
    none,
    noVcard,        // the input ended without a single vCard
    noEnd,          // a vCard (at `line`, its BEGIN) without its END:VCARD
    notAProperty,   // a line (at `line`) that is no property: it has no colon
    readError,      // the input could not be read (`readErrno`)
    unknownCharset, // a value used (at `line`) is in a charset iconv does not know
};
inline constexpr const char *importErrorNames[] = {"none",         "noVcard",   "noEnd",
                                                   "notAProperty", "readError", "unknownCharset"};

// Why an input is broken, and where.
struct ImportFailure {
    ImportError error;
    uint64_t line; // the input line, counted from 1
    int readErrno; // for readError: the read's errno
    // For unknownCharset: the CHARSET parameter's value, zero-terminated, at most 47
    // bytes, every byte outside printable ASCII shown as '?'.
    char charset[48];
};

// Reads vCards from `fd` to its end, giving each one to `handler`, in chunks of its own.
// True when the whole input was read: then every vCard was given, and *failure says
// none. False when the input is broken (see ImportError), with *failure filled; the
// vCards given before the failure was found are to be discarded then. Reads that are
// interrupted or would block are retried. `fd` is left open.
bool importVcards(int fd, ImportedCardHandler handler, void *context, ImportFailure *failure);

// The reason of a failure as one line's text, without the file and line: e.g.
// "no END:VCARD for this BEGIN:VCARD", "unknown charset FOO". Zero-terminated at `out`,
// cut to `size` bytes; returns `out`.
char *importFailureReason(const ImportFailure *failure, char *out, size_t size);
