#!/usr/bin/python3
"""Mutation check of the program's units: how many small faults planted in a unit's
source the tests that cover it catch.

For each unit the mutants are every place where one of these changes applies, sampled
evenly over the file when --sample asks for fewer:

  relational   <  <=  >  >=  ==  != : each flipped to its neighbour (< to <=, == to !=)
  logical      && to ||, || to &&
  negation     the condition of an if or while negated; a ! deleted
  constant     an integer literal 0 to 1, 1 to 0
  flag         one O_ flag of an open deleted (O_NOFOLLOW, O_NONBLOCK, ...; not
               O_CLOEXEC: the program runs no other program)
  statement    a statement on a line of its own deleted

Each mutant is built in a scratch copy of the working tree (the tracked files as they are
now, in a folder of their own under the temporary directory, with their own build folders;
nothing of the tree itself is touched), with warnings as errors, so a mutant that does
not compile cleanly counts as not compiled. Then the tests that cover the unit run with a
time bound; a test that fails or runs out of time kills the mutant. The table at the end
gives, by unit, the mutants sampled, compiled, killed and survived, and each survivor's
line.

The tests of a unit are ctest's, chosen by the test program (the label each GoogleTest
program gives its tests, or a script test's own name); UNIT_TESTS below says which cover
which unit, and --tests replaces it. Run from anywhere:

  tools/mutate.py src/vdir.cpp src/name_match.cpp
  tools/mutate.py --sample 60 --jobs 4 src/import.cpp
  tools/mutate.py --configure=-DKAMARADI_SANITIZE=ON src/name_match.cpp
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPOSITORY = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))

# The test programs that run a unit's code, by the unit's name (a unit split in files
# "name_part.cpp" takes the tests of "name"). A GoogleTest program is named by its
# executable, a script test by its ctest name; programs not in the build are left out.
UNIT_TESTS = {
    "name_match": ["find_test", "dialogue_test", "privacy_test"],
    "find": ["find_test", "dialogue_test", "privacy_test"],
    "vdir": ["vdir_export", "carddav_clients", "import_test", "recovery", "read_only_options"],
    "atomic_file": ["atomic_file_test", "change_test", "integrity_test", "concurrency_test",
                    "vdir_export", "sync", "recovery"],
    "import": ["import_test", "carddav_clients", "recovery", "vcard_import_test"],
    # The layers of reading vCards, which --sync reads its directory's files with too.
    "vcard_import": ["vcard_import_test", "import_test", "carddav_clients", "sync"],
    "vcard_lines": ["vcard_import_test", "import_test", "carddav_clients", "sync"],
    "vcard_text": ["vcard_import_test", "import_test", "carddav_clients", "sync"],
    "utf8": ["vcard_import_test", "import_test", "export_vcard", "vcard_test", "find_test"],
}

OPERATORS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==",
             "&&": "||", "||": "&&"}


def masked(source):
    """The source with comments, string and character literals and preprocessor lines
    blanked (each character a space, line breaks kept), so that no mutant lands there."""
    out = []
    i, n = 0, len(source)
    line_start = True
    while i < n:
        c = source[i]
        if line_start and c == "#":
            end = source.find("\n", i)
            end = n if end < 0 else end
            # A directive continued with a backslash goes on to the next line.
            while end < n and source[end - 1] == "\\":
                next_end = source.find("\n", end + 1)
                end = n if next_end < 0 else next_end
            out.append(re.sub(r"[^\n]", " ", source[i:end]))
            i = end
            continue
        if source.startswith("//", i):
            end = source.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", source[i:end]))
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def closing(text, at):
    """The index of the parenthesis that closes the one at `at`; None if unbalanced."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return None


def declaration(statement):
    """Whether a statement declares a name (deleting it cannot compile): a type, then the
    name."""
    found = re.match(r"(?:(?:const|static|constexpr|unsigned|struct)\s+)*([A-Za-z_][\w:]*)(?:<[^;]*>)?"
                     r"[\s*&]+[A-Za-z_]\w*\s*[=;\[({,]", statement)
    return found is not None and found.group(1) not in ("return", "delete", "goto")


def mutants(source):
    """Every mutant of `source`, in the order of the file: (offset, length, replacement,
    kind), the text at offset..offset+length replaced."""
    plain = masked(source)
    found = []
    # Binary operators, which the code's format surrounds with spaces (a template's angle
    # brackets are not).
    for match in re.finditer(r"(?<= )(<=|>=|==|!=|&&|\|\||<|>)(?= )", plain):
        kind = "logical" if match.group(1) in ("&&", "||") else "relational"
        found.append((match.start(), len(match.group(1)), OPERATORS[match.group(1)], kind))
    for match in re.finditer(r"(?<![\w.])([01])(?![\w.'])", plain):
        found.append((match.start(), 1, "1" if match.group(1) == "0" else "0", "constant"))
    # O_RDONLY is 0: without it, the same flags.
    for match in re.finditer(r"\bO_(?!RDONLY\b|CLOEXEC\b)[A-Z]+\b", plain):
        if plain.startswith(" | ", match.end()):
            found.append((match.start(), match.end() + 3 - match.start(), "", "flag"))
        elif plain.endswith(" | ", 0, match.start()):
            found.append((match.start() - 3, match.end() - match.start() + 3, "", "flag"))
    for match in re.finditer(r"!(?!=)", plain):
        found.append((match.start(), 1, "", "negation"))
    for match in re.finditer(r"\b(if|while) \(", plain):
        opening = match.end() - 1
        end = closing(plain, opening)
        # A condition that begins with ! is negated by deleting that !.
        if end is not None and plain[opening + 1] != "!":
            found.append((opening, end - opening + 1, "(!" + source[opening:end + 1] + ")",
                          "negation"))
    # Statements alone on their line, after a line that ends one or opens a block (or a
    # braceless if/else/for/while), deleted: replaced by an empty block.
    lines = plain.split("\n")
    offset = 0
    previous = ""
    for line in lines:
        body = line.strip()
        if (body.endswith(";") and body.count("(") == body.count(")") and
                not re.match(r"(for|case|default)\b", body) and not declaration(body) and
                (previous.endswith((";", "{", "}", ":")) or
                 re.match(r"(\} )?(if|else|for|while)\b", previous))):
            start = offset + line.index(body[0])
            found.append((start, len(body), "{}", "statement"))
        if body:
            previous = body
        offset += len(line) + 1
    return sorted(found)


def sample(found, wanted):
    """`wanted` of `found`, spread evenly over it; all of them when wanted is 0 or more."""
    if wanted <= 0 or wanted >= len(found):
        return list(found)
    return [found[i * len(found) // wanted] for i in range(wanted)]


def tests_of(unit, given):
    if given:
        return given.split(",")
    name = os.path.splitext(os.path.basename(unit))[0]
    while name not in UNIT_TESTS and "_" in name:
        name = name.rsplit("_", 1)[0]
    return UNIT_TESTS.get(name)


class Copy:
    """A scratch copy of the tracked files, with its own build folder."""

    def __init__(self, scratch, number, files, configure):
        self.root = os.path.join(scratch, "copy-%d" % number)
        for name in files:
            target = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(REPOSITORY, name), target)
        self.build = os.path.join(self.root, "build")
        # The build must fail on any warning: the same warnings the project's CI refuses.
        subprocess.run(["cmake", "-S", self.root, "-B", self.build, "-DKAMARADI_WERROR=ON"]
                       + configure, check=True, stdout=subprocess.DEVNULL)

    def make(self, targets, timeout):
        try:
            built = subprocess.run(["cmake", "--build", self.build, "-j2", "--target"] + targets,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   timeout=timeout)
        except subprocess.TimeoutExpired:
            return False
        return built.returncode == 0

    def passes(self, programs, executables, timeout):
        """Whether the tests of `programs` pass within `timeout` seconds in all."""
        labels = [name for name in programs if name in executables]
        scripts = [name for name in programs if name not in executables]
        runs = []
        if labels:
            runs.append(["-L", "^(%s)$" % "|".join(labels)])
        if scripts:
            runs.append(["-R", "^(%s)$" % "|".join(scripts)])
        deadline = time.monotonic() + timeout
        for selection in runs:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            try:
                ran = subprocess.run(["ctest", "--test-dir", self.build, "-j2",
                                      "--timeout", str(int(left) + 1), "--stop-on-failure"]
                                     + selection, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, timeout=left)
            except subprocess.TimeoutExpired:
                return False
            if ran.returncode != 0 or b"No tests were found" in ran.stdout:
                return False
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("units", nargs="+", help="source files, e.g. src/vdir.cpp")
    parser.add_argument("--sample", type=int, default=0,
                        help="mutants per unit, spread evenly (default: all)")
    parser.add_argument("--jobs", type=int, default=4, help="mutants at a time (default 4; "
                        "each builds and tests with two jobs)")
    parser.add_argument("--timeout", type=int, default=180,
                        help="seconds a mutant's tests may take (default 180)")
    parser.add_argument("--configure", action="append", metavar="ARG",
                        help="one more argument for cmake's configure, e.g. "
                        "-DKAMARADI_SANITIZE=ON, so that a mutant the sanitizers see is killed")
    parser.add_argument("--line", type=int, action="append",
                        help="only the mutants on this line (may be given more than once)")
    parser.add_argument("--tests", help="test programs to run, by comma, instead of the "
                        "unit's own")
    options = parser.parse_args()
    files = subprocess.run(["git", "-C", REPOSITORY, "ls-files", "-z"], check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    files = [name for name in files if name and os.path.isfile(os.path.join(REPOSITORY, name))]
    units = [os.path.relpath(os.path.realpath(unit), REPOSITORY) for unit in options.units]
    for unit in units:
        if unit not in files:
            sys.exit("mutate: %s: not a tracked file of the tree" % unit)
        if tests_of(unit, options.tests) is None:
            sys.exit("mutate: %s: no tests known for it; give them with --tests" % unit)

    scratch = tempfile.mkdtemp(prefix="kamaradi-mutate-")
    try:
        print("building %d scratch copies in %s" % (options.jobs, scratch), flush=True)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            copies = list(pool.map(lambda number: Copy(scratch, number, files,
                                                       options.configure or []),
                                   range(options.jobs)))
            built = list(pool.map(lambda copy: copy.make(["all"], 1800), copies))
        if not all(built):
            sys.exit("mutate: the tree as it is does not build")
        listed = subprocess.run(["ctest", "--test-dir", copies[0].build, "--print-labels"],
                                stdout=subprocess.PIPE, check=True).stdout.decode()
        labels = listed.split("All Labels:", 1)[-1]
        executables = {line.strip() for line in labels.splitlines() if line.strip()}
        rows = []
        for unit in units:
            programs = tests_of(unit, options.tests)
            present = [name for name in programs if name in executables or
                       subprocess.run(["ctest", "--test-dir", copies[0].build, "-N", "-R",
                                       "^%s$" % name], stdout=subprocess.PIPE)
                       .stdout.decode().count("Test #") == 1]
            print("%s: tests of %s" % (unit, ", ".join(present)), flush=True)
            targets = ["kamaradi", "fault_inject"] + [name for name in present if name in executables]
            if not copies[0].passes(present, executables, options.timeout):
                sys.exit("mutate: %s: the tests fail on the program as it is" % unit)
            with open(os.path.join(REPOSITORY, unit)) as text:
                source = text.read()
            found = mutants(source)
            if options.line:
                found = [mutant for mutant in found
                         if source.count("\n", 0, mutant[0]) + 1 in options.line]
            chosen = sample(found, options.sample)
            print("%s: %d mutants, %d sampled" % (unit, len(found), len(chosen)), flush=True)
            free = list(copies)

            def judge(mutant):
                copy = free.pop()
                try:
                    at, length, replacement, kind = mutant
                    path = os.path.join(copy.root, unit)
                    with open(path, "w") as out:
                        out.write(source[:at] + replacement + source[at + length:])
                    if not copy.make(targets, 600):
                        outcome = "not compiled"
                    elif copy.passes(present, executables, options.timeout):
                        outcome = "survived"
                    else:
                        outcome = "killed"
                    with open(path, "w") as out:
                        out.write(source)
                    return outcome
                finally:
                    free.append(copy)

            with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
                outcomes = list(pool.map(judge, chosen))
            survivors = []
            for mutant, outcome in zip(chosen, outcomes):
                if outcome == "survived":
                    at, length, replacement, kind = mutant
                    line = source.count("\n", 0, at) + 1
                    text = source.splitlines()[line - 1].strip()
                    survivors.append("%s:%d: %s: %r -> %r in: %s" % (
                        unit, line, kind, source[at:at + length][:60], replacement[:60], text))
            compiled = sum(outcome != "not compiled" for outcome in outcomes)
            killed = outcomes.count("killed")
            rows.append((unit, len(chosen), compiled, killed, len(survivors), survivors))
            # Back to the program as it is, for the next unit's baseline.
            for copy in copies:
                copy.make(targets, 600)
        print()
        print("%-28s %8s %9s %7s %9s %7s" % ("unit", "sampled", "compiled", "killed",
                                             "survived", "killed%"))
        for unit, sampled, compiled, killed, survived, _ in rows:
            print("%-28s %8d %9d %7d %9d %6.0f%%" % (unit, sampled, compiled, killed, survived,
                                                     100.0 * killed / compiled if compiled else 0))
        for row in rows:
            if row[5]:
                print()
                print("survivors in %s:" % row[0])
                for survivor in row[5]:
                    print("  " + survivor)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
