#!/usr/bin/python3
"""kamaradi --birthdays with today fixed by faketime (libfaketime preloaded into the
program, so its time() and localtime_r see the date given): the contacts with a real date
of birth, ordered by the next birthday from today on, wrapping round at the end of
December, ties in card file order, 29 February between 28 February and 1 March.

Usage: birthdays_test.py PROGRAM
"""

import datetime
import os
import pty
import random
import shutil
import sys
import tty

from card_records import Checks, record, run, scratch_folder, write_card_file

if len(sys.argv) != 2:
    sys.exit("usage: birthdays_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()
faketime = shutil.which("faketime")
if faketime is None:
    print("FAIL: faketime is not installed")
    sys.exit(1)

# libfaketime is not the first library loaded, which a sanitized build would refuse.
environment = dict(os.environ)
asan = environment.get("ASAN_OPTIONS", "")
environment["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"


def birthdays(folder, when, zone="UTC", **options):
    env = dict(environment, TZ=zone)
    return run(program, ["--birthdays"], folder, env=env, wrapper=[faketime, when], **options)


# The card file, in this order; the line each contact with a real date gets.
CONTACTS = [
    ("A", record(b"Adam", b"Svoboda", 30, 12, 1985, 1), b"30. 12. 1985 Adam Svoboda\n"),
    ("D", record(b"Dana", "Černá".encode(), 29, 2, 2000, 2), "29. 2. 2000 Dana Černá\n".encode()),
    ("B", record(b"Bohumil", "Král".encode(), 31, 12, 1990, 3), "31. 12. 1990 Bohumil Král\n".encode()),
    ("-", record(b"Neplatny", b"Duben", 31, 4, 2000, 4), None),
    ("C", record(b"Cyril", "Novotný".encode(), 1, 1, 2000, 0), "1. 1. 2000 Cyril Novotný\n".encode()),
    ("E", record(b"Eva", "Malá".encode(), 28, 2, 1999, 5), "28. 2. 1999 Eva Malá\n".encode()),
    ("-", record(b"Neplatny", b"Unor", 29, 2, 2023, 6), None),
    ("F", record(b"Filip", "Dvořák".encode(), 1, 3, 1980, 7), "1. 3. 1980 Filip Dvořák\n".encode()),
    ("G", record(b"Gustav", "Beneš".encode(), 30, 12, 1970, 8), "30. 12. 1970 Gustav Beneš\n".encode()),
    ("-", record(b"Nula", b"Nula", 0, 0, 0, 9), None),
    ("-", record(b"Mesic", b"Trinacty", 15, 13, 2000, 10), None),
    ("-", record(b"Rok", b"Desetitisici", 1, 1, 10000, 11), None),
    ("-", record(b"Stoleti", b"Unor", 29, 2, 1900, 12), None),
    ("H", record(b"Hana\x1b[31m", b"Ko\x7fs\xc2\x9b", 15, 6, 1975, 13),
     b"15. 6. 1975 Hana\x1b[31m Ko\x7fs\xc2\x9b\n"),
    ("I", record(b"Ida", "Stará".encode(), 5, 7, 7, 14), "5. 7. 7 Ida Stará\n".encode()),
    ("J", record("Jiří".encode(), b"", 2, 1, 1995, 15), "2. 1. 1995 Jiří \n".encode()),
]
line_of = {letter: line for letter, _, line in CONTACTS if line}
# A torn record at the end, its date whole, that would come first: never listed.
card_file = b"".join(raw for _, raw, _ in CONTACTS) + record(b"Torn", b"Tail", 30, 12, 2000)[:119]

# Today (the fake local time, in the zone), and the contacts in the order expected.
CASES = [
    ("30 December: two today, in file order; tomorrow 31 December; then 1 January",
     "2024-12-30 12:00:00", "UTC", "AGBCJEDFHI"),
    ("31 December: today first, 30 December wraps round to the end",
     "2024-12-31 12:00:00", "UTC", "BCJEDFHIAG"),
    ("23:30 UTC on 31 December is 1 January in UTC+1", "2024-12-31 23:30:00 UTC", "CET-1",
     "CJEDFHIAGB"),
    ("00:30 UTC on 1 January is 31 December in UTC-5", "2025-01-01 00:30:00 UTC", "EST+5",
     "BCJEDFHIAG"),
    ("28 February of a common year: 29 February comes next", "2023-02-28 12:00:00", "UTC",
     "EDFHIAGBCJ"),
    ("1 March of a common year: 28 and 29 February come last", "2023-03-01 12:00:00", "UTC",
     "FHIAGBCJED"),
    ("29 February of a leap year", "2024-02-29 12:00:00", "UTC", "DFHIAGBCJE"),
    ("15 June: names with control characters, into a pipe as stored", "2024-06-15 12:00:00",
     "UTC", "HIAGBCJEDF"),
]

with scratch_folder() as folder:
    write_card_file(folder, card_file)

    # faketime must reach the program's own clock, not only date(1)'s.
    dates = [birthdays(folder, when).out[:7] for when in ("2024-12-30 12:00:00", "2024-06-15 12:00:00")]
    if not checks.check(dates == [b"30. 12.", b"15. 6. "],
                        "faketime sets the program's today (first lines %r)" % dates):
        print("FAIL: faketime does not reach the program's clock; the cases below mean nothing")

    for label, when, zone, order in CASES:
        result = birthdays(folder, when, zone)
        expected = b"".join(line_of[letter] for letter in order)
        checks.equal((result.status, result.err), (0, b""),
                     "%s: status 0, nothing on stderr" % label)
        checks.equal(result.out, expected, "%s: the lines" % label)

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
    expected = b"".join(line_of[letter] for letter in "HIAGBCJEDF").replace(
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
        try:
            datetime.date(year, month, day)
        except ValueError:
            continue
        place = datetime.date(2000, month, day).timetuple().tm_yday - 1  # a leap year's days
        oracle.append(((place - 364) % 366, b"%d. %d. %d %s S\n" % (day, month, year, name)))
    write_card_file(folder, b"".join(records))
    oracle.sort(key=lambda entry: entry[0])  # stable: file order within a day
    result = birthdays(folder, "2024-12-30 12:00:00", timeout=60)
    expected = b"".join(line for _, line in oracle)
    checks.equal(result.status, 0, "100,000 contacts: status 0")
    checks.check(result.out == expected, "100,000 contacts: %d lines in the order of Python's "
                 "calendar" % len(oracle), "%d bytes, %d expected" % (len(result.out), len(expected)))

    # No real date at all: nothing to list.
    write_card_file(folder, b"".join(raw for letter, raw, _ in CONTACTS if letter == "-"))
    result = birthdays(folder, "2024-12-30 12:00:00")
    checks.equal((result.status, result.out, result.err), (0, b"", b""),
                 "no contact with a real date: status 0, no output")

checks.finish()
