// A vCard file of the directory that --sync keeps, corrected in place when its contact
// changed in the card file: only the lines of the fields that changed are written anew,
// every other line keeps its bytes (its group, parameters, folds and line ends), so that
// what the card file does not hold (EMAIL, ADR, PHOTO, NOTE, other numbers, X- lines)
// stays as the phone wrote it.
#pragma once

#include "record.hpp"

#include <cstddef>
#include <string>

// The vCard file `bytes` (its first vCard is the contact), whose contact as --import reads
// it is `before`, corrected to hold the contact of `record`:
// - a changed name: the N and FN lines written as the export writes them (in the line's
//   group, if any), or added before END:VCARD when missing;
// - a changed birthday: the first BDAY line likewise, or removed when the record has none;
// - a changed phone: the value of the TEL line that gave `before` its phone replaced (its
//   group and parameters kept; a tel: URI stays one), or a TEL line added when none did,
//   or that line removed when the record has no phone.
// Lines added or written anew end as the line they replace (CRLF or LF). False when
// `bytes` holds no whole vCard.
bool patchVcard(const char *bytes, size_t length, const kontakt &before,
                const unsigned char *record, std::string *out);

// The value of the first vCard's UID line in `bytes`, as written (unfolded); empty when it
// has none.
std::string uidOfVcard(const char *bytes, size_t length);
