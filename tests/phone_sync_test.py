#!/usr/bin/python3
"""kamaradi --sync DIR with a phone, through the clients its users run: a CardDAV server
started here on 127.0.0.1 (radicale, storage in a scratch folder, no authentication),
vdirsyncer between DIR and it, and the phone's changes made on the server over HTTP as a
phone makes them (a PUT of a new vCard 3.0 with an e-mail, an edit with If-Match, a
DELETE). Every change goes through the user's cycle

    kamaradi --sync DIR && vdirsyncer sync && kamaradi --sync DIR

on one side or both: a contact added, edited or removed in the card file (through the
dialogue, --edit and --remove) or on the phone; both edited; an edit against a removal,
either way round. After every cycle the card file and the server hold the same contacts,
each vCard keeps its name and UID, and what the card file does not hold (the phone's
e-mail) stays on the server byte for byte, also when the card file edits the contact. The
same person added on the phone and in the card file in one cycle is one contact. A
cycle with nothing changed uploads nothing: the server's ETags and its log of requests,
the card file and every file of DIR stay as they were.

Usage: phone_sync_test.py PROGRAM
"""

import os
import re
import shutil
import subprocess
import sys
import time

from card_records import (Checks, card_file_fields, client_env, fields, folder_state,
                          make_address_book, record, request, run, run_client, scratch_folder,
                          server_etags, with_radicale, write_card_file)

if len(sys.argv) != 2:
    sys.exit("usage: phone_sync_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()
tools = {name: shutil.which(name) for name in ("vdirsyncer", "radicale")}
missing = sorted(name for name, path in tools.items() if path is None)
if missing:
    print("FAIL: not installed: %s (Debian's packages of the same names)" % ", ".join(missing))
    sys.exit(1)
try:
    import vobject
except ImportError:
    print("FAIL: python3-vobject is not installed for /usr/bin/python3")
    sys.exit(1)

# The whole check ends well inside CTest's timeout: every run gets what is left of this.
DEADLINE = time.monotonic() + 200
RUN_LIMIT = 30


def time_left():
    return max(min(DEADLINE - time.monotonic(), RUN_LIMIT), 1)


COLLECTION = "/kamaradi/contacts/"

# The card file at the start, one contact for each scenario below; Bara's birthday has no
# year.
START = [
    record(b"Adam", b"Svoboda", 30, 12, 1985, 601111111),
    record("Bára".encode(), "Malá".encode(), 12, 8, 0, 602222222),
    record(b"Cyril", "Novotný".encode(), 1, 1, 2000, 603333333),
    record(b"Dana", "Černá".encode(), 29, 2, 2000, 604444444),
    record(b"Emil", "Král".encode(), 15, 6, 1975, 605555555),
    record(b"Filip", "Dvořák".encode(), 1, 3, 1980, 606666666),
    record(b"Gita", "Benešová".encode(), 5, 7, 1999, 607777777),
]

# A contact as an iPhone sends it: vCard 3.0, a group, an e-mail, a mobile number.
HANA_UID = "6D2A4C1E-93B7-4F0A-8E5D-1C2B3A495867"
HANA_EMAIL = b"item1.EMAIL;type=INTERNET;type=pref:hana@example.cz\r\n"
HANA = (b"BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.2//EN\r\n"
        + "N:Horáková;Hana;;;\r\nFN:Hana Horáková\r\n".encode() + HANA_EMAIL
        + b"item1.X-ABLabel:_$!<Other>!$_\r\n"
        b"TEL;type=CELL;type=VOICE;type=pref:+420 777 000 111\r\n"
        b"BDAY;value=date:1985-06-17\r\nUID:" + HANA_UID.encode() + b"\r\nEND:VCARD\r\n")


def program_run(args, cards, what, given=b""):
    """kamaradi in the card file's folder, `given` on its standard input."""
    try:
        done = subprocess.run([program] + args, cwd=cards, input=given, capture_output=True,
                              timeout=time_left())
        status, err = done.returncode, done.stderr
    except subprocess.TimeoutExpired:
        status, err = None, b"timed out"
    checks.equal(status, 0, "kamaradi %s: status 0" % what)
    if status != 0:
        print(err.decode("utf-8", "replace"))
    return err


def read_card_file(cards):
    with open(os.path.join(cards, "kamaradi.dat"), "rb") as data:
        return data.read()


def tel_number(value):
    """The number a TEL value holds as the card file keeps it: no scheme, no Czech code,
    no separators."""
    digits = re.sub(r"[^0-9+]", "", value.split(":", 1)[-1] if value.startswith("tel:") else value)
    return int(digits[4:] if digits.startswith("+420") else digits)


def bday_fields(value):
    """Day, month and year of a BDAY value (year 0 without one)."""
    value = value.replace("-", "") if not value.startswith("--") else value
    if value.startswith("--"):
        month_day = value[2:].replace("-", "")
        return int(month_day[2:4]), int(month_day[:2]), 0
    return int(value[6:8]), int(value[4:6]), int(value[:4])


def contact_of(vcard):
    """The card file's fields of a vCard from the server, read by vobject."""
    card = vobject.readOne(vcard.decode("utf-8"))
    day, month, year = bday_fields(card.bday.value) if hasattr(card, "bday") else (0, 0, 0)
    phone = tel_number(card.tel.value) if hasattr(card, "tel") else 0
    return (card.n.value.given.encode(), card.n.value.family.encode(), day, month, year, phone)


class Phone:
    """The address book on the server, as the phone sees and changes it."""

    def __init__(self, port):
        self.port = port

    def etags(self):
        etags = server_etags(self.port, COLLECTION)
        checks.check(isinstance(etags, dict), "PROPFIND of the address book", repr(etags))
        return etags if isinstance(etags, dict) else {}

    def get(self, name):
        """The vCard `name` and its ETag; an empty vCard when there is none."""
        status, body, headers = request(self.port, "GET", COLLECTION + name)
        checks.equal(status, 200, "GET %s" % name)
        if status != 200:
            return b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nEND:VCARD\r\n", None
        return body, headers.get("ETag")

    def cards(self):
        """Every vCard of the address book by name."""
        return {name: self.get(name)[0] for name in self.etags()}

    def named(self, given):
        """The name of the one vCard whose first name is `given`."""
        found = [name for name, card in self.cards().items() if contact_of(card)[0] == given]
        checks.equal(len(found), 1, "the server holds one vCard of %s" % given.decode())
        return found[0] if found else "missing.vcf"

    def add(self, name, vcard):
        status = request(self.port, "PUT", COLLECTION + name, vcard,
                         {"Content-Type": "text/vcard; charset=utf-8", "If-None-Match": "*"})[0]
        checks.equal(status, 201, "the phone adds %s: 201 Created" % name)

    def edit_phone(self, given, number):
        """The phone number of `given`'s vCard changed as a phone edits it: the rest of the
        vCard as the server holds it, the PUT made only if nobody changed it meanwhile."""
        name = self.named(given)
        body, etag = self.get(name)
        edited = re.sub(rb"(?m)^(TEL[^:\r\n]*):[^\r\n]*", b"TEL;TYPE=cell:+420 " + str(number).encode(),
                        body, count=1)
        checks.check(edited != body, "the vCard of %s has a TEL to edit" % given.decode())
        status = request(self.port, "PUT", COLLECTION + name, edited,
                         {"Content-Type": "text/vcard; charset=utf-8", "If-Match": etag})[0]
        checks.check(status in (200, 201, 204), "the phone edits %s with If-Match: %r"
                     % (given.decode(), status))

    def remove(self, given):
        name = self.named(given)
        etag = self.get(name)[1]
        status = request(self.port, "DELETE", COLLECTION + name, None, {"If-Match": etag})[0]
        checks.check(status in (200, 204), "the phone deletes %s: %r" % (given.decode(), status))


def requests_logged(log_path):
    """How many PUT and DELETE requests radicale has logged so far."""
    with open(log_path, "rb") as log:
        return len(re.findall(rb"\b(?:PUT|DELETE) request for", log.read()))


def main(scratch):
    env = client_env(scratch)
    cards = os.path.join(scratch, "cards")
    vdir = os.path.join(cards, "vdir")
    os.mkdir(cards)
    write_card_file(cards, b"".join(START))

    with_radicale(tools["radicale"], scratch, env, checks,
                  lambda port, log_path: scenarios(scratch, env, cards, vdir, Phone(port),
                                                   log_path))


def scenarios(scratch, env, cards, vdir, phone, log_path):
    port = phone.port
    checks.equal(make_address_book(port, "/kamaradi/contacts/"), (201, 201),
                 "MKCOL of the user's folder and of the address book")
    # The pair as the README sets it up: the directory is "a", the server "b", and a
    # contact changed on both sides in one cycle is the card file's, as --sync keeps it.
    config = os.path.join(scratch, "vdirsyncer.conf")
    with open(config, "w") as out:
        out.write('[general]\nstatus_path = "%s"\n\n' % os.path.join(scratch, "vdirsyncer-status")
                  + '[pair phone]\na = "kamaradi"\nb = "server"\ncollections = null\n'
                  + 'conflict_resolution = "a wins"\n\n'
                  + '[storage kamaradi]\ntype = "filesystem"\npath = "%s"\nfileext = ".vcf"\n\n'
                  % vdir
                  + '[storage server]\ntype = "carddav"\nurl = "http://127.0.0.1:%d%s"\n'
                  % (port, COLLECTION))
    vdirsyncer = [tools["vdirsyncer"], "-c", config]

    def cycle(what):
        """The user's cycle; the lines kamaradi wrote on standard error, both runs'."""
        err = program_run(["--sync", "vdir"], cards, "--sync (%s, before vdirsyncer)" % what)
        run_client(checks, vdirsyncer + ["sync"], scratch, env, "vdirsyncer sync (%s)" % what,
                   time_left())
        return err + program_run(["--sync", "vdir"], cards, "--sync (%s, after)" % what)

    def in_step(what):
        """The card file's contacts are the server's, one for one; returns the server's
        ETags."""
        held = card_file_fields(read_card_file(cards))
        on_server = [contact_of(card) for card in phone.cards().values()]
        checks.equal(sorted(held), sorted(on_server),
                     "%s: the card file and the server hold the same contacts" % what)
        return phone.etags()

    # The first cycle: the directory made, every contact uploaded under its UID.
    program_run(["--sync", "vdir"], cards, "--sync, the first")
    run_client(checks, vdirsyncer + ["discover", "phone"], scratch, env, "vdirsyncer discover",
               time_left())
    run_client(checks, vdirsyncer + ["sync"], scratch, env, "vdirsyncer sync, the first",
               time_left())
    program_run(["--sync", "vdir"], cards, "--sync, the first cycle's second")
    checks.equal(read_card_file(cards), b"".join(START), "the first cycle: the card file as it was")
    etags = in_step("the first cycle")
    checks.equal(len(etags), len(START), "the first cycle: a vCard on the server a contact")
    checks.check(all(name.startswith("kamaradi-") for name in etags),
                 "the first cycle: each vCard named by its UID", repr(sorted(etags)))

    def unchanged(what):
        """A cycle with nothing changed anywhere: nothing written, nothing uploaded."""
        before = (read_card_file(cards), folder_state(vdir), phone.etags(),
                  requests_logged(log_path))
        err = cycle(what)
        after = (read_card_file(cards), folder_state(vdir), phone.etags(),
                 requests_logged(log_path))
        checks.equal(err, b"", "%s: nothing on standard error" % what)
        checks.check(after[0] == before[0], "%s: the card file as it was" % what)
        checks.check(after[1] == before[1], "%s: every file of DIR as it was, to the inode and "
                     "the nanosecond" % what)
        checks.equal(after[2], before[2], "%s: every ETag on the server as it was" % what)
        checks.equal(after[3], before[3], "%s: no PUT or DELETE reached the server" % what)

    unchanged("nothing changed after the first cycle")

    # The phone adds a contact: it comes into the card file, and its vCard stays on the
    # server as the phone wrote it (nothing is uploaded back).
    phone.add("%s.vcf" % HANA_UID, HANA)
    added_etag = phone.etags().get("%s.vcf" % HANA_UID)
    added = phone.get("%s.vcf" % HANA_UID)[0]  # as the server keeps it
    cycle("the phone adds Hana")
    held = card_file_fields(read_card_file(cards))
    checks.equal(held[len(START):], [("Hana".encode(), "Horáková".encode(), 17, 6, 1985, 777000111)],
                 "the phone adds Hana: appended to the card file, with her birthday and phone")
    etags = in_step("the phone adds Hana")
    checks.equal(etags.get("%s.vcf" % HANA_UID), added_etag,
                 "the phone adds Hana: her vCard on the server not uploaded again")
    checks.equal(phone.get("%s.vcf" % HANA_UID)[0], added,
                 "the phone adds Hana: her vCard on the server as the phone wrote it")
    checks.check(b":hana@example.cz\r\n" in added, "the phone adds Hana: her e-mail on the "
                 "server", repr(added))
    unchanged("nothing changed after the phone's addition")

    # The card file edits the phone's contact: her vCard is rewritten in place, under the
    # same name and UID, and keeps what the card file does not hold.
    names = sorted(etags)
    program_run(["--edit", "8"], cards, "--edit 8 (Hana's phone)", b"\n\n\n608123456\n")
    cycle("the card file edits Hana")
    etags = in_step("the card file edits Hana")
    checks.equal(sorted(etags), names, "the card file edits Hana: every vCard under its name")
    hana = phone.get("%s.vcf" % HANA_UID)[0]
    checks.equal(contact_of(hana)[5], 608123456, "the card file edits Hana: her new phone on the server")
    checks.check(("UID:%s\r\n" % HANA_UID).encode() in hana,
                 "the card file edits Hana: her UID kept")
    # Her vCard as the server kept it before, but for the one line of her phone.
    others = [line for line in added.split(b"\r\n") if not line.upper().startswith(b"TEL")]
    checks.equal([line for line in hana.split(b"\r\n") if not line.upper().startswith(b"TEL")],
                 others, "the card file edits Hana: every line but her phone's kept byte for "
                 "byte, her e-mail, its label and the phone's PRODID among them")
    unchanged("nothing changed after the card file's edit")

    # The card file adds a contact, through the dialogue.
    program_run([], cards, "the dialogue (Ivan added)",
                "Ivan\nVeselý\n24-12-1990\n609999999\n\n\n".encode())
    cycle("the card file adds Ivan")
    etags = in_step("the card file adds Ivan")
    checks.equal(len(etags), len(names) + 1, "the card file adds Ivan: one vCard more")
    names = sorted(etags)

    # The phone edits a contact: corrected in its place in the card file.
    phone.edit_phone(b"Cyril", 603999999)
    cycle("the phone edits Cyril")
    held = card_file_fields(read_card_file(cards))
    checks.equal(held[2], (b"Cyril", "Novotný".encode(), 1, 1, 2000, 603999999),
                 "the phone edits Cyril: his record corrected in its place")
    etags = in_step("the phone edits Cyril")
    checks.equal(sorted(etags), names, "the phone edits Cyril: no vCard added or gone")

    # The card file removes a contact: its vCard leaves the server.
    dana = phone.named(b"Dana")
    program_run(["--remove", "4"], cards, "--remove 4 (Dana)", b"a\n")
    cycle("the card file removes Dana")
    etags = in_step("the card file removes Dana")
    checks.equal(sorted(etags), sorted(set(names) - {dana}),
                 "the card file removes Dana: exactly her vCard gone")
    names = sorted(etags)

    # The phone removes a contact: removed from the card file, as --remove would.
    emil = phone.named(b"Emil")
    phone.remove(b"Emil")
    cycle("the phone removes Emil")
    held = card_file_fields(read_card_file(cards))
    checks.check(all(contact[0] != b"Emil" for contact in held),
                 "the phone removes Emil: gone from the card file")
    checks.check(os.path.isfile(os.path.join(cards, "kamaradi.dat~")),
                 "the phone removes Emil: the card file's backup kept")
    etags = in_step("the phone removes Emil")
    checks.equal(sorted(etags), sorted(set(names) - {emil}), "the phone removes Emil: no other "
                 "vCard gone")
    names = sorted(etags)

    def number_of(given):
        held = card_file_fields(read_card_file(cards))
        return next(at for at, contact in enumerate(held, 1) if contact[0] == given)

    # Both sides edit the same contact: the card file's version is kept on both.
    adam = phone.named(b"Adam")
    program_run(["--edit", str(number_of(b"Adam"))], cards, "--edit (Adam's phone)",
                b"\n\n\n601000001\n")
    phone.edit_phone(b"Adam", 601000002)
    cycle("both edit Adam")
    etags = in_step("both edit Adam")
    checks.equal(contact_of(phone.get(adam)[0])[5], 601000001,
                 "both edit Adam: the card file's phone on the server, under his name")
    checks.equal(sorted(etags), names, "both edit Adam: no vCard added or gone")

    # Both edit Bára, the phone's change in DIR before the card file's (the user edits
    # between the cycle's vdirsyncer and its second sync): --sync keeps the card file's
    # version, and one line says which of the phone's values lost.
    bara_name = "Bára".encode()
    bara = phone.named(bara_name)
    phone.edit_phone(bara_name, 602000002)
    program_run(["--sync", "vdir"], cards, "--sync (Bára edited on the phone)")
    run_client(checks, vdirsyncer + ["sync"], scratch, env, "vdirsyncer sync (Bára edited on "
               "the phone)", time_left())
    program_run(["--edit", str(number_of(bara_name))], cards, "--edit (Bára's phone)",
                b"\n\n\n602000001\n")
    lines = cycle("both edit Bára").decode("utf-8", "replace").splitlines()
    checks.check(len(lines) == 1 and bara in lines[0] and "Bára" in lines[0]
                 and "602000002" in lines[0], "both edit Bára: one line names her file, her "
                 "and the phone's number that lost", repr(lines))
    etags = in_step("both edit Bára")
    checks.equal(contact_of(phone.get(bara)[0])[5], 602000001,
                 "both edit Bára: the card file's phone on the server, under her name")
    checks.equal(sorted(etags), names, "both edit Bára: no vCard added or gone")

    # An edit beats a removal, either way round.
    filip = phone.named(b"Filip")
    program_run(["--edit", str(number_of(b"Filip"))], cards, "--edit (Filip's phone)",
                b"\n\n\n606000001\n")
    phone.remove(b"Filip")
    gita = phone.named(b"Gita")
    phone.edit_phone(b"Gita", 607000002)
    program_run(["--remove", str(number_of(b"Gita"))], cards, "--remove (Gita)", b"a\n")
    cycle("the card file edits Filip, the phone removes him; the reverse for Gita")
    etags = in_step("an edit against a removal")
    checks.equal(sorted(etags), names, "an edit against a removal: Filip's and Gita's vCards "
                 "under their names")
    checks.equal(contact_of(phone.get(filip)[0])[5], 606000001,
                 "the card file edits Filip, the phone removes him: he stays, edited")
    checks.equal(contact_of(phone.get(gita)[0])[5], 607000002,
                 "the phone edits Gita, the card file removes her: she stays, edited")
    # The phone adds what the card file does not hold: nothing comes of it in the card
    # file, and nothing is uploaded back.
    cyril = phone.named(b"Cyril")
    body, etag = phone.get(cyril)
    with_email = body.replace(b"END:VCARD", b"EMAIL;TYPE=home:cyril@example.cz\r\nEND:VCARD")
    status = request(port, "PUT", COLLECTION + cyril, with_email,
                     {"Content-Type": "text/vcard; charset=utf-8", "If-Match": etag})[0]
    checks.check(status in (200, 201, 204), "the phone adds an e-mail to Cyril: %r" % status)
    before = (read_card_file(cards), phone.etags())
    err = cycle("the phone adds an e-mail to Cyril")
    checks.equal(err, b"", "the phone adds an e-mail to Cyril: nothing on standard error")
    checks.check(read_card_file(cards) == before[0],
                 "the phone adds an e-mail to Cyril: the card file as it was")
    checks.equal(phone.etags(), before[1], "the phone adds an e-mail to Cyril: nothing uploaded "
                 "back, his vCard keeps it")

    # Both sides change a contact alike, or remove the same one: nothing to say.
    ivan_name = "Ivan".encode()
    program_run(["--edit", str(number_of(ivan_name))], cards, "--edit (Ivan's phone)",
                b"\n\n\n609000001\n")
    phone.edit_phone(ivan_name, 609000001)
    err = cycle("both edit Ivan alike")
    checks.equal(err, b"", "both edit Ivan alike: nothing on standard error")
    in_step("both edit Ivan alike")
    ivan = phone.named(ivan_name)
    program_run(["--remove", str(number_of(ivan_name))], cards, "--remove (Ivan)", b"a\n")
    phone.remove(ivan_name)
    err = cycle("both remove Ivan")
    checks.equal(err, b"", "both remove Ivan: nothing on standard error")
    etags = in_step("both remove Ivan")
    checks.equal(sorted(etags), sorted(set(names) - {ivan}), "both remove Ivan: his vCard gone, "
                 "no other")
    # The same person added on the phone and in the card file within one cycle: the first
    # sync uploads the card file's copy, vdirsyncer brings the phone's, and the second sync
    # keeps the phone's (it holds more) in place of its own; the next cycle takes the own
    # copy off the server. One contact on each side, the phone's e-mail kept.
    jana_uid = "1F3E5D7C-0000-4A2B-9C8D-7E6F5A4B3C2D"
    jana = (b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Jel\xc3\xadnkov\xc3\xa1;Jana;;;\r\n"
            b"FN:Jana Jel\xc3\xadnkov\xc3\xa1\r\nTEL;type=CELL:+420 608 555 444\r\n"
            b"BDAY:1991-04-03\r\nEMAIL:jana@example.cz\r\nUID:" + jana_uid.encode()
            + b"\r\nEND:VCARD\r\n")
    names = sorted(phone.etags())
    phone.add("%s.vcf" % jana_uid, jana)
    program_run([], cards, "the dialogue (Jana added)",
                "Jana\nJelínková\n3-4-1991\n608555444\n\n\n".encode())
    err = cycle("both add Jana")
    err += cycle("the cycle after both added Jana")
    checks.equal(err, b"", "both add Jana: nothing on standard error")
    held = card_file_fields(read_card_file(cards))
    checks.equal([contact for contact in held if contact[0] == b"Jana"],
                 [(b"Jana", "Jelínková".encode(), 3, 4, 1991, 608555444)],
                 "both add Jana: one contact in the card file")
    etags = in_step("both add Jana")
    checks.equal(sorted(etags), sorted(names + ["%s.vcf" % jana_uid]),
                 "both add Jana: the phone's vCard on the server, no other added")
    checks.check(b"EMAIL:jana@example.cz" in phone.get("%s.vcf" % jana_uid)[0],
                 "both add Jana: her e-mail kept")
    unchanged("nothing changed after all the scenarios")


with scratch_folder() as scratch:
    main(scratch)
checks.finish()
