#!/usr/bin/python3
"""kamaradi --birthdays with today fixed by faketime (libfaketime preloaded into the
program, so its time() and localtime_r see the date given): the contacts with a birthday
(a real date of birth, or a day and month with year 0: one without its year), ordered by
the next birthday from today on, wrapping round at the end of December, ties in card file
order, 29 February between 28 February and 1 March; card files with every day of the
year, and a day with more lines than the program holds in memory; failures of the card file's reads and of the temporary file, from the preloaded
fault library; and only the records there at the start listed.

Usage: birthdays_test.py PROGRAM FAULT_LIBRARY
"""

import calendar
import datetime
import errno
import os
import pty
import random
import subprocess
import sys
import threading
import tty

from card_records import (RECORD_SIZE, Checks, at_time, faketime_library, card_file_fields, check_left, error_line, field,
                          first_difference, first_that, held_run, installed_strace, logged_run,
                          program_for_anyone, record, remove_place, run, scratch_folder,
                          temporary_place, with_asan_options, with_faults, write_card_file)

if len(sys.argv) != 3:
    sys.exit("usage: birthdays_test.py PROGRAM FAULT_LIBRARY")
program = os.path.realpath(sys.argv[1])
fault_library = os.path.realpath(sys.argv[2])
checks = Checks()
if faketime_library is None:
    print("FAIL: libfaketime is not installed")
    sys.exit(1)

# libfaketime is not the first library loaded, which a sanitized build would refuse.
environment = with_asan_options(os.environ, "verify_asan_link_order=0")


def birthday_place(day, month, year):
    """The place of a birthday in a leap year, from 0, as Python's calendar counts it; None
    for a date that is none: no day of the calendar, and year 0 with a day and month that
    no year has."""
    try:
        datetime.date(year or 2000, month, day)  # year 0: a birthday without its year
    except ValueError:
        return None
    return datetime.date(2000, month, day).timetuple().tm_yday - 1


def next_birthday(today, day, month):
    """The date of the next birthday on `day`, `month` from `today` (a date) on, today
    included: in a common year, that of 29 February falls on 1 March."""
    for year in (today.year, today.year + 1):
        common = (month, day) == (2, 29) and not calendar.isleap(year)
        date = datetime.date(year, 3, 1) if common else datetime.date(year, month, day)
        if date >= today:
            return date
    raise ValueError("no birthday within a year")


def when_words(away):
    """The words that say when a birthday `away` days from today is."""
    return b"today" if away == 0 else b"tomorrow" if away == 1 else b"in %d days" % away


def when_width(days=None):
    """The width of the words' column: that of the widest of the days listed, `days` from
    today (None: the whole year, of which the last is 364 days or 365 away)."""
    return max(len(when_words(away)) for away in range(min(days or 365, 365)))


def birthday_line(today, width, day, month, year, name, surname):
    """The line of a birthday from `today` on: when, padded to `width`, then two spaces; its
    date, without a year when it has none, padded to 12, and two spaces; the age turned
    that day right-aligned in four (none without a year, or below 1), two spaces; the
    texts."""
    date = b"%d. %d." % (day, month) if year == 0 else b"%d. %d. %d" % (day, month, year)
    next_date = next_birthday(today, day, month)
    age = b"%d" % (next_date.year - year) if 1 <= year < next_date.year else b""
    when = when_words((next_date - today).days)
    return b"%s  %s  %s  %s %s\n" % (when.ljust(width), date.ljust(12), age.rjust(4), name,
                                    surname)


def birthday_key(today, day, month):
    """Where a birthday stands in the order listed from `today` on: by the days to it, and
    on 1 March of a common year 29 February's before 1 March's."""
    return ((next_birthday(today, day, month) - today).days, (month, day) != (2, 29))


def birthdays(folder, when, zone="UTC", **options):
    env = at_time(dict(environment, TZ=zone), when)
    return run(program, ["--birthdays"], folder, env=env, **options)


# The card file, in this order; the date and names of the line of each contact with a
# birthday, as stored (the rest of the line depends on the day).
CONTACTS = [
    ("A", record(b"Adam", b"Svoboda", 30, 12, 1985, 1), (b"30. 12. 1985", b"Adam Svoboda")),
    ("D", record(b"Dana", "Černá".encode(), 29, 2, 2000, 2), (b"29. 2. 2000", "Dana Černá".encode())),
    ("B", record(b"Bohumil", "Král".encode(), 31, 12, 1990, 3), (b"31. 12. 1990", "Bohumil Král".encode())),
    ("-", record(b"Neplatny", b"Duben", 31, 4, 2000, 4), None),
    ("C", record(b"Cyril", "Novotný".encode(), 1, 1, 2000, 0), (b"1. 1. 2000", "Cyril Novotný".encode())),
    ("E", record(b"Eva", "Malá".encode(), 28, 2, 1999, 5), (b"28. 2. 1999", "Eva Malá".encode())),
    ("-", record(b"Neplatny", b"Unor", 29, 2, 2023, 6), None),
    ("F", record(b"Filip", "Dvořák".encode(), 1, 3, 1980, 7), (b"1. 3. 1980", "Filip Dvořák".encode())),
    ("G", record(b"Gustav", "Beneš".encode(), 30, 12, 1970, 8), (b"30. 12. 1970", "Gustav Beneš".encode())),
    ("-", record(b"Nula", b"Nula", 0, 0, 0, 9), None),
    ("-", record(b"Mesic", b"Trinacty", 15, 13, 2000, 10), None),
    ("-", record(b"Rok", b"Desetitisici", 1, 1, 10000, 11), None),
    ("-", record(b"Stoleti", b"Unor", 29, 2, 1900, 12), None),
    ("H", record(b"Hana\x1b[31m", b"Ko\x7fs\xc2\x9b", 15, 6, 1975, 13),
     (b"15. 6. 1975", b"Hana\x1b[31m Ko\x7fs\xc2\x9b")),
    ("I", record(b"Ida", "Stará".encode(), 5, 7, 7, 14), (b"5. 7. 7", "Ida Stará".encode())),
    ("J", record("Jiří".encode(), b"", 2, 1, 1995, 15), (b"2. 1. 1995", "Jiří ".encode())),
    # Year 0 with a day and month that a year has: a birthday without its year.
    ("K", record(b"Karel", b"Bez", 12, 8, 0, 16), (b"12. 8.", b"Karel Bez")),
    ("L", record(b"Lada", b"Bez", 29, 2, 0, 17), (b"29. 2.", b"Lada Bez")),
    ("-", record(b"Ota", b"Bez", 30, 2, 0, 18), None),
]
raw_of = {letter: raw for letter, raw, shown in CONTACTS if shown}


def line_of(letter, today, width=None):
    """The line of the contact `letter` from `today` (a date) on; its date and names as
    CONTACTS spells them."""
    name, surname, day, month, year = card_file_fields(raw_of[letter])[0][:5]
    return birthday_line(today, width or when_width(), day, month, year, name, surname)


def today_of(when, zone="UTC"):
    """The local date of a faketime time: its date, or for one given in UTC, in `zone`."""
    if not when.endswith(" UTC"):
        return datetime.date.fromisoformat(when[:10])
    hours = {"UTC": 0, "CET-1": 1, "EST+5": -5}[zone]
    return (datetime.datetime.fromisoformat(when[:19]) + datetime.timedelta(hours=hours)).date()

# The card file of the windows, and what each window lists, byte for byte.
WINDOW_CARD = b"".join(record(*fields) for fields in [
    (b"Adam", b"Svoboda", 30, 12, 1985), (b"Dana", b"Cerna", 29, 2, 2000),
    (b"Karel", b"Bez", 12, 8, 0), (b"Eva", b"Mala", 28, 2, 1999),
    (b"Filip", b"Dvorak", 1, 3, 1980), (b"Cyril", b"Novotny", 1, 1, 2000),
    (b"Bohumil", b"Kral", 31, 12, 1990), (b"Lada", b"Bez", 29, 2, 0),
    (b"Ota", b"Budouci", 2, 1, 2030)])
WINDOWS = [
    ("the year's turn: today, tomorrow and the window's last day, with the ages turned",
     "2024-12-30", "3",
     b"today      30. 12. 1985    39  Adam Svoboda\n"
     b"tomorrow   31. 12. 1990    34  Bohumil Kral\n"
     b"in 2 days  1. 1. 2000      25  Cyril Novotny\n"),
    ("the day after the window's last day is left out", "2024-12-30", "2",
     b"today     30. 12. 1985    39  Adam Svoboda\n"
     b"tomorrow  31. 12. 1990    34  Bohumil Kral\n"),
    ("today alone; one born in a later year turns no age", "2025-01-02", "1",
     b"today  2. 1. 2030          Ota Budouci\n"),
    ("a birthday in 4 days, the window's last day", "2024-12-26", "5",
     b"in 4 days  30. 12. 1985    39  Adam Svoboda\n"),
    ("29 February in a common year falls on 1 March; a yearless one has no age",
     "2023-02-27", "3",
     b"tomorrow   28. 2. 1999     24  Eva Mala\n"
     b"in 2 days  29. 2. 2000     23  Dana Cerna\n"
     b"in 2 days  29. 2.              Lada Bez\n"
     b"in 2 days  1. 3. 1980      43  Filip Dvorak\n"),
    ("on 1 March of a common year 29 February's come today, first", "2023-03-01", "1",
     b"today  29. 2. 2000     23  Dana Cerna\n"
     b"today  29. 2.              Lada Bez\n"
     b"today  1. 3. 1980      43  Filip Dvorak\n"),
    ("29 February in a leap year", "2024-02-28", "2",
     b"today     28. 2. 1999     25  Eva Mala\n"
     b"tomorrow  29. 2. 2000     24  Dana Cerna\n"
     b"tomorrow  29. 2.              Lada Bez\n"),
    ("a yearless birthday today", "2024-08-12", "1", b"today  12. 8.              Karel Bez\n"),
    ("no birthday in the window: nothing", "2024-03-05", "7", b""),
]

# A torn record at the end, its date whole, that would come first: never listed.
card_file = b"".join(raw for _, raw, _ in CONTACTS) + record(b"Torn", b"Tail", 30, 12, 2000)[:119]

# Today (the fake local time, in the zone), and the contacts in the order expected.
CASES = [
    ("30 December: two today, in file order; tomorrow 31 December; then 1 January",
     "2024-12-30 12:00:00", "UTC", "AGBCJEDLFHIK"),
    ("31 December: today first, 30 December wraps round to the end",
     "2024-12-31 12:00:00", "UTC", "BCJEDLFHIKAG"),
    ("23:30 UTC on 31 December is 1 January in UTC+1", "2024-12-31 23:30:00 UTC", "CET-1",
     "CJEDLFHIKAGB"),
    ("00:30 UTC on 1 January is 31 December in UTC-5", "2025-01-01 00:30:00 UTC", "EST+5",
     "BCJEDLFHIKAG"),
    ("28 February of a common year: 29 February comes next", "2023-02-28 12:00:00", "UTC",
     "EDLFHIKAGBCJ"),
    ("1 March of a common year: 29 February's birthdays fall today, before 1 March's; 28 "
     "February comes last", "2023-03-01 12:00:00", "UTC", "DLFHIKAGBCJE"),
    ("29 February of a leap year", "2024-02-29 12:00:00", "UTC", "DLFHIKAGBCJE"),
    ("15 June: names with control characters, into a pipe as stored", "2024-06-15 12:00:00",
     "UTC", "HIKAGBCJEDLF"),
]

with scratch_folder() as folder:
    write_card_file(folder, card_file)

    # faketime must reach the program's own clock, not only date(1)'s.
    dates = [birthdays(folder, when).out[13:20] for when in ("2024-12-30 12:00:00", "2024-06-15 12:00:00")]
    if not checks.check(dates == [b"30. 12.", b"15. 6. "],
                        "faketime sets the program's today (first lines %r)" % dates):
        print("FAIL: libfaketime does not reach the program's clock; the cases below mean nothing")

    for label, when, zone, order in CASES:
        result = birthdays(folder, when, zone)
        expected = b"".join(line_of(letter, today_of(when, zone)) for letter in order)
        checks.equal((result.status, result.err), (0, b""),
                     "%s: status 0, nothing on stderr" % label)
        checks.equal(result.out, expected, "%s: the lines" % label)

    # --days N: the next N days alone, today among them, each line's words padded to the
    # widest listed. Spelled out in full, so that every column is pinned.
    write_card_file(folder, WINDOW_CARD)
    for label, when, days, expected in WINDOWS:
        for args in (["--birthdays", "--days", days], ["--days", days, "--birthdays"]):
            result = run(program, args, folder,
                         env=at_time(dict(environment, TZ="UTC"), when + " 12:00:00"))
            checks.equal((result.status, result.out, result.err), (0, expected, b""),
                         "%s (%s): status 0, the lines" % (label, " ".join(args)))
    # A window of a year or more is the whole year.
    whole = birthdays(folder, "2024-12-30 12:00:00").out
    for days in ("366", "1000", "18446744073709551615"):
        result = run(program, ["--birthdays", "--days", days], folder,
                     env=at_time(dict(environment, TZ="UTC"), "2024-12-30 12:00:00"))
        checks.equal((result.status, result.out), (0, whole),
                     "--days %s: the whole year, as without --days" % days)
    checks.equal(whole.count(b"\n"), 9, "the whole year: every birthday of the card file")
    write_card_file(folder, card_file)

    # On a terminal the control characters are shown as "?", a C1 control's two bytes as one.
    master, slave = pty.openpty()
    tty.setraw(slave)  # no CR added to the line breaks
    result = birthdays(folder, "2024-06-15 12:00:00", stdout=slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the program's end of the terminal is closed
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    expected = b"".join(line_of(letter, datetime.date(2024, 6, 15)) for letter in "HIKAGBCJEDLF").replace(
        b"Hana\x1b[31m Ko\x7fs\xc2\x9b", b"Hana?[31m Ko?s?")
    checks.equal((result.status, shown), (0, expected), "on a terminal: control characters as ?")

    # More contacts than the program holds at once: 40,000 birthdays today and 60,000 on
    # dates drawn at random, many of them no real date. The order expected is a stable
    # sort on the days after today, as Python's calendar counts them.
    draw = random.Random(20241230)
    records, oracle = [], []
    for number in range(100000):
        if number % 5 in (1, 3):
            day, month, year = 30, 12, 1960 + number % 50
        else:
            day, month, year = draw.randint(0, 32), draw.randint(0, 13), draw.choice((0, 1999, 2000, 10000))
        name = b"N%d" % number
        records.append(record(name, b"S", day, month, year, number))
        place = birthday_place(day, month, year)
        if place is not None:
            today = datetime.date(2024, 12, 30)
            oracle.append((birthday_key(today, day, month),
                           birthday_line(today, when_width(), day, month, year, name, b"S")))
    write_card_file(folder, b"".join(records))
    oracle.sort(key=lambda entry: entry[0])  # stable: file order within a day
    result = birthdays(folder, "2024-12-30 12:00:00", timeout=60)
    expected = b"".join(line for _, line in oracle)
    checks.equal(result.status, 0, "100,000 contacts: status 0")
    checks.check(result.out == expected, "100,000 contacts: %d lines in the order of Python's "
                 "calendar" % len(oracle), "%d bytes, %d expected" % (len(result.out), len(expected)))

    # No birthday at all: nothing to list.
    write_card_file(folder, b"".join(raw for letter, raw, _ in CONTACTS if letter == "-"))
    result = birthdays(folder, "2024-12-30 12:00:00")
    checks.equal((result.status, result.out, result.err), (0, b"", b""),
                 "no contact with a birthday: status 0, no output")


# --- Every day of the year, and a day with more lines than the program holds -------------


def utf8_length(text, at):
    """The length of the valid UTF-8 character at `at`, or 0: no lead byte, too few
    continuation bytes, an overlong form, a surrogate or a value past U+10FFFF."""
    lead = text[at]
    if lead < 0x80:
        return 1
    if 0xC2 <= lead <= 0xDF:
        size, low, high = 2, 0x80, 0xBF
    elif 0xE0 <= lead <= 0xEF:
        size, low, high = 3, 0xA0 if lead == 0xE0 else 0x80, 0x9F if lead == 0xED else 0xBF
    elif 0xF0 <= lead <= 0xF4:
        size, low, high = 4, 0x90 if lead == 0xF0 else 0x80, 0x8F if lead == 0xF4 else 0xBF
    else:
        return 0
    if at + size > len(text) or not low <= text[at + 1] <= high:
        return 0
    if any(text[at + i] & 0xC0 != 0x80 for i in range(2, size)):
        return 0
    return size


def shown(text, terminal):
    """A text field as the program shows it: up to its first zero byte, at most 51 bytes;
    on a terminal each C0 control and DEL as "?", a C1 control's two UTF-8 bytes as one,
    and each byte that is no part of a valid UTF-8 character as one."""
    text = text.split(b"\0")[0][:51]
    if not terminal:
        return text
    out, at = b"", 0
    while at < len(text):
        size = utf8_length(text, at)
        char = text[at:at + size]
        control = size == 1 and (char[0] < 0x20 or char[0] == 0x7F)
        c1 = size == 2 and char[0] == 0xC2 and char[1] <= 0x9F
        out += b"?" if size == 0 or control or c1 else char
        at += max(size, 1)
    return out


def in_birthday_order(contacts, today, terminal=False, days=None):
    """The lines of the contacts with a birthday, by their next birthday from `today` (a
    date) on, as Python's calendar counts the days; file order within a day; of the next
    `days` days alone when given."""
    keyed = []
    width = when_width(days)
    for name, surname, day, month, year in contacts:
        place = birthday_place(day, month, year)
        if place is None:
            continue
        key = birthday_key(today, day, month)
        if days is None or key[0] < days:
            line = birthday_line(today, width, day, month, year, shown(name, terminal),
                                 shown(surname, terminal))
            keyed.append((key, line))
    keyed.sort(key=lambda entry: entry[0])  # stable
    return b"".join(line for _, line in keyed)


LETTERS = [b"a", b"Z", b" ", b"-", "č".encode(), "Ř".encode(),
           b"\x1b", b"\x7f", b"\xc2\x9b", b"\x01"]
NO_DATES = [(31, 4, 2000), (29, 2, 1900), (0, 1, 2000), (1, 13, 2000), (30, 2, 0), (1, 1, 10000)]


def every_day(seed, per_day, crowded=(2, 29), crowd=0):
    """Contacts (name, surname, day, month, year) with `per_day` birthdays on each day of a
    leap year, `crowd` more on `crowded` (month, day), and some dates that are none, in a
    shuffled order; texts of 0 to 51 bytes (51: no terminator), a few with control
    characters, so that the lines differ in length and cross every buffer's end."""
    draw = random.Random(seed)

    def text():
        length = draw.randint(0, 51)
        letters = (draw.choice(LETTERS) if draw.random() < 0.2 else b"x" for _ in range(length))
        return b"".join(letters)[:length]

    days = [datetime.date(2000, 1, 1) + datetime.timedelta(n) for n in range(366)]
    contacts = []
    for date in days:
        for _ in range(per_day):
            leap = (date.month, date.day) == (2, 29)
            years = (0, 1996, 2000, 2024) if leap else (0, 1, 7, 1999, 2000, 9999)
            contacts.append((text(), text(), date.day, date.month, draw.choice(years)))
    for _ in range(crowd):
        contacts.append((text(), text(), crowded[1], crowded[0], 2000))
    for day, month, year in NO_DATES * per_day:
        contacts.append((text(), text(), day, month, year))
    draw.shuffle(contacts)
    return contacts


def card_file_of(contacts):
    return b"".join(record(name, surname, day, month, year, number)
                    for number, (name, surname, day, month, year) in enumerate(contacts))


def on_terminal(folder, when, env):
    """A run with standard output on a terminal, read while the program writes."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    taken = []

    def take():
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # EIO: the program's end of the terminal is closed
                return
            if not chunk:
                return
            taken.append(chunk)

    reader = threading.Thread(target=take)
    reader.start()
    result = run(program, ["--birthdays"], folder, env=at_time(env, when), stdout=slave)
    os.close(slave)
    reader.join()
    os.close(master)
    result.out = b"".join(taken)
    return result


def on_first_of_january(count):
    """`count` contacts, all born on 1 January: listed in file order, whatever today is."""
    return [(b"Jmeno%05d" % n, b"Prijmeni%05d-Novak" % n, 1, 1, 1950 + n % 60)
            for n in range(count)]


# The bytes of the line of each of those contacts: all alike, whatever today is.
LINE_BYTES = len(in_birthday_order(on_first_of_january(1), datetime.date(2024, 1, 1)))


def totalling(total):
    """Contacts born on 1 January whose lines make `total` bytes: LINE_BYTES each, the last
    longer."""
    count, rest = divmod(total, LINE_BYTES)
    contacts = on_first_of_january(count)
    # The extra bytes fill the first name as far as a field takes them, then the surname:
    # one field alone has room for fewer than a line's bytes.
    first, surname = contacts[-1][:2]
    into_first = min(rest, 49 - len(first))
    contacts[-1] = (first + b"x" * into_first, surname + b"y" * (rest - into_first)) + \
        contacts[-1][2:]
    assert len(contacts[-1][1]) <= 49, "a line's bytes fit the two fields"
    return contacts


# --- What the program reads and writes -----------------------------------------------
# The checks below fail and hold reads and writes at chosen places, so they ask the
# program where those places are rather than assume it: how many bytes of lines it lays
# out in memory, and, from the fault library's log of a run, which reads and writes it
# makes, of which file and of how many bytes.


def needs_temporary_file(folder, total):
    """Whether lines of `total` bytes need a temporary file: with TMPDIR naming no
    directory, the run then fails."""
    write_card_file(folder, card_file_of(totalling(total)))
    result = run(program, ["--birthdays"], folder,
                 env=dict(environment, TMPDIR=os.path.join(folder, "none")))
    return result.status != 0


def logged_calls(contacts):
    """The reads and writes of a run over `contacts`, its temporary file in a directory of
    its own."""
    with scratch_folder() as folder, scratch_folder() as temporary:
        write_card_file(folder, card_file_of(contacts))
        _, calls = logged_run(program, ["--birthdays"], folder,
                              dict(environment, TZ="UTC", TMPDIR=temporary), fault_library)
    return calls


def numbered(calls, kind, file):
    return [call for call in calls if (call.kind, call.file) == (kind, file)]


def placing_reads(calls):
    """Of the card file's reads, which is the counting pass's that finds the end (it reads
    nothing), the placing pass's first, and its last: numbers from 1, as faults count."""
    reads = numbered(calls, "pread", "dat")
    end = next((number for number, call in enumerate(reads, 1) if call.result == 0), 0)
    return end, end + 1, len(reads)


# The most bytes of lines laid out in memory: one fewer than the fewest that are not.
with scratch_folder() as folder:
    IN_MEMORY = first_that(lambda total: needs_temporary_file(folder, total), 1 << 14, 1 << 26)
IN_MEMORY = IN_MEMORY - 1 if IN_MEMORY else None
checks.check(IN_MEMORY is not None and IN_MEMORY > 4096,
             "lines of some bytes are laid out in memory, more go through a temporary file: %r"
             % IN_MEMORY)
IN_MEMORY = IN_MEMORY or 613050
# Contacts born on 1 January whose lines take more than memory holds, so that they go
# through the temporary file and are copied out of it in more than one read.
LARGE = IN_MEMORY // LINE_BYTES + 200
large_calls = logged_calls(on_first_of_january(LARGE))
PER_READ = numbered(large_calls, "pread", "dat")[0].result // RECORD_SIZE
COUNTING_END, PLACING_FIRST, PLACING_LAST = placing_reads(large_calls)
COPY_READS = len(numbered(large_calls, "pread", "tmp"))
TEMPORARY_WRITES = len(numbered(large_calls, "pwrite", "tmp"))
checks.check(0 < PER_READ < LARGE // 4 and 1 < COUNTING_END < PLACING_LAST,
             "the card file is read in parts, %d records a read, in a counting pass that ends "
             "at a read that finds the end, then a placing pass" % PER_READ)
checks.check(COPY_READS > 1 and TEMPORARY_WRITES > 2,
             "%d contacts: %d writes of the temporary file, copied out in %d reads"
             % (LARGE, TEMPORARY_WRITES, COPY_READS))

# Two contacts a day fit in memory whole; 25 a day and 12,000 on 29 February (some 770 KB
# of lines on that day alone) go through the temporary file.
few = every_day(1, per_day=2)
many = every_day(2, per_day=25, crowd=12000)
LAYOUTS = [
    ("every day, two contacts each, laid out in memory", few, "2024-02-29", False),
    ("every day, 25 each, 12,000 on 29 February, which is today", many, "2024-02-29", False),
    ("the same from 15 November of a common year: the crowded day in the middle", many,
     "2023-11-15", False),
    ("the same on a terminal: the lines as counted and placed for it", many, "2023-11-15", True),
    ("contacts of one read and one more, which is read alone",
     on_first_of_january(PER_READ + 1), "2024-06-15", False),
]

with scratch_folder() as folder, scratch_folder() as temporary:
    env = dict(environment, TZ="UTC", TMPDIR=temporary)
    for label, contacts, today, terminal in LAYOUTS:
        write_card_file(folder, card_file_of(contacts))
        when = today + " 12:00:00"
        if terminal:
            result = on_terminal(folder, when, env)
        else:
            result = run(program, ["--birthdays"], folder, env=at_time(env, when), timeout=60)
        expected = in_birthday_order(contacts, datetime.date.fromisoformat(today), terminal)
        checks.equal((result.status, result.err), (0, b""),
                     "%s: status 0, nothing on stderr" % label)
        checks.check(result.out == expected,
                     "%s: %d bytes in the order of Python's calendar" % (label, len(expected)),
                     "%d bytes, the first difference at %d"
                     % (len(result.out), first_difference(result.out, expected)))
        checks.equal(os.listdir(temporary), [], "%s: nothing left in the temporary folder" % label)

# --- Failures: the card file's reads in either pass, and the temporary file -------------


# The contacts of LARGE make more lines than memory holds, so they go through the
# temporary file, and are copied out of it in more than one read; the counting pass reads
# the card file to a read that finds its end, the placing pass to the records counted.
# 100 contacts are laid out in memory; lines of exactly the bytes held there are laid out
# there too, a byte more goes through the temporary file.
CONTACTS_OF = {"large": on_first_of_january(LARGE), "small": on_first_of_january(100),
               "limit": totalling(IN_MEMORY), "past": totalling(IN_MEMORY + 1),
               # The last write is what the days' buffers hold at the end, put out after
               # the placing pass: here the line of 2 January.
               "large and 2 January": on_first_of_january(LARGE) + [(b"Druhy", b"Leden", 2, 1,
                                                                     1990)]}
_, SMALL_PLACING, _ = placing_reads(logged_calls(CONTACTS_OF["small"]))
LAST_WRITE = len(numbered(logged_calls(CONTACTS_OF["large and 2 January"]), "pwrite", "tmp"))
CARD, TEMPORARY = "kamaradi.dat", "the temporary folder"
FAILURES = [
    # label, card file, TMPDIR, faults, status, the file named, error, what is shown
    ("the counting pass's first read", "large", "own", "pread@dat=1:EIO", 1, CARD, errno.EIO,
     "none"),
    ("the counting pass's read that finds the end", "large", "own",
     f"pread@dat={COUNTING_END}:EIO", 1, CARD, errno.EIO, "none"),
    ("the placing pass's first read", "large", "own", f"pread@dat={PLACING_FIRST}:EIO", 1, CARD,
     errno.EIO, "none"),
    ("the placing pass's last read", "large", "own", f"pread@dat={PLACING_LAST}:EIO", 1, CARD,
     errno.EIO, "none"),
    ("the placing pass in memory", "small", "own", f"pread@dat={SMALL_PLACING}:EIO", 1, CARD,
     errno.EIO, "none"),
    ("no such temporary folder", "large", "missing", "", 1, TEMPORARY, errno.ENOENT, "none"),
    ("a file for the temporary folder", "large", "a file", "", 1, TEMPORARY, errno.ENOTDIR, "none"),
    ("a temporary folder the user may not write", "large", "unwritable", "", 1, TEMPORARY,
     errno.EACCES, "none"),
    # The room for the lines is reserved before the placing pass: a disk without it fails
    # there, before a write; a file system that cannot reserve room is written as it comes.
    ("no room for the temporary file", "large", "own", "fallocate=1:ENOSPC", 1, TEMPORARY,
     errno.ENOSPC, "none"),
    ("a temporary file that cannot reserve room", "large", "own", "fallocate=1:EOPNOTSUPP", 0,
     None, 0, "all"),
    ("reservation not known to the system", "large", "own", "fallocate=1:ENOSYS", 0, None, 0,
     "all"),
    ("reservation refused as not for this file", "large", "own", "fallocate=1:EINVAL", 0, None,
     0, "all"),
    ("a disk quota without the room", "large", "own", "fallocate=1:EDQUOT", 1, TEMPORARY,
     errno.EDQUOT, "none"),
    ("the temporary file's first write", "large", "own", "pwrite@tmp=1:ENOSPC", 1, TEMPORARY,
     errno.ENOSPC, "none"),
    ("a write to the temporary file halfway through", "large", "own",
     f"pwrite@tmp={TEMPORARY_WRITES // 2}:EIO", 1, TEMPORARY, errno.EIO, "none"),
    ("the temporary file's name cannot be removed", "large", "own", "unlink=1:EIO", 1, TEMPORARY,
     errno.EIO, "none"),
    ("the copy's first read of the temporary file", "large", "own", "pread@tmp=1:EIO", 1,
     TEMPORARY, errno.EIO, "none"),
    ("the copy's second read", "large", "own", "pread@tmp=2:EIO", 1, TEMPORARY, errno.EIO,
     "a part"),
    # A temporary file that ends before the lines written to it is no list either.
    ("the temporary file ending at the copy's first read", "large", "own",
     "pread@tmp=1:END", 1, TEMPORARY, errno.EIO, "none"),
    ("the write of what a day's buffer holds at the end", "large and 2 January", "own",
     f"pwrite@tmp={LAST_WRITE}:EIO", 1, TEMPORARY, errno.EIO, "none"),
    ("a small card file needs no temporary folder", "small", "missing", "", 0, None, 0, "all"),
    # An empty TMPDIR names no folder: /tmp is taken, as when it is not set. As root, the
    # run is nobody's, for whom the root folder is closed.
    ("an empty TMPDIR stands for /tmp", "large", "empty", "", 0, None, 0, "all"),
    ("lines of exactly the bytes held in memory need none", "limit", "missing", "", 0, None, 0,
     "all"),
    ("a byte more needs one", "past", "missing", "", 1, TEMPORARY, errno.ENOENT, "none"),
    # Reads and writes that succeed short are followed by the rest.
    ("a short read of the card file", "large", "own", "pread@dat=1-1:SHORT", 0, None, 0, "all"),
    ("a short write to the temporary file", "large", "own", "pwrite@tmp=1-1:SHORT", 0, None, 0,
     "all"),
    ("a short read of the temporary file", "large", "own", "pread@tmp=1-1:SHORT", 0, None, 0,
     "all"),
    # ... and that each move half of what is asked, time and again: the rest follows, to
    # the last byte, or a line break of a day's lines is missing.
    ("writes of the temporary file short time and again", "large", "own",
     "pwrite@tmp=1-40:SHORT", 0, None, 0, "all"),
    ("the copy's reads short time and again", "large", "own", "pread@tmp=1-41:SHORT", 0, None,
     0, "all"),
]

with scratch_folder() as scratch:
    # Everything within reach of another user, for the run that may not write its
    # temporary folder: as root that run is nobody's, for whom a folder of root's is closed.
    copy = program_for_anyone(program, scratch)
    for size, contacts in CONTACTS_OF.items():
        os.mkdir(os.path.join(scratch, size))
        os.chmod(os.path.join(scratch, size), 0o755)
        os.chmod(write_card_file(os.path.join(scratch, size), card_file_of(contacts)), 0o644)
    for label, size, place, faults, status, named, code, part in FAILURES:
        temporary = os.path.join(scratch, "tmp")
        env, as_user = temporary_place(environment, temporary, place)
        if faults:
            env = with_faults(env, fault_library, faults)
        # Under umask 0, so that the temporary file's privacy is the program's own doing.
        result = run(copy, ["--birthdays"], os.path.join(scratch, size), env=env, umask=0,
                     **as_user)
        # Today as the run saw it: the local date, unless the run crossed midnight.
        expected = in_birthday_order(CONTACTS_OF[size], datetime.date.today())
        error = b"" if named is None else error_line(CARD if named == CARD else temporary, code)
        message = "the one line" if error else "no message"
        checks.equal((result.status, result.err), (status, error),
                     "%s: status %d, %s" % (label, status, message))
        if part == "none":
            checks.equal(result.out, b"", "%s: nothing listed" % label)
        elif part == "all":
            checks.check(result.out == expected, "%s: every line" % label)
        else:
            checks.check(0 < len(result.out) < len(expected) and expected.startswith(result.out),
                         "%s: a part of the lines, then the message" % label,
                         "%d bytes of %d" % (len(result.out), len(expected)))
        check_left(checks, label, temporary, faults.startswith("unlink"))
        remove_place(temporary)

# --- Records that change while the list is made ------------------------------------------
# strace holds back one read of the card file by three seconds, and a second into them the
# card file is changed. Records appended after the counting pass found the end of the file
# (held as it leaves the read that found it) are not listed. A record whose line grew
# between the counting pass and the placing pass (held at the placing pass's first read)
# is left out, as its line may spill into no other day; one whose line shrank is listed,
# and the room it leaves is no part of the output. Then a run from the start lists the
# card file as it stands. A read of the temporary file that fails at the gap a grown line
# leaves is reported, not taken for the end of the list. Which read is held is asked of a
# run over the same card file, logged.


def appended(path, contacts):
    with open(path, "ab") as out:
        out.write(card_file_of(contacts))


def renamed(path, number, name):
    """Record `number` of the card file at `path` given another first name, in place."""
    with open(path, "r+b") as card:
        card.seek(number * 120)
        card.write(field(name))


def named(contact, name):
    return (name,) + contact[1:]


now = datetime.datetime.now(datetime.timezone.utc)
later = [(b"Pozdni%d" % n, b"Zapis", now.day, now.month, 1990) for n in range(50)]
changing = (b"Kratky", b"Zmena", 15, 3, 1990)  # the one contact born on 15 March
shrinking = named(changing, b"Mnohem delsi jmeno")  # 17 bytes to give up: room for a line
appendix = (b"A", b"B", 15, 3, 1990)  # of 16 bytes on the same day
# 14,800 born today and one more, whose line grows: the gap it leaves comes before the
# next day, so the lines before it are copied out of the temporary file there.
todays = [(n, s, now.day, now.month, 2000) for n, s, _, _, _ in CONTACTS_OF["large"]]
todays_changing = named(todays[0], b"Kratky")
# Born today, first in the card file, and 100 born tomorrow, whose lines follow its gap.
tomorrow = now.date() + datetime.timedelta(1)
tomorrows = [(n, s, tomorrow.day, tomorrow.month, 2000) for n, s, _, _, _ in CONTACTS_OF["small"]]


small, large = CONTACTS_OF["small"], CONTACTS_OF["large"]
# The reads held: as the read that finds the end returns, or as the placing pass's first
# read begins.
AT_END, AT_PLACING = "delay_exit=3000000:when=%d", "delay_enter=3000000:when=%d"
CHANGES = [
    # label, contacts at the start, the read held and how, the change, what is listed
    # meanwhile, the contacts afterwards; and the faults of the run meanwhile, if any
    ("records appended after the end was found", small, AT_END,
     lambda path: appended(path, later), small, small + later),
    ("a line grown between the passes, in memory", small + [changing], AT_PLACING,
     lambda path: renamed(path, 100, b"Mnohem delsi jmeno"), small,
     small + [named(changing, b"Mnohem delsi jmeno")]),
    ("a line shrunk between the passes, in memory", small + [changing], AT_PLACING,
     lambda path: renamed(path, 100, b"K"),
     small + [named(changing, b"K")], small + [named(changing, b"K")]),
    # The room is there, but the record appended is not read.
    ("a line shrunk and a record of its day appended", small + [shrinking], AT_PLACING,
     lambda path: (renamed(path, 100, b"K"), appended(path, [appendix])),
     small + [named(changing, b"K")], small + [named(changing, b"K"), appendix]),
    ("a line grown between the passes, through the temporary file", large + [changing],
     AT_PLACING, lambda path: renamed(path, LARGE, b"Mnohem delsi jmeno"), large,
     large + [named(changing, b"Mnohem delsi jmeno")]),
    ("a line grown between the passes, in memory, with lines after it",
     [todays_changing] + tomorrows, AT_PLACING,
     lambda path: renamed(path, 0, b"Mnohem delsi jmeno"), tomorrows,
     [named(todays_changing, b"Mnohem delsi jmeno")] + tomorrows),
    # The copy's first read of the temporary file fails.
    ("a read of the temporary file failing at the gap of a grown line", todays + [todays_changing],
     AT_PLACING, lambda path: renamed(path, LARGE, b"Mnohem delsi jmeno"), [],
     todays + [named(todays_changing, b"Mnohem delsi jmeno")], "pread@tmp=1:EIO"),
]
strace = installed_strace(checks)
if strace is not None:
    today = now.date()
    # LeakSanitizer cannot work under a tracer.
    env = with_asan_options(dict(environment, TZ="UTC"), "detect_leaks=0")
    for label, start, hold, change, listed, afterwards, *faults in CHANGES:
        end, placing, _ = placing_reads(logged_calls(start))
        with scratch_folder() as folder, scratch_folder() as temporary:
            card_file = write_card_file(folder, card_file_of(start))
            env["TMPDIR"] = temporary
            # The faults for the program alone, not for strace.
            result, in_time = held_run(
                program, ["--birthdays"], folder, env, strace, card_file,
                hold % (end if hold == AT_END else placing), change,
                [("LD_PRELOAD", fault_library), ("KAMARADI_FAULTS", faults[0])] if faults else ())
            checks.check(in_time, "%s: the change made before the run ended" % label)
            expected = in_birthday_order(listed, today)
            failed = (1, error_line(temporary, errno.EIO)) if faults else (0, b"")
            checks.equal((result.status, result.err), failed,
                         "%s: status %d" % (label, failed[0]))
            checks.check(result.out == expected, "%s: the lines of the %d records expected"
                         % (label, len(listed)), "%d bytes of %d, the first difference at %d"
                         % (len(result.out), len(expected), first_difference(result.out, expected)))
            result = run(program, ["--birthdays"], folder, env=env)
            checks.check(result.out == in_birthday_order(afterwards, today),
                         "%s: a run from the start lists the card file as it stands" % label)

checks.finish()
