#!/usr/bin/python3
"""--export, --birthdays and --find only read: a card file that its user may only read
(root's, mode 0444, the run as nobody) is exported, listed and searched while another
process holds its lock, and nothing is changed or created; a missing card file, or something other than a
regular file in its place, ends the run with status 1 and one line, at once. The runs as
nobody need root: run as another user, they are skipped, and the check ends with status 77.

Usage: read_only_test.py PROGRAM
"""

import datetime
import fcntl
import os
import stat
import sys

from card_records import (AS_NOBODY, Checks, fnv1a64, program_for_anyone, record, run,
                          scratch_folder, write_card_file)

if len(sys.argv) != 2:
    sys.exit("usage: read_only_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()

jan = record(b"Jan", b"Novak", 1, 2, 1990, 123456789)
petr = record(b"Petr", b"", 31, 4, 2000, 0)
EXPORT = (b"BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kamaradi-%016x-0\r\nFN:Jan Novak\r\n"
          b"N:Novak;Jan;;;\r\nBDAY:19900201\r\nTEL;VALUE=uri:tel:+420123456789\r\nEND:VCARD\r\n"
          b"BEGIN:VCARD\r\nVERSION:4.0\r\nUID:kamaradi-%016x-0\r\nFN:Petr\r\n"
          b"N:;Petr;;;\r\nEND:VCARD\r\n" % (fnv1a64(jan), fnv1a64(petr)))


def birthdays_from(today):
    """What --birthdays lists from `today` on: Petr's 31 April is no date, so Jan alone,
    with the days to his birthday and the age he turns (the words' column as wide as the
    whole year's widest, "in 100 days")."""
    birthday = datetime.date(today.year, 2, 1)
    if birthday < today:
        birthday = datetime.date(today.year + 1, 2, 1)
    away = (birthday - today).days
    when = b"today" if away == 0 else b"tomorrow" if away == 1 else b"in %d days" % away
    return b"%s  1. 2. 1990    %4d  Jan Novak\n" % (when.ljust(11), birthday.year - 1990)
FOUND = b"1\tJan Novak\t1. 2. 1990\t123456789\n2\tPetr \t31. 4. 2000\t0\n"


def state(folder):
    """Every entry of the folder: kind, mode, owner, size, modification time, bytes."""
    entries = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        entry = (info.st_mode, info.st_uid, info.st_size, info.st_mtime_ns)
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as data:
                entry += (data.read(),)
        entries[name] = entry
    return entries


with scratch_folder() as scratch:
    # The build folder may be out of the other user's reach: a copy of the program in a
    # folder that everybody can read, and a card file folder that everybody may write to,
    # so that a program that tried to create something there would succeed.
    copy = program_for_anyone(program, scratch)
    folder = os.path.join(scratch, "cards")
    os.mkdir(folder)
    os.chmod(folder, 0o777)
    card_file = write_card_file(folder, jan + petr)
    os.chmod(card_file, 0o444)
    before = state(folder)

    if os.geteuid() != 0:
        checks.skip("the runs as nobody on a card file of root's: running as another user "
                    "needs root")
    else:
        tried = run("/bin/sh", ["-c", "echo >>kamaradi.dat"], folder, **AS_NOBODY)
        checks.check(tried.status not in (0, None), "nobody may not write the card file",
                     repr(tried.err))

        # Another process holds the card file's lock throughout: a reader that took one waits.
        with open(card_file, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            # Today as the runs see it (a run across midnight would see the next day).
            BIRTHDAYS = birthdays_from(datetime.date.today())
            for option, expected in (("--export", EXPORT), ("--birthdays", BIRTHDAYS),
                                     ("--find", FOUND)):
                result = run(copy, [option], folder, timeout=10, **AS_NOBODY)
                checks.equal((result.status, result.err), (0, b""),
                             "%s as nobody, read-only and locked: status 0, nothing on stderr"
                             % option)
                checks.equal(result.out, expected, "%s as nobody: the output" % option)
        checks.equal(state(folder), before, "the card file is unchanged, and nothing was created")

    # What is not a card file to read. The runs are root's, who could create anything.
    os.mkdir(os.path.join(scratch, "elsewhere"))
    not_regular = b"kamaradi: kamaradi.dat: Not a regular file\n"
    missing = b"kamaradi: kamaradi.dat: No such file or directory\n"
    PLACES = [
        ("no card file", lambda path: None, missing),
        ("a link to nothing", lambda path: os.symlink("../elsewhere/kamaradi.dat", path), missing),
        ("a FIFO", os.mkfifo, not_regular),
        ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path), not_regular),
        ("a folder", os.mkdir, not_regular),
    ]
    for label, make, message in PLACES:
        for option in ("--export", "--birthdays", "--find"):
            with scratch_folder() as place:
                make(os.path.join(place, "kamaradi.dat"))
                before = state(place)
                result = run(program, [option], place, timeout=10)
                checks.equal((result.status, result.out, result.err), (1, b"", message),
                             "%s, %s: status 1, the message alone" % (label, option))
                checks.equal(state(place), before, "%s, %s: nothing created" % (label, option))
    checks.equal(os.listdir(os.path.join(scratch, "elsewhere")), [],
                 "nothing created where the link points")

checks.finish()
