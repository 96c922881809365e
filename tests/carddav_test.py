#!/usr/bin/python3
"""kamaradi's vdir among the clients its users run (Debian's khard, vdirsyncer and
radicale): khard lists every contact of `--export DIR` with names, birthday and phone; a
CardDAV server started here on 127.0.0.1 (radicale, storage in a scratch folder, no
authentication) receives the folder through vdirsyncer, gets one more contact as a phone
sends it (a vCard 3.0, HTTP PUT), and a second vdirsyncer pair brings everything back
into another folder, which `--import` reads into an empty card file: every contact
arrives, the phone's too. A contact removed from the card file leaves the server after
the next export and sync; the phone's contact, synced into the folder, stays there.

Every client runs with a home, configuration and state of its own in the scratch folder,
talks to 127.0.0.1 only, and is bounded in time; the server is stopped in every case.

Usage: carddav_test.py PROGRAM
"""

import os
import re
import shutil
import sys
import time

from card_records import (Checks, card_file_fields, client_env, fields, global_phone,
                          make_address_book, record, request, run, run_client, scratch_folder,
                          server_files, split_vcards, with_radicale, write_card_file)

if len(sys.argv) != 2:
    sys.exit("usage: carddav_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()
tools = {name: shutil.which(name) for name in ("khard", "vdirsyncer", "radicale")}
missing = sorted(name for name, path in tools.items() if path is None)
if missing:
    print("FAIL: not installed: %s (Debian's packages of the same names)" % ", ".join(missing))
    sys.exit(1)

# The whole check ends well inside CTest's timeout: every run gets what is left of this.
DEADLINE = time.monotonic() + 150
RUN_LIMIT = 30


def time_left():
    return max(min(DEADLINE - time.monotonic(), RUN_LIMIT), 1)


CONTACTS = [
    record("Jiří".encode(), "Dvořák".encode(), 8, 9, 1990, 601234567),
    record("Žofie".encode(), "Nováková, roz. Malá".encode(), 0, 0, 0, 777123456),  # no birthday
    record(b"Petr", "Černý".encode(), 29, 2, 2000, 0),  # no phone
    # Its FN and N lines are longer than 75 bytes: folded by us, folded again by the server.
    record("Ludmila Anežka Bohumila Kateřina".encode(),
           "Šťastná-Křížová-Řeháčková-Malá".encode(), 31, 12, 1969, 4294967295),
]
REMOVED = 1  # Žofie leaves the card file at the end

# A contact as an iPhone sends it: vCard 3.0, lower-case parameters, a group, an e-mail,
# two mobile numbers, the second one preferred. A UID as phones make them.
PHONE_UID = "6D2A4C1E-93B7-4F0A-8E5D-1C2B3A495867"
PHONE_VCARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n"
               "N:Dvořáková;Antonie;;;\r\nFN:Antonie Dvořáková\r\n"
               "item1.EMAIL;type=INTERNET;type=pref:antonie@example.cz\r\n"
               "item1.X-ABLabel:_$!<Other>!$_\r\n"
               "TEL;type=CELL;type=VOICE:+420 777 000 111\r\n"
               "TEL;type=IPHONE;type=CELL;type=VOICE;type=pref:+420 603 123 456\r\n"
               "BDAY;value=date:1985-06-17\r\nUID:%s\r\nEND:VCARD\r\n" % PHONE_UID).encode()
PHONE_FIELDS = ("Antonie".encode(), "Dvořáková".encode(), 17, 6, 1985, 603123456)
COLLECTION = "/kamaradi/contacts/"


def client(args, scratch, env, what):
    return run_client(checks, args, scratch, env, what, time_left())


def program_run(args, folder, what):
    result = run(program, args, folder, timeout=time_left())
    checks.equal(result.status, 0, "kamaradi %s: status 0" % what)
    if result.status != 0:
        print(result.err.decode("utf-8", "replace"))
    return result


def read_card_file(folder):
    """The bytes of the card file in `folder`, or None when there is none."""
    try:
        with open(os.path.join(folder, "kamaradi.dat"), "rb") as data:
            return data.read()
    except FileNotFoundError:
        return None


def check_khard(scratch, vdir, env, uids):
    """khard, its configuration pointing at vdir, lists every contact with its fields."""
    config = os.path.join(scratch, "khard.conf")
    with open(config, "w") as out:
        out.write("[addressbooks]\n[[kamaradi]]\npath = %s\n\n[vcard]\nskip_unparsable = no\n"
                  % vdir)
    listed = client([tools["khard"], "-c", config, "list", "--parsable",
                     "--fields", "uid,first_name,last_name,birthday,phone"], scratch, env,
                    "khard list")
    checks.equal(listed.err, b"", "khard list: nothing on stderr (no vCard it cannot read)")
    rows = []
    for line in listed.out.decode("utf-8", "replace").splitlines():
        uid, first, last, birthday, phone = (line.split("\t") + [""] * 5)[:5]
        # khard shows a date as a date and a time, a phone after its type ("voice: ").
        rows.append((uid, first, last, birthday[:10], phone.split(": ", 1)[-1]))
    expected = []
    for uid, raw in zip(uids, CONTACTS):
        name, surname, day, month, year, phone = fields(raw)
        expected.append((uid, name.decode(), surname.decode(),
                         "%04d-%02d-%02d" % (year, month, day) if day else "",
                         global_phone(phone) if phone else ""))
    checks.equal(sorted(rows), sorted(expected), "khard lists every contact once: UID, first "
                 "name, last name, birthday, phone")


def main(scratch):
    env = client_env(scratch)
    cards = os.path.join(scratch, "cards")
    vdir = os.path.join(scratch, "vdir")
    os.mkdir(cards)
    write_card_file(cards, b"".join(CONTACTS))
    program_run(["--export", vdir], cards, "--export DIR")
    if not checks.check(os.path.isdir(vdir), "--export DIR creates the folder"):
        return
    stream = split_vcards(program_run(["--export"], cards, "--export").out)
    uids = [uid for uid, _ in stream]
    checks.equal(sorted(os.listdir(vdir)), sorted("%s.vcf" % uid for uid in uids),
                 "--export DIR: one file <UID>.vcf per contact")
    check_khard(scratch, vdir, env, uids)

    with_radicale(tools["radicale"], scratch, env, checks,
                  lambda port, log_path: sync_through_server(scratch, env, cards, vdir, port,
                                                             uids))


def sync_through_server(scratch, env, cards, vdir, port, uids):
    # The address book, made as a client makes it: a folder for the user, then the book.
    checks.equal(make_address_book(port, COLLECTION), (201, 201),
                 "MKCOL of the user's folder and of the address book")

    # Two pairs, as two machines would have them: the vdir with the server, and the
    # server with another folder. collections = null: the storages are the folders and
    # the address book named here, so that discover asks nothing.
    back = os.path.join(scratch, "back")
    os.mkdir(back)
    url = "http://127.0.0.1:%d%s" % (port, COLLECTION)
    config = os.path.join(scratch, "vdirsyncer.conf")
    with open(config, "w") as out:
        out.write('[general]\nstatus_path = "%s"\n\n' % os.path.join(scratch, "vdirsyncer-status")
                  + '[pair vdir_server]\na = "vdir"\nb = "server"\ncollections = null\n\n'
                  + '[pair server_back]\na = "server_again"\nb = "back"\ncollections = null\n\n'
                  + '[storage vdir]\ntype = "filesystem"\npath = "%s"\nfileext = ".vcf"\n\n' % vdir
                  + '[storage back]\ntype = "filesystem"\npath = "%s"\nfileext = ".vcf"\n\n' % back
                  + '[storage server]\ntype = "carddav"\nurl = "%s"\n\n' % url
                  + '[storage server_again]\ntype = "carddav"\nurl = "%s"\n' % url)
    vdirsyncer = [tools["vdirsyncer"], "-c", config]
    for pair in ("vdir_server", "server_back"):
        client(vdirsyncer + ["discover", pair], scratch, env, "vdirsyncer discover " + pair)
    client(vdirsyncer + ["sync", "vdir_server"], scratch, env, "vdirsyncer sync vdir_server")
    checks.equal(server_files(port, COLLECTION), sorted("%s.vcf" % uid for uid in uids),
                 "the server holds every contact of the vdir, under its UID")

    phone_file = "%s.vcf" % PHONE_UID
    put = request(port, "PUT", COLLECTION + phone_file, PHONE_VCARD,
                  {"Content-Type": "text/vcard; charset=utf-8", "If-None-Match": "*"})
    checks.equal(put[0], 201, "a phone's vCard 3.0, PUT to the server: 201 Created")

    client(vdirsyncer + ["sync", "server_back"], scratch, env, "vdirsyncer sync server_back")
    imported = os.path.join(scratch, "imported")
    os.mkdir(imported)
    result = program_run(["--import", back], imported, "--import FOLDER")
    lines = result.err.decode("utf-8", "replace").splitlines()
    count = re.compile(r"(?<![0-9])%d(?![0-9])" % (len(CONTACTS) + 1))
    checks.check(len(lines) == 1 and count.search(lines[0]) is not None,
                 "--import FOLDER: one summary line, with the count of contacts imported",
                 repr(lines))
    # The folder is read in name order; which contact each file holds, its UID says.
    by_uid = dict(zip(uids, (fields(raw) for raw in CONTACTS)), **{PHONE_UID: PHONE_FIELDS})
    order = []
    for name in sorted(os.listdir(back)):
        if name.endswith(".vcf"):
            with open(os.path.join(back, name), "rb") as card:
                uid = [line[4:].strip() for line in card.read().splitlines()
                       if line.upper().startswith(b"UID:")]
            order.append(by_uid.get(uid[0].decode() if uid else None, name))
    checks.equal(len(order), len(CONTACTS) + 1, "vdirsyncer brings back every contact and the "
                 "phone's, one file each")
    card_file = read_card_file(imported)
    checks.equal(card_file_fields(card_file or b""), order, "--import FOLDER: every contact, the "
                 "phone's too, with its names, birthday and phone, in the folder's name order")
    program_run(["--import", back], imported, "--import FOLDER again")
    checks.check(read_card_file(imported) == card_file,
                 "the same folder imported again adds nothing")

    # The phone's contact reaches the vdir; Žofie leaves the card file.
    client(vdirsyncer + ["sync", "vdir_server"], scratch, env, "vdirsyncer sync vdir_server")
    phone_copy = os.path.join(vdir, phone_file)
    checks.check(os.path.isfile(phone_copy), "vdirsyncer writes the phone's contact into the vdir")
    before = os.stat(phone_copy) if os.path.isfile(phone_copy) else None
    write_card_file(cards, b"".join(raw for at, raw in enumerate(CONTACTS) if at != REMOVED))
    program_run(["--export", vdir], cards, "--export DIR, Zofie removed")
    after = os.stat(phone_copy) if os.path.isfile(phone_copy) else None
    checks.check(before is not None and after is not None
                 and (before.st_ino, before.st_mtime_ns) == (after.st_ino, after.st_mtime_ns),
                 "the export leaves the phone's contact in the vdir as vdirsyncer wrote it")
    client(vdirsyncer + ["sync", "vdir_server"], scratch, env, "vdirsyncer sync vdir_server")
    remaining = [uid for at, uid in enumerate(uids) if at != REMOVED]
    checks.equal(server_files(port, COLLECTION), sorted(["%s.vcf" % uid for uid in remaining] + [phone_file]),
                 "after the next export and sync, Zofie is gone from the server, the others "
                 "and the phone's contact stay")


with scratch_folder() as scratch:
    main(scratch)
checks.finish()
