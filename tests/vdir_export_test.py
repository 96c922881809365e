#!/usr/bin/python3
"""kamaradi --export DIR keeps DIR a vdir, the layout of one vCard per file that khard
and vdirsyncer read: one file <UID>.vcf per contact, holding exactly its vCard of the
stream export. An export without a change touches no file (inode and modification time
kept to the nanosecond: sync tools compare them); a contact added to or removed from the
card file adds or removes exactly its own file; files of any other name are never
touched; the folder and the files the export creates are private, whatever the umask.

Usage: vdir_export_test.py PROGRAM
"""

import os
import stat
import sys

from card_records import (Checks, folder_state, record, run, scratch_folder, split_vcards,
                          write_card_file)

if len(sys.argv) != 2:
    sys.exit("usage: vdir_export_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()

jiri = record("Jiří".encode(), "Dvořák".encode(), 8, 9, 1990, 601234567)
zofie = record("Žofie".encode(), "Nováková".encode(), 0, 0, 0, 777123456)  # no birthday
petr = record(b"Petr", "Černý".encode(), 29, 2, 2000, 0)  # no phone
ludmila = record("Ludmila Anežka Bohumila Kateřina".encode(),
                 "Šťastná-Křížová-Řeháčková-Malá".encode(), 31, 12, 1969, 4294967295)
# Jiří twice: two contacts, two files.
CARD_FILE = [jiri, zofie, petr, jiri, ludmila]
added = record(b"Karel", "Hašek".encode(), 1, 4, 1923, 212345678)

# Files the export did not write, each name next to the export's own: they are never
# touched, whatever they hold.
FOREIGN = {
    "notes.txt": b"not a contact\n",
    "other.vcf": b"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:other\r\nFN:Eva\r\nN:;Eva;;;\r\nEND:VCARD\r\n",
    "kamaradi.vcf": b"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:All\r\nEND:VCARD\r\n",
    "kamaradi-notes.txt": b"kept\n",
}
# A time long past, nanoseconds included, given to every file before an export: a file
# the export writes again cannot keep it by chance.
LONG_AGO_NS = 1000000000123456789


def export_dir(folder, what):
    result = run(program, ["--export", "vdir"], folder, umask=0)
    checks.equal((result.status, result.out, result.err), (0, b"", b""),
                 "%s: status 0, nothing on stdout or stderr" % what)


def expected_files(folder, what):
    """The vdir the stream export of the card file in `folder` asks for: its vCards by
    file name."""
    stream = run(program, ["--export"], folder)
    checks.equal(stream.status, 0, "%s: the stream export, status 0" % what)
    cards = split_vcards(stream.out)
    files = {"%s.vcf" % uid: card for uid, card in cards}
    checks.check(len(files) == len(cards) and None not in (uid for uid, _ in cards),
                 "%s: each vCard of the stream has a UID of its own" % what, repr(cards))
    return files


def age(vdir):
    for name in os.listdir(vdir):
        os.utime(os.path.join(vdir, name), ns=(LONG_AGO_NS, LONG_AGO_NS), follow_symlinks=False)
    return folder_state(vdir)


ASPECTS = ("inode", "modification time", "mode", "bytes")


def changes(before, after):
    """What became of each file of `before` that `after` does not hold as it was."""
    changed = {}
    for name, entry in before.items():
        now = after.get(name)
        if now is None:
            changed[name] = "gone"
        elif now != entry:
            changed[name] = ", ".join(a for a, x, y in zip(ASPECTS, entry, now) if x != y)
    return changed


def check_vdir(vdir, files, what):
    """The files the export wrote are exactly `files`, private, with their bytes."""
    state = folder_state(vdir)
    own = {name: entry for name, entry in state.items() if name not in FOREIGN}
    checks.equal(sorted(own), sorted(files), "%s: one file <UID>.vcf per contact, no other "
                 "file left" % what)
    checks.equal(sorted(name for name, entry in own.items() if entry[3] != files.get(name)), [],
                 "%s: each file holds its contact's vCard of the stream export" % what)
    checks.equal({name: oct(entry[2]) for name, entry in own.items() if entry[2] != 0o600}, {},
                 "%s: every file 0600 (umask 0)" % what)
    return state


with scratch_folder() as folder:
    vdir = os.path.join(folder, "vdir")
    write_card_file(folder, b"".join(CARD_FILE))
    export_dir(folder, "--export vdir, vdir missing")
    files = expected_files(folder, "five contacts")
    checks.equal(len(files), len(CARD_FILE), "five contacts, five vCards, the repeated one too")
    checks.check(all(name.startswith("kamaradi-") for name in files),
                 "every UID starts with kamaradi-", repr(sorted(files)))
    info = os.lstat(vdir) if os.path.lexists(vdir) else None
    if not checks.equal((info and stat.S_ISDIR(info.st_mode), info and info.st_mode & 0o7777),
                        (True, 0o700), "the export creates vdir as a folder, 0700 (umask 0)"):
        checks.finish()
    check_vdir(vdir, files, "the first export")

    before = age(vdir)
    export_dir(folder, "the same card file again")
    checks.equal(changes(before, folder_state(vdir)), {}, "an export without a change touches "
                 "no file: inodes, modification times to the nanosecond, modes and bytes kept")

    for name, content in FOREIGN.items():
        with open(os.path.join(vdir, name), "wb") as out:
            out.write(content)
        os.chmod(os.path.join(vdir, name), 0o644)

    def step(what, card_file):
        """Exports `card_file`; returns the files of the export before and after. Every
        file still wanted, and every foreign one, is left as it was."""
        before = age(vdir)
        write_card_file(folder, b"".join(card_file))
        export_dir(folder, what)
        wanted = expected_files(folder, what)
        after = check_vdir(vdir, wanted, what)
        kept = {name: entry for name, entry in before.items() if name in wanted or name in FOREIGN}
        checks.equal(changes(kept, after), {}, "%s: every other file, the foreign ones too, "
                     "keeps inode, time, mode and bytes" % what)
        return set(before) - set(FOREIGN), wanted

    def named(files, text):
        return [name for name, card in files.items() if text.encode() in card]

    before, after = step("a contact added", CARD_FILE + [added])
    checks.equal(sorted(set(after) - before), named(after, "Hašek"),
                 "a contact added: exactly its file is new")
    # Zofie removed: the contacts after her move up in the card file.
    before, after = step("Zofie removed", [jiri, petr, jiri, ludmila, added])
    checks.equal(sorted(before - set(after)), named(files, "Žofie"),
                 "Zofie removed: exactly her file is gone")
    checks.equal(set(after) - before, set(), "Zofie removed: no file is new")
    step("an empty card file", [])
    checks.equal(sorted(os.listdir(vdir)), sorted(FOREIGN),
                 "an empty card file: every file of the export gone, the foreign ones kept")

    # The table of the hashes met starts at 1,024 slots and doubles when half full: 1,100
    # contacts make it grow twice. Jiri comes before both growths, between them and after;
    # another contact before and after the first, and a third three times in a row.
    numbered = [record(b"Jmeno%d" % n, b"Prijmeni%d" % n, n % 28 + 1, n % 12 + 1, 1950 + n % 60,
                       600000000 + n) for n in range(1100)]
    crowd = ([jiri] + numbered[:700] + [jiri, numbered[5]] + numbered[700:1050]
             + [numbered[1049]] * 2 + numbered[1050:] + [jiri])
    _, after = step("1,100 contacts, repeats among them", crowd)
    checks.equal((len(after), len(named(after, "Dvořák")), len(named(after, ";Jmeno5;")),
                  len(named(after, ";Jmeno1049;"))), (len(crowd), 3, 2, 3),
                 "1,100 contacts: a file for each record, Jiri's three, the other repeats too")

# A directory that --sync keeps holds its state, .kamaradi-sync: an export there would
# write the card file's contacts over the other side's changes and bring back the files
# it removed. It is refused with one line, status 2, and touches nothing, whatever the
# state is; a mark of another name is no such state.
MARKS = [
    # label, what stands at DIR/.kamaradi-sync (None: nothing), refused
    ("a state file", "file", True),
    ("an empty state file", "empty", True),
    ("a state that is a directory", "directory", True),
    ("a state that is a dangling link", "link", True),
    ("no state, a file of a name like it beside", None, False),
]
with scratch_folder() as folder:
    write_card_file(folder, b"".join(CARD_FILE))
    for label, mark, refused in MARKS:
        vdir = os.path.join(folder, "vdir")
        os.mkdir(vdir)
        with open(os.path.join(vdir, "Jiri.vcf"), "wb") as phone:
            phone.write(FOREIGN["other.vcf"])
        with open(os.path.join(vdir, ".kamaradi-sync~"), "wb") as near:
            near.write(b"not the state\n")
        state = os.path.join(vdir, ".kamaradi-sync")
        if mark in ("file", "empty"):
            with open(state, "wb") as out:
                out.write(b"kamaradi-sync 1\n" if mark == "file" else b"")
        elif mark == "directory":
            os.mkdir(state)
        elif mark == "link":
            os.symlink("gone", state)
        before = folder_state(vdir)
        for given in ("vdir", "vdir/", os.path.join(folder, "vdir")):
            result = run(program, ["--export", given], folder)
            if refused:
                checks.equal((result.status, result.out, result.err),
                             (2, b"", b"kamaradi: %s: kept in step by --sync (an export would "
                              b"undo the other side's changes); use kamaradi --sync %s\n"
                              % (given.encode(), given.encode())),
                             "--export %s, %s: status 2, the one line pointing to --sync"
                             % (given, label))
                checks.equal(changes(before, folder_state(vdir)), {},
                             "--export %s, %s: nothing in the directory touched" % (given, label))
            else:
                checks.equal((result.status, result.err), (0, b""),
                             "--export %s, %s: exported, status 0" % (given, label))
                checks.equal(len(os.listdir(vdir)), len(before) + len(CARD_FILE),
                             "--export %s, %s: a file a contact added" % (given, label))
        for name in os.listdir(vdir):
            path = os.path.join(vdir, name)
            os.rmdir(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
        os.rmdir(vdir)

checks.finish()
