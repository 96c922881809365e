#!/usr/bin/python3
"""kamaradi --export DIR keeps DIR a vdir, the layout of one vCard per file that khard
and vdirsyncer read: one file <UID>.vcf per contact, holding exactly its vCard of the
stream export. An export without a change touches no file (inode and modification time
kept to the nanosecond: sync tools compare them); a contact added to or removed from the
card file adds or removes exactly its own file; files of any other name are never
touched; the folder and the files the export creates are private, whatever the umask.

Usage: vdir_export_test.py PROGRAM
"""

import errno
import fcntl
import os
import re
import resource
import shutil
import stat
import sys
import threading
import time

from card_records import (AS_NOBODY, Checks, folder_state, installed_strace, program_for_anyone,
                          record, run, scratch_folder, split_vcards, with_asan_options,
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
    # Names that only look like the export's own: a repeat with a leading zero, capital hex
    # digits, and one more ending.
    "kamaradi-0123456789abcdef-00.vcf": b"kept\n",
    "kamaradi-0123456789ABCDEF-0.vcf": b"kept\n",
    "kamaradi-0123456789abcdef-0.vcf~": b"kept\n",
}
# A time long past, nanoseconds included, given to every file before an export: a file
# the export writes again cannot keep it by chance.
LONG_AGO_NS = 1000000000123456789


def export_dir(folder, what, **popen):
    result = run(program, ["--export", "vdir"], folder, umask=0, **popen)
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
    # Each file compared is closed again: 1,100 of them with room for 64 descriptors.
    before = age(vdir)
    export_dir(folder, "1,100 contacts again, 64 descriptors",
               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64)))
    checks.equal(changes(before, folder_state(vdir)), {}, "1,100 contacts again with 64 "
                 "descriptors: no file touched")

    # Ten times one contact: files -0 to -9; then once, and -1 to -9 go.
    step("Jiri ten times", [jiri] * 10)
    _, after = step("Jiri once", [jiri])
    checks.equal(len(after), 1, "Jiri once after ten times: one file of his left")

# --- Failures, and what a power cut needs ------------------------------------------------

# A vdir exported from EARLIER, then the card file CARD_FILE: the export writes Zofie's,
# Petr's, Jiri's second and Ludmila's files and removes the one of a contact gone.
EARLIER = [jiri, record(b"Gone", b"Away")]
# Leak checking needs ptrace, which strace holds.
environment = with_asan_options(os.environ, "detect_leaks=0")


def prepared(folder):
    """The folder's vdir exported from EARLIER, its card file CARD_FILE; returns the
    names of the files the next export writes, in the order it writes them, and of the
    file it removes."""
    write_card_file(folder, b"".join(EARLIER))
    export_dir(folder, "the earlier card file")
    earlier = set(os.listdir(os.path.join(folder, "vdir")))
    write_card_file(folder, b"".join(CARD_FILE))
    stream = run(program, ["--export"], folder)
    names = ["%s.vcf" % uid for uid, _ in split_vcards(stream.out)]
    return [name for name in names if name not in earlier], sorted(earlier - set(names))


def own_files(vdir):
    return {name: entry[3] for name, entry in folder_state(vdir).items()
            if name.startswith("kamaradi-")}


def temporaries(vdir):
    return [name for name in os.listdir(vdir) if name.startswith(".")]


def failure_row(label, wrap, what, code):
    """An export that fails as `wrap(folder)`, a strace command line, makes it fail:
    status 1, one line naming `what` (the first file written, or the new file beside it
    that takes its name; the file removed; "vdir"; or the card file) and the reason; every
    file of the vdir whole, the old one or the new one; no temporary file left; and the
    next export, nothing failing, completes it."""
    with scratch_folder() as folder:
        written, removed = prepared(folder)
        vdir = os.path.join(folder, "vdir")
        names = {"first written": r"vdir/(%s|\.%s\.\w{6})" % ((re.escape(written[0]),) * 2),
                 "removed": "vdir/" + re.escape(removed[0])}
        earlier = own_files(vdir)
        result = run(program, ["--export", "vdir"], folder, wrapper=wrap(folder), env=environment)
        expected = "kamaradi: %s: %s\n" % (names.get(what, re.escape(what)),
                                           re.escape(os.strerror(code)))
        checks.check((result.status, result.out) == (1, b"") and
                     re.fullmatch(expected.encode(), result.err) is not None,
                     "%s fails: status 1, the one line" % label,
                     "got %r, expected status 1 and %r" % ((result.status, result.out,
                                                            result.err), expected))
        wanted = expected_files(folder, label)
        torn = [name for name, content in own_files(vdir).items()
                if content not in (earlier.get(name), wanted.get(name))]
        checks.equal(torn, [], "%s fails: every file whole, the old one or the new one" % label)
        checks.equal(temporaries(vdir), [], "%s fails: no temporary file left" % label)
        export_dir(folder, "%s, again" % label)
        checks.equal(own_files(vdir), wanted, "%s, again: the vdir complete" % label)


def synced(label, folder, card_file):
    """The export of `card_file` into the folder's vdir, traced: each file it puts in place
    synced before it takes its name, and the directory synced after the last name it puts
    or removes, so that a power cut leaves nothing the run said it did undone."""
    write_card_file(folder, b"".join(card_file))
    trace = os.path.join(folder, "trace")
    result = run(program, ["--export", "vdir"], folder, env=environment, wrapper=[
        strace, "-f", "-y", "-o", trace, "-e",
        "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"])
    checks.equal(result.status, 0, "%s, traced: status 0" % label)
    vdir = os.path.join(os.path.realpath(folder), "vdir")
    path = r'(?:(?:AT_FDCWD|\d+)<([^>]*)>, )?"((?:[^"\\]|\\.)*)"'
    syncs, unsynced, last_name, last_sync = set(), [], None, None
    with open(trace) as lines:
        for at, line in enumerate(lines):
            call = re.match(r"\d+\s+(\w+)\((.*)\) += (-?\d+)", line)
            if call is None or call.group(3) != "0":
                continue
            name, args = call.group(1), call.group(2)
            if name in ("fsync", "fdatasync"):
                fd_path = re.match(r"\d+<([^>]*)>", args).group(1)
                syncs.add(fd_path)
                if fd_path == vdir:
                    last_sync = at
                continue
            paths = [os.path.normpath(os.path.join(base or os.path.realpath(folder), name))
                     for base, name in re.findall(path, args)]
            if name.startswith("rename") and paths[0] not in syncs:
                unsynced.append(paths[1])
            if os.path.dirname(paths[-1]) == vdir:
                last_name = at
    checks.equal(unsynced, [], "%s: each file synced before it takes its name" % label)
    checks.check(last_name is not None and last_sync is not None and last_sync > last_name,
                 "%s: the directory synced after its last change" % label,
                 "last change at line %r, the directory's last sync at %r" % (last_name, last_sync))


strace = installed_strace(checks)
if strace is not None:
    for label, inject, what, code in [
            ("a write of a vCard", "write,pwrite64:error=ENOSPC:when=1", "first written",
             errno.ENOSPC),
            ("the mode of a vCard", "fchmod:error=EPERM:when=1", "first written", errno.EPERM),
            ("the sync of a vCard", "fsync,fdatasync:error=EIO:when=1", "first written",
             errno.EIO),
            ("a vCard put in place", "rename,renameat,renameat2:error=EACCES:when=1",
             "first written", errno.EACCES),
            ("the removal of a stale file", "unlink,unlinkat:error=EIO:when=1", "removed",
             errno.EIO),
            ("the listing of the directory", "getdents64:error=EIO:when=1", "vdir", errno.EIO)]:
        failure_row(label, lambda folder, inject=inject: [strace, "-f", "-o", "/dev/null", "-e",
                                                          "inject=" + inject], what, code)
    # Only the calls on the directory itself, or on the card file.
    for label, path, inject in [("the sync of the directory", "vdir", "fsync,fdatasync"),
                                ("a read of the card file", "kamaradi.dat", "pread64")]:
        failure_row(label, lambda folder, path=path, inject=inject: [
            strace, "-f", "-o", "/dev/null", "-P", os.path.join(os.path.realpath(folder), path),
            "-e", "inject=%s:error=EIO" % inject], path, errno.EIO)
    with scratch_folder() as folder:
        prepared(folder)
        synced("files written and one removed", folder, CARD_FILE)
        synced("only a file removed", folder, CARD_FILE[:-1])
        synced("only a file written", folder, CARD_FILE)

with scratch_folder() as folder:
    vdir = os.path.join(folder, "vdir")
    # A file of the vdir that is a symbolic link, under a contact's own name and to the
    # very bytes of its vCard elsewhere: replaced by the file itself, never followed.
    write_card_file(folder, b"".join(CARD_FILE))
    export_dir(folder, "before a link is planted")
    name = sorted(os.listdir(vdir))[0]
    elsewhere = os.path.join(folder, "elsewhere.vcf")
    os.rename(os.path.join(vdir, name), elsewhere)
    os.symlink(elsewhere, os.path.join(vdir, name))
    with open(elsewhere, "rb") as linked:
        content = linked.read()
    export_dir(folder, "a link planted under a contact's name")
    info = os.lstat(os.path.join(vdir, name))
    checks.equal((stat.S_ISREG(info.st_mode), stat.S_IMODE(info.st_mode)), (True, 0o600),
                 "a link planted under a contact's name: a private file of its own now")
    with open(os.path.join(vdir, name), "rb") as written, open(elsewhere, "rb") as linked:
        checks.equal((written.read(), linked.read()), (content, content),
                     "a link planted: the file holds the vCard, the link's target untouched")

    # What the directory is not: a file, or a directory where a contact's file goes.
    shutil.rmtree(vdir)
    with open(vdir, "wb") as out:
        out.write(b"not a directory\n")
    result = run(program, ["--export", "vdir"], folder)
    checks.equal((result.status, result.err), (1, b"kamaradi: vdir: Not a directory\n"),
                 "vdir a regular file: status 1, the one line")
    os.remove(vdir)
    # A FIFO that nobody writes: refused at once, never waited on.
    os.mkfifo(vdir, 0o600)
    result = run(program, ["--export", "vdir"], folder, timeout=10)
    checks.equal((result.status, result.err), (1, b"kamaradi: vdir: Not a directory\n"),
                 "vdir a FIFO: status 1 at once, the one line")
    os.remove(vdir)
    export_dir(folder, "into a new vdir")
    name = sorted(os.listdir(vdir))[0]
    os.remove(os.path.join(vdir, name))
    os.mkdir(os.path.join(vdir, name))
    result = run(program, ["--export", "vdir"], folder)
    checks.equal((result.status, result.err),
                 (1, b"kamaradi: vdir/%s: Is a directory\n" % name.encode()),
                 "a directory under a contact's file name: status 1, the one line")
    os.rmdir(os.path.join(vdir, name))
    # A FIFO under a contact's file name: never waited on, replaced by the file.
    os.mkfifo(os.path.join(vdir, name), 0o600)
    result = run(program, ["--export", "vdir"], folder, timeout=10)
    info = os.lstat(os.path.join(vdir, name))
    checks.equal((result.status, result.err, stat.S_ISREG(info.st_mode)), (0, b"", True),
                 "a FIFO under a contact's file name: status 0 at once, the file in its place")

    # Directories the user may not write: the one that would hold a new vdir, the vdir.
    anyone = program_for_anyone(program, folder)
    as_user = AS_NOBODY if os.geteuid() == 0 else {}
    os.chmod(os.path.join(folder, "kamaradi.dat"), 0o644)
    os.mkdir(os.path.join(folder, "closed"), 0o555)
    os.chmod(os.path.join(folder, "closed"), 0o555)
    for label, target, mode in [
            ("a new vdir in a directory one may not write", "closed/vdir", 0o700),
            ("a vdir one may not write", "vdir", 0o555),
            ("a vdir one may not read", "vdir", 0o333)]:
        os.chmod(vdir, mode)
        result = run(anyone, ["--export", target], folder, **as_user)
        checks.equal((result.status, result.err), (1, b"kamaradi: %s: %s\n" % (
            target.encode(), os.strerror(errno.EACCES).encode())),
            "%s: status 1, the one line" % label)
        os.chmod(vdir, 0o700)
        checks.equal(temporaries(vdir), [], "%s: no temporary file left" % label)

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

# What a killed export leaves in the directory, and what merely looks like it. A new file
# an export was writing, ".<file's name>.XXXXXX" (or ".kamaradi-XXXXXX" as earlier versions
# named it), is removed by the next export when no running one holds it; a name of the
# export's own form that is no regular file (a FIFO, a link, a directory) and a held new
# file are left as they are, and the export goes on.
STALE = "kamaradi-0123456789abcdef-0.vcf"  # of the export's form, no contact's
LEFTOVERS = [
    # label, name, what it is ("file", "held", "fifo", "link", "directory"), removed
    ("a new file of a killed export", "." + STALE + ".AbC123", "file", True),
    ("a new file named as earlier versions did", ".kamaradi-AbC123", "file", True),
    ("a new file a running export holds", "." + STALE + ".AbC123", "held", False),
    ("a FIFO named as a new file", ".kamaradi-AbC123", "fifo", False),
    ("a stale file that is a FIFO", STALE, "fifo", False),
    ("a stale file that is a link", STALE, "link", False),
    ("a stale file that is a directory", STALE, "directory", False),
    ("a name one letter short of a new file's", ".kamaradi-AbC12", "file", False),
    ("a new file of another program's", ".notes.txt.AbC123", "file", False),
    # The letters and digits at both ends of their ranges, and each byte beside them.
    ("a new file named as earlier versions did, a to Z and 0 to 9", ".kamaradi-azAZ09", "file",
     True),
    ("a new file of a killed export, a to Z and 0 to 9", "." + STALE + ".azAZ09", "file", True),
] + [("a name as earlier versions named new files but for a %r" % byte, ".kamaradi-AbC12" + byte,
      "file", False) for byte in "`{@[:"] + [
    ("a new file's name but for a %r" % byte, "." + STALE + ".AbC12" + byte, "file", False)
    for byte in "`{@[:"]
with scratch_folder() as folder:
    write_card_file(folder, b"".join(CARD_FILE))
    vdir = os.path.join(folder, "vdir")
    outside = os.path.join(folder, "outside.txt")
    for label, name, kind, removed in LEFTOVERS:
        with open(outside, "wb") as out:
            out.write(b"not the export's\n")
        os.mkdir(vdir)
        path = os.path.join(vdir, name)
        held = None
        if kind in ("file", "held"):
            with open(path, "wb") as out:
                out.write(b"BEGIN:VCARD\r\n")
            os.chmod(path, 0o600)
        if kind == "held":
            held = open(path, "rb")
            fcntl.flock(held, fcntl.LOCK_EX)
        elif kind == "fifo":
            os.mkfifo(path, 0o600)
        elif kind == "link":
            os.symlink(outside, path)
        elif kind == "directory":
            os.mkdir(path)
        before = os.lstat(path)
        result = run(program, ["--export", "vdir"], folder)
        if held is not None:
            held.close()
        checks.equal((result.status, result.err), (0, b""), "%s: exported, status 0" % label)
        left = os.path.lexists(path)
        checks.equal(not left, removed, "%s: %s" % (label, "removed" if removed else "kept"))
        if left:
            now = os.lstat(path)
            checks.equal((now.st_ino, now.st_mode), (before.st_ino, before.st_mode),
                         "%s: the same entry, of the same kind" % label)
        with open(outside, "rb") as data:
            checks.equal(data.read(), b"not the export's\n", "%s: a link's target untouched"
                         % label)
        own = [n for n in os.listdir(vdir) if n.endswith(".vcf") and n != STALE]
        checks.equal(len(own), len(CARD_FILE), "%s: a file for each contact" % label)
        shutil.rmtree(vdir)

def traced_exports():
    """The checks below that need strace."""
    # Two exports into one directory at once, the first held just after it listed the
    # directory: the second removes the stale file the first listed, and the first, finding
    # it gone, goes on. Its trace shows that the file was gone by its turn.
    with scratch_folder() as folder:
        write_card_file(folder, b"".join(CARD_FILE))
        vdir = os.path.join(folder, "vdir")
        export_dir(folder, "the export before the two")
        with open(os.path.join(vdir, STALE), "wb") as out:
            out.write(b"BEGIN:VCARD\r\n")
        trace = os.path.join(folder, "trace")
        held = [strace, "-o", trace, "-e", "trace=getdents64,unlinkat,%%stat",
                "-e", "inject=getdents64:delay_exit=3000000:when=1"]
        results = {}
        first = threading.Thread(target=lambda: results.update(
            first=run(program, ["--export", "vdir"], folder, wrapper=held, env=environment)))
        first.start()
        time.sleep(1.0)
        results["second"] = run(program, ["--export", "vdir"], folder)
        second_ended_first = first.is_alive()
        first.join()
        checks.check(second_ended_first, "two exports: the second ended while the first was held")
        for which in ("first", "second"):
            checks.equal((results[which].status, results[which].err), (0, b""),
                         "two exports: the %s one, status 0" % which)
        with open(trace) as lines:
            traced = lines.read()
        checks.check(re.search(r'(unlinkat|stat\w*)\(\d+, "%s",.*= -1 ENOENT' % re.escape(STALE),
                               traced) is not None,
                     "two exports: the first found the stale file gone", traced)
        checks.equal(sorted(os.listdir(vdir)), sorted(expected_files(folder, "two exports")),
                     "two exports: the directory holds the contacts' files, the stale one gone")

    # A directory the export makes is synced into its parent, so that it survives a power cut
    # with the files in it; one that was there already needs no sync of its parent.
    PARENTS = [
        # DIR given, its parent, made by the export
        ("new", ".", True),
        ("a/new", "a", True),
        ("a/new/", "a", True),
        ("a", ".", False),
    ]
    with scratch_folder() as folder:
        write_card_file(folder, b"".join(CARD_FILE))
        for given, parent, made in PARENTS:
            os.makedirs(os.path.join(folder, "a"), exist_ok=True)
            trace = os.path.join(folder, "trace")
            result = run(program, ["--export", given], folder, env=environment,
                         wrapper=[strace, "-o", trace, "-y", "-e", "trace=fsync"])
            checks.equal((result.status, result.err), (0, b""), "--export %s: status 0" % given)
            with open(trace) as lines:
                synced = re.findall(r"^fsync\(\d+<(.*)>\)\s+= 0$", lines.read(), re.M)
            where = os.path.realpath(os.path.join(folder, parent))
            checks.equal(where in synced, made, "--export %s: its parent %s %s" % (
                given, parent, "synced" if made else "not synced"))
            checks.check(os.path.realpath(os.path.join(folder, given)) in synced,
                         "--export %s: the directory itself synced" % given, repr(synced))
            shutil.rmtree(os.path.join(folder, "a"))
            if os.path.isdir(os.path.join(folder, "new")):
                shutil.rmtree(os.path.join(folder, "new"))


if strace is not None:
    traced_exports()

checks.finish()
