// vCards read into contacts, for `kamaradi --import`: vCard 2.1, 3.0 and 4.0, any number
// of them in one input, each one given to the caller as the contact the card file keeps,
// with notes of what it lost on the way (a phone, a birthday, or the whole vCard when it
// has no name or cannot be read). Each vCard is read on its own: one that cannot be read
// is skipped, and the others come in.
//
// How a vCard is read:
// - The lines as vcard_lines reads them (UTF-8 or UTF-16, folds, soft line breaks). Blank
//   lines are ignored, and so are the lines without a colon that follow a base64 value
//   (2.1 ends those with a blank line). Inside a vCard, any other line without a colon
//   goes on with the value before it (as if it were folded); outside one, every line is
//   ignored. A vCard without its END:VCARD is skipped: at the input's end, or where a
//   BEGIN:VCARD comes that no AGENT property opens.
// - Property and parameter names in any case, group prefixes (`item1.TEL`), quoted
//   parameter values, 2.1's bare parameters (`TEL;CELL;PREF`, `;QUOTED-PRINTABLE`).
//   Properties other than BEGIN, END, VERSION, N, FN, BDAY and TEL are skipped whole,
//   however long; so are the properties of a vCard inside a vCard (2.1's AGENT).
// - Quoted-printable values, their soft line breaks joined in every property. CHARSET
//   UTF-8, or none: bytes that are not valid UTF-8 become U+FFFD; any other charset is
//   converted with iconv, and judged only where its value is used: unknown to iconv
//   there, the vCard is skipped.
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
// - Phone: the TELs are tried in order: the preferred ones (PREF bare or in TYPE, and the
//   lowest PREF=n first), then the mobile ones (CELL), then the others, each group in
//   input order; the first whose number passes parsePhone is kept, and each tried before
//   it gets a note. None passes: 0. A tel: URI loses its scheme and its parameters
//   (;ext=...); `tel:+420603111222` is 603111222. An empty TEL (or one of spaces) is no
//   phone, as parsePhone reads it, and gets no note.
#pragma once

#include "checked_answer.hpp"
#include "failure.hpp"
#include "record.hpp"

#include <cstddef>
#include <cstdint>

// What a vCard lost on its way into the card file.
enum class ImportLoss : unsigned char {
    noName,         // neither N nor FN gave a name: the vCard is skipped
    phone,          // a TEL tried is no number the card file keeps
    birthday,       // BDAY is no real date, or of no form read here: the date is 0, 0, 0
    noEnd,          // the vCard has no END:VCARD: it is skipped
    unknownCharset, // a value used is in a charset iconv does not know: the vCard is skipped
};
// Their names, in their order, so that a test shows a loss by its name.
inline constexpr const char *importLossNames[] = {"noName", "phone", "birthday", "noEnd",
                                                  "unknownCharset"};

// Room for a value quoted in a note: at most 63 bytes and a terminator.
constexpr size_t importValueSize = 64;

struct ImportNote {
    ImportLoss loss;
    PhoneProblem phoneProblem; // why the phone was not kept; none for the other losses
    uint64_t line;             // the input line where the property begins; for noName and
                               // noEnd, the line of BEGIN:VCARD
    // The value as decoded (for a phone, what went to parsePhone: without the tel:
    // scheme and its parameters), zero-terminated, cut to whole letters; for
    // unknownCharset, the CHARSET parameter's value, every byte outside printable ASCII
    // shown as '?'; empty for noName and noEnd.
    char value[importValueSize];
};

// The phones tried of one vCard that get a note, at most; the others tried are not kept
// either, without a note of their own.
constexpr int phoneNoteLimit = 6;

// A vCard has at most its phone notes and a birthday note, or one note that it was
// skipped.
constexpr int importNoteLimit = phoneNoteLimit + 1;

// One vCard as read.
struct ImportedCard {
    // The contact to append: texts zero-terminated and zero-padded, at most 49 bytes,
    // valid UTF-8. All zero when the vCard is skipped.
    kontakt contact;
    bool skipped;  // nothing to append: its note (noName, noEnd, unknownCharset) says why
    uint64_t line; // the input line of its BEGIN:VCARD
    // The input lines of the properties read into the contact, 0 for none: the first N,
    // the first FN, the first BDAY, and the TEL whose number was kept. --sync rewrites
    // these lines of a vCard file and keeps the others.
    uint64_t nameLine, fullNameLine, birthdayLine, phoneLine;
    int noteCount;
    ImportNote notes[importNoteLimit];
};

// Called for each vCard, in input order, as soon as its END:VCARD is read (or, for one
// without it, as soon as that is known); `card` is valid only during the call.
typedef void (*ImportedCardHandler)(void *context, const ImportedCard *card);

// Reads vCards from `fd`, the input `name`, to its end, giving each one to `handler`, in
// chunks of its own; a vCard that cannot be read is given as skipped, with its note.
// False when a read failed: *failure names `name` and the error, and the vCards given
// before it stand. Reads that are interrupted or would block are retried. `fd` is left
// open.
bool importVcards(int fd, const char *name, ImportedCardHandler handler, void *context,
                  Failure *failure);
