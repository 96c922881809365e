#!/usr/bin/env bash
# Checks the manual page against the program: it must render without a warning, and
# every prompt, report and message must be in it as the program really writes them.
# The texts are taken from runs of the program itself, so a page that drifts from it
# fails here.
#
# Usage: manpage_test.sh PAGE PROGRAM
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 PAGE PROGRAM" >&2
    exit 2
fi
page=$(realpath "$1")
program=$(realpath "$2")
for needed in groff man od /usr/bin/python3; do
    if ! command -v "$needed" >/dev/null; then
        echo "FAIL: $needed is not installed" >&2
        exit 1
    fi
done

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
export LC_ALL=C.UTF-8

# Rendered text as one line: the renderer's hyphens, minus signs and quotes back to
# ASCII, white space (line breaks and adjustment) squeezed to single spaces.
normalise() {
    LC_ALL=C sed -e 's/\xe2\x80\x90/-/g; s/\xe2\x80\x91/-/g; s/\xe2\x88\x92/-/g' \
        -e "s/\xe2\x80\x98/'/g; s/\xe2\x80\x99/'/g" | tr '\n\t' '  ' | tr -s ' '
}

# section NAME FILE: one section of a rendered page, from its heading to the next one.
section() {
    awk -v name="$1" '/^[A-Z][A-Z ]*$/ { inside = ($0 == name); next } inside' "$2"
}

# contains HAYSTACK NEEDLE WHAT: NEEDLE is in HAYSTACK, both normalised.
contains() {
    local haystack needle
    haystack=$(printf '%s' "$1" | normalise)
    needle=$(printf '%s' "$2" | normalise)
    if [[ "$haystack" == *"$needle"* ]]; then
        ok "$3"
    else
        bad "$3: [$needle] not found"
    fi
}

# run FOLDER INPUT: runs the program in FOLDER with INPUT (printf %b) on standard input;
# its output goes to FOLDER/out and FOLDER/err, its exit status to $status.
run() {
    mkdir -p "$1"
    (cd "$1" && printf '%b' "$2" | "$program" >out 2>err)
    status=$?
}

# The program on a terminal, as a person runs it: a pseudo-terminal as its standard
# input, output and error, with echo and output processing off, so that what is read
# back is the program's output byte for byte. The keys are typed a line at a time, each
# once the program has gone quiet (its prompt shown), as a person types.
# Arguments: PROGRAM FOLDER KEYS; the output goes to standard output, and the exit
# status is the program's, or 124 when it has not ended after 30 seconds.
pty_runner='
import os, select, signal, sys, termios, time
program, folder, keys = sys.argv[1], sys.argv[2], os.fsencode(sys.argv[3])
master, slave = os.openpty()
mode = termios.tcgetattr(slave)
mode[1] &= ~termios.OPOST
mode[3] &= ~(termios.ECHO | termios.ECHONL)
termios.tcsetattr(slave, termios.TCSANOW, mode)
pid = os.fork()
if pid == 0:
    os.setsid()
    for fd in range(3):
        os.dup2(slave, fd)
    os.chdir(folder)
    os.execv(program, [program])
os.close(slave)
lines = keys.splitlines(keepends=True)
out = b""
deadline = time.monotonic() + 30
while True:
    wait = max(0, deadline - time.monotonic())
    if lines:
        wait = min(wait, 0.1)
    if not select.select([master], [], [], wait)[0]:
        if lines and time.monotonic() < deadline:
            os.write(master, lines.pop(0))
            continue
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        sys.stdout.buffer.write(out)
        sys.exit(124)
    try:
        chunk = os.read(master, 65536)
    except OSError:  # EIO: the program has gone, and with it the terminal
        break
    if not chunk:
        break
    out += chunk
sys.stdout.buffer.write(out)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
'

# run_on_terminal FOLDER INPUT: as run, with the program on a terminal; FOLDER/out holds
# all it wrote.
run_on_terminal() {
    mkdir -p "$1"
    local keys
    keys=$(printf '%b' "$2" && printf x) # to its last line break
    /usr/bin/python3 -B -c "$pty_runner" "$program" "$1" "${keys%x}" >"$1/out"
    status=$?
}

# --- Rendering: no warning at a narrow, the usual and a wide terminal.
for width in 60 78 100; do
    if groff -t -man -Tutf8 -ww -rLL="${width}n" -P -cbou "$page" \
        >"$scratch/page$width.txt" 2>"$scratch/warnings" && [ ! -s "$scratch/warnings" ]; then
        ok "groff renders the page at $width columns without a warning"
    else
        bad "groff at $width columns:"
        cat "$scratch/warnings"
    fi
done
rendered="$scratch/page78.txt"

if MANWIDTH=80 man -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" &&
    [ ! -s "$scratch/man.err" ] && grep -q '^KAMARADI(1)' "$scratch/man.txt"; then
    ok "man -l shows the page"
else
    bad "man -l:"
    cat "$scratch/man.err"
fi
if command -v lexgrog >/dev/null; then
    if lexgrog "$page" | grep -q '"kamaradi - '; then
        ok "the NAME line is one that whatis and apropos understand"
    else
        bad "lexgrog does not find the NAME line"
    fi
fi
for name in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" DIAGNOSTICS CAVEATS EXAMPLES; do
    [ -n "$(section "$name" "$rendered")" ] || bad "section $name is missing or empty"
done

# --- The dialogue, from the program's own runs.
# The first example of the page, typed answer by answer.
answers=(Jan Novak 01-02-1990 123456789 "" Novak)
run "$scratch/session" "$(printf '%s\\n' "${answers[@]}")"
[ $status -eq 0 ] || bad "the example session ended with status $status"
record_size=$(wc -c <"$scratch/session/kamaradi.dat")
cp "$scratch/session/kamaradi.dat" "$scratch/record"
# All the prompts come before the first line break, one after another, each ending
# with a colon; the report of the search follows them.
mapfile -t texts < <(head -n 1 "$scratch/session/out" | grep -o '[^:]*:')
if [ ${#texts[@]} -ne $((${#answers[@]} + 1)) ]; then
    bad "expected ${#answers[@]} prompts and a report, the program wrote: $(head -n 1 "$scratch/session/out")"
    texts=()
fi

# The other report: what follows the last prompt after an unsuccessful search.
run "$scratch/nobody" '\nNobody\n'
not_found=$(head -n 1 "$scratch/nobody/out" | sed 's/.*://')
[ -n "$not_found" ] || bad "no report after an unsuccessful search"

description=$(section DESCRIPTION "$rendered")
mapfile -t distinct < <(printf '%s\n' "${texts[@]}" "$not_found" | awk '!seen[$0]++')
for text in "${distinct[@]}"; do
    contains "$description" "$text" "DESCRIPTION has \"$text\""
done
# ... and takes them in the order of the dialogue.
rest=$(printf '%s' "$description" | normalise)
in_order=1
for text in "${texts[@]}" "$not_found"; do
    case "$rest" in
    *"$text"*) rest=${rest#*"$text"} ;;
    *) in_order=0 ;;
    esac
done
if [ $in_order -eq 1 ]; then
    ok "DESCRIPTION takes the prompts in the order of the dialogue"
else
    bad "DESCRIPTION does not take the prompts in the order of the dialogue"
fi

# The session as a terminal shows it: each prompt with its answer echoed after it,
# then the report and the rest of the output, then the shell's prompt, all from the
# same answers typed on a terminal.
examples=$(section EXAMPLES "$rendered")
run_on_terminal "$scratch/terminal" "$(printf '%s\\n' "${answers[@]}")"
[ $status -eq 0 ] || bad "the example session on a terminal ended with status $status"
if [ ${#texts[@]} -gt 0 ]; then
    transcript='$ kamaradi'$'\n'
    for i in "${!answers[@]}"; do transcript+="${texts[$i]}${answers[$i]}"$'\n'; done
    # Kept to its last line break, which tells where the shell's prompt starts.
    shown=$(tail -n +2 "$scratch/terminal/out" && printf x)
    transcript+="${texts[-1]}"$'\n'"${shown%x}"'$'
    contains "$examples" "$transcript" "EXAMPLES shows the session exactly as the program runs it"
fi

# Entry at a terminal: a slip at each kind of answer, then a good one. What the program
# writes after an answer is a line of its own after the prompts; each of them is in
# DESCRIPTION as it stands, the kept part of a long surname as "kept".
long=$(printf 'a%.0s' {1..60})
kept=${long:0:49}
slips="\x1b\nJan\n$long\nnevim\n31-02-2000\n\nx\n+421 1\n0603\n4294967296\n\n\n\n"
run_on_terminal "$scratch/slips" "$slips"
[ $status -eq 0 ] || bad "the run with slips on a terminal ended with status $status"
messages=()
if [ ${#texts[@]} -gt 5 ]; then
    while IFS= read -r line; do
        [[ "$line" == *"${texts[5]}"* ]] && break # the search: the entry is over
        stripped=1
        while [ $stripped -eq 1 ]; do
            stripped=0
            for prompt in "${texts[@]:0:4}"; do
                if [[ "$line" == "$prompt"* ]]; then
                    line=${line#"$prompt"}
                    stripped=1
                fi
            done
        done
        messages+=("${line/"$kept"/kept}")
    done <"$scratch/slips/out"
fi
mapfile -t distinct_messages < <(printf '%s\n' "${messages[@]}" | awk 'NF && !seen[$0]++')
if [ ${#messages[@]} -eq 8 ] && [ ${#distinct_messages[@]} -eq 8 ]; then
    ok "a terminal run writes a line of its own after each of the 8 slips"
else
    bad "expected 8 different lines after the slips, got: ${messages[*]}"
fi
for message in "${distinct_messages[@]}"; do
    contains "$description" "$message" "DESCRIPTION has \"$message\""
done

# The second example: a prepared answer file, run after the first session.
printf '%s\n' Eva Dvorakova 15-06-1985 602123456 "" Dvorakova >"$scratch/session/answers.txt"
piped=$(cd "$scratch/session" && "$program" <answers.txt | tail -n +2)
contains "$examples" "\$ cat answers.txt
$(cat "$scratch/session/answers.txt")
\$ kamaradi < answers.txt | tail -n +2; echo
$piped" "EXAMPLES shows the piped answer file and its output as the program gives them"

# The third: the card file of the two searched, diacritics in the text and none in the name.
found=$(cd "$scratch/session" && "$program" --find dvořák)
[ -n "$found" ] || bad "--find dvořák found nothing in the examples' card file"
contains "$examples" "\$ kamaradi --find dvořák
$found" "EXAMPLES shows --find and what it lists as the program gives them"

# --- The card file: the record size and the layout table, against the one record that
# the first session wrote (Jan Novak, 1. 2. 1990, 123456789).
files=$(section FILES "$rendered")
contains "$files" "records of exactly $record_size bytes" "FILES gives the record size, $record_size bytes"
# hex OFFSET SIZE: the record's bytes there, in hexadecimal.
hex() { od -A n -t x1 -v -j "$1" -N "$2" "$scratch/record" | tr -d ' \n'; }
# text_hex TEXT SIZE: TEXT padded with zero bytes to SIZE, in hexadecimal.
text_hex() { { printf '%s' "$1"; head -c $(($2 - ${#1})) /dev/zero; } | od -A n -t x1 -v | tr -d ' \n'; }
# number_hex VALUE: an unsigned 32-bit little-endian number, in hexadecimal.
number_hex() {
    printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
rows=0
next_offset=0
while IFS='|' read -r offset length contents; do
    rows=$((rows + 1))
    [ "$offset" -eq "$next_offset" ] || bad "the table's row at $offset does not follow the one before"
    next_offset=$((offset + length))
    case "$contents" in
    "first name"*) expected=$(text_hex Jan "$length") ;;
    surname*) expected=$(text_hex Novak "$length") ;;
    filler*) expected=$(text_hex "" "$length") ;;
    "day of birth"*) expected=$(number_hex 1) ;;
    "month of birth"*) expected=$(number_hex 2) ;;
    "year of birth"*) expected=$(number_hex 1990) ;;
    "phone number"*) expected=$(number_hex 123456789) ;;
    *)
        bad "the table has a row the test does not know: $contents"
        continue
        ;;
    esac
    actual=$(hex "$offset" "$length")
    if [ "$actual" = "$expected" ]; then
        ok "table: the $length bytes at $offset hold the $contents"
    else
        bad "table: the $length bytes at $offset are $actual, not the $contents"
    fi
done < <(sed -n 's/^ *│ *\([0-9]\+\) *│ *\([0-9]\+\) *│ *\(.*[^ ]\) *│$/\1|\2|\3/p' <<<"$files")
[ $rows -eq 7 ] || bad "the layout table has $rows rows, not 7"
if [ $next_offset -eq "$record_size" ]; then
    ok "the table's rows make up the whole record"
else
    bad "the table's rows end at $next_offset, the record at $record_size"
fi

# --- Exit status and messages, from failing runs.
exit_status=$(section "EXIT STATUS" "$rendered")
for code in 0 1; do
    if grep -q "^ *$code  " <<<"$exit_status"; then
        ok "EXIT STATUS explains $code"
    else
        bad "EXIT STATUS lacks $code"
    fi
done
diagnostics=$(section DIAGNOSTICS "$rendered")
# check_message FOLDER WHAT: the run in FOLDER ended with status 1 and one line on
# standard error, which DIAGNOSTICS gives with "reason" for the system's text.
check_message() {
    local line
    line=$(cat "$1/err")
    if [ $status -ne 1 ] || [ "$(wc -l <"$1/err")" -ne 1 ]; then
        bad "$2: status $status, standard error [$line]"
        return
    fi
    contains "$diagnostics" "${line%: *}: reason" "DIAGNOSTICS has \"${line%: *}: reason\" ($2)"
}
mkdir -p "$scratch/folder/kamaradi.dat"
run "$scratch/folder" ''
check_message "$scratch/folder" "a folder in the card file's place"

mkdir -p "$scratch/fifo"
mkfifo "$scratch/fifo/kamaradi.dat"
run "$scratch/fifo" ''
check_message "$scratch/fifo" "a FIFO in the card file's place"
# This message has no system reason after it: the whole line is in DIAGNOSTICS.
contains "$diagnostics" "$(cat "$scratch/fifo/err")" "DIAGNOSTICS has the whole line for a FIFO"

if [ -w /dev/full ]; then
    mkdir -p "$scratch/full"
    (cd "$scratch/full" && "$program" </dev/null >/dev/full 2>err)
    status=$?
    check_message "$scratch/full" "standard output on /dev/full"
else
    echo "note: no /dev/full here; the message for standard output is not checked"
fi

# The birthdays' temporary folder, missing, for a list too long to be put together in
# memory: 32,768 copies of the session's record. Its path stands for "directory".
mkdir -p "$scratch/long"
cp "$scratch/record" "$scratch/long/kamaradi.dat"
for _ in $(seq 15); do
    cat "$scratch/long/kamaradi.dat" "$scratch/long/kamaradi.dat" >"$scratch/long/twice"
    mv "$scratch/long/twice" "$scratch/long/kamaradi.dat"
done
(cd "$scratch/long" && TMPDIR="$scratch/missing" "$program" --birthdays >out 2>err)
status=$?
sed -i "s|^kamaradi: $scratch/missing: |kamaradi: directory: |" "$scratch/long/err"
if grep -q '^kamaradi: directory: ' "$scratch/long/err"; then
    check_message "$scratch/long" "--birthdays without its temporary folder"
else
    bad "--birthdays without its temporary folder: status $status," \
        "standard error [$(cat "$scratch/long/err")]"
fi

# --- The options: every one that --help lists is in SYNOPSIS and OPTIONS, and the usage
# error is in DIAGNOSTICS and EXIT STATUS.
synopsis=$(section SYNOPSIS "$rendered")
options=$(section OPTIONS "$rendered")
mapfile -t listed < <("$program" --help | grep -o '^  --[a-z]*' | tr -d ' ')
[ ${#listed[@]} -gt 0 ] || bad "--help lists no option"
for option in "${listed[@]}"; do
    contains "$synopsis" "$option" "SYNOPSIS has $option"
    contains "$options" "$option" "OPTIONS has $option"
done
mkdir -p "$scratch/usage"
(cd "$scratch/usage" && "$program" --bogus >out 2>err)
status=$?
if [ $status -eq 2 ] && grep -q "^ *2  " <<<"$exit_status"; then
    ok "EXIT STATUS explains 2, the status of a usage error"
else
    bad "a usage error ends with status $status, or EXIT STATUS lacks 2"
fi
usage_line=$(cat "$scratch/usage/err")
contains "$diagnostics" "${usage_line/--bogus/argument}" "DIAGNOSTICS has the usage error"

finish
