"""What the Python checks of kamaradi share: card file records written out by hand from
their layout, the 64-bit FNV-1a hash, runs of the program, and ok/FAIL lines."""

import collections
import os
import re
import selectors
import shutil
import signal
import stat
import struct
import subprocess
import sys
import sysconfig
import tempfile
import threading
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


def with_faults(env, fault_library, faults="", log=None):
    """A copy of the environment `env` that preloads the fault library: failing the calls
    `faults` names (none when empty), and logging the reads and writes into the file
    `log` when given."""
    env = with_asan_options(env, "verify_asan_link_order=0")
    env["LD_PRELOAD"] = fault_library
    env.pop("KAMARADI_FAULTS", None)
    if faults:
        env["KAMARADI_FAULTS"] = faults
    if log is not None:
        env["KAMARADI_FAULT_LOG"] = log
    return env


# A read or write of the program, as the fault library logs it: "pread" or "pwrite"; the
# file ("dat", the card file; "tmp", the temporary file; "-", another); the bytes asked
# for, and the result.
Call = collections.namedtuple("Call", "kind file asked result")


def logged_run(program, args, folder, env, fault_library, **popen):
    """A run with every read and write logged: its result, and its calls in order."""
    with tempfile.TemporaryDirectory(prefix="kamaradi-log-") as place:
        log = os.path.join(place, "calls")
        result = run(program, args, folder, env=with_faults(env, fault_library, log=log), **popen)
        calls = []
        if os.path.exists(log):
            with open(log) as lines:
                for line in lines:
                    kind, file, asked, got = line.split()
                    calls.append(Call(kind, file, int(asked), int(got)))
    return result, calls


def first_that(holds, start, limit):
    """The smallest number from 1 for which `holds` is true, where it is false below some
    number and true from there on: `start` doubled until it holds, then halved back to the
    first that does. None when it does not hold at `limit`. For what a test must ask the
    program, as how many records a card file must have before it needs a temporary file."""
    low, high = 0, start
    while not holds(high):
        if high >= limit:
            return None
        low, high = high, min(high * 2, limit)
    while high - low > 1:
        middle = (low + high) // 2
        if holds(middle):
            high = middle
        else:
            low = middle
    return high


def nth_of_its_kind(calls, at):
    """Which call of its kind on its file calls[at] is, counted from 1: the number a fault
    of that kind on that file ("pread@tmp=N") gives."""
    return sum(1 for call in calls[:at + 1]
               if (call.kind, call.file) == (calls[at].kind, calls[at].file))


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


def held_run(program, args, folder, env, strace, card_file, hold, change, program_env=()):
    """Runs the program under strace with one of its reads of `card_file` held as `hold`
    says (see holding_read), and `change(card_file)` made a second into the run. The
    result, and whether the change was made before the run ended: if not, the read held
    was not one that mattered. `program_env`: (name, value) pairs for the program alone,
    not for strace, such as its faults."""
    wrapper = holding_read(strace, card_file, hold)
    for name, value in program_env:
        wrapper += ["-E", "%s=%s" % (name, value)]
    changed = threading.Event()

    def changing():
        change(card_file)
        changed.set()

    timer = threading.Timer(1.0, changing)
    timer.start()
    result = run(program, args, folder, env=env, wrapper=wrapper)
    in_time = changed.is_set()
    timer.join()
    return result, in_time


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


# --- Real clients: radicale, and the HTTP a phone speaks to it ---------------------------
# The server binds a free port of 127.0.0.1 and nothing else; every client gets a home,
# configuration and state of its own in the scratch folder.


def die_with_parent():
    """In a child before it runs a client or the server: killed when the check that
    started it dies, even by SIGKILL, so that none outlives it (Linux's PR_SET_PDEATHSIG)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)


def free_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_radicale(radicale, scratch, env):
    """radicale on a free port of 127.0.0.1, no configuration file, no authentication,
    storage in the scratch folder, each request logged; (process, port, log path) once it
    accepts connections, or None. A port taken between the probe and the start is tried
    again, twice."""
    import socket
    log_path = os.path.join(scratch, "radicale.log")
    for _ in range(3):
        port = free_port()
        with open(log_path, "ab") as log:
            server = subprocess.Popen(
                [radicale, "--config", "", "--server-hosts", "127.0.0.1:%d" % port,
                 "--auth-type", "none", "--web-type", "none",
                 "--storage-filesystem-folder", os.path.join(scratch, "radicale-storage"),
                 "--logging-level", "info"],
                cwd=scratch, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                start_new_session=True, preexec_fn=die_with_parent)
        ready_by = time.monotonic() + 15
        while time.monotonic() < ready_by and server.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return server, port, log_path
            except OSError:
                time.sleep(0.1)
        stop_radicale(server)
    return None


def stop_radicale(server):
    if server.poll() is None:
        os.killpg(server.pid, signal.SIGTERM)
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()


def with_radicale(radicale, scratch, env, checks, body):
    """Runs body(port, log_path) against radicale started as start_radicale starts it (a
    check fails when it does not listen), and stops it after; when a check has failed,
    the end of radicale's log is printed, as that is where a server's refusal is told."""
    started = start_radicale(radicale, scratch, env)
    if not checks.check(started is not None, "radicale is listening on 127.0.0.1"):
        return
    server, port, log_path = started
    try:
        body(port, log_path)
    finally:
        stop_radicale(server)
        if checks.failures:
            with open(log_path, "rb") as log:
                print("radicale's log:\n" + log.read().decode("utf-8", "replace")[-4000:])


def request(port, method, path, body=None, headers=None):
    """One HTTP request to the server on 127.0.0.1, without the proxies of the
    environment: (status, body, headers); status None when it failed."""
    import urllib.error
    import urllib.request
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    url = "http://127.0.0.1:%d%s" % (port, path)
    try:
        with opener.open(urllib.request.Request(url, data=body, method=method,
                                                headers=headers or {}), timeout=10) as reply:
            return reply.status, reply.read(), reply.headers
    except urllib.error.HTTPError as error:
        return error.code, error.read(), error.headers
    except OSError as error:
        return None, repr(error).encode(), {}


def make_address_book(port, collection):
    """The user's folder and the address book `collection` ("/user/book/"), made as a
    client makes them: the two statuses, 201 each when made."""
    user = collection.rstrip("/").rsplit("/", 1)[0] + "/"
    made = request(port, "MKCOL", user)[0]
    book = request(port, "MKCOL", collection,
                   b'<?xml version="1.0"?><mkcol xmlns="DAV:" '
                   b'xmlns:C="urn:ietf:params:xml:ns:carddav"><set><prop><resourcetype>'
                   b'<collection/><C:addressbook/></resourcetype></prop></set></mkcol>',
                   {"Content-Type": "application/xml"})[0]
    return made, book


def server_etags(port, collection):
    """Each vCard of the address book by its name, with its ETag, as PROPFIND lists them;
    a text saying why when the listing failed."""
    import urllib.parse
    import xml.etree.ElementTree as ElementTree
    status, body, _ = request(port, "PROPFIND", collection,
                              b'<?xml version="1.0"?><propfind xmlns="DAV:"><prop><getetag/>'
                              b'</prop></propfind>',
                              {"Depth": "1", "Content-Type": "application/xml"})
    if status != 207:
        return "PROPFIND: %r %r" % (status, body[:200])
    etags = {}
    for response in ElementTree.fromstring(body).iter("{DAV:}response"):
        href = response.findtext("{DAV:}href")
        if href is None or href.endswith("/"):
            continue
        etags[urllib.parse.unquote(href.rsplit("/", 1)[-1])] = response.findtext(
            ".//{DAV:}getetag")
    return etags


def server_files(port, collection):
    """The names of the vCards in the address book, in order; a text when PROPFIND failed."""
    etags = server_etags(port, collection)
    return etags if isinstance(etags, str) else sorted(etags)


def client_env(scratch):
    """The environment of every client: a home of its own, no proxy, UTF-8."""
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    env = {name: value for name, value in os.environ.items()
           if name.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
           and not name.startswith("XDG_")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), LC_ALL="C.UTF-8",
               no_proxy="127.0.0.1", NO_PROXY="127.0.0.1", PYTHONDONTWRITEBYTECODE="1")
    return env


def run_client(checks, args, scratch, env, what, timeout):
    """A client run to its end in the scratch folder; a failed check, with its output,
    when its status is not 0."""
    result = run(args[0], args[1:], scratch, env=env, timeout=timeout,
                 preexec_fn=die_with_parent)
    checks.equal(result.status, 0, what + ": status 0")
    if result.status != 0:
        print(result.out.decode("utf-8", "replace") + result.err.decode("utf-8", "replace"))
    return result


# libfaketime preloaded as the faketime wrapper preloads it, but without the wrapper, which
# keeps a semaphore named by its process ID in /dev/shm: one killed leaves it behind, and
# a later wrapper that gets the same ID refuses to run. None when it is not installed.
faketime_library = next((place for place in (
    "/usr/lib/%s/faketime/libfaketime.so.1" % sysconfig.get_config_var("MULTIARCH"),
    "/usr/lib/faketime/libfaketime.so.1") if os.path.exists(place)), None)


def at_time(env, when):
    """A copy of the environment `env` in which the program's clock starts at `when`, a
    time as date -d reads it in env's zone, and runs on from there, as under faketime."""
    local = subprocess.run(["date", "-d", when, "+%Y-%m-%d %H:%M:%S"], env=env, check=True,
                           stdout=subprocess.PIPE).stdout.decode().strip()
    env = dict(env, FAKETIME="@" + local)
    env["LD_PRELOAD"] = ":".join(filter(None, (env.get("LD_PRELOAD"), faketime_library)))
    return env
