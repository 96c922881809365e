#!/usr/bin/python3
"""kamaradi --export, read back by a real vCard reader (python3-vobject): every whole
record of a card file written here byte by byte comes back as the contact it holds, in
file order, with stable and distinct UIDs; and the lines themselves are what RFC 6350
asks for: CRLF, folded past 75 bytes, never inside a letter or an escape. An export many
times larger than the output the program holds at once, byte for byte; and read errors of
the card file, from the preloaded fault library.

Usage: export_test.py PROGRAM FAULT_LIBRARY
"""

import datetime
import errno
import functools
import itertools
import os
import random
import struct
import sys
import threading

from card_records import (Checks, check_left, error_line, first_difference, fnv1a64,
                          global_phone, holding_read, installed_strace, program_for_anyone,
                          record, remove_place, run, scratch_folder, temporary_place,
                          with_asan_options, write_card_file)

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

# --- Read errors -------------------------------------------------------------------------
# The reading pass takes 273 records a read: 300 records take two reads, and the export
# reads no further than the records whole at its start. A read error ends the export after
# the vCards of the records read before it, with status 1 and one line; a read that
# succeeds short is followed by the rest. Into a folder that holds the export of the card
# file already, a read error removes no file: the contacts not read are not gone.


def numbered_case(number):
    raw = record(b"Jmeno%d" % number, b"Prijmeni%d" % number, number % 28 + 1, number % 12 + 1,
                 1950 + number % 60, 600000000 + number)
    return ("numbered record %d" % number, raw, "Jmeno%d" % number, "Prijmeni%d" % number,
            "%04d%02d%02d" % (1950 + number % 60, number % 12 + 1, number % 28 + 1),
            tel_uri(600000000 + number))


READ_ERROR = b"kamaradi: kamaradi.dat: Input/output error\n"
READS = [
    # label, records, faults, vCards written (None: into a folder), status, the message
    ("the first read fails", 2, "pread=1:EIO", 0, 1, READ_ERROR),
    ("the second read fails", 300, "pread=2:EIO", 273, 1, READ_ERROR),
    ("the second read fails once: nothing is read past it", 300, "pread=2-2:EIO", 273, 1,
     READ_ERROR),
    ("no read past the last record at the start", 300, "pread=3:EIO", 300, 0, b""),
    ("the first read is short", 300, "pread=1-1:SHORT", 300, 0, b""),
    ("into a folder, the first read fails", 2, "pread=1:EIO", None, 1, READ_ERROR),
    ("into a folder, the second read fails", 300, "pread=2:EIO", None, 1, READ_ERROR),
]
with scratch_folder() as folder:
    for label, count, faults, written, status, message in READS:
        records = [numbered_case(number) for number in range(count)]
        write_card_file(folder, b"".join(case[1] for case in records))
        env = with_asan_options(dict(os.environ, LD_PRELOAD=fault_library,
                                     KAMARADI_FAULTS=faults), "verify_asan_link_order=0")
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
# A card file of at most 8,192 records is counted in a table as it is read; a larger one is
# read once ahead, its hashes sorted through a temporary file into groups by seven bits of
# their mixed hash at each level, from the top (areas 1 and 2 of the file in turn), until a
# group fits the table or all 64 bits are used, at the tenth level. Each export below is
# checked byte for byte against the vCards built here, whose UIDs count the repeats in a
# dict; and nothing is left in TMPDIR.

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
# 9,000 each of A and B: their first group (and second) of more than 8,192 entries is
# sorted from area 1 into area 2, then into A's and B's groups back in area 1, each of
# which, one hash alone, is counted at the tenth level. A and B come in runs of one, of 300
# (more than the 256 repeats written back at once) and of 3,000; C three times, beside
# 2,000 numbered records.
split = [C] + [A] * 3000
for number in range(3000):
    split += [A, B, numbered_case(number)] if number % 3 == 0 else [A, B]
split += [C] + [B] * 3000
for run_number in range(20):
    split += [A if run_number % 2 else B] * 300
split += [numbered_case(number) for number in range(3000, 4000)] + [C]
# What the split rests on, of the whole records' hashes: more than 8,192 in A's first
# group and in its second, C and some numbered records in the first but not the second.
groups_in_split = {}
for case in split:
    if case[1] not in groups_in_split:
        groups_in_split[case[1]] = [group_of(record_hash(case[1]), level) for level in range(3)]
first_group = sum(groups_in_split[case[1]][0] == a_groups[0] for case in split)
second_group = sum(groups_in_split[case[1]][:2] == a_groups[:2] for case in split)
checks.check(first_group > second_group > 8192 and split.count(A) == split.count(B) == 9000
             and groups_in_split[B[1]][2] != groups_in_split[A[1]][2],
             "the card file to split: %d records in A's first group, %d in its second"
             % (first_group, second_group))

# More different records in one group of the first level than its table could take at
# once, were it counted there: 16,385 phones whose hashes fall in group 0, each twice but
# the first, so that every group of the second level has its repeats to count, and the
# last write of the hashes (16,384 a write) holds one alone.
crowded = [copy_case(phone) for phone in itertools.islice(
    (phone for phone in itertools.count() if group_of(phone_hash(phone), 0) == 0), 16385)]
crowded += crowded[1:]

LARGE = [
    # label, the records
    ("exactly 8,192 records, counted as they are read", spread(8192)),
    ("8,193 records, counted through the temporary file", spread(8193)),
    ("20,000 copies of one record: one group at every level down to the last",
     [copy_case(1)] * 20000),
    ("A and B split from C at the second level and from each other at the third", split),
    ("16,385 different records in one group of the first level, 32,769 in all", crowded),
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
# are all the export lists. In memory, the second read of 300 records; through the
# temporary file, the last read of the first pass over 9,000, and so the last of the second.
later = [numbered_case(number) for number in range(100000, 100050)]
GROWN = [
    # label, the records at the start, the read held
    ("in memory, the second read", [numbered_case(number) for number in range(300)], 2),
    ("through the temporary file, the first pass's last read", spread(9000), 33),
]


def append_later(path, done):
    """Appends the records of `later` to the card file at `path`, then sets `done`."""
    with open(path, "ab") as out:
        out.write(b"".join(case[1] for case in later))
    done.set()


strace = installed_strace(checks)
if strace is not None:
    with scratch_folder() as folder, scratch_folder() as temporary:
        # LeakSanitizer cannot work under a tracer.
        env = with_asan_options(dict(os.environ, TMPDIR=temporary), "detect_leaks=0")
        for label, cases, read in GROWN:
            card_file = write_card_file(folder, b"".join(case[1] for case in cases))
            held = holding_read(strace, card_file, "delay_enter=3000000:when=%d" % read)
            appended = threading.Event()
            timer = threading.Timer(1.0, append_later, [card_file, appended])
            timer.start()
            result = run(program, ["--export"], folder, env=env, wrapper=held)
            # A read not held ends the export before the records come: then the check of
            # its output below would pass whatever the program reads.
            appended_meanwhile = appended.is_set()
            timer.join()
            checks.check(appended_meanwhile,
                         "records appended %s: before the export ended" % label)
            checks.equal((result.status, result.err), (0, b""), "%s: status 0" % label)
            expected = exported(cases)
            same = result.out == expected
            checks.check(same, "records appended %s: the records at the start alone" % label,
                         "" if same else "%d bytes of %d" % (len(result.out), len(expected)))

# --- Failures of the temporary file, and of the card file around it -----------------------
# 9,000 records with repeats: the first pass reads the card file in 33 reads of 273
# records, then the temporary file: its first area in reads of 2,048 entries as the
# hashes are sorted, and each group of the first level in reads of 2,048 as it is counted.
# Its first write is the 9,000 hashes, then the groups as they are sorted, 128 entries a
# write, then the repeats. The second pass reads the card file and the temporary file in
# turn. A failure before the second pass writes nothing; one in it, the vCards before it.


def calls(entries, per_call):
    return -(-entries // per_call)


failing = spread(9000)
first_sizes = [0] * 128
for case in failing:
    first_sizes[group_of(record_hash(case[1]), 0)] += 1
card_reads = calls(len(failing), 273)
first_phase_reads = (card_reads + calls(len(failing), 2048)
                     + sum(calls(size, 2048) for size in first_sizes))
repeats_write = 1 + sum(calls(size, 128) for size in first_sizes) + 1
# The first read of the counting, of the first group that is not empty.
first_count_read = card_reads + calls(len(failing), 2048) + 1
# The crowded group, the only one of the first level, is sized right after the first sort.
crowded_sizing = calls(len(crowded), 273) + calls(len(crowded), 2048) + 1


def sort_calls(cases, wanted):
    """Of the temporary file's sort at level `wanted`, the numbers of its first read, its
    first write (of a group's 128 entries) and its first write of the entries its groups
    still hold at the end, from the program's first read and write on: as the groups are
    sized, sorted and counted in turn, and the repeats found written back when the next
    one does not follow them, or 256 do."""
    entries = [(index, record_hash(case[1])) for index, case in enumerate(cases)]
    done = {"reads": calls(len(entries), 273),
            "writes": calls(len(entries), 16384), "found": 0, "start": 0}

    def note(index):
        if done["found"] and (done["start"] + done["found"] != index or done["found"] == 256):
            done["writes"] += 1
            done["found"] = 0
        if not done["found"]:
            done["start"] = index
        done["found"] += 1

    def grouped(group, level):
        groups = [[] for _ in range(128)]
        for entry in group:
            groups[group_of(entry[1], level)].append(entry)
        return groups

    def sorted_into(groups, order, level):
        first_write = done["writes"] + 1
        held = [0] * 128
        for entry in order:
            group = group_of(entry[1], level)
            held[group] += 1
            if held[group] == 128:
                done["writes"] += 1
                held[group] = 0
        found = None
        if level == wanted:
            found = (done["reads"] + 1, first_write, done["writes"] + 1)
        done["writes"] += sum(1 for count in held if count)
        return found

    def counted(group, level):
        if len(group) <= 8192 or level == 10:
            done["reads"] += calls(len(group), 2048)
            met = {}
            for index, hash_value in group:
                met[hash_value] = met.get(hash_value, 0) + 1
                if met[hash_value] > 1:
                    note(index)
            return None
        done["reads"] += calls(len(group), 2048)  # sized
        groups = grouped(group, level)
        if any(len(inner) == len(group) for inner in groups):
            return counted(group, level + 1)
        found = sorted_into(groups, group, level)
        done["reads"] += calls(len(group), 2048)
        return found or next(filter(None, (counted(inner, level + 1) for inner in groups
                                           if inner)), None)

    first = grouped(entries, 0)
    found = sorted_into(first, entries, 0)
    done["reads"] += calls(len(entries), 2048)
    return found or next(filter(None, (counted(group, 1) for group in first if group)), None)


# Of the split, the sort of A's and B's group at the third level: from area 2 back into
# area 1, which still holds that group's entries as the first level left them.
third_level = sort_calls(split, 2)
checks.check(third_level is not None, "the split is sorted at the third level")
third_level_read, third_level_write, third_level_rest = third_level or (0, 0, 0)
CARD, TEMPORARY = "kamaradi.dat", "the temporary folder"
TEMPORARY_FAILURES = [
    # label, records, TMPDIR, faults, status, the file named, error, vCards written
    ("8,192 records need no temporary folder", spread(8192), "missing", "", 0, None, 0, 8192),
    # The temporary file's name, made in a buffer of its own: a folder whose path takes 4,070
    # of the 4,095 bytes a path may have is used; one of 4,097, too long for the buffer with
    # the name after it, is named.
    ("a temporary folder of a path of 4,070 bytes", failing, "deep", "", 0, None, 0, 9000),
    ("a temporary folder of a path of 4,097 bytes", failing, "too long", "", 1, TEMPORARY,
     errno.ENAMETOOLONG, 0),
    # A file that could not be unlinked is closed and not used, whatever standard input is.
    ("the temporary file's name cannot be removed, standard input a file", failing, "input",
     "unlink=1:EIO", 1, TEMPORARY, errno.EIO, 0),
    ("writes short time and again are followed by the rest, to the last byte", failing,
     "own", "pwrite=1-40:SHORT", 0, None, 0, 9000),
    ("a write of the temporary file interrupted is made again", failing, "own",
     "pwrite=1-1:EINTR", 0, None, 0, 9000),
    ("a read of the temporary file interrupted is made again", failing, "own",
     "pread=%d-%d:EINTR" % (card_reads + 1, card_reads + 1), 0, None, 0, 9000),
    ("no such temporary folder", failing, "missing", "", 1, TEMPORARY, errno.ENOENT, 0),
    ("a file in place of the temporary folder", failing, "a file", "", 1, TEMPORARY,
     errno.ENOTDIR, 0),
    ("a temporary folder the user may not write", failing, "unwritable", "", 1, TEMPORARY,
     errno.EACCES, 0),
    ("the write of the hashes", failing, "own", "pwrite=1:ENOSPC", 1, TEMPORARY, errno.ENOSPC, 0),
    ("the first write of the sort", failing, "own", "pwrite=2:EIO", 1, TEMPORARY, errno.EIO, 0),
    ("the first write of the repeats found, failing once", failing, "own",
     "pwrite=%d-%d:EIO" % (repeats_write, repeats_write), 1, TEMPORARY, errno.EIO, 0),
    ("a short write is followed by the rest", failing, "own", "pwrite=1-1:SHORT", 0, None, 0,
     9000),
    ("the first read of the temporary file", failing, "own", "pread=%d:EIO" % (card_reads + 1),
     1, TEMPORARY, errno.EIO, 0),
    # Failing once, where a read past the file's end would not fail in its place: the
    # counting, and a sort into a place the file already holds.
    ("the first read of the counting, failing once", failing, "own",
     "pread=%d-%d:EIO" % (first_count_read, first_count_read), 1, TEMPORARY, errno.EIO, 0),
    # The last, with repeats found before it not yet written back: they must not be.
    ("the last read of the counting, failing once", failing, "own",
     "pread=%d-%d:EIO" % (first_phase_reads, first_phase_reads), 1, TEMPORARY, errno.EIO, 0),
    ("the first read of the sort at the third level, failing once", split, "own",
     "pread=%d-%d:EIO" % (third_level_read, third_level_read), 1, TEMPORARY, errno.EIO, 0),
    ("the first write of that sort, failing once", split, "own",
     "pwrite=%d-%d:EIO" % (third_level_write, third_level_write), 1, TEMPORARY, errno.EIO, 0),
    ("the write of the entries left at the end of that sort, failing once", split, "own",
     "pwrite=%d-%d:EIO" % (third_level_rest, third_level_rest), 1, TEMPORARY, errno.EIO, 0),
    ("a short read of the temporary file is followed by the rest", failing, "own",
     "pread=%d-%d:SHORT" % (card_reads + 1, card_reads + 1), 0, None, 0, 9000),
    ("the second read of the temporary file in the second pass", failing, "own",
     "pread=%d:EIO" % (first_phase_reads + 4), 1, TEMPORARY, errno.EIO, 273),
    # The 32,769 records of the crowded group, more than one write of hashes takes and one
    # group of the first level, sized before it is sorted: each failing once, the write
    # with an error of its own, as reads past what was written would fail with EIO.
    ("the first write of the hashes, failing once", crowded, "own", "pwrite=1-1:ENOSPC", 1,
     TEMPORARY, errno.ENOSPC, 0),
    ("the first read of a group's sizing, failing once", crowded, "own",
     "pread=%d-%d:EIO" % (crowded_sizing, crowded_sizing), 1, TEMPORARY, errno.EIO, 0),
    ("the first pass's second read of the card file", failing, "own", "pread=2:EIO", 1, CARD,
     errno.EIO, 0),
    # Once, and with an error of its own: the reads after it would fail as past the end of
    # the temporary file, with EIO.
    ("the first pass's second read of the card file, failing once", failing, "own",
     "pread=2-2:EINVAL", 1, CARD, errno.EINVAL, 0),
    # The card file ends early in the first pass, as one that shrank: the records read
    # before its end are all there is.
    ("the first pass's second read finds the card file's end", failing, "own",
     "pread=2-2:END", 0, None, 0, 273),
    ("the second pass's second read of the card file", failing, "own",
     "pread=%d:EIO" % (first_phase_reads + 3), 1, CARD, errno.EIO, 273),
]
with scratch_folder() as scratch:
    # Everything within reach of another user, for the run that may not write its
    # temporary folder: as root that run is nobody's, for whom a folder of root's is closed.
    copy = program_for_anyone(program, scratch)
    temporary = os.path.join(scratch, "tmp")
    environment = with_asan_options(os.environ, "verify_asan_link_order=0")
    for label, cases, place, faults, status, named, code, written in TEMPORARY_FAILURES:
        os.chmod(write_card_file(scratch, b"".join(case[1] for case in cases)), 0o644)
        # The deep folders are made below; none is made for a path too long.
        env, as_user = temporary_place(environment, temporary,
                                       "missing" if place in ("deep", "too long") else place)
        if faults:
            env.update(LD_PRELOAD=fault_library, KAMARADI_FAULTS=faults)
        # Standard input a file opened for reading alone: the descriptor a file left open
        # would take.
        wrapper = ["sh", "-c", 'exec "$0" "$@" <kamaradi.dat'] if place == "input" else []
        folder_used = temporary
        if place in ("deep", "too long"):
            # Folders of at most 200 bytes a name, down to the length wanted.
            wanted = 4070 if place == "deep" else 4097
            folder_used = temporary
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

checks.finish()
