#!/usr/bin/python3
"""The messages in the user's language: the catalog translates every message the sources
mark; under a Czech locale made for the test (localedef into a directory that LOCPATH
names) each kind of message is in Czech, with diacritics in UTF-8 and without them in
ISO-8859-2, and in English under C; the piped dialogue's bytes, and its card file, are
the same under every locale; the installed program finds its installed catalog, and the
Czech manual page renders without a warning.

Usage: translation_test.py PROGRAM SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import unicodedata

from card_records import Checks, at_time, faketime_library, record, scratch_folder, with_asan_options, write_card_file

if len(sys.argv) != 4:
    sys.exit("usage: translation_test.py PROGRAM SOURCE_DIR BUILD_DIR")
program = os.path.realpath(sys.argv[1])
source = os.path.realpath(sys.argv[2])
build = os.path.realpath(sys.argv[3])
checks = Checks()
if faketime_library is None:
    print("FAIL: libfaketime is not installed")
    sys.exit(1)


def without_diacritics(text):
    """Czech text as a charset without its letters shows it: each letter's base alone."""
    return "".join(c for c in unicodedata.normalize("NFD", text)
                   if not unicodedata.combining(c))


# --- The catalog holds a translation of every message the sources mark. ---------------
sources = sorted(os.path.join(source, "src", name) for name in os.listdir(os.path.join(source, "src"))
                 if name.endswith(".cpp"))
with scratch_folder() as scratch:
    template = os.path.join(scratch, "kamaradi.pot")
    made = subprocess.run(["xgettext", "--language=C++", "--keyword=_", "--keyword=N_",
                           "--from-code=UTF-8", "-o", template] + sources,
                          capture_output=True, text=True)
    checks.check(made.returncode == 0, "xgettext reads the marked messages", made.stderr)
    compared = subprocess.run(["msgcmp", os.path.join(source, "po", "cs.po"), template],
                              capture_output=True, text=True)
    checks.check(compared.returncode == 0, "po/cs.po has every message the sources mark",
                 compared.stderr)
    statistics = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null",
                                 os.path.join(source, "po", "cs.po")],
                                capture_output=True, text=True)
    checks.check(statistics.returncode == 0 and "untranslated" not in statistics.stderr
                 and "fuzzy" not in statistics.stderr,
                 "every message of po/cs.po translated, none fuzzy", statistics.stderr)

with scratch_folder() as scratch:
    locales = os.path.join(scratch, "locales")
    os.mkdir(locales)
    for charset in ("UTF-8", "ISO-8859-2"):
        made = subprocess.run(["localedef", "-i", "cs_CZ", "-f", charset,
                               os.path.join(locales, "cs_CZ." + charset)],
                              capture_output=True, text=True)
        checks.check(os.path.isdir(os.path.join(locales, "cs_CZ." + charset)),
                     "localedef makes cs_CZ.%s" % charset, made.stderr)
    catalogs = os.path.join(build, "locale")

    def run(args, locale, folder, given=b"", when=None, env=None, wrapper=None):
        environment = {"PATH": os.environ["PATH"], "LOCPATH": locales, "LC_ALL": locale,
                       "KAMARADI_LOCALEDIR": catalogs, "TZ": "UTC"}
        environment.update(env or {})
        # libfaketime is not the first library loaded, which a sanitized build would refuse.
        environment = with_asan_options(environment, "verify_asan_link_order=0")
        if when:
            environment = at_time(environment, when)
        command = (wrapper or []) + [program] + args
        child = subprocess.run(command, cwd=folder, env=environment, input=given,
                               capture_output=True, timeout=30)
        return child.returncode, child.stdout, child.stderr

    cards = os.path.join(scratch, "cards")
    os.mkdir(cards)
    write_card_file(cards, record(b"Jan", b"Novak", 22, 12, 1980, 123456789) +
                    record(b"Eva", b"Mala", 23, 12, 1990, 0) +
                    record(b"Petr", b"Velky", 27, 12, 2000, 0))
    vcf = os.path.join(scratch, "in.vcf")
    with open(vcf, "wb") as out:
        out.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Smith\r\nN:Smith;Bob;;;\r\n"
                  b"TEL:+1 905 555 1234\r\nEND:VCARD\r\n"
                  b"BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:123\r\nEND:VCARD\r\n")
    broken = os.path.join(scratch, "broken.vcf")
    with open(broken, "wb") as out:
        out.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\n")
    vdir = os.path.join(scratch, "vdir")
    os.mkdir(vdir)
    with open(os.path.join(vdir, "two.vcf"), "wb") as out:
        out.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n" * 2)

    # Each kind of message: the arguments, the stream it goes to, and its text under a
    # Czech locale in UTF-8 and under C. Under ISO-8859-2 the Czech text without its
    # diacritics. The runs whose card file changes get a copy.
    KINDS = [
        ("--help", ["--help"], "out", None,
         "Použití: kamaradi [-f KARTOTÉKA]", "Usage: kamaradi [-f CARDS]"),
        ("a usage error", ["--frob"], "err", None,
         "kamaradi: neznámý argument '--frob'; viz kamaradi --help\n",
         "kamaradi: unknown argument '--frob'; see kamaradi --help\n"),
        ("a missing value", ["--find", "x", "-f"], "err", None,
         "kamaradi: -f potřebuje argument; viz kamaradi --help\n",
         "kamaradi: -f needs an argument; see kamaradi --help\n"),
        ("--days without --birthdays", ["--find", "--days", "2"], "err", None,
         "kamaradi: --days patří k --birthdays; viz kamaradi --help\n",
         "kamaradi: --days goes with --birthdays; see kamaradi --help\n"),
        ("not a contact number", ["--edit", "x"], "err", None,
         "kamaradi: není číslo kontaktu: 'x'; viz kamaradi --help\n",
         "kamaradi: not a contact number: 'x'; see kamaradi --help\n"),
        ("a failure of the program's own", ["--remove", "9"], "err", None,
         "kamaradi: kamaradi.dat: kontakt 9 neexistuje\n",
         "kamaradi: kamaradi.dat: there is no contact 9\n"),
        ("a reason of the program's own", ["-f", ".", "--find"], "err", None,
         "kamaradi: .: Není obyčejný soubor\n", "kamaradi: .: Not a regular file\n"),
        ("the import's note and summary", ["--import", vcf], "err", "copy",
         "in.vcf:5: Bob Smith: telefon +1 905 555 1234 se nevejde (předvolba jiné země)\n"
         "in.vcf:7: bez jména, vynecháno\n"
         "kamaradi: 1 přidáno, 0 už bylo, 1 vynecháno; 1 telefonů a 0 narozenin nezachováno\n",
         "in.vcf:5: Bob Smith: phone +1 905 555 1234 does not fit (another country's code)\n"
         "in.vcf:7: no name, skipped\n"
         "kamaradi: 1 imported, 0 already there, 1 skipped; 1 phones and 0 birthdays not kept\n"),
        ("a vCard cut short", ["--import", broken], "err", "copy",
         "broken.vcf:1: k BEGIN:VCARD chybí END:VCARD, vynecháno\n",
         "broken.vcf:1: no END:VCARD for this BEGIN:VCARD, skipped\n"),
        ("an input without a vCard", ["--import", "-"], "err", None,
         "kamaradi: standardní vstup:1: není v něm žádná vizitka vCard\n",
         "kamaradi: standard input:1: no vCard in it\n"),
        ("the sync's note", ["--sync", vdir], "err", "copy",
         "vdir/two.vcf: 2 vizitek vCard místo jedné; vynecháno\n",
         "vdir/two.vcf: 2 vCards, not one; skipped\n"),
        ("the birthdays' words", ["--birthdays", "--days", "6"], "out", None,
         "dnes      22. 12. 1980    46  Jan Novak\n"
         "zítra     23. 12. 1990    36  Eva Mala\n"
         "za 5 dní  27. 12. 2000    26  Petr Velky\n",
         "today      22. 12. 1980    46  Jan Novak\n"
         "tomorrow   23. 12. 1990    36  Eva Mala\n"
         "in 5 days  27. 12. 2000    26  Petr Velky\n"),
    ]
    for label, args, stream, copy, czech, english in KINDS:
        for locale, expected in (("cs_CZ.UTF-8", czech.encode()),
                                 ("cs_CZ.ISO-8859-2", without_diacritics(czech).encode("ascii")),
                                 ("C", english.encode())):
            folder = cards
            if copy:
                folder = os.path.join(scratch, "copy")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(cards, folder)
                for name in os.listdir(vdir):
                    if name.startswith("."):
                        os.remove(os.path.join(vdir, name))
            # Today fixed only where the day counts.
            when = "2026-12-22 12:00:00" if "--birthdays" in args else None
            status, out, err = run(args, locale, folder, when=when)
            shown = out if stream == "out" else err.replace(
                os.path.dirname(vcf).encode() + b"/", b"")
            checks.check(shown.startswith(expected), "%s under %s" % (label, locale),
                         "got %r, expected %r" % (shown[:400], expected))

    # The system's reasons are the system's, in the locale's own charset.
    status, out, err = run(["-f", "missing/x.dat", "--find"], "cs_CZ.ISO-8859-2", cards)
    checks.check(err.startswith(b"kamaradi: missing/x.dat: ") and err != (
        b"kamaradi: missing/x.dat: No such file or directory\n"),
                 "the system's reason in the locale's language", repr(err))

    # The piped dialogue: the same bytes and the same card file under every locale, and
    # its failure's line too; LC_MESSAGES and LC_CTYPE alone change nothing either.
    answers = b"Jan\nNovak\n1-2-1990\n123\nEva\nMala\n\n\n\nNovak\n"
    results = []
    for env in ({"LC_ALL": "C"}, {"LC_ALL": "cs_CZ.UTF-8"}, {"LC_ALL": "cs_CZ.ISO-8859-2"},
                {"LC_ALL": "", "LC_MESSAGES": "cs_CZ.UTF-8"},
                {"LC_ALL": "", "LC_CTYPE": "cs_CZ.UTF-8", "LANG": "cs_CZ.UTF-8"}):
        folder = os.path.join(scratch, "dialogue")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        status, out, err = run([], env["LC_ALL"], folder, answers, env=env)
        with open(os.path.join(folder, "kamaradi.dat"), "rb") as data:
            stored = data.read()
        gone = run(["-f", "missing/x.dat"], env["LC_ALL"], folder, answers, env=env)
        results.append((env, (status, out, err, stored, gone)))
    checks.check(b"Jmeno:" in results[0][1][1] and len(results[0][1][3]) == 240,
                 "the dialogue ran and stored two contacts", repr(results[0][1][:3]))
    for env, result in results[1:]:
        checks.equal(result, results[0][1], "the piped dialogue under %s: the same bytes, "
                     "card file and failure as under C" % env)

    # Installed: the catalogs under share/locale, the program finding them there, and the
    # Czech manual page, which renders without a warning.
    prefix = os.path.join(scratch, "prefix")
    installed = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                               capture_output=True, text=True)
    checks.check(installed.returncode == 0, "cmake --install into a prefix", installed.stderr)
    for name in ("kamaradi.mo", "kamaradi-ascii.mo"):
        checks.check(os.path.isfile(os.path.join(prefix, "share/locale/cs/LC_MESSAGES", name)),
                     "installed: share/locale/cs/LC_MESSAGES/" + name)
    catalogs = os.path.join(prefix, "share/locale")
    program = os.path.join(prefix, "bin/kamaradi")
    status, out, err = run(["--edit", "x"], "cs_CZ.UTF-8", cards)
    checks.equal(err, "kamaradi: není číslo kontaktu: 'x'; viz kamaradi --help\n".encode(),
                 "the installed program, its installed catalog")
    page = os.path.join(prefix, "share/man/cs/man1/kamaradi.1")
    checks.check(os.path.isfile(page), "installed: share/man/cs/man1/kamaradi.1")
    if os.path.isfile(page):
        # Its charset as its first line says, for preconv.
        rendered = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-ww", "-z", page],
                                  capture_output=True, text=True,
                                  env=dict(os.environ, LC_ALL="C.UTF-8"))
        checks.equal((rendered.returncode, rendered.stderr), (0, ""),
                     "the Czech manual page renders without a warning")
        with open(page, "rb") as text:
            checks.check(text.readline() == b'.\\" -*- coding: UTF-8 -*-\n',
                         "the Czech manual page says it is UTF-8, for man")
        shown = subprocess.run(["man", "-l", page], capture_output=True,
                               env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        checks.check(b"KAMARADI_FILE" in shown.stdout and "kartotéka".encode() in shown.stdout,
                     "man shows the Czech page", shown.stderr.decode(errors="replace"))
        # Its examples of messages are the program's own.
        for args in (["--remove", "9"], ["--frob"]):
            line = run(args, "cs_CZ.UTF-8", cards)[2].strip()
            checks.check(line and line.replace(b"-", b"") in shown.stdout.replace(
                "‐".encode(), b"").replace(b"-", b""),
                         "the Czech page shows %r as the program writes it" % line)

checks.finish()
