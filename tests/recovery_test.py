#!/usr/bin/python3
"""kamaradi after a crash at any moment of a change. Each run of --edit, --remove,
--import and --export DIR is killed at the entry of each of its system calls in turn
(strace's signal injection); after each kill the card file holds whole records, the old
ones or the new ones, and the next run (of the same kind, or another change) succeeds and
leaves exactly what it leaves after a run that nothing interrupted: no second link of the card file, no
temporary file of the killed run, the vdir equal to a clean export. And runs at the same
time: a change held just before it puts its new card file in place while another one
starts, and two exports into one directory, one of them held in the middle.

Usage: recovery_test.py PROGRAM
"""

import concurrent.futures
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from card_records import (Checks, card_file_fields, installed_strace, record, with_asan_options,
                          write_card_file)

if len(sys.argv) != 2:
    sys.exit("usage: recovery_test.py PROGRAM")
program = os.path.realpath(sys.argv[1])
checks = Checks()
strace = installed_strace(checks)
if strace is None:
    checks.finish()
# Leak checking needs ptrace, which strace holds.
environment = with_asan_options(os.environ, "detect_leaks=0")

jan = record(b"Jan", b"Novak", 1, 2, 1990, 123456789)
eva = record(b"Eva", "Malá".encode(), 3, 4, 1985, 456)
petr = record(b"Petr", "Černý".encode(), 29, 2, 2000, 0)
CARD_FILE = jan + eva + petr
# What the vdir was exported from before: Eva with another phone, and a contact gone
# since, so that an export into it writes a file, replaces one and removes one.
EARLIER = jan + record(b"Eva", "Malá".encode(), 3, 4, 1985, 999) + record(b"Xaver", b"Pryc")
# A file of the vdir that the export did not write: never touched.
FOREIGN = ("notes.txt", b"not a contact\n")
# What is imported: Eva, who is in the card file already, and two new contacts.
IMPORTED = eva + record(b"Ota", b"Novy", 5, 6, 1970, 777) + record("Ivana".encode(), b"Nova")

# Seconds after which a run counts as hung. Every run is given its input from a file, not a
# pipe, so that each run of a kind makes the same calls and a kill comes where it is aimed.
RUN_LIMIT = 30
# More occurrences of one call than this (the loader's mmap, a sanitizer's start) are
# sampled evenly, the first and the last among them.
OCCURRENCE_LIMIT = 12
# How long strace holds a run that another one meets meanwhile, in microseconds.
HOLD = 1500000


def run(args, folder, stdin=b"", wrapper=()):
    """Runs the program in `folder` with `stdin` from a file beside it: (status, stdout,
    stderr); status None when the run did not end within RUN_LIMIT seconds."""
    with tempfile.TemporaryFile() as given:
        given.write(stdin)
        given.seek(0)
        try:
            done = subprocess.run(list(wrapper) + [program] + list(args), cwd=folder,
                                  env=environment, stdin=given, capture_output=True,
                                  timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def killed(status):
    """Whether a run under strace ended by SIGKILL: strace ends itself with its tracee's
    signal."""
    return status in (-9, 128 + 9)


def tree(folder):
    """Everything under `folder` by relative path: its kind, permission bits, number of
    links and, for a regular file, its bytes."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as data:
                    content = data.read()
            found[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode),
                                                   stat.S_IMODE(info.st_mode), info.st_nlink,
                                                   content)
    return found


def leftovers(folder):
    """What an interrupted run may leave in `folder` and the vdir in it: a temporary file
    of the program's, or a backup that is a second name of the card file itself."""
    left = [os.path.relpath(os.path.join(top, name), folder)
            for top, folders, files in os.walk(folder) for name in files
            if name.startswith(".kamaradi")]
    card_file = os.path.join(folder, "kamaradi.dat")
    backup = card_file + "~"
    if os.path.exists(card_file) and os.path.exists(backup) and os.path.samefile(card_file, backup):
        left.append("kamaradi.dat~ (the card file itself)")
    return sorted(left)


def difference(actual, expected):
    """The paths where two trees differ, for a failure's message."""
    return sorted(path for path in set(actual) | set(expected)
                  if actual.get(path) != expected.get(path))


def exported_vdir(folder):
    os.mkdir(os.path.join(folder, "earlier"))
    write_card_file(os.path.join(folder, "earlier"), EARLIER)
    status, out, err = run(["--export", "../vdir"], os.path.join(folder, "earlier"))
    if status != 0:
        raise RuntimeError("the earlier export failed: %r" % err)
    shutil.rmtree(os.path.join(folder, "earlier"))
    with open(os.path.join(folder, "vdir", FOREIGN[0]), "wb") as out:
        out.write(FOREIGN[1])


def vcards_to_import(folder):
    """contacts.vcf: the contacts of IMPORTED as the program's own export writes them."""
    os.mkdir(os.path.join(folder, "source"))
    write_card_file(os.path.join(folder, "source"), IMPORTED)
    status, out, err = run(["--export"], os.path.join(folder, "source"))
    if status != 0:
        raise RuntimeError("the export to import failed: %r" % err)
    shutil.rmtree(os.path.join(folder, "source"))
    with open(os.path.join(folder, "contacts.vcf"), "wb") as vcards:
        vcards.write(out)


class Kind:
    """One kind of change: what its folder holds before, the run that is killed, the run
    of the same kind after it, and whether the card file may hold a part of the change
    (records appended, some of them)."""

    def __init__(self, label, args, stdin, then_stdin, prepare=None, appends=False,
                 then_args=None):
        self.label = label
        self.args = args
        self.stdin = stdin
        self.then_args = args if then_args is None else then_args
        self.then_stdin = then_stdin
        self.prepare = prepare
        self.appends = appends

    def set_up(self, folder, card_file=CARD_FILE):
        write_card_file(folder, card_file)
        if self.prepare is not None:
            self.prepare(folder)


KINDS = [
    Kind("--edit 1", ["--edit", "1"], b"Karel\nDvorak\n\n\n", b"Ludek\n\n\n777\n"),
    # What a killed change leaves is cleared by whichever change comes next.
    Kind("--edit 1, then --remove 1", ["--edit", "1"], b"Karel\nDvorak\n\n\n", b"a\n",
         then_args=["--remove", "1"]),
    Kind("--remove 2, then --import", ["--remove", "2"], b"a\n", b"", vcards_to_import,
         then_args=["--import", "contacts.vcf"]),
    Kind("--remove 2", ["--remove", "2"], b"a\n", b"a\n"),
    Kind("--import", ["--import", "contacts.vcf"], b"", b"", vcards_to_import, appends=True),
    Kind("--export into a vdir", ["--export", "vdir"], b"", b"", exported_vdir),
    Kind("--export into a new directory", ["--export", "vdir"], b"", b""),
]


def system_calls(trace):
    """The system calls of a run that `strace -f -o` traced, in order, each as (name,
    how many of that name came before it and it: what strace's `when` counts, and whether
    it comes after the start of the program's own work: its first call on a path that is
    not absolute (the card file, the vCards, the vdir), where the loader's and a
    sanitizer's calls are behind it."""
    calls, counts, started = [], {}, False
    with open(trace) as lines:
        for line in lines:
            found = re.match(r"\d+\s+([a-z_0-9]+)\((AT_FDCWD, \"[^/])?", line)
            if found is None:
                continue  # an exit, a signal, or the end of a call that was interrupted
            name = found.group(1)
            if name == "execve" and not calls:
                continue  # the program's own start, which strace makes before it injects
            started = started or found.group(2) is not None or (
                re.match(r"\d+\s+(open|stat|lstat|access|mkdir)\(\"[^/]", line) is not None)
            counts[name] = counts.get(name, 0) + 1
            calls.append((name, counts[name], started))
    return calls


def sampled(calls):
    """The (call, occurrence) pairs to kill at: every one of the program's own work, and
    of those before it no more than OCCURRENCE_LIMIT of one call, spread evenly over its
    occurrences."""
    chosen = [(name, occurrence) for name, occurrence, started in calls if started]
    before = {}
    for name, occurrence, started in calls:
        if not started:
            before[name] = occurrence
    for name, total in sorted(before.items()):
        if total <= OCCURRENCE_LIMIT:
            picks = range(1, total + 1)
        else:
            picks = sorted({1 + round(i * (total - 1) / (OCCURRENCE_LIMIT - 1))
                            for i in range(OCCURRENCE_LIMIT)})
        chosen += [(name, occurrence) for occurrence in picks]
    return chosen


def whole(kind, after, before, new):
    """Whether the card file's bytes `after` a kill are whole: the old ones or the new
    ones; for a kind that appends, the old records and any first part of those added."""
    if kind.appends:
        return len(after) % 120 == 0 and after.startswith(before) and new.startswith(after)
    return after in (before, new)


class Reference:
    """What the next run of a kind gives in a folder that no run was killed in, by the
    card file it starts from and the backup it has, if any (a change killed after its
    rename leaves the old card file as its backup, rightly): computed once for each."""

    def __init__(self, kind, scratch):
        self.kind = kind
        self.scratch = scratch
        self.known = {}

    def of(self, card_file, backup):
        if (card_file, backup) not in self.known:
            folder = tempfile.mkdtemp(dir=self.scratch)
            self.kind.set_up(folder, card_file)
            if backup is not None:
                with open(os.path.join(folder, "kamaradi.dat~"), "wb") as out:
                    out.write(backup)
            result = run(self.kind.then_args, folder, self.kind.then_stdin)
            self.known[card_file, backup] = (result, tree(folder))
        return self.known[card_file, backup]


def backup_of(folder):
    """The bytes of the folder's backup when it is a file of its own, not the card file."""
    card_file = os.path.join(folder, "kamaradi.dat")
    backup = card_file + "~"
    if not os.path.exists(backup) or os.path.samefile(card_file, backup):
        return None
    with open(backup, "rb") as data:
        return data.read()


def kill_at(kind, reference, scratch, call, occurrence):
    """Kills a run of `kind` at the entry of the `occurrence`th `call`, runs the next one;
    None when all is well, else what went wrong."""
    folder = tempfile.mkdtemp(dir=scratch)
    kind.set_up(folder)
    inject = "inject=%s:signal=KILL:when=%d" % (call, occurrence)
    status, _, _ = run(kind.args, folder, kind.stdin, [strace, "-f", "-o", "/dev/null", "-e", inject])
    if not killed(status):
        # A call the traced run made more often than this one (mkstemp's getrandom): the
        # run ended as it does, and there is nothing to recover from.
        if status != 0:
            return "the run was not killed there, and failed (status %r)" % status
        shutil.rmtree(folder)
        return "not reached"
    with open(os.path.join(folder, "kamaradi.dat"), "rb") as card_file:
        after = card_file.read()
    if not whole(kind, after, CARD_FILE, reference.new):
        return "the card file after the kill is neither the old one nor the new one: %r" % (
            card_file_fields(after),)
    expected, expected_tree = reference.of(after, backup_of(folder))
    then = run(kind.then_args, folder, kind.then_stdin)
    if then != expected:
        return "the next run gave %r, without the kill %r" % (then, expected)
    left = leftovers(folder)
    if left:
        return "left after the next run: %s" % ", ".join(left)
    found = tree(folder)
    if found != expected_tree:
        return "after the next run, not as without the kill: %s" % ", ".join(
            difference(found, expected_tree))
    shutil.rmtree(folder)
    return None


def kills(kind, scratch, pool):
    """Every kill of one kind, as futures: ((call, occurrence), future) pairs."""
    folder = tempfile.mkdtemp(dir=scratch)
    kind.set_up(folder)
    trace = os.path.join(scratch, "trace-%d" % id(kind))
    status, _, err = run(kind.args, folder, kind.stdin, [strace, "-f", "-o", trace])
    if not checks.equal(status, 0, "%s: the traced run, status 0" % kind.label):
        print(err.decode(errors="replace"))
        return []
    reference = Reference(kind, scratch)
    with open(os.path.join(folder, "kamaradi.dat"), "rb") as card_file:
        reference.new = card_file.read()
    # The kills below are of a run that does something.
    if kind.args[0] == "--export":
        checks.check(reference.new == CARD_FILE and os.path.isdir(os.path.join(folder, "vdir")),
                     "%s: the run exports and leaves the card file as it was" % kind.label)
    else:
        checks.check(reference.new != CARD_FILE, "%s: the run changes the card file" % kind.label)
    calls = system_calls(trace)
    chosen = sampled(calls)
    print("%s: %d system calls, %d of them the program's own work, %d kills" % (
        kind.label, len(calls), sum(started for _, _, started in calls), len(chosen)))
    return [(pick, pool.submit(kill_at, kind, reference, scratch, *pick)) for pick in chosen]


class Deferred:
    """Checks made in a thread of their own, told in order once it is done."""

    def __init__(self):
        self.made = []

    def check(self, condition, what, detail=""):
        self.made.append((bool(condition), what, detail))
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, what, "got %r, expected %r" % (actual, expected))

    def tell(self, checks):
        for condition, what, detail in self.made:
            checks.check(condition, what, detail)


def deferred(pool, row, *args):
    """Runs `row(*args, checks)` in `pool`; the future of its Deferred checks."""
    made = Deferred()
    return pool.submit(lambda: (row(*args, made), made)[1])


def new_file(scratch):
    """The path of a new empty file in `scratch`."""
    fd, path = tempfile.mkstemp(dir=scratch)
    os.close(fd)
    return path


def start_held(args, folder, stdin, calls, trace):
    """Starts the program in `folder` under strace, which holds it for HOLD at the entry
    of its first call of each of `calls` (names joined by commas); returns the process
    once it is held there, or None after it ended or was never held."""
    given = tempfile.TemporaryFile()
    given.write(stdin)
    given.seek(0)
    held = subprocess.Popen([strace, "-f", "-o", trace, "-e", "trace=" + calls,
                             "-e", "inject=%s:delay_enter=%d:when=1" % (calls, HOLD), program]
                            + args, cwd=folder, env=environment, stdin=given,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    given.close()
    entered = re.compile(r"^\d+\s+(%s)\(" % calls.replace(",", "|"), re.M)
    deadline = time.monotonic() + RUN_LIMIT
    while time.monotonic() < deadline and held.poll() is None:
        with open(trace) as lines:
            if entered.search(lines.read()):
                return held
        time.sleep(0.005)
    held.kill()
    held.communicate()
    return None


def ended(held):
    try:
        out, err = held.communicate(timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        held.kill()
        out, err = held.communicate()
        return None, out, err
    return held.returncode, out, err


# The calls that put a new file in place of an old one's name.
RENAMES = "rename,renameat,renameat2"


def changes_at_once(label, first, second, scratch, checks):
    """`first` (arguments and input) held before it puts its new card file in place,
    `second` started meanwhile: both end as when run one after the other."""
    alone = tempfile.mkdtemp(dir=scratch)
    write_card_file(alone, CARD_FILE)
    vcards_to_import(alone)
    one_after_other = [run(args, alone, stdin) for args, stdin in (first, second)]
    expected = tree(alone)
    folder = tempfile.mkdtemp(dir=scratch)
    write_card_file(folder, CARD_FILE)
    vcards_to_import(folder)
    held = start_held(first[0], folder, first[1], RENAMES, new_file(scratch))
    if not checks.check(held is not None, "%s: the first held before its rename" % label):
        return
    meanwhile = run(second[0], folder, second[1])
    results = [ended(held), meanwhile]
    checks.equal([result[0] for result in results], [0, 0], "%s: both end with status 0" % label)
    checks.check(all(b"other links" not in result[2] for result in results),
                 "%s: neither says the card file has other links" % label,
                 repr([result[2] for result in results]))
    checks.equal([result[1:] for result in results], [result[1:] for result in one_after_other],
                 "%s: each says what it says when run one after the other" % label)
    found = tree(folder)
    checks.check(found == expected, "%s: the card file and its backup as when run one after "
                 "the other" % label, ", ".join(difference(found, expected)))
    checks.equal(leftovers(folder), [], "%s: nothing left" % label)


CHANGES_AT_ONCE = [
    ("--edit 1 held, --edit 3", (["--edit", "1"], b"Karel\n\n\n\n"),
     (["--edit", "3"], b"Pavel\n\n\n\n")),
    ("--remove 3 held, --edit 1", (["--remove", "3"], b"a\n"), (["--edit", "1"], b"Karel\n\n\n\n")),
    ("--edit 2 held, --remove 1", (["--edit", "2"], b"\nNova\n\n\n"), (["--remove", "1"], b"a\n")),
    ("--edit 1 held, --import", (["--edit", "1"], b"Karel\n\n\n\n"),
     (["--import", "contacts.vcf"], b"")),
]


def clean_export(scratch):
    """The vdir's files after one export that nothing disturbed."""
    folder = tempfile.mkdtemp(dir=scratch)
    write_card_file(folder, CARD_FILE)
    exported_vdir(folder)
    result = run(["--export", "vdir"], folder)
    checks.equal(result, (0, b"", b""), "a clean export: status 0, nothing said")
    return tree(os.path.join(folder, "vdir"))


def exports_at_once(label, calls, scratch, expected, checks):
    """Two exports into one vdir, the first held at the entry of its first call of `calls`
    while the second runs whole: both succeed, the vdir as one export leaves it."""
    folder = tempfile.mkdtemp(dir=scratch)
    write_card_file(folder, CARD_FILE)
    exported_vdir(folder)
    held = start_held(["--export", "vdir"], folder, b"", calls, new_file(scratch))
    if not checks.check(held is not None, "%s: the first held" % label):
        return
    meanwhile = run(["--export", "vdir"], folder)
    results = [ended(held), meanwhile]
    checks.equal(results, [(0, b"", b"")] * 2, "%s: both status 0, nothing said" % label)
    found = tree(os.path.join(folder, "vdir"))
    checks.check(found == expected, "%s: the vdir as one export leaves it" % label,
                 ", ".join(difference(found, expected)))


def exports_racing(rounds, scratch, expected, checks):
    """Two exports started together into one vdir that needs files written, replaced and
    removed, `rounds` times."""
    wrong = []
    for _ in range(rounds):
        folder = tempfile.mkdtemp(dir=scratch)
        write_card_file(folder, CARD_FILE)
        exported_vdir(folder)
        racing = [subprocess.Popen([program, "--export", "vdir"], cwd=folder, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE) for _ in range(2)]
        results = [ended(process) for process in racing]
        found = tree(os.path.join(folder, "vdir"))
        if results != [(0, b"", b"")] * 2 or found != expected:
            wrong.append((results, difference(found, expected)))
        shutil.rmtree(folder)
    checks.equal(wrong, [], "two exports started together into one vdir, %d times: both "
                 "status 0, the vdir as one export leaves it" % rounds)


with tempfile.TemporaryDirectory(prefix="kamaradi-check-") as scratch:
    started = time.monotonic()
    expected = clean_export(scratch)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool, \
            concurrent.futures.ThreadPoolExecutor(max_workers=len(CHANGES_AT_ONCE) + 3) as held:
        # The runs that meet one another, each held for a while, beside the kills.
        meeting = [deferred(held, changes_at_once, *row, scratch) for row in CHANGES_AT_ONCE]
        # The second removes a stale file that the first has listed and is about to remove.
        meeting.append(deferred(held, exports_at_once, "two exports, the first held before it "
                                "removes a stale file", "unlink,unlinkat", scratch, expected))
        # The second meets the first's temporary file, which is not its to remove.
        meeting.append(deferred(held, exports_at_once, "two exports, the first held before it "
                                "puts a vCard in place", RENAMES, scratch, expected))
        meeting.append(deferred(held, exports_racing, 20, scratch, expected))
        submitted = [(kind, kills(kind, scratch, pool)) for kind in KINDS]
        for kind, futures in submitted:
            failed, unreached = 0, 0
            for (call, occurrence), future in futures:
                problem = future.result()
                if problem == "not reached":
                    unreached += 1
                elif problem is not None:
                    checks.bad("%s killed at %s #%d: %s" % (kind.label, call, occurrence, problem))
                    failed += 1
            # A few calls come a varying number of times; a harness that kills nothing
            # would prove nothing.
            if futures and not failed:
                checks.check(unreached <= len(futures) // 20, "%s killed at each of %d system "
                             "calls: the card file whole, the next run as without the kill, "
                             "nothing left" % (kind.label, len(futures) - unreached),
                             "%d kills never came" % unreached)
        for future in meeting:
            future.result().tell(checks)
    print("the checks took %.1f s" % (time.monotonic() - started))

checks.finish()
