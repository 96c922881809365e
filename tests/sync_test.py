#!/usr/bin/python3
"""kamaradi --sync DIR keeps the card file and a vdir in step both ways. A table of
scenarios, each from a first sync of the same three contacts: a change on the card file's
side (made by the program's own --edit, --remove and appends), on the directory's (files
added, rewritten and renamed into place as vdirsyncer does, removed), or both; then a
sync, checked by the card file's records, the contact each file of DIR holds (read back
by --import), the bytes of the files that must keep them, the names and UIDs, the notes
and the status; then a second sync, which must find nothing to do and touch nothing (by
inode and modification time to the nanosecond: what sync tools compare). Then kills of
--sync at a range of its system calls, each followed by a sync that must end where one
clean sync ends; and a dialogue that appends while --sync rewrites a large card file.

Usage: sync_test.py PROGRAM
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time

from card_records import (Checks, card_file_fields, fields, folder_state, record,
                          scratch_folder, with_asan_options, write_card_file)

if len(sys.argv) != 2:
    sys.exit("usage: sync_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()

JAN = record(b"Jan", b"Novak", 1, 2, 1990, 603111222)
EVA = record(b"Eva", "Svobodová".encode(), 24, 12, 1985, 777123456)
PETR = record(b"Petr", b"Maly", 0, 0, 0, 0)
BASE = [JAN, EVA, PETR]
KAREL = record(b"Karel", b"Novy", 3, 3, 1933, 602000111)


def fields_of(name, surname, day=0, month=0, year=0, phone=0):
    return (name.encode(), surname.encode(), day, month, year, phone)


F_JAN, F_EVA, F_PETR, F_KAREL = (fields(r) for r in (JAN, EVA, PETR, KAREL))

# A phone's vCard, with what the card file does not hold: an EMAIL, a group, a folded
# NOTE, a second TEL, an X- property, LF line ends on one line.
PHONE_CARD = (b"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-1234\r\nFN:Lada Kopecka\r\n"
              b"N:Kopecka;Lada;;;\r\nitem1.EMAIL;TYPE=INTERNET:lada@example.org\r\n"
              b"item1.X-ABLabel:home\r\nitem2.TEL;TYPE=CELL:+420 605 123 456\r\nTEL;TYPE=WORK:0200 1\r\n"
              b"NOTE:a note long enough to be folded by the phone that wrote it\\, with\r\n"
              b"  an escape and a second line\nX-PHONE-ID:abc\r\nEND:VCARD\r\n")
F_LADA = fields_of("Lada", "Kopecka", 0, 0, 0, 605123456)


def kamaradi(folder, args, answers=b"", timeout=30):
    done = subprocess.run([program] + args, cwd=folder, input=answers, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def sync(folder):
    return kamaradi(folder, ["--sync", "vdir"])


def card(folder):
    with open(os.path.join(folder, "kamaradi.dat"), "rb") as data:
        return card_file_fields(data.read())


def read_back(content):
    """The contact a vCard's bytes hold, as --import reads it; None when none."""
    with scratch_folder() as scratch:
        with open(os.path.join(scratch, "in.vcf"), "wb") as out:
            out.write(content)
        kamaradi(scratch, ["--import", "in.vcf"])
        path = os.path.join(scratch, "kamaradi.dat")
        got = card(scratch) if os.path.exists(path) else []
        return got[0] if len(got) == 1 else None


def vcf_files(folder):
    vdir = os.path.join(folder, "vdir")
    files = {}
    for name in sorted(os.listdir(vdir)):
        if name.endswith(".vcf"):
            with open(os.path.join(vdir, name), "rb") as data:
                files[name] = data.read()
    return files


def uid_of(content):
    found = re.search(rb"\nUID:([^\r\n]*)", content)
    return found.group(1) if found else None


def contacts(folder):
    """The contact of each file of DIR, by name."""
    return {name: read_back(content) for name, content in vcf_files(folder).items()}


def file_of(folder, wanted):
    for name, got in contacts(folder).items():
        if got == wanted:
            return name
    return None


def file_of_fast(folder, wanted):
    """The file of DIR that holds `wanted`, by its N, BDAY and TEL lines as the program
    writes them (without a read back each, for many files)."""
    name, surname, day, month, year, phone = wanted
    for file, content in vcf_files(folder).items():
        if (b"\r\nN:%s;%s;;;\r\n" % (surname, name) in content
                and b"\r\nBDAY:%04d%02d%02d\r\n" % (year, month, day) in content
                and re.search(rb"\r\nTEL[^\r\n]*[:+]?(420)?%d\r\n" % phone, content)):
            return file
    return None


def put_file(folder, name, content):
    """A file of DIR written as vdirsyncer writes one: beside it, then renamed."""
    vdir = os.path.join(folder, "vdir")
    with open(os.path.join(vdir, ".tmp-" + name), "wb") as out:
        out.write(content)
    os.rename(os.path.join(vdir, ".tmp-" + name), os.path.join(vdir, name))


def set_phone(content, phone):
    """The vCard with its first TEL's value replaced (the one the card file keeps)."""
    return re.sub(rb"(?m)^TEL([^:\r\n]*):[^\r\n]*", b"TEL:" + phone, content, count=1)


def everything(folder):
    """What a sync may not touch when nothing changed: every file of DIR (the state
    included) and the card file, by inode, modification time, mode and bytes."""
    state = folder_state(os.path.join(folder, "vdir"))
    info = os.stat(os.path.join(folder, "kamaradi.dat"))
    state["kamaradi.dat"] = (info.st_ino, info.st_mtime_ns, card(folder))
    return state


# Changes on the card file's side, made as a user makes them.
def card_edit_eva_phone(folder):
    kamaradi(folder, ["--edit", "2"], b"\n\n\n777999000\n")


def card_edit_jan_phone(folder):
    kamaradi(folder, ["--edit", "1"], b"\n\n\n601000001\n")


def card_edit_jan_birthday(folder):
    kamaradi(folder, ["--edit", "1"], b"\n\n5-6-1991\n\n")


def card_edit_jan_phone_alike(folder):
    kamaradi(folder, ["--edit", "1"], b"\n\n\n608000008\n")


def card_remove_petr(folder):
    kamaradi(folder, ["--remove", "3"], b"a\n")


def card_remove_jan(folder):
    kamaradi(folder, ["--remove", "1"], b"a\n")


def card_append_karel(folder):
    with open(os.path.join(folder, "kamaradi.dat"), "ab") as out:
        out.write(KAREL)


# Changes on the directory's side, made as a phone's client makes them.
def dir_add_phone_card(folder):
    put_file(folder, "phone-1234.vcf", PHONE_CARD)


def dir_add_karel(folder):
    put_file(folder, "karel-from-phone.vcf",
             b"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:karel\r\nN:Novy;Karel;;;\r\nFN:Karel Novy\r\n"
             b"BDAY:1933-03-03\r\nTEL:+420602000111\r\nEMAIL:karel@example.org\r\nEND:VCARD\r\n")


def dir_file(folder, wanted):
    return file_of(folder, wanted)


def dir_edit_jan_phone(folder):
    name = dir_file(folder, F_JAN)
    put_file(folder, name, set_phone(vcf_files(folder)[name], b"+420 602 999 888"))


def dir_edit_jan_birthday(bday):
    def edit(folder):
        name = dir_file(folder, F_JAN)
        content = vcf_files(folder)[name]
        put_file(folder, name, re.sub(rb"(?m)^BDAY:[^\r\n]*", b"BDAY:" + bday, content, count=1))
    return edit


def dir_edit_jan_phone_alike(folder):
    name = dir_file(folder, F_JAN)
    put_file(folder, name, set_phone(vcf_files(folder)[name], b"608000008"))


def dir_email_jan(folder):
    name = dir_file(folder, F_JAN)
    put_file(folder, name, vcf_files(folder)[name].replace(
        b"END:VCARD", b"EMAIL:jan@example.org\r\nEND:VCARD"))


def dir_remove(wanted):
    def remove(folder):
        os.remove(os.path.join(folder, "vdir", dir_file(folder, wanted)))
    return remove


def dir_rename(wanted, new_name):
    """A file of DIR renamed, its bytes and UID kept, as some phones' clients do."""
    def rename(folder):
        vdir = os.path.join(folder, "vdir")
        os.rename(os.path.join(vdir, dir_file(folder, wanted)), os.path.join(vdir, new_name))
    return rename


def then_sync(change):
    """A change, then a sync: the other side's change comes a sync later."""
    def changed(folder):
        change(folder)
        sync(folder)
    return changed


def dir_copied(folder):
    """DIR restored from a copy: every file's bytes and times, each a new inode."""
    vdir = os.path.join(folder, "vdir")
    shutil.copytree(vdir, vdir + ".copy")
    shutil.rmtree(vdir)
    os.rename(vdir + ".copy", vdir)


def both(*changes):
    def change(folder):
        for one in changes:
            one(folder)
    return change


def nothing(folder):
    pass


JAN_602 = F_JAN[:5] + (602999888,)
JAN_601 = F_JAN[:5] + (601000001,)
JAN_608 = F_JAN[:5] + (608000008,)
JAN_1991 = F_JAN[:2] + (5, 6, 1991) + F_JAN[5:]
EVA_777 = F_EVA[:5] + (777999000,)

# label, the card file's change, the directory's change, the card file after, the
# contacts of DIR after (sorted), the note's pattern (or None: no note), the contacts
# whose files keep their bytes from before the sync.
SCENARIOS = [
    ("nothing changed", nothing, nothing, [F_JAN, F_EVA, F_PETR],
     [F_JAN, F_EVA, F_PETR], None, [F_JAN, F_EVA, F_PETR]),
    ("the card file: a contact appended", card_append_karel, nothing,
     [F_JAN, F_EVA, F_PETR, F_KAREL], [F_JAN, F_EVA, F_PETR, F_KAREL], None,
     [F_JAN, F_EVA, F_PETR]),
    ("the card file: --edit 2", card_edit_eva_phone, nothing, [F_JAN, EVA_777, F_PETR],
     [F_JAN, EVA_777, F_PETR], None, [F_JAN, F_PETR]),
    ("the card file: --remove 3", card_remove_petr, nothing, [F_JAN, F_EVA], [F_JAN, F_EVA],
     None, [F_JAN, F_EVA]),
    ("the directory: a phone's vCard added", nothing, dir_add_phone_card,
     [F_JAN, F_EVA, F_PETR, F_LADA], [F_JAN, F_EVA, F_PETR, F_LADA], None,
     [F_JAN, F_EVA, F_PETR, F_LADA]),
    ("the directory: a phone changed", nothing, dir_edit_jan_phone, [JAN_602, F_EVA, F_PETR],
     [JAN_602, F_EVA, F_PETR], None, [JAN_602, F_EVA, F_PETR]),
    ("the directory: an EMAIL added, nothing the card file holds", nothing, dir_email_jan,
     [F_JAN, F_EVA, F_PETR], [F_JAN, F_EVA, F_PETR], None, [F_JAN, F_EVA, F_PETR]),
    ("the directory: a file removed", nothing, dir_remove(F_EVA), [F_JAN, F_PETR],
     [F_JAN, F_PETR], None, [F_JAN, F_PETR]),
    ("both: the same contact changed differently", card_edit_jan_phone, dir_edit_jan_phone,
     [JAN_601, F_EVA, F_PETR], [JAN_601, F_EVA, F_PETR],
     rb"vdir/kamaradi-[0-9a-f]{16}-0\.vcf: changed on both sides; kept Jan Novak of the card "
     rb"file, lost phone 602999888\n", [F_EVA, F_PETR]),
    # The date lost as every listing shows it, a birthday without its year as day and month.
    ("both: the birthday changed differently, the directory's without a year",
     card_edit_jan_birthday, dir_edit_jan_birthday(b"--0812"), [JAN_1991, F_EVA, F_PETR],
     [JAN_1991, F_EVA, F_PETR],
     rb"vdir/kamaradi-[0-9a-f]{16}-0\.vcf: changed on both sides; kept Jan Novak of the card "
     rb"file, lost birthday 12\. 8\.\n", [F_EVA, F_PETR]),
    ("both: the birthday changed differently, the directory's with a year",
     card_edit_jan_birthday, dir_edit_jan_birthday(b"20000709"), [JAN_1991, F_EVA, F_PETR],
     [JAN_1991, F_EVA, F_PETR],
     rb"vdir/kamaradi-[0-9a-f]{16}-0\.vcf: changed on both sides; kept Jan Novak of the card "
     rb"file, lost birthday 9\. 7\. 2000\n", [F_EVA, F_PETR]),
    ("both: the same contact changed alike", card_edit_jan_phone_alike,
     dir_edit_jan_phone_alike, [JAN_608, F_EVA, F_PETR], [JAN_608, F_EVA, F_PETR], None,
     [JAN_608, F_EVA, F_PETR]),
    ("both: an edit in the card file beats a removal in the directory", card_edit_jan_phone,
     dir_remove(F_JAN), [JAN_601, F_EVA, F_PETR], [JAN_601, F_EVA, F_PETR], None,
     [F_EVA, F_PETR]),
    ("both: an edit in the directory beats a removal in the card file", card_remove_jan,
     dir_edit_jan_phone, [F_EVA, F_PETR, JAN_602], [JAN_602, F_EVA, F_PETR], None,
     [JAN_602, F_EVA, F_PETR]),
    ("both: the same contact added on each side", card_append_karel, dir_add_karel,
     [F_JAN, F_EVA, F_PETR, F_KAREL], [F_JAN, F_EVA, F_PETR, F_KAREL], None,
     [F_JAN, F_EVA, F_PETR, F_KAREL]),
    ("both: the same contact added on each side, a sync apart", then_sync(card_append_karel),
     dir_add_karel, [F_JAN, F_EVA, F_PETR, F_KAREL], [F_JAN, F_EVA, F_PETR, F_KAREL], None,
     [F_JAN, F_EVA, F_PETR, F_KAREL]),
    ("both: the same contact added on each side, a sync apart, DIR copied since",
     then_sync(card_append_karel), both(dir_copied, dir_add_karel),
     [F_JAN, F_EVA, F_PETR, F_KAREL], [F_JAN, F_EVA, F_PETR, F_KAREL], None,
     [F_JAN, F_EVA, F_PETR, F_KAREL]),
    ("the directory: a file renamed", nothing, dir_rename(F_JAN, "renamed.vcf"),
     [F_JAN, F_EVA, F_PETR], [F_JAN, F_EVA, F_PETR], None, [F_JAN, F_EVA, F_PETR]),
    ("both: a file renamed, its contact edited in the card file", card_edit_jan_phone,
     dir_rename(F_JAN, "renamed.vcf"), [JAN_601, F_EVA, F_PETR], [JAN_601, F_EVA, F_PETR],
     None, [F_EVA, F_PETR]),
    ("both: a file renamed and edited, its contact removed in the card file",
     card_remove_jan, both(dir_rename(F_JAN, "renamed.vcf"), dir_edit_jan_phone),
     [F_EVA, F_PETR, JAN_602], [JAN_602, F_EVA, F_PETR], None, [JAN_602, F_EVA, F_PETR]),
    ("both: a file renamed, its contact removed in the card file", card_remove_jan,
     dir_rename(F_JAN, "renamed.vcf"), [F_EVA, F_PETR], [F_EVA, F_PETR], None,
     [F_EVA, F_PETR]),
    ("the directory: a file removed and its contact written anew by another client", nothing,
     both(dir_remove(F_EVA), lambda folder: put_file(folder, "other.vcf", b"BEGIN:VCARD\r\n"
          b"VERSION:3.0\r\nUID:other\r\nFN:Eva\r\nN:Svobodov\xc3\xa1;Eva;;;\r\n"
          b"BDAY:1985-12-24\r\nTEL:777123456\r\nEND:VCARD\r\n")),
     [F_JAN, F_EVA, F_PETR], [F_JAN, F_EVA, F_PETR], None, [F_JAN, F_EVA, F_PETR]),
    ("both: the same contact removed on each side", card_remove_petr, dir_remove(F_PETR),
     [F_JAN, F_EVA], [F_JAN, F_EVA], None, [F_JAN, F_EVA]),
    ("both: one contact changed on each side, one added, one removed",
     both(card_edit_eva_phone, card_append_karel),
     both(dir_edit_jan_phone, dir_remove(F_PETR)), [JAN_602, EVA_777, F_KAREL],
     [JAN_602, EVA_777, F_KAREL], None, [JAN_602]),
]


def first_sync(folder, records):
    write_card_file(folder, b"".join(records))
    status, out, err = sync(folder)
    checks.equal((status, out, err), (0, b"", b""), "the first sync: status 0, silent")


def identities(folder):
    """Each contact's file name and UID."""
    return {got: (name, uid_of(vcf_files(folder)[name])) for name, got in contacts(folder).items()}


for label, card_change, dir_change, card_after, dir_after, note, kept in SCENARIOS:
    with scratch_folder() as folder:
        first_sync(folder, BASE)
        card_change(folder)
        dir_change(folder)
        before_files = vcf_files(folder)
        before_ids = identities(folder)
        before = everything(folder)
        status, out, err = sync(folder)
        checks.equal(status, 0, "%s: status 0" % label)
        if note is None:
            checks.equal(err, b"", "%s: no note" % label)
        else:
            checks.check(re.fullmatch(note, err) is not None, "%s: the note" % label, repr(err))
        checks.equal(card(folder), card_after, "%s: the card file" % label)
        after_ids = identities(folder)
        checks.equal(sorted(after_ids), sorted(dir_after), "%s: the contacts of DIR" % label)
        checks.equal(len(vcf_files(folder)), len(dir_after), "%s: one file a contact" % label)
        # A contact that was synced keeps its file's name and UID, whichever side changed.
        renamed = {}
        for got, (name, uid) in after_ids.items():
            was = [ident for contact, ident in before_ids.items() if ident[0] == name]
            if was and was[0] != (name, uid):
                renamed[got] = (was[0], (name, uid))
        checks.equal(renamed, {}, "%s: names and UIDs kept" % label)
        for wanted in kept:
            name = [n for n, (got) in contacts(folder).items() if got == wanted]
            checks.check(len(name) == 1 and before_files.get(name[0]) == vcf_files(folder)[name[0]],
                         "%s: %s's file keeps its bytes" % (label, wanted[0].decode()))
        if label == "nothing changed":
            checks.equal(everything(folder), before, "%s: nothing written, by inode and "
                         "nanosecond modification time, the state and the card file too" % label)
        settled = everything(folder)
        status, out, err = sync(folder)
        checks.equal((status, err), (0, b""), "%s: a second sync, status 0, silent" % label)
        checks.equal(everything(folder), settled, "%s: a second sync touches nothing" % label)


# A phone's own file, its contact changed in the card file: corrected in place, only the
# lines of the fields that changed written anew (in their group, with their parameters
# for TEL), every other byte as the phone wrote it; its name and UID kept. On both sides,
# the card file's fields go over the directory's version, whose other changes stay.
PHONE_LINE = b"item2.TEL;TYPE=CELL:+420 605 123 456\r\n"
FOREIGN = [
    ("a new phone", b"\n\n\n605000999\n", None,
     PHONE_CARD.replace(PHONE_LINE, b"item2.TEL;TYPE=CELL:+420605000999\r\n"),
     F_LADA[:5] + (605000999,)),
    ("a new first name", b"Ladislava\n\n\n\n", None,
     PHONE_CARD.replace(b"FN:Lada Kopecka\r\nN:Kopecka;Lada;;;\r\n",
                        b"FN:Ladislava Kopecka\r\nN:Kopecka;Ladislava;;;\r\n"),
     (b"Ladislava",) + F_LADA[1:]),
    ("a birthday where there was none", b"\n\n5-6-1990\n\n", None,
     PHONE_CARD.replace(b"END:VCARD", b"BDAY:19900605\r\nEND:VCARD"),
     F_LADA[:2] + (5, 6, 1990) + F_LADA[5:]),
    ("a new phone against the phone's new phone and a note",
     b"\n\n\n605000999\n",
     PHONE_CARD.replace(PHONE_LINE, b"item2.TEL;TYPE=CELL:+420 606 000 000\r\n")
     .replace(b"END:VCARD", b"NOTE:added on the phone\r\nEND:VCARD"),
     PHONE_CARD.replace(PHONE_LINE, b"item2.TEL;TYPE=CELL:+420605000999\r\n")
     .replace(b"END:VCARD", b"NOTE:added on the phone\r\nEND:VCARD"),
     F_LADA[:5] + (605000999,)),
]
# A vCard 4.0 whose phone is a tel: URI, with LF line ends, and a birthday.
PHONE_CARD_4 = (b"BEGIN:VCARD\nVERSION:4.0\nUID:urn:uuid:5f1d\nFN:Lada Kopecka\n"
                b"N:Kopecka;Lada;;;\nBDAY;VALUE=date:1990-06-05\n"
                b"TEL;VALUE=uri;TYPE=cell:tel:+420-605-123-456\nEMAIL:lada@example.org\n"
                b"END:VCARD\n")
LADA_4 = F_LADA[:2] + (5, 6, 1990) + F_LADA[5:]


def set_record(number, raw):
    """A record of the card file changed in its place (as --edit changes it)."""
    def change(folder):
        path = os.path.join(folder, "kamaradi.dat")
        with open(path, "rb") as data:
            content = data.read()
        at = (number - 1) * 120
        with open(path, "wb") as out:
            out.write(content[:at] + raw + content[at + 120:])
    return change


FOREIGN += [
    ("vCard 4.0, LF: a new phone, a tel: URI", set_record(4, record(
        b"Lada", b"Kopecka", 5, 6, 1990, 605000999)), None, PHONE_CARD_4.replace(
            b"TEL;VALUE=uri;TYPE=cell:tel:+420-605-123-456\n",
            b"TEL;VALUE=uri;TYPE=cell:tel:+420605000999\n"), F_LADA[:2] + (5, 6, 1990, 605000999)),
    ("vCard 4.0, LF: the birthday and the phone removed", set_record(4, record(
        b"Lada", b"Kopecka")), None, PHONE_CARD_4.replace(b"BDAY;VALUE=date:1990-06-05\n", b"")
     .replace(b"TEL;VALUE=uri;TYPE=cell:tel:+420-605-123-456\n", b""), F_LADA[:2] + (0, 0, 0, 0)),
    ("vCard 4.0, LF: a new surname", set_record(4, record(
        b"Lada", b"Mala", 5, 6, 1990, 605123456)), None,
     PHONE_CARD_4.replace(b"FN:Lada Kopecka\nN:Kopecka;Lada;;;\n", b"FN:Lada Mala\nN:Mala;Lada;;;\n"),
     (b"Lada", b"Mala", 5, 6, 1990, 605123456)),
]
for label, answers, phone_version, expected, lada in FOREIGN:
    with scratch_folder() as folder:
        first_sync(folder, BASE)
        put_file(folder, "phone-1234.vcf", PHONE_CARD_4 if b"4.0" in label.encode() else PHONE_CARD)
        sync(folder)
        if callable(answers):
            answers(folder)
        else:
            kamaradi(folder, ["--edit", "4"], answers)
        if phone_version is not None:
            put_file(folder, "phone-1234.vcf", phone_version)
        status, out, err = sync(folder)
        checks.equal(status, 0, "a phone's file, %s: status 0" % label)
        checks.equal(card(folder), [F_JAN, F_EVA, F_PETR, lada], "a phone's file, %s: the card "
                     "file" % label)
        checks.equal(err, b"" if phone_version is None else
                     b"vdir/phone-1234.vcf: changed on both sides; kept Lada Kopecka of the card "
                     b"file, lost phone 606000000\n", "a phone's file, %s: the note" % label)
        got = vcf_files(folder).get("phone-1234.vcf")
        checks.equal(got, expected, "a phone's file, %s: corrected in place, every other byte "
                     "kept, its name and UID too" % label)
        checks.equal(read_back(got or b""), lada, "a phone's file, %s: reads back as the "
                     "card file's contact" % label)

# --edit may change every field the card file holds: between contacts kept as they were,
# the record is still that contact (nothing else lands in the middle), so its file is
# corrected in place, the phone's other lines kept, its name and UID too.
with scratch_folder() as folder:
    first_sync(folder, BASE)
    put_file(folder, "phone-1234.vcf", PHONE_CARD)
    sync(folder)
    card_append_karel(folder)
    sync(folder)
    kamaradi(folder, ["--edit", "4"], b"Jana\nBila\n7-7-1977\n606707070\n")
    status, out, err = sync(folder)
    jana = (b"Jana", b"Bila", 7, 7, 1977, 606707070)
    checks.equal((status, err, card(folder)), (0, b"", [F_JAN, F_EVA, F_PETR, jana, F_KAREL]),
                 "every field of a contact edited: the card file")
    checks.equal(vcf_files(folder).get("phone-1234.vcf"), PHONE_CARD.replace(
        b"FN:Lada Kopecka\r\nN:Kopecka;Lada;;;\r\n", b"FN:Jana Bila\r\nN:Bila;Jana;;;\r\n")
        .replace(PHONE_LINE, b"item2.TEL;TYPE=CELL:+420606707070\r\n")
        .replace(b"END:VCARD", b"BDAY:19770707\r\nEND:VCARD"),
        "every field of a contact edited: its file corrected in place, its other lines kept")
    checks.equal(len(vcf_files(folder)), 5, "every field of a contact edited: no file more")

# A phone's file removed in DIR while its contact changed in the card file: the edit wins,
# and the file is written again as the export writes the contact, under its old name and
# with its own UID, however long (folded as every line is).
with scratch_folder() as folder:
    first_sync(folder, BASE)
    long_uid = b"urn:uuid:" + b"0123456789abcdef" * 6
    folded = b"UID:" + long_uid[:71] + b"\r\n " + long_uid[71:]
    put_file(folder, "long.vcf", b"BEGIN:VCARD\r\nVERSION:3.0\r\n" + folded + b"\r\n"
             b"N:Kopecka;Lada;;;\r\nEMAIL:lada@example.org\r\nEND:VCARD\r\n")
    sync(folder)
    kamaradi(folder, ["--edit", "4"], b"\n\n\n605000999\n")
    os.remove(os.path.join(folder, "vdir", "long.vcf"))
    status, out, err = sync(folder)
    got = vcf_files(folder).get("long.vcf", b"")
    lines = got.split(b"\r\n")[:-1]
    checks.equal((status, err, read_back(got)), (0, b"", fields_of("Lada", "Kopecka", 0, 0, 0,
                 605000999)), "an edit against a removal: the file written again, the edit's")
    checks.check(b"\r\nUID:" + long_uid + b"\r\n" in got.replace(b"\r\n ", b"") and
                 max(map(len, lines)) <= 75,
                 "an edit against a removal: the file's own UID, folded at 75 bytes", repr(got))

# A directory that --export DIR made: the first sync pairs each file with its record by
# their fields, writes nothing but the state, and keeps every file as it was.
with scratch_folder() as folder:
    write_card_file(folder, b"".join(BASE))
    kamaradi(folder, ["--export", "vdir"])
    exported = folder_state(os.path.join(folder, "vdir"))
    status, out, err = sync(folder)
    after = folder_state(os.path.join(folder, "vdir"))
    checks.equal((status, err, card(folder)), (0, b"", [F_JAN, F_EVA, F_PETR]),
                 "a first sync of an exported directory: status 0, the card file as it was")
    checks.equal(sorted(after), sorted(list(exported) + [".kamaradi-sync"]),
                 "a first sync of an exported directory: only the state added")
    checks.equal({name: after[name] for name in exported}, exported,
                 "a first sync of an exported directory: every file kept, by inode and time")
    card_edit_eva_phone(folder)
    sync(folder)
    eva = file_of(folder, EVA_777)
    checks.check(eva in exported and uid_of(vcf_files(folder)[eva]) == eva[:-4].encode(),
                 "an exported file keeps its name and UID when its contact changes", repr(eva))

# Files of DIR that are no contact: skipped with a note naming the file, status 1, left
# as they are; the others synced all the same.
BROKEN = [
    ("no END:VCARD", b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Half\r\n",
     rb"vdir/broken\.vcf:1: [^\n]*; skipped\n"),
    ("two vCards", PHONE_CARD + PHONE_CARD, rb"vdir/broken\.vcf: 2 vCards, not one; skipped\n"),
    ("no name", b"BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:x@example.org\r\nEND:VCARD\r\n",
     rb"vdir/broken\.vcf:1: no name, skipped\n"),
]
for label, content, note in BROKEN:
    with scratch_folder() as folder:
        first_sync(folder, BASE)
        put_file(folder, "broken.vcf", content)
        dir_add_karel(folder)
        status, out, err = sync(folder)
        checks.check(status == 1 and re.fullmatch(note, err) is not None,
                     "a file of %s: status 1, one note" % label, "%r %r" % (status, err))
        checks.equal(card(folder), [F_JAN, F_EVA, F_PETR, F_KAREL],
                     "a file of %s: the other new file synced" % label)
        checks.equal(vcf_files(folder)["broken.vcf"], content, "a file of %s: kept" % label)
        status, out, err = sync(folder)
        checks.equal(status, 1, "a file of %s: the next sync skips it again" % label)

# DIR given with a slash at its end, as a shell completes it: the notes name its files
# with one slash.
with scratch_folder() as folder:
    first_sync(folder, BASE)
    put_file(folder, "broken.vcf", b"BEGIN:VCARD\r\nVERSION:3.0\r\nEMAIL:x@example.org\r\n"
             b"END:VCARD\r\n")
    status, out, err = kamaradi(folder, ["--sync", "vdir//"])
    checks.equal((status, err), (1, b"vdir/broken.vcf:1: no name, skipped\n"),
                 "DIR with slashes at its end: the file named with one")

# A synced contact's file that became something else than a file (a symbolic link): no
# removal; left alone with a note, status 1, the record kept.
with scratch_folder() as folder:
    first_sync(folder, BASE)
    name = file_of(folder, F_EVA)
    path = os.path.join(folder, "vdir", name)
    os.rename(path, os.path.join(folder, "eva.vcf"))
    os.symlink(os.path.join(folder, "eva.vcf"), path)
    status, out, err = sync(folder)
    checks.equal((status, err), (1, b"vdir/%s: not a regular file; skipped\n" % name.encode()),
                 "a contact's file become a link: status 1, one note")
    checks.equal(card(folder), [F_JAN, F_EVA, F_PETR], "a contact's file become a link: the "
                 "record kept")
    checks.check(os.path.islink(path), "a contact's file become a link: left as it is")

# What a contact from DIR loses on its way into the card file is noted as --import notes
# it, the file named.
with scratch_folder() as folder:
    first_sync(folder, BASE)
    put_file(folder, "abroad.vcf", b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;John;;;\r\n"
             b"TEL:+1 905 555 1234\r\nEND:VCARD\r\n")
    status, out, err = sync(folder)
    checks.equal((status, err), (0, b"vdir/abroad.vcf:4: John Smith: phone +1 905 555 1234 "
                                 b"does not fit (another country's code)\n"),
                 "a contact from DIR that loses its phone: the import's note")
    checks.equal(card(folder)[-1], fields_of("John", "Smith"), "and it is appended")

# A directory copied back (every inode new, so every file is read again), its vCards with
# photos: a sync holds no file's bytes it does not correct, so its memory stays far below
# the directory's size.
with scratch_folder() as folder:
    first_sync(folder, [])
    photo = b"PHOTO;ENCODING=b;TYPE=JPEG:" + b"QUJD" * (1 << 19)
    for k in range(48):
        put_file(folder, "photo-%d.vcf" % k, b"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:photo-%d\r\n"
                 b"N:Fotka;Jana%d;;;\r\n%s\r\nEND:VCARD\r\n" % (k, k, photo))
    sync(folder)
    dir_copied(folder)
    # Under the address sanitizer, freed memory is not held back for its checks.
    child = subprocess.Popen([program, "--sync", "vdir"], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=with_asan_options(os.environ, "quarantine_size_mb=0"))
    err = child.stderr.read()
    _, wait_status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(wait_status)
    size = sum(len(content) for content in vcf_files(folder).values())
    checks.equal((child.returncode, err, len(card(folder))), (0, b"", 48),
                 "a copied directory of photos: status 0, every contact once")
    checks.check(usage.ru_maxrss * 1024 < size // 2, "a copied directory of photos: the sync "
                 "holds less than half the directory's %d bytes" % size,
                 "%d KB" % usage.ru_maxrss)

# A state that is not this program's: refused, nothing changed.
with scratch_folder() as folder:
    first_sync(folder, BASE)
    with open(os.path.join(folder, "vdir", ".kamaradi-sync"), "r+b") as state:
        state.write(b"something else")
    card_append_karel(folder)
    before = everything(folder)
    status, out, err = sync(folder)
    checks.equal((status, err), (1, b"kamaradi: vdir/.kamaradi-sync: not a sync state of this "
                                 b"program; remove it to start anew\n"), "a foreign state: refused")
    checks.equal(everything(folder), before, "a foreign state: nothing changed")

# Kills. Changes wait on both sides, of every kind; the sync is killed at the n-th call of
# each system call that makes something durable (a write, a sync, a rename, a link or an
# unlink), for every n it reaches; then a sync runs to its end. The result must be that of
# one clean sync: the same records, the same files with the same bytes, and nothing more
# to do after it.
OTO = record(b"Oto", b"Pes", 2, 2, 2002, 606000002)


def pending_changes(folder):
    first_sync(folder, BASE + [KAREL])
    dir_add_phone_card(folder)
    with open(os.path.join(folder, "kamaradi.dat"), "ab") as out:
        out.write(OTO)  # its own file written now, the phone's comes later
    sync(folder)
    kamaradi(folder, ["--edit", "6"], b"\n\n\n605000999\n")  # a phone's file to correct
    card_edit_eva_phone(folder)
    card_edit_jan_phone(folder)          # Jan changed on both sides
    card_remove_petr(folder)
    with open(os.path.join(folder, "kamaradi.dat"), "ab") as out:
        out.write(record(b"Nova", b"Osoba", 5, 5, 2005, 605000005))
    dir_edit_jan_phone(folder)
    os.remove(os.path.join(folder, "vdir", dir_file(folder, F_KAREL)))
    dir_add_phone_card(folder)
    dir_rename(F_EVA, "renamed.vcf")(folder)   # and edited in the card file
    put_file(folder, "oto-phone.vcf", b"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:oto\r\nN:Pes;Oto;;;\r\n"
             b"FN:Oto Pes\r\nBDAY:2002-02-02\r\nTEL:606000002\r\nEMAIL:oto@example.org\r\n"
             b"END:VCARD\r\n")


def outcome(folder):
    """The card file's records, and each file of DIR with its bytes."""
    return (card(folder), sorted(vcf_files(folder).items()))


strace = shutil.which("strace")
# The leak checker cannot run under strace's ptrace.
TRACED = with_asan_options(os.environ, "detect_leaks=0")
if strace is None:
    checks.bad("strace is not installed")
else:
    with scratch_folder() as scratch:
        template = os.path.join(scratch, "template")
        os.mkdir(template)
        pending_changes(template)
        clean = os.path.join(scratch, "clean")
        shutil.copytree(template, clean, symlinks=True)
        sync(clean)
        expected = outcome(clean)
        checks.equal(vcf_files(clean)["phone-1234.vcf"],
                     PHONE_CARD.replace(PHONE_LINE, b"item2.TEL;TYPE=CELL:+420605000999\r\n"),
                     "the clean sync: the phone's file corrected in place")
        checks.equal(len(expected[0]), 5, "the clean sync: five contacts in the card file")
        checks.check(b"EMAIL:oto@example.org" in vcf_files(clean).get("oto-phone.vcf", b"")
                     and len(expected[1]) == 5 and "renamed.vcf" in vcf_files(clean),
                     "the clean sync: one file a contact, the phone's and the renamed kept")
        killed_runs = 0
        mismatches = []
        for calls in ("write,pwrite64", "fsync,fdatasync", "rename,renameat,renameat2",
                      "link,linkat", "unlink,unlinkat"):
            for n in range(1, 40):
                folder = os.path.join(scratch, "run")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(template, folder, symlinks=True)
                killer = [strace, "-f", "-o", "/dev/null", "-e", "trace=" + calls,
                          "-e", "inject=%s:signal=KILL:when=%d" % (calls, n)]
                done = subprocess.run(killer + [program, "--sync", "vdir"], cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                      env=TRACED)
                # strace dies of the same signal, which Python gives as -9.
                if done.returncode not in (-9, 128 + 9):
                    # Past the last such call: the run went to its end.
                    if done.returncode != 0:
                        mismatches.append((calls, n, "not killed", done.returncode, done.stderr))
                    break
                killed_runs += 1
                status, out, err = sync(folder)
                got = outcome(folder)
                left = [name for name in os.listdir(os.path.join(folder, "vdir")) +
                        os.listdir(folder) if name.startswith(".") and name != ".kamaradi-sync"]
                if left:
                    mismatches.append((calls, n, "left behind", left))
                settled = everything(folder)
                again = sync(folder)
                if status != 0 or got != expected or again[0] != 0 or again[2] != b"" \
                        or everything(folder) != settled:
                    mismatches.append((calls, n, status, err, got == expected))
        checks.check(killed_runs >= 15, "kills at %d moments of the sync" % killed_runs)
        checks.equal(mismatches, [], "after each kill, a sync ends where one clean sync ends, "
                     "clears what the killed one left, and leaves nothing to do")

# A sync with nothing changed makes no call that changes anything: no write, sync,
# rename, link, unlink, truncation or new directory, as strace sees it.
if strace is not None:
    with scratch_folder() as folder:
        first_sync(folder, BASE)
        dir_add_phone_card(folder)
        sync(folder)
        log = os.path.join(folder, "calls")
        done = subprocess.run(
            [strace, "-f", "-o", log, "-e", "trace=write,pwrite64,writev,fsync,fdatasync,rename,"
             "renameat,renameat2,link,linkat,unlink,unlinkat,ftruncate,mkdir,mkdirat",
             program, "--sync", "vdir"], cwd=folder, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60, env=TRACED)
        with open(log) as calls:
            made = [line.strip() for line in calls if "(" in line and "+++" not in line
                    and "---" not in line]
        # mkdir of the existing directory fails with EEXIST and changes nothing.
        made = [line for line in made if not (line.split("(")[0].split()[-1].startswith("mkdir")
                                              and "EEXIST" in line)]
        checks.equal((done.returncode, made), (0, []), "a sync with nothing changed: no call "
                     "that writes, syncs, renames, links or removes anything")

# A dialogue that appends while --sync replaces a large card file: the sync is held just
# before it renames the new card file into place (a delay on that rename), the dialogue
# starts then and stores its contact; the contact is in the card file after both, and in
# DIR after the next sync.
if strace is not None:
    with scratch_folder() as folder:
        many = [record(b"Name%d" % k, b"Surname%d" % k, 1 + k % 28, 1 + k % 12, 1950 + k % 50,
                       600000000 + k) for k in range(3000)]
        first_sync(folder, many)
        os.remove(os.path.join(folder, "vdir", file_of_fast(folder, fields(many[7]))))
        # The card file's rename is the only rename(2) of a sync; the files of DIR are
        # renamed with renameat(2).
        held = subprocess.Popen(
            [strace, "-f", "-o", "/dev/null", "-e", "trace=rename",
             "-e", "inject=rename:delay_enter=1500000",
             program, "--sync", "vdir"], cwd=folder, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=TRACED)
        # The new card file beside the old one: the sync is rewriting.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(
                name.startswith(".kamaradi.dat.") for name in os.listdir(folder)):
            time.sleep(0.01)
        rewriting = any(name.startswith(".kamaradi.dat.") for name in os.listdir(folder))
        still_held = held.poll() is None
        dialogue = kamaradi(folder, [], b"Dana\nBehem\n2-3-2001\n604000004\n\nx\n")
        sync_out, sync_err = held.communicate(timeout=60)
        checks.check(rewriting and still_held, "the dialogue ran while the sync rewrote")
        checks.equal((held.returncode, sync_err, dialogue[0]), (0, b"", 0),
                     "the sync and the dialogue: status 0")
        dana = fields_of("Dana", "Behem", 2, 3, 2001, 604000004)
        got = card(folder)
        checks.equal((len(got), got[-1], fields(many[7]) in got), (3000, dana, False),
                     "the card file: the record removed in DIR gone, the dialogue's contact "
                     "stored after the rest")
        status, out, err = sync(folder)
        checks.equal((status, err), (0, b""), "the next sync: status 0, silent")
        checks.check(file_of_fast(folder, dana) is not None, "the dialogue's contact in DIR")

checks.finish()
