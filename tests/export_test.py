#!/usr/bin/python3
"""kamaradi --export, read back by a real vCard reader (python3-vobject): every whole
record of a card file written here byte by byte comes back as the contact it holds, in
file order, with stable and distinct UIDs; and the lines themselves are what RFC 6350
asks for: CRLF, folded past 75 bytes, never inside a letter or an escape. An export many
times larger than the output the program holds at once, byte for byte; and read errors of
the card file, from the preloaded fault library.

Usage: export_test.py PROGRAM FAULT_LIBRARY
"""

import concurrent.futures
import datetime
import errno
import functools
import itertools
import os
import random
import struct
import sys

from card_records import (RECORD_SIZE, Checks, check_left, error_line, first_difference,
                          first_that, fnv1a64, global_phone, held_run, installed_strace, logged_run,
                          nth_of_its_kind, program_for_anyone, record, remove_place, run,
                          scratch_folder, temporary_place, with_asan_options, with_faults,
                          write_card_file)

if len(sys.argv) != 3:
    sys.exit("usage: export_test.py PROGRAM FAULT_LIBRARY")
program = os.path.realpath(sys.argv[1])
fault_library = os.path.realpath(sys.argv[2])
checks = Checks()
try:
    import vobject
except ImportError:
    print("FAIL: python3-vobject is not installed for /usr/bin/python3")
    sys.exit(1)

# The hash of the test itself, against the published FNV-1a test vectors.
checks.equal(fnv1a64(b""), 0xCBF29CE484222325, "FNV-1a of nothing is its offset basis")
checks.equal(fnv1a64(b"a"), 0xAF63DC4C8601EC8C, "FNV-1a of 'a' is the published value")
checks.equal(fnv1a64(b"foobar"), 0x85944171F73967E8, "FNV-1a of 'foobar' is the published value")

LONG_NAME = "ř" * 25 + "a"  # 51 bytes, no terminator
LONG_SURNAME = "x" + "š" * 25  # 51 bytes: a naive fold at 75 would split an š or ř
ESCAPES = ",;\\" * 17  # 51 bytes; escaped, a naive fold at 75 splits "\,"
simple = record(b"Jan", b"Novak", 1, 2, 1990, 123456789)

# Each record, with what a reader must get back: given name, family name, BDAY, TEL.
CASES = [
    ("a simple contact", simple, "Jan", "Novak", "19900201", "tel:+420123456789"),
    ("Czech letters, comma, semicolon, backslash; 29 February 2024; phone 0",
     record("Žofie".encode(), "Nováková, roz. Malá; dr.\\".encode(), 29, 2, 2024, 0),
     "Žofie", "Nováková, roz. Malá; dr.\\", "20240229", None),
    ("51-byte names of two-byte letters; 31 April", record(
        LONG_NAME.encode(), LONG_SURNAME.encode(), 31, 4, 2000, 4294967295),
     LONG_NAME, LONG_SURNAME, None, "tel:4294967295"),
    ("a surname of 51 escaped bytes", record("Ondřej".encode(), ESCAPES.encode(), 7, 3, 1975, 42),
     "Ondřej", ESCAPES, "19750307", "tel:42"),
    ("invalid UTF-8, line feed, C0, DEL and C1 controls; 29 February 2023",
     record(b"Iv\xffa\nn\t\r\xc2\x85\xc2\x9f\xc2\xa0",
            b"Mal\xc0\xaf\xed\xa0\x80\xe2\x82A\x07\x7f\x80\xf0\x9f\x98\x80\xf4\x90\x80\x80\xc3",
            29, 2, 2023, 7),
     "Iv\ufffda\nn\u00a0",  # tab, CR, C2 85 and C2 9F left out; C2 A0 is a letter
     "Mal"
     + "\ufffd" * 2  # C0 AF, an overlong slash
     + "\ufffd" * 3  # ED A0 80, a surrogate
     + "\ufffd" * 2 + "A"  # E2 82, cut short
     + "\ufffd"  # BEL and DEL left out, then a lone 80
     + "\U0001F600"
     + "\ufffd" * 4  # F4 90 80 80, past U+10FFFF
     + "\ufffd",  # C3, cut short by the end of the field
     None, "tel:7"),
    ("month 13, no surname, phone 0", record(b"Petr", b"", 15, 13, 2000, 0), "Petr", "", None, None),
    ("year 0, no names: a birthday without its year", record(b"", b"", 1, 1, 0, 5), "", "",
     "--0101", "tel:5"),
    ("12 August without a year", record(b"Karel", b"Bez", 12, 8, 0, 603111222), "Karel", "Bez",
     "--0812", "tel:+420603111222"),
    ("29 February without a year", record(b"Karla", b"Bez", 29, 2, 0, 0), "Karla", "Bez",
     "--0229", None),
    ("30 February without a year", record(b"Ota", b"Bez", 30, 2, 0, 0), "Ota", "Bez", None, None),
    ("month 0 without a year", record(b"Iva", b"Bez", 12, 0, 0, 0), "Iva", "Bez", None, None),
    ("29 February 1900, first name empty", record(b"", b"Stara", 29, 2, 1900, 0), "", "Stara", None, None),
    ("29 February 2000", record(b"Leap", b"Day", 29, 2, 2000, 0), "Leap", "Day", "20000229", None),
    ("year 7", record(b"Old", b"One", 15, 3, 7, 0), "Old", "One", "00070315", None),
    ("31 December 9999", record(b"Last", b"Day", 31, 12, 9999, 0), "Last", "Day", "99991231", None),
    ("year 10000", record(b"Too", b"Late", 1, 1, 10000, 0), "Too", "Late", None, None),
    ("day 0", record(b"No", b"Day", 0, 5, 2000, 0), "No", "Day", None, None),
    ("the simple contact again", simple, "Jan", "Novak", "19900201", "tel:+420123456789"),
    ("bytes after the terminator and in the filler", record(
        b"Ada\0left over", b"Lovelace\0\xff\xff", 10, 12, 1815, 1, filler=b"\x01\x02"),
     "Ada", "Lovelace", "18151210", "tel:1"),
    # UTF-8 at the edges of what is valid: each wrong byte one U+FFFD, each letter whole.
    ("three-byte letters: euro, dashes and quotes, CJK, Hangul, U+D7FF and U+E000",
     record("€–„“中文".encode(), "한국\ud7ff\ue000".encode(), 2, 3, 1980, 11),
     "€–„“中文", "한국\ud7ff\ue000", "19800302", "tel:11"),
    ("second bytes 80 and BF; U+0800, U+FFFF; planes 1, 4, 15 and 16",
     record(b"\xc3\x80\xc3\xbf\xdf\xbf\xe0\xa0\x80\xe1\x80\x80\xef\xbf\xbf",
            b"\xf0\x90\x80\x80\xf1\x80\x80\x80\xf3\xbf\xbf\xbf\xf4\x8f\xbf\xbf", 3, 4, 1981, 12),
     "\u00c0\u00ff\u07ff\u0800\u1000\uffff", "\U00010000\U00040000\U000fffff\U0010ffff",
     "19810403", "tel:12"),
    ("overlong forms of two, three and four bytes",
     record(b"\xc0\x80\xc1\xbf\xe0\x80\x80\xe0\x9f\xbf\xf0\x80\x80\x80\xf0\x8f\xbf\xbf",
            b"Overlong"),
     "\ufffd" * 18, "Overlong", None, None),
    ("surrogates, past U+10FFFF, leads F5 to FF",
     record(b"\xed\xa0\x80a\xed\xbf\xbfb\xf4\x90\x80\x80",
            b"\xf5\x80\x80\x80c\xf7\xbf\xbf\xbfd\xf8\x88\x80\x80\x80e\xfe\xff"),
     "\ufffd" * 3 + "a" + "\ufffd" * 3 + "b" + "\ufffd" * 4,
     "\ufffd" * 4 + "c" + "\ufffd" * 4 + "d" + "\ufffd" * 5 + "e" + "\ufffd" * 2, None, None),
    ("leads followed by ASCII, by another letter, by DEL",
     record(b"\xc3A\xe2\x82A\xf0\x9f\x98A", b"\xe2\x82\xc3\xa9\xf0\x9f\xc3\xa9\xdf\x7fz"),
     "\ufffdA" + "\ufffd" * 2 + "A" + "\ufffd" * 3 + "A",
     "\ufffd" * 2 + "é" + "\ufffd" * 2 + "é\ufffdz", None, None),
    ("the edges of the controls: 1F and DEL left out, space and tilde kept",
     record(b"a\x1f b~\x7fc", b"\x1fd e\x1f"), "a b~c", "d e", None, None),
    ("an unterminated first name ending in a lead; a surname of continuation bytes first",
     record(b"a" * 50 + b"\xc3", b"\xa9\xa9bc"), "a" * 50 + "\ufffd", "\ufffd\ufffdbc", None, None),
    # Folding at its edges: a line of exactly 75 bytes, one of 75 and 74, lines folded three
    # and four times; a fold right after an escaped backslash, and one in a run of them that
    # began on the line before.
    ("an FN line of exactly 75 bytes", record(b"a" * 35, b"b" * 36, 4, 5, 1982, 13),
     "a" * 35, "b" * 36, "19820504", "tel:13"),
    ("an N line of 75 bytes and 74 more", record(b"a" * 42, b"x" + b"," * 50, 5, 6, 1983, 14),
     "a" * 42, "x" + "," * 50, "19830605", "tel:14"),
    ("names of 51 bytes that each become U+FFFD: lines folded four times",
     record(b"\xff" * 51, b"\x80" * 51, 6, 7, 1984, 15), "\ufffd" * 51, "\ufffd" * 51,
     "19840706", "tel:15"),
    ("escapes after U+FFFDs: the third line of FN folded at 74 bytes too",
     record(b"\xff" * 51, b"," * 51), "\ufffd" * 51, "," * 51, None, None),
    ("a fold right after an escaped backslash", record(b"Petr", b"x" + b"\\" * 50),
     "Petr", "x" + "\\" * 50, None, None),
    ("a fold in a run of escaped backslashes begun on the line before",
     record(b"a" * 45, b"\\" * 51), "a" * 45, "\\" * 51, None, None),
    # Twins hashed side by side, each pair differing in one byte alone: the last of the
    # record, and the last of eight that are zero in the other twin, first or second.
    ("a twin of the next record but for its last byte",
     record(b"Twin", b"Last", 1, 1, 2000, 5), "Twin", "Last", "20000101", "tel:5"),
    ("that twin: the phone's highest byte is 1",
     record(b"Twin", b"Last", 1, 1, 2000, 5 + (1 << 24)), "Twin", "Last", "20000101",
     "tel:16777221"),
    ("a twin of the next record but for a byte in eight zero bytes",
     record(b"Twin", b"Zero", 2, 1, 2000, 6), "Twin", "Zero", "20000102", "tel:6"),
    ("that twin: the filler's second byte is 1",
     record(b"Twin", b"Zero", 2, 1, 2000, 6, filler=b"\0\x01"), "Twin", "Zero", "20000102",
     "tel:6"),
    ("the same the other way round: first the filler's second byte 1",
     record(b"Twin", b"Nula", 3, 1, 2000, 7, filler=b"\0\x01"), "Twin", "Nula", "20000103",
     "tel:7"),
    ("then its twin with eight zero bytes there",
     record(b"Twin", b"Nula", 3, 1, 2000, 7), "Twin", "Nula", "20000103", "tel:7"),
]
torn = record(b"Torn", b"Tail", 1, 1, 2000, 1)[:77]
card_file = b"".join(case[1] for case in CASES) + torn


def tel_uri(phone):
    return "tel:" + global_phone(phone)


def escaped(text):
    """A text value as RFC 6350 writes it."""
    return (text.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;")
            .replace("\n", "\\n"))


def formatted_name(given, family):
    return " ".join(part for part in (given, family) if part) or "(bez jmena)"


# A record's hash, worked out once: exports of thousands of copies of a record ask it of
# each copy.
record_hash = functools.lru_cache(maxsize=None)(fnv1a64)


def expected_lines(repeat, case):
    _, raw, given, family, bday, tel = case
    lines = ["BEGIN:VCARD", "VERSION:4.0", "UID:kamaradi-%016x-%d" % (record_hash(raw), repeat),
             "FN:" + escaped(formatted_name(given, family)),
             "N:%s;%s;;;" % (escaped(family), escaped(given))]
    if bday:
        lines.append("BDAY:" + bday)
    if tel:
        lines.append("TEL;VALUE=uri:" + tel)
    return lines + ["END:VCARD"]


def folded(line):
    """A content line as RFC 6350 folds it, with its CRLF: as many whole letters and
    escapes as fit in 75 bytes, then in 74 after each CRLF and space."""
    if len(line) <= 75:  # most lines; a short cut, as exports of 20,000 records are built
        return line + b"\r\n"
    physical = [b""]
    at = 0
    while at < len(line):
        unit = line[at:at + unit_length(line[at:])]
        if len(physical[-1]) + len(unit) > (75 if len(physical) == 1 else 74):
            physical.append(b"")
        physical[-1] += unit
        at += len(unit)
    return b"\r\n ".join(physical) + b"\r\n"


def exported(cases):
    """The export of the records of `cases`, in their order: each vCard's lines folded."""
    met = {}
    lines = []
    for case in cases:
        repeat = met.get(case[1], 0)
        met[case[1]] = repeat + 1
        lines += [folded(line.encode()) for line in expected_lines(repeat, case)]
    return b"".join(lines)


def unit_length(segment):
    """The length of what must not be split at the start of `segment`: an escape, or
    one UTF-8 letter."""
    if segment[:1] == b"\\":
        return 2
    lead = segment[0]
    return 1 if lead < 0xC0 else 2 if lead < 0xE0 else 3 if lead < 0xF0 else 4


def check_lines(out, what):
    """CRLF, folding and UTF-8 of every physical line; returns the unfolded lines."""
    checks.check(out.endswith(b"\r\n"), what + ": the output ends with CRLF")
    physical = out.split(b"\r\n")[:-1]
    bare = [line for line in physical if b"\r" in line or b"\n" in line]
    checks.check(not bare, what + ": every line ends with CRLF", "bare CR or LF in %r" % bare[:1])
    long_lines = [line for line in physical if len(line) > 75]
    checks.check(not long_lines, what + ": no line is longer than 75 bytes", repr(long_lines[:1]))
    broken = []
    for line in physical:
        try:
            line.decode("utf-8")
        except UnicodeDecodeError:
            broken.append(line)
    checks.check(not broken, what + ": every line is whole UTF-8 on its own (no fold splits a "
                 "letter)", repr(broken[:1]))
    logical, early, split_escape = [], [], []
    for line in physical:
        if line.startswith(b" ") and logical:
            previous = logical[-1][-1]
            # A fold comes only where the next letter or escape no longer fits.
            if len(previous) + unit_length(line[1:]) <= 75:
                early.append(previous)
            trailing = len(previous) - len(previous.rstrip(b"\\"))
            if trailing % 2:
                split_escape.append(previous)
            logical[-1].append(line)
        else:
            logical.append([line])
    checks.check(not early, what + ": lines are folded only when they no longer fit",
                 repr(early[:1]))
    checks.check(not split_escape, what + ": no fold between a backslash and what it escapes",
                 repr(split_escape[:1]))
    return [b"".join([parts[0]] + [part[1:] for part in parts[1:]]) for parts in logical]


with scratch_folder() as folder:
    write_card_file(folder, card_file)
    first = run(program, ["--export"], folder)
    second = run(program, ["--export"], folder)
    checks.equal((first.status, first.err), (0, b""), "--export: status 0, nothing on stderr")
    checks.check(first.out == second.out and second.status == 0,
                 "a second export gives the same bytes, so the UIDs are stable")
    out = first.out

    simple_vcard = (b"BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kamaradi-%016x-0\r\nFN:Jan Novak\r\n"
                    b"N:Novak;Jan;;;\r\nBDAY:19900201\r\nTEL;VALUE=uri:tel:+420123456789\r\n"
                    b"END:VCARD\r\n" % fnv1a64(simple))
    checks.check(out.startswith(simple_vcard), "the first vCard is exactly the one written out by "
                 "hand", repr(out[:len(simple_vcard)]))
    expected = exported(CASES)
    checks.check(out == expected, "the whole export, folded, is byte for byte the vCards expected",
                 "the first difference at byte %d" % first_difference(out, expected))

    checks.check(b"\r\n " in out, "the long lines are folded")
    vcards = [[]]
    for line in check_lines(out, "--export"):
        vcards[-1].append(line.decode("utf-8", "backslashreplace"))
        if line == b"END:VCARD":
            vcards.append([])
    checks.equal(vcards.pop(), [], "the output ends with a whole vCard")
    checks.equal(len(vcards), len(CASES), "one vCard per whole record, none for the torn tail")
    for number, (case, lines) in enumerate(zip(CASES, vcards), 1):
        repeat = [earlier[1] for earlier in CASES[:number - 1]].count(case[1])
        checks.equal(lines, expected_lines(repeat, case),
                     "record %d (%s): its lines, unfolded" % (number, case[0]))

    # What an address book reads.
    try:
        cards = list(vobject.readComponents(out.decode("utf-8")))
    except Exception as error:  # whatever the reader rejects fails the check
        checks.bad("vobject cannot read the export: %r" % error)
        cards = []
    checks.equal(len(cards), len(CASES), "vobject reads one vCard per whole record")
    uids = []
    for number, (case, card) in enumerate(zip(CASES, cards), 1):
        label, raw, given, family, bday, tel = case
        got = (card.fn.value, card.n.value.family, card.n.value.given,
               card.bday.value if hasattr(card, "bday") else None,
               card.tel.value if hasattr(card, "tel") else None,
               card.version.value)
        checks.equal(got, (formatted_name(given, family), family, given, bday, tel, "4.0"),
                     "vobject, record %d (%s): FN, family, given, BDAY, TEL, VERSION" % (number, label))
        uids.append(card.uid.value)
    checks.equal(len(set(uids)), len(CASES), "every UID is different, a repeated record's too")

    # A card file of no whole record exports nothing.
    for label, data in (("an empty card file", b""), ("a torn record alone", torn)):
        write_card_file(folder, data)
        result = run(program, ["--export"], folder)
        checks.equal((result.status, result.out, result.err), (0, b"", b""),
                     "%s: status 0, no output" % label)

    if os.access("/dev/full", os.W_OK):
        write_card_file(folder, simple)
        with open("/dev/full", "wb") as full:
            result = run(program, ["--export"], folder, stdout=full)
        checks.equal((result.status, result.err),
                     (1, b"kamaradi: standard output: No space left on device\n"),
                     "--export to a full device: status 1 and the message")
    else:
        checks.bad("/dev/full is not there to write to")

# --- Thousands of vCards -----------------------------------------------------------------
# The program formats the vCards in its output buffer, two at a time, and writes the buffer
# out whenever the next two might not fit: an export of some 2 MB goes out in many writes.
# Texts fill their fields or nearly, in letters of one, two and three bytes, escapes, and
# bytes that each become a U+FFFD, so that the vCards differ in length, up to 560 bytes or
# so, and fall on every place of the buffer; some records are repeats.

UNITS = [(b"x", "x"), ("ř".encode(), "ř"), ("€".encode(), "€"), (b",", ","), (b"\\", "\\"),
         (b"\xff", "\ufffd"), (b"\xff", "\ufffd"), (b"\xff", "\ufffd")]


def drawn_case(draw, number):
    """A record of texts drawn from UNITS, its date and phone drawn too, and its vCard."""
    texts = []
    for _ in range(2):
        raw, text = b"", ""
        limit = draw.choice((51, 51, 50, draw.randint(0, 51)))
        while True:
            unit = draw.choice(UNITS)
            if len(raw) + len(unit[0]) > limit:
                break
            raw, text = raw + unit[0], text + unit[1]
        texts.append((raw, text))
    day, month = draw.randint(0, 32), draw.randint(0, 13)
    year = draw.choice((0, 1, 1990, 9999, 10000))
    phone = draw.choice((0, draw.randint(1, 0xFFFFFFFF)))
    try:
        # Year 0 is no year of the calendar: a day and month that a leap year has is a
        # birthday without its year.
        datetime.date(year or 2000, month, day)
        bday = "--%02d%02d" % (month, day) if year == 0 else "%04d%02d%02d" % (year, month, day)
    except ValueError:
        bday = None
    raw = record(texts[0][0], texts[1][0], day, month, year, phone)
    return ("drawn record %d" % number, raw, texts[0][1], texts[1][1], bday,
            tel_uri(phone) if phone else None)


draw = random.Random(20250101)
many = []
for number in range(3000):
    many.append(many[draw.randrange(len(many))] if number % 97 == 96 else drawn_case(draw, number))
with scratch_folder() as folder:
    write_card_file(folder, b"".join(case[1] for case in many))
    result = run(program, ["--export"], folder)
    expected = exported(many)
    checks.equal((result.status, result.err), (0, b""), "3,000 vCards: status 0, nothing on stderr")
    checks.check(result.out == expected, "3,000 vCards, %d bytes: byte for byte" % len(expected),
                 "%d bytes, the first difference at %d"
                 % (len(result.out), first_difference(result.out, expected)))

# --- What the program reads and writes -----------------------------------------------
# The checks below fail reads and writes at chosen places, so they ask the program where
# those places are rather than assume it: how many records a card file must hold before
# its repeats are counted through a temporary file, and, from the fault library's log of
# a run, which reads and writes a run makes, of which file and of how many bytes.


def numbered_case(number):
    raw = record(b"Jmeno%d" % number, b"Prijmeni%d" % number, number % 28 + 1, number % 12 + 1,
                 1950 + number % 60, 600000000 + number)
    return ("numbered record %d" % number, raw, "Jmeno%d" % number, "Prijmeni%d" % number,
            "%04d%02d%02d" % (1950 + number % 60, number % 12 + 1, number % 28 + 1),
            tel_uri(600000000 + number))


def needs_temporary_file(folder, count):
    """Whether an export of `count` records needs a temporary file: with TMPDIR naming no
    directory, it then fails."""
    write_card_file(folder, b"".join(numbered_case(number)[1] for number in range(count)))
    result = run(program, ["--export"], folder,
                 env=dict(os.environ, TMPDIR=os.path.join(folder, "none")))
    return result.status != 0


# The fewest records whose export goes through a temporary file.
with scratch_folder() as folder:
    THROUGH = first_that(lambda count: needs_temporary_file(folder, count), 64, 1 << 20)
checks.check(THROUGH is not None and THROUGH > 1000,
             "a card file of enough records is counted through a temporary file: %r" % THROUGH)
THROUGH = THROUGH or 8193
IN_MEMORY = THROUGH - 1  # the most records counted in memory

with scratch_folder() as folder:
    write_card_file(folder, b"".join(numbered_case(number)[1] for number in range(IN_MEMORY)))
    _, calls = logged_run(program, ["--export"], folder, os.environ, fault_library)
card_reads = [call for call in calls if (call.kind, call.file) == ("pread", "dat")]
# The records one read of the card file takes.
PER_READ = card_reads[0].result // RECORD_SIZE if card_reads else 0
checks.check(0 < PER_READ < IN_MEMORY // 2 and len(card_reads) > 2,
             "the card file is read in parts: %d records a read, %d reads"
             % (PER_READ, len(card_reads)))
PER_READ = PER_READ or 1


def output_bounds(calls, at):
    """How many vCards a run that fails at calls[at] writes, from the calls of a run that
    did not fail: the reads of the card file after the last write of the temporary file are
    the pass that writes the vCards out, each read's records written once their repeats are
    known; those of a read followed by another before the failure must be out, and none of
    a read not made yet. (low, high); (0, 0) for a failure before that pass."""
    last_write = max((index for index, call in enumerate(calls)
                      if (call.kind, call.file) == ("pwrite", "tmp")), default=-1)
    reads = [index for index, call in enumerate(calls)
             if (call.kind, call.file) == ("pread", "dat") and index > last_write]
    before = [index for index in reads if index < at]
    done = [index for index, later in zip(reads, reads[1:]) if later <= at]
    count = lambda indexes: sum(calls[index].result // RECORD_SIZE for index in indexes)
    return count(done), count(before)


def vcards_written(out):
    return out.count(b"BEGIN:VCARD\r\n")


# --- Read errors -------------------------------------------------------------------------
# Records that take two reads, the second of which fails: the export ends after the
# vCards of the records read before it, with status 1 and one line, and reads no further
# than the records whole at its start; a read that succeeds short is followed by the
# rest. Into a directory that holds the export of the card file already, a read error
# removes no file: the contacts not read are not gone.

READ_ERROR = b"kamaradi: kamaradi.dat: Input/output error\n"
TWO_READS = PER_READ + 27
READS = [
    # label, records, faults, vCards written (None: into a directory), status, the message
    ("the first read fails", 2, "pread=1:EIO", 0, 1, READ_ERROR),
    ("the second read fails", TWO_READS, "pread=2:EIO", PER_READ, 1, READ_ERROR),
    ("the second read fails once: nothing is read past it", TWO_READS, "pread=2-2:EIO", PER_READ,
     1, READ_ERROR),
    ("no read past the last record at the start", TWO_READS, "pread=3:EIO", TWO_READS, 0, b""),
    ("the first read is short", TWO_READS, "pread=1-1:SHORT", TWO_READS, 0, b""),
    ("into a directory, the first read fails", 2, "pread=1:EIO", None, 1, READ_ERROR),
    ("into a directory, the second read fails", TWO_READS, "pread=2:EIO", None, 1, READ_ERROR),
]
with scratch_folder() as folder:
    for label, count, faults, written, status, message in READS:
        records = [numbered_case(number) for number in range(count)]
        write_card_file(folder, b"".join(case[1] for case in records))
        env = with_faults(os.environ, fault_library, faults)
        vdir = os.path.join(folder, "vdir")
        if written is None:
            before = run(program, ["--export", vdir], folder)
            files = sorted(os.listdir(vdir))
            checks.equal((before.status, len(files)), (0, count),
                         "%s: first exported whole, a file a contact" % label)
        result = run(program, ["--export"] + ([vdir] if written is None else []), folder, env=env)
        checks.equal((result.status, result.err), (status, message),
                     "%s: status %d, %s" % (label, status, "one line" if message else "no message"))
        if written is None:
            checks.equal(sorted(os.listdir(vdir)), files, "%s: every file kept" % label)
        else:
            checks.check(result.out == exported(records[:written]),
                         "%s: the vCards of the first %d records alone" % (label, written),
                         "%d bytes" % len(result.out))

# --- Repeats counted through the temporary file ------------------------------------------
# A card file of as many records as are counted in memory is counted in a table as it is
# read; a larger one is read once ahead, its hashes sorted through a temporary file into
# groups by seven bits of their mixed hash at each level, from the top, until a group fits
# the table or all 64 bits are used, at the tenth level. Each export below is checked byte
# for byte against the vCards built here, whose UIDs count the repeats in a dict; and
# nothing is left in TMPDIR.

MASK64 = (1 << 64) - 1


def group_of(hash_value, level):
    """The group of a hash at `level` of the sort: seven bits of it mixed, from the top
    down; the tenth level takes the last bit alone."""
    mixed = hash_value ^ hash_value >> 31
    mixed = mixed * 0x9E3779B97F4A7C15 & MASK64
    mixed ^= mixed >> 29
    shift = 64 - 7 * (level + 1)
    return (mixed >> shift if shift >= 0 else mixed << -shift) & 127


def copy_case(phone):
    raw = record(b"Opakovany", b"Zaznam", 24, 12, 1990, phone)
    return ("the record of phone %d" % phone, raw, "Opakovany", "Zaznam", "19901224",
            tel_uri(phone))


def spread(count):
    """`count` numbered records, with repeats of a record at the start, middle and end, a
    run of 300 copies of another, a third every 1,000 records and a numbered one again."""
    cases = [numbered_case(number) for number in range(count)]
    for at in (0, count // 2, count - 1):
        cases[at] = copy_case(1)
    for at in range(count // 4, count // 4 + 300):
        cases[at] = copy_case(2)
    for at in range(10, count, 1000):
        cases[at] = copy_case(3)
    cases[count // 2 + 1] = cases[count - 2] = cases[5]
    return cases


# Records A and B of one group at the first two levels and of two at the third, and C of
# A's first group but not its second: searched by phone, the other 116 bytes the same.
PREFIX = fnv1a64(copy_case(1)[1][:116])


def phone_hash(phone):
    return fnv1a64(struct.pack("<I", phone), PREFIX)


a_phone = 10
a_groups = [group_of(phone_hash(a_phone), level) for level in range(3)]
b_phone = next(phone for phone in itertools.count(a_phone + 1)
               if [group_of(phone_hash(phone), level) for level in range(2)] == a_groups[:2]
               and group_of(phone_hash(phone), 2) != a_groups[2])
c_phone = next(phone for phone in itertools.count(a_phone + 1)
               if group_of(phone_hash(phone), 0) == a_groups[0]
               and group_of(phone_hash(phone), 1) != a_groups[1])
A, B, C = copy_case(a_phone), copy_case(b_phone), copy_case(c_phone)
# A and B, each more often than a table takes: their first group (and second) is sorted
# from the temporary file's first area into its second, then into A's and B's groups back
# in the first, each of which, one hash alone, is counted at the tenth level. A and B come
# in runs of one, of 300 and of a fifth of a table; C three times, beside numbered
# records.
RUN = IN_MEMORY // 5
split = [C] + [A] * (3 * RUN)
for number in range(3 * RUN):
    split += [A, B, numbered_case(number)] if number % 3 == 0 else [A, B]
split += [C] + [B] * (3 * RUN)
for run_number in range(20):
    split += [A if run_number % 2 else B] * 300
split += [numbered_case(number) for number in range(3 * RUN, 4 * RUN)] + [C]
# What the split rests on, of the whole records' hashes: more than a table takes in A's
# first group and in its second, C and some numbered records in the first but not the
# second.
groups_in_split = {}
for case in split:
    if case[1] not in groups_in_split:
        groups_in_split[case[1]] = [group_of(record_hash(case[1]), level) for level in range(3)]
first_group = sum(groups_in_split[case[1]][0] == a_groups[0] for case in split)
second_group = sum(groups_in_split[case[1]][:2] == a_groups[:2] for case in split)
checks.check(first_group > second_group > IN_MEMORY and split.count(A) > IN_MEMORY
             and split.count(B) > IN_MEMORY and groups_in_split[B[1]][2] != groups_in_split[A[1]][2],
             "the card file to split: %d records in A's first group, %d in its second"
             % (first_group, second_group))

# More different records in one group of the first level than its table could take
# twice over: phones whose hashes fall in group 0, each twice but the first, so that every
# group of the second level has its repeats to count.
crowded = [copy_case(phone) for phone in itertools.islice(
    (phone for phone in itertools.count() if group_of(phone_hash(phone), 0) == 0),
    2 * IN_MEMORY + 1)]
crowded += crowded[1:]

LARGE = [
    # label, the records
    ("as many records as are counted in memory", spread(IN_MEMORY)),
    ("one more, counted through the temporary file", spread(THROUGH)),
    ("copies of one record, twice as many as a table takes: one group at every level down "
     "to the last", [copy_case(1)] * (2 * THROUGH)),
    ("A and B split from C at the second level and from each other at the third", split),
    ("different records in one group of the first level, more than twice a table", crowded),
]
with scratch_folder() as folder, scratch_folder() as temporary:
    env = dict(os.environ, TMPDIR=temporary)
    for label, cases in LARGE:
        write_card_file(folder, b"".join(case[1] for case in cases))
        result = run(program, ["--export"], folder, env=env)
        expected = exported(cases)
        checks.equal((result.status, result.err), (0, b""), "%s: status 0, nothing on stderr"
                     % label)
        same = result.out == expected
        checks.check(same, "%s: byte for byte" % label, "" if same else
                     "%d bytes of %d, the first difference at %d"
                     % (len(result.out), len(expected), first_difference(result.out, expected)))
        checks.equal(os.listdir(temporary), [], "%s: nothing left in TMPDIR" % label)

# --- Records appended while the export reads ---------------------------------------------
# strace holds back one read of the card file by three seconds, and a second into them 50
# records are appended: the read finds them after the records whole at the start, which
# are all the export lists. In memory, the second read of records that take two; through
# the temporary file, the last read of the first pass, and so the last of the second.
later = [numbered_case(number) for number in range(100000, 100050)]
failing = spread(THROUGH + THROUGH // 10)
with scratch_folder() as folder, scratch_folder() as temporary:
    write_card_file(folder, b"".join(case[1] for case in failing))
    _, failing_calls = logged_run(program, ["--export"], folder, dict(os.environ, TMPDIR=temporary),
                                  fault_library)
# The reads of the card file before the temporary file's first write: the first pass.
first_pass_reads = 0
for call in failing_calls:
    if call.file == "tmp":
        break
    first_pass_reads += (call.kind, call.file) == ("pread", "dat")
checks.check(first_pass_reads > 1, "the first pass reads the card file %d times"
             % first_pass_reads)
GROWN = [
    # label, the records at the start, the read held
    ("in memory, the second read", [numbered_case(number) for number in range(TWO_READS)], 2),
    ("through the temporary file, the first pass's last read", failing, first_pass_reads),
]


def append_later(path):
    with open(path, "ab") as out:
        out.write(b"".join(case[1] for case in later))


strace = installed_strace(checks)
if strace is not None:
    with scratch_folder() as folder, scratch_folder() as temporary:
        # LeakSanitizer cannot work under a tracer.
        env = with_asan_options(dict(os.environ, TMPDIR=temporary), "detect_leaks=0")
        for label, cases, read in GROWN:
            card_file = write_card_file(folder, b"".join(case[1] for case in cases))
            result, in_time = held_run(program, ["--export"], folder, env, strace, card_file,
                                       "delay_enter=3000000:when=%d" % read, append_later)
            # A read not held ends the export before the records come: then the check of
            # its output below would pass whatever the program reads.
            checks.check(in_time, "records appended %s: before the export ended" % label)
            checks.equal((result.status, result.err), (0, b""), "%s: status 0" % label)
            expected = exported(cases)
            same = result.out == expected
            checks.check(same, "records appended %s: the records at the start alone" % label,
                         "" if same else "%d bytes of %d" % (len(result.out), len(expected)))

# --- Failures of the temporary file, and of the card file around it -----------------------
# The first pass reads the card file, then sorts and counts the hashes through the
# temporary file; the second reads the card file and the counts in turn, writing the
# vCards out. A failure before the second pass writes nothing; one in it, the vCards
# before it.
CARD, TEMPORARY = "kamaradi.dat", "the temporary folder"
TEMPORARY_FAILURES = [
    # label, records, TMPDIR, faults, status, the file named, error, vCards written
    ("as many records as are counted in memory need no temporary folder", spread(IN_MEMORY),
     "missing", "", 0, None, 0, IN_MEMORY),
    # The temporary file's name, made in a buffer of its own: a folder whose path takes 4,070
    # of the 4,095 bytes a path may have is used; one of 4,097, too long for the buffer with
    # the name after it, is named.
    ("a temporary folder of a path of 4,070 bytes", failing, "deep", "", 0, None, 0,
     len(failing)),
    ("a temporary folder of a path of 4,097 bytes", failing, "too long", "", 1, TEMPORARY,
     errno.ENAMETOOLONG, 0),
    # A file that could not be unlinked is closed and not used, whatever standard input is.
    ("the temporary file's name cannot be removed, standard input a file", failing, "input",
     "unlink=1:EIO", 1, TEMPORARY, errno.EIO, 0),
    ("writes short time and again are followed by the rest, to the last byte", failing,
     "own", "pwrite@tmp=1-40:SHORT", 0, None, 0, len(failing)),
    ("a write of the temporary file interrupted is made again", failing, "own",
     "pwrite@tmp=1-1:EINTR", 0, None, 0, len(failing)),
    ("a read of the temporary file interrupted is made again", failing, "own",
     "pread@tmp=1-1:EINTR", 0, None, 0, len(failing)),
    ("no such temporary folder", failing, "missing", "", 1, TEMPORARY, errno.ENOENT, 0),
    ("a file in place of the temporary folder", failing, "a file", "", 1, TEMPORARY,
     errno.ENOTDIR, 0),
    ("a temporary folder the user may not write", failing, "unwritable", "", 1, TEMPORARY,
     errno.EACCES, 0),
    ("the first write of the temporary file", failing, "own", "pwrite@tmp=1:ENOSPC", 1,
     TEMPORARY, errno.ENOSPC, 0),
    ("its second write", failing, "own", "pwrite@tmp=2:EIO", 1, TEMPORARY, errno.EIO, 0),
    ("a short write is followed by the rest", failing, "own", "pwrite@tmp=1-1:SHORT", 0, None, 0,
     len(failing)),
    ("the first read of the temporary file", failing, "own", "pread@tmp=1:EIO", 1, TEMPORARY,
     errno.EIO, 0),
    ("a short read of the temporary file is followed by the rest", failing, "own",
     "pread@tmp=1-1:SHORT", 0, None, 0, len(failing)),
    # The crowded group, sized before it is sorted: the first write failing once, with an
    # error of its own, as reads past what was written would fail with EIO.
    ("the first write of the hashes, failing once", crowded, "own", "pwrite@tmp=1-1:ENOSPC", 1,
     TEMPORARY, errno.ENOSPC, 0),
    ("the first pass's second read of the card file", failing, "own", "pread@dat=2:EIO", 1,
     CARD, errno.EIO, 0),
    # The card file ends early in the first pass, as one that shrank: the records read
    # before its end are all there is.
    ("the first pass's second read finds the card file's end", failing, "own",
     "pread@dat=2-2:END", 0, None, 0, PER_READ),
]
with scratch_folder() as scratch:
    # Everything within reach of another user, for the run that may not write its
    # temporary folder: as root that run is nobody's, for whom a folder of root's is closed.
    copy = program_for_anyone(program, scratch)
    temporary = os.path.join(scratch, "tmp")
    for label, cases, place, faults, status, named, code, written in TEMPORARY_FAILURES:
        os.chmod(write_card_file(scratch, b"".join(case[1] for case in cases)), 0o644)
        # The deep folders are made below; none is made for a path too long.
        env, as_user = temporary_place(os.environ, temporary,
                                       "missing" if place in ("deep", "too long") else place)
        if faults:
            env = with_faults(env, fault_library, faults)
        # Standard input a file opened for reading alone: the descriptor a file left open
        # would take.
        wrapper = ["sh", "-c", 'exec "$0" "$@" <kamaradi.dat'] if place == "input" else []
        folder_used = temporary
        if place in ("deep", "too long"):
            # Folders of at most 200 bytes a name, down to the length wanted.
            wanted = 4070 if place == "deep" else 4097
            while len(folder_used) < wanted:
                folder_used += "/" + "d" * min(200, wanted - len(folder_used) - 1)
            if place == "deep":
                os.makedirs(folder_used)
            checks.equal(len(folder_used), wanted, "%s: the folder's path" % label)
        env["TMPDIR"] = folder_used
        result = run(copy, ["--export"], scratch, env=env, wrapper=wrapper, **as_user)
        error = b"" if named is None else error_line(CARD if named == CARD else folder_used, code)
        checks.equal((result.status, result.err), (status, error), "%s: status %d, %s"
                     % (label, status, "the one line" if error else "no message"))
        expected = exported(cases[:written])
        same = result.out == expected
        checks.check(same, "%s: %s" % (label, "the vCards of the first %d records" % written
                                       if written else "nothing on standard output"),
                     "" if same else "%d bytes of %d" % (len(result.out), len(expected)))
        check_left(checks, label, folder_used, faults.startswith("unlink"))
        remove_place(temporary)

# --- Every read and write, failing once -----------------------------------------------
# Each read and each write of the temporary file, and each read of the card file, made to
# fail once, the rest as they come: whichever it is, the export ends with status 1 and
# the one line naming the file, with the vCards that output_bounds says. Once, so that a
# failure the program passed over would not be caught by the next call's; a card file's
# read with an error of its own, as reads of the temporary file past what was written would
# fail with EIO. Over the card file of the failures above, every call; over the split,
# whose groups are sorted down to the third level, and the crowded group, sized before it
# is sorted, calls spread evenly over the run, the first and the last of each kind among
# them.


def spread_evenly(places, calls, most):
    """At most about `most` of `places` (indexes into `calls`), evenly apart, with the first
    and the last call of each kind on each file."""
    if most is None or len(places) <= most:
        return places
    chosen = {places[round(step * (len(places) - 1) / (most - 1))] for step in range(most)}
    for kind in {(calls[at].kind, calls[at].file) for at in places}:
        of_kind = [at for at in places if (calls[at].kind, calls[at].file) == kind]
        chosen.update((of_kind[0], of_kind[-1]))
    return sorted(chosen)


def every_call_failing(label, cases, most=None):
    with scratch_folder() as folder, scratch_folder() as temporary:
        write_card_file(folder, b"".join(case[1] for case in cases))
        env = dict(os.environ, TMPDIR=temporary)
        clean, calls = logged_run(program, ["--export"], folder, env, fault_library)
        checks.equal(clean.status, 0, "%s: the run that logs its calls" % label)
        expected = exported(cases)
        places = spread_evenly([at for at, call in enumerate(calls) if call.file == "tmp"
                                or (call.kind, call.file) == ("pread", "dat")], calls, most)

        def fail(at):
            call = calls[at]
            code = errno.EINVAL if call.file == "dat" else errno.EIO
            nth = nth_of_its_kind(calls, at)
            faults = "%s@%s=%d-%d:%s" % (call.kind, call.file, nth, nth, errno.errorcode[code])
            result = run(program, ["--export"], folder, env=with_faults(env, fault_library, faults))
            return at, faults, code, result

        wrong = []
        written_at = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for at, faults, code, result in pool.map(fail, places):
                named = CARD if calls[at].file == "dat" else temporary
                low, high = output_bounds(calls, at)
                count = vcards_written(result.out)
                if (result.status, result.err) != (1, error_line(named, code)) \
                        or not low <= count <= high or result.out != expected[:len(result.out)] \
                        or (count and not expected[len(result.out):].startswith(b"BEGIN:VCARD")):
                    wrong.append("%s: status %r, %r, %d vCards (%d to %d)"
                                 % (faults, result.status, result.err, count, low, high))
                written_at.append(count)
        checks.check(not wrong, "%s: each of %d calls failing once ends the export with its "
                     "line and the vCards before it" % (label, len(places)),
                     "; ".join(wrong[:3]) + (" and %d more" % (len(wrong) - 3)
                                             if len(wrong) > 3 else ""))
        checks.check(0 in written_at and max(written_at, default=0) > 0,
                     "%s: failures before the second pass write nothing, some in it write "
                     "vCards" % label)
        checks.equal(os.listdir(temporary), [], "%s: nothing left in TMPDIR" % label)


every_call_failing("with repeats counted through the temporary file", failing)
every_call_failing("the split", split, 100)
every_call_failing("the crowded group", crowded, 100)

checks.finish()
