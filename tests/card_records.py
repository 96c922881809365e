"""What the Python checks of kamaradi share: card file records written out by hand from
their layout, the 64-bit FNV-1a hash, runs of the program, and ok/FAIL lines."""

import os
import re
import selectors
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

RECORD_SIZE = 120
TEXT_SIZE = 51


def field(text):
    """A text field: the bytes, zero-padded to 51 (all 51 used: no terminator)."""
    if len(text) > TEXT_SIZE:
        raise ValueError("a text field holds 51 bytes: %r" % text)
    return text + bytes(TEXT_SIZE - len(text))


def record(name, surname, day=0, month=0, year=0, phone=0, filler=b"\0\0"):
    """One record as the layout has it: two text fields, the filler, then day, month,
    year and phone as unsigned 32-bit little-endian numbers."""
    raw = field(name) + field(surname) + filler + struct.pack("<4I", day, month, year, phone)
    if len(raw) != RECORD_SIZE:
        raise ValueError("the filler is two bytes: %r" % filler)
    return raw


def fields(raw):
    """The fields of one 120-byte record: first name and surname (their bytes before the
    terminator), day, month, year and phone."""
    name, surname = raw[:TEXT_SIZE].split(b"\0")[0], raw[TEXT_SIZE:2 * TEXT_SIZE].split(b"\0")[0]
    return (name, surname) + struct.unpack("<4I", raw[104:RECORD_SIZE])


def card_file_fields(data):
    """The fields of every record of a card file's bytes, in file order; None when the
    bytes are not whole records."""
    if len(data) % RECORD_SIZE:
        return None
    return [fields(data[at:at + RECORD_SIZE]) for at in range(0, len(data), RECORD_SIZE)]


def global_phone(phone):
    """A stored phone as the export writes it: a number of nine digits, as every Czech
    number has, with the country code, +420; any other as it is."""
    return "+420%d" % phone if 100000000 <= phone <= 999999999 else "%d" % phone


def split_vcards(out):
    """The vCards of an export's bytes, in order: (UID, the vCard's bytes with its
    CRLFs). The UID line is never folded: it is short."""
    cards = []
    for card in out.split(b"END:VCARD\r\n")[:-1]:
        card += b"END:VCARD\r\n"
        uid = [line[4:] for line in card.split(b"\r\n") if line.startswith(b"UID:")]
        cards.append((uid[0].decode("ascii", "replace") if len(uid) == 1 else None, card))
    return cards


def fnv1a64(data, value=0xCBF29CE484222325):
    """The 64-bit FNV-1a hash, byte by byte, as its authors define it; from `value`, the
    hash of the bytes before `data`, when given."""
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def first_difference(actual, expected):
    """Where two long outputs first differ: the length of the shorter when one begins the
    other."""
    same = (a == b for a, b in zip(actual, expected))
    return next((at for at, equal in enumerate(same) if not equal), min(len(actual), len(expected)))


class Checks:
    """ok/FAIL/SKIP lines, and the exit status they add up to: 1 when a check failed, else
    77 (which ctest shows as skipped) when a part could not run here, else 0."""

    def __init__(self):
        self.failures = 0
        self.skipped = 0

    def ok(self, what):
        print("ok:   " + what)

    def bad(self, what):
        print("FAIL: " + what)
        self.failures += 1

    def check(self, condition, what, detail=""):
        if condition:
            self.ok(what)
        else:
            self.bad(what + (": " + detail if detail else ""))
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, what, "got %r, expected %r" % (actual, expected))

    def skip(self, what):
        """A part of the checks that cannot run here; `what` says which, and why."""
        print("SKIP: " + what)
        self.skipped += 1

    def finish(self):
        if self.failures:
            print("%d check(s) failed" % self.failures)
            sys.exit(1)
        if self.skipped:
            print("the checks that ran passed; %d part(s) skipped" % self.skipped)
            sys.exit(77)
        print("all checks passed")
        sys.exit(0)


class Result:
    def __init__(self, status, out, err):
        self.status = status  # None when the run had to be killed
        self.out = out
        self.err = err


# More output than any check expects: a run that writes this much is killed.
OUTPUT_LIMIT = 64 << 20


def run(program, args, folder, env=None, wrapper=(), timeout=30, stdout=None, **popen):
    """Runs the program in `folder` with no input, its output through pipes. A run that
    has not ended within `timeout` seconds, or that writes past OUTPUT_LIMIT, is killed and
    has status None, so that a hang or an endless listing fails instead of stalling."""
    command = list(wrapper) + [program] + list(args)
    child = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE if stdout is None else stdout,
                             stderr=subprocess.PIPE, start_new_session=True, **popen)
    taken = {child.stderr: bytearray()}
    if stdout is None:
        taken[child.stdout] = bytearray()
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        for stream in taken:
            selector.register(stream, selectors.EVENT_READ)
        while selector.get_map():
            left = deadline - time.monotonic()
            if left <= 0 or sum(map(len, taken.values())) > OUTPUT_LIMIT:
                break
            for key, _ in selector.select(left):
                chunk = os.read(key.fd, 1 << 16)
                if chunk:
                    taken[key.fileobj] += chunk
                else:
                    selector.unregister(key.fileobj)
        ended = not selector.get_map()
    try:
        if not ended:
            raise subprocess.TimeoutExpired(command, timeout)
        status = child.wait(max(deadline - time.monotonic(), 0.1))
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        status = None
    for stream in taken:
        stream.close()
    out = bytes(taken[child.stdout]) if stdout is None else b""
    return Result(status, out, bytes(taken[child.stderr]))


def with_asan_options(env, *options):
    """A copy of the environment `env` whose ASAN_OPTIONS are those it has, if any, and
    `options` after them; a build without the sanitizer ignores them."""
    asan = env.get("ASAN_OPTIONS", "")
    return dict(env, ASAN_OPTIONS=":".join(([asan] if asan else []) + list(options)))


def installed_strace(checks):
    """The path of strace; None, after a failed check that says so, when it is not
    installed."""
    strace = shutil.which("strace")
    if strace is None:
        checks.bad("strace is not installed")
    return strace


def holding_read(strace, card_file, inject):
    """The wrapper that runs a program under strace with one of its reads of `card_file`
    changed as `inject` says (what follows "inject=pread64:": a delay, and which read); no
    other call touched, and strace's own output dropped."""
    # Only the reads of the card file count, not the loader's of the libraries.
    return [strace, "-o", "/dev/null", "-P", os.path.realpath(card_file),
            "-e", "trace=pread64", "-e", "inject=pread64:" + inject]


def scratch_folder():
    """A new empty folder, removed with everything in it when the check ends."""
    return tempfile.TemporaryDirectory(prefix="kamaradi-check-")


# The user that runs a check as somebody else: as root, a file or folder of root's that is
# closed to others is closed to it.
NOBODY = 65534
AS_NOBODY = dict(user=NOBODY, group=NOBODY, extra_groups=[])


def program_for_anyone(program, scratch):
    """A copy of `program` in `scratch`, both open to every user: the build folder may be
    out of another user's reach."""
    os.chmod(scratch, 0o755)
    copy = os.path.join(scratch, "kamaradi")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return copy


def error_line(what, code):
    """The one line the program writes when a call on `what`, a file or folder, fails with
    `code`: its name and the system's words for the error."""
    return b"kamaradi: %s: %s\n" % (what.encode(), os.strerror(code).encode())


def temporary_place(env, temporary, place):
    """Makes the path `temporary` what `place` says, for a run whose temporary file goes
    there: "missing", nothing; "a file", an empty file; "unwritable", a folder the run may
    not write; "empty", a folder, with TMPDIR empty so that none is named; anything else, a
    folder of its own. Returns the run's environment (`env` with TMPDIR set) and run()'s
    keyword arguments for the user to run as."""
    as_user = {}
    if place == "a file":
        open(temporary, "wb").close()
    elif place != "missing":
        os.mkdir(temporary)
    if place == "unwritable":
        os.chmod(temporary, 0o555)
        if os.geteuid() == 0:
            os.chmod(temporary, 0o755)
            as_user = AS_NOBODY
    # As root, the run with an empty TMPDIR is nobody's, for whom the root folder is closed.
    if place == "empty" and os.geteuid() == 0:
        as_user = AS_NOBODY
    return dict(env, TMPDIR="" if place == "empty" else temporary), as_user


def check_left(checks, label, folder, name_kept=False):
    """Checks what a run left in `folder`, its temporary folder, if that is a folder:
    nothing; or, when the temporary file's name could not be removed (`name_kept`), that
    file alone, named as the program names it and open to its owner alone."""
    if not os.path.isdir(folder):
        return
    left = os.listdir(folder)
    if name_kept:
        modes = [stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode) for name in left]
        checks.check(len(left) == 1 and re.fullmatch(r"kamaradi-\w{6}", left[0]) is not None
                     and modes == [0o600], "%s: the file it made is private" % label,
                     "%r, modes %r" % (left, modes))
    else:
        checks.equal(left, [], "%s: nothing left in the temporary folder" % label)


def remove_place(path):
    """Removes what is at `path`, if anything: a folder with everything in it, or a file."""
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def folder_state(folder):
    """Every file of a folder, by name: inode, modification time in nanoseconds,
    permission bits and bytes; what a sync tool compares to find what changed."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        content = None
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as data:
                content = data.read()
        state[name] = (info.st_ino, info.st_mtime_ns, info.st_mode & 0o7777, content)
    return state


def write_card_file(folder, data):
    path = os.path.join(folder, "kamaradi.dat")
    with open(path, "wb") as out:
        out.write(data)
    return path
