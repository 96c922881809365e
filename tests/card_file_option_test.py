#!/usr/bin/python3
"""Which card file a run keeps: -f FILE or --file FILE (before or after the command's
option), else $KAMARADI_FILE, else kamaradi.dat in the current directory. Every command
reads or writes that file and nothing else: nothing appears in the current directory, a
decoy named by KAMARADI_FILE is left alone when -f is given; a card file in a directory
that does not exist is an error naming the path as given; a change leaves FILE~ beside
FILE and clears the leftovers of interrupted changes beside it; a new card file is private.

Usage: card_file_option_test.py PROGRAM
"""

import os
import stat
import subprocess
import sys

from card_records import Checks, card_file_fields, record, scratch_folder

if len(sys.argv) != 2:
    sys.exit("usage: card_file_option_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()

jan = record(b"Jan", b"Novak", 1, 2, 1990, 123456789)
eva = record(b"Eva", b"Mala", 3, 4, 1985, 111)
jan_renamed = record(b"Jan", b"Novotny", 1, 2, 1990, 123456789)
EVA_VCARD = b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eva Mala\r\nN:Mala;Eva;;;\r\n" \
            b"BDAY:1985-04-03\r\nTEL:111\r\nEND:VCARD\r\n"


def run(args, cwd, env, given=b""):
    child = subprocess.run([program] + args, cwd=cwd, env=env, input=given,
                           capture_output=True, timeout=30)
    return child.returncode, child.stdout, child.stderr


def entries(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else None


def read(path):
    try:
        with open(path, "rb") as data:
            return data.read()
    except FileNotFoundError:
        return None


# Each command: its arguments (with {vcf} and {vdir} filled in), its input, what its
# standard output must hold, and the card file after it, from a card file holding Jan.
COMMANDS = [
    ("dialogue", [], b"Eva\nMala\n3-4-1985\n111\n\nNovak\n", b"Nalezen:", jan + eva),
    ("--find", ["--find", "novak"], b"", b"1\tJan Novak\t1. 2. 1990\t123456789\n", jan),
    ("--export", ["--export"], b"", b"FN:Jan Novak\r\n", jan),
    ("--export DIR", ["--export", "{vdir}"], b"", b"", jan),
    ("--birthdays", ["--birthdays"], b"", b"Jan Novak", jan),
    ("--import", ["--import", "{vcf}"], b"", b"", jan + eva),
    ("--edit", ["--edit", "1"], b"\nNovotny\n\n\n", b"", jan_renamed),
    ("--remove", ["--remove", "1"], b"a\n", b"", b""),
    ("--sync", ["--sync", "{vdir}"], b"", b"", jan),
]
CHANGES = {"dialogue", "--import", "--edit", "--remove"}
REWRITES = {"--edit", "--remove"}

# How the card file is named: the file option's words (the path relative to the current
# directory, or absolute), where they go, and whether KAMARADI_FILE names it or a decoy.
WAYS = [
    ("-f relative before", ["-f", "../cards/friends.dat"], "before", None),
    ("-f relative after", ["-f", "../cards/friends.dat"], "after", None),
    ("-f absolute before", ["-f", "{card}"], "before", None),
    ("-f absolute after", ["-f", "{card}"], "after", None),
    ("--file before", ["--file", "{card}"], "before", None),
    ("--file after", ["--file", "{card}"], "after", None),
    ("KAMARADI_FILE", [], "before", "card"),
    ("both", ["-f", "{card}"], "after", "decoy"),
    ("neither", [], "before", None),
]


def filled(words, names):
    return [word.format(**names) for word in words]


with scratch_folder() as scratch:
    for way, file_words, position, environment in WAYS:
        for label, args, given, shown, after in COMMANDS:
            case = os.path.join(scratch, "case")
            subprocess.run(["rm", "-rf", case], check=True)
            cwd = os.path.join(case, "cwd")
            cards = os.path.join(case, "cards")
            for folder in (cwd, cards):
                os.makedirs(folder)
            card = os.path.join(cards, "friends.dat") if way != "neither" \
                else os.path.join(cwd, "kamaradi.dat")
            decoy = os.path.join(cards, "decoy.dat")
            names = {"card": card, "vcf": os.path.join(case, "eva.vcf"),
                     "vdir": os.path.join(case, "vdir")}
            with open(names["vcf"], "wb") as vcf:
                vcf.write(EVA_VCARD)
            with open(card, "wb") as data:
                data.write(jan)
            # A leftover of an interrupted rewrite beside the card file: the lock clears it.
            leftover = os.path.join(os.path.dirname(card),
                                    "." + os.path.basename(card) + ".Ab12Cd")
            with open(leftover, "wb") as data:
                data.write(jan)
            env = {k: v for k, v in os.environ.items() if k != "KAMARADI_FILE"}
            if environment == "card":
                env["KAMARADI_FILE"] = card
            elif environment == "decoy":
                env["KAMARADI_FILE"] = decoy
            words = filled(file_words, names)
            command = filled(args, names)
            full = words + command if position == "before" else command + words
            what = "%s, %s" % (label, way)
            status, out, err = run(full, cwd, env, given)
            checks.check(status == 0, what + ": status 0", "status %s, %r" % (status, err))
            checks.check(shown in out, what + ": the card file's contacts shown",
                         repr(out[:300]))
            checks.equal(card_file_fields(read(card)), card_file_fields(after),
                         what + ": the card file afterwards")
            # The current directory holds nothing new; a decoy is never created.
            clears = label in CHANGES or label == "--sync"
            expected_cwd = []
            if way == "neither":
                expected_cwd = ["kamaradi.dat"] + (["kamaradi.dat~"] if label in REWRITES else [])
                expected_cwd += [] if clears else [".kamaradi.dat.Ab12Cd"]
            checks.equal(entries(cwd), sorted(expected_cwd), what + ": the current directory")
            checks.check(not os.path.exists(decoy), what + ": no file where KAMARADI_FILE points")
            if label in REWRITES:
                checks.equal(read(card + "~"), jan, what + ": the old card file beside it, ~")
            if clears:
                checks.check(not os.path.exists(leftover),
                             what + ": the leftover beside the card file cleared")
            if label in {"--export DIR", "--sync"}:
                checks.equal(len(entries(names["vdir"]) or []) >= 1, True,
                             what + ": the vCard written into DIR")

    # A card file created by the run: private, where -f or KAMARADI_FILE says.
    for way, args, environment in [("-f", ["-f", "new/friends.dat"], None),
                                   ("KAMARADI_FILE", [], "new/friends.dat")]:
        case = os.path.join(scratch, "created")
        subprocess.run(["rm", "-rf", case], check=True)
        os.makedirs(os.path.join(case, "new"))
        env = dict(os.environ)
        env.pop("KAMARADI_FILE", None)
        if environment:
            env["KAMARADI_FILE"] = environment
        status, out, err = run(args, case, env, b"Eva\nMala\n3-4-1985\n111\n\nMala\n")
        path = os.path.join(case, "new", "friends.dat")
        checks.check(status == 0 and read(path) == eva, way + ": the new card file holds Eva",
                     "status %s, %r" % (status, err))
        mode = stat.S_IMODE(os.stat(path).st_mode) if os.path.exists(path) else None
        checks.equal(mode, 0o600, way + ": the new card file is private")
        checks.equal(entries(case), ["new"], way + ": nothing else in the current directory")

    # A card file in a directory that does not exist: one line naming the path as given,
    # status 1, and no directory made.
    for label, args, given, _, _ in COMMANDS:
        for way, words, environment in [("-f", ["-f", "gone/friends.dat"], None),
                                        ("KAMARADI_FILE", [], "gone/friends.dat")]:
            case = os.path.join(scratch, "missing")
            subprocess.run(["rm", "-rf", case], check=True)
            os.makedirs(case)
            names = {"vcf": os.path.join(scratch, "eva.vcf"),
                     "vdir": os.path.join(scratch, "missing-vdir")}
            with open(names["vcf"], "wb") as vcf:
                vcf.write(EVA_VCARD)
            env = dict(os.environ)
            env.pop("KAMARADI_FILE", None)
            if environment:
                env["KAMARADI_FILE"] = environment
            status, out, err = run(words + filled(args, names), case, env, given)
            what = "%s, %s in a missing directory" % (label, way)
            checks.equal((status, err),
                         (1, b"kamaradi: gone/friends.dat: No such file or directory\n"),
                         what + ": status 1 and the line")
            checks.equal(entries(case), [], what + ": nothing made")
            subprocess.run(["rm", "-rf", names["vdir"]], check=True)

sys.exit(checks.finish())
