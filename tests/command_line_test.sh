#!/usr/bin/env bash
# The command line: --help and --version, and every other argument a usage error with
# status 2 and one line on standard error. None of them opens or creates the card file,
# and a standard output that takes nothing is an error, status 1.
#
# Usage: command_line_test.sh PROGRAM VERSION
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 PROGRAM VERSION" >&2
    exit 2
fi
program=$(realpath "$1")
version=$2

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# run ARGUMENTS...: runs the program in a new empty folder; its output goes to $out and
# $err (files), its status to $status, and $created lists what the folder holds after.
run() {
    local dir
    dir=$(mktemp -d "$scratch/run.XXXXXX")
    out=$dir.out
    err=$dir.err
    (cd "$dir" && timeout 10 "$program" "$@" </dev/null >"$out" 2>"$err")
    status=$?
    created=$(ls -A "$dir")
}

# nothing_created WHAT: the run left its folder empty.
nothing_created() {
    if [ -z "$created" ]; then
        ok "$1: nothing created"
    else
        bad "$1: the folder now holds: $created"
    fi
}

# --- --help: status 0, the usage on standard output, all of it about this program.
run --help
if [ $status -eq 0 ] && [ -s "$out" ] && [ ! -s "$err" ]; then
    ok "--help: status 0, the usage on standard output, nothing on standard error"
else
    bad "--help: status $status, standard error: $(cat "$err")"
fi
head -n 1 "$out" | grep -q '^Usage: kamaradi' || bad "--help does not begin with 'Usage: kamaradi'"
for needed in kamaradi.dat --export --birthdays --find --help --version "man kamaradi" \
    "-f, --file CARDS" KAMARADI_FILE; do
    if grep -q -F -e "$needed" "$out"; then
        ok "--help mentions $needed"
    else
        bad "--help does not mention $needed"
    fi
done
[ "$(tail -c 1 "$out" | od -A n -t x1 | tr -d ' ')" = 0a ] || bad "--help does not end with a line break"
nothing_created "--help"

# --- --version: exactly the name and the project's version.
run --version
if [ $status -eq 0 ] && [ "$(od -A n -t x1 -v "$out")" = "$(printf 'kamaradi %s\n' "$version" | od -A n -t x1 -v)" ] &&
    [ ! -s "$err" ]; then
    ok "--version: status 0, exactly 'kamaradi $version'"
else
    bad "--version: status $status, standard output [$(cat "$out")], standard error [$(cat "$err")]"
fi
nothing_created "--version"

# --- -h is --help.
run --help
cp "$out" "$scratch/help"
run -h
if [ $status -eq 0 ] && cmp -s "$out" "$scratch/help" && [ ! -s "$err" ]; then
    ok "-h: status 0, the same usage as --help"
else
    bad "-h: status $status, standard error: $(cat "$err")"
fi

# --- Usage errors. usage_line LINE ARGUMENTS...: the run with ARGUMENTS ends with status
# 2, nothing on standard output, and LINE on standard error. usage_error NAMED ARGUMENTS...:
# the line is the one that names NAMED as not understood.
usage_line() {
    local expected=$1 label
    shift
    label="kamaradi$(printf " '%s'" "$@")"
    run "$@"
    if [ $status -eq 2 ] && [ ! -s "$out" ] &&
        [ "$(od -A n -t x1 -v "$err")" = "$(printf '%s\n' "$expected" | od -A n -t x1 -v)" ]; then
        ok "$label: status 2, nothing on standard output, the one line"
    else
        bad "$label: status $status, standard output [$(cat "$out")], standard error [$(cat "$err")]"
    fi
    nothing_created "$label"
}
usage_error() {
    local named=$1
    shift
    usage_line "kamaradi: unknown argument '$named'; see kamaradi --help" "$@"
}
for option in --remove --edit; do
    usage_line "kamaradi: $option needs an argument; see kamaradi --help" $option
    for number in x 0 -1 1x '' 18446744073709551616; do
        usage_line "kamaradi: not a contact number: '$number'; see kamaradi --help" $option "$number"
    done
    usage_error extra $option 1 extra
done
usage_error -hx -hx
usage_error --helpx --helpx
usage_error foo foo
usage_error extra --help extra
usage_error --help --version --help
usage_error '' ''
usage_error -- --
usage_error --export --birthdays --export
usage_error extra --export folder extra
usage_error --export=x --export=x
usage_error '' --export ''
usage_error b --find a b
usage_error --find= --find=
# The card file's option: a value it must have, once, and not empty.
for option in -f --file; do
    usage_line "kamaradi: $option needs an argument; see kamaradi --help" $option
    usage_line "kamaradi: $option needs an argument; see kamaradi --help" --find a $option
    usage_line "kamaradi: $option needs an argument; see kamaradi --help" --birthdays $option
    usage_error -f $option x.dat -f y.dat --find
    usage_error '' $option '' --find
    usage_error extra $option x.dat --birthdays extra
done
usage_line "kamaradi: --edit needs an argument; see kamaradi --help" -f x.dat --edit
usage_line "kamaradi: --edit needs an argument; see kamaradi --help" --edit -f x.dat
# The birthdays' window: a number of days from 1, with --birthdays alone, once.
usage_line "kamaradi: --days needs an argument; see kamaradi --help" --birthdays --days
for days in 0 x '' -1 1x 18446744073709551616; do
    usage_line "kamaradi: not a number of days: '$days'; see kamaradi --help" --birthdays --days "$days"
done
usage_line "kamaradi: --days goes with --birthdays; see kamaradi --help" --find --days 3
usage_line "kamaradi: --days goes with --birthdays; see kamaradi --help" --days 3
usage_line "kamaradi: --days goes with --birthdays; see kamaradi --help" --export --days 3
usage_error --days --days 1 --days 2 --birthdays
# -f alone after --find is the text sought: the default card file is looked for.
run --find -f
if [ $status -eq 1 ] && [ "$(cat "$err")" = "kamaradi: kamaradi.dat: No such file or directory" ]; then
    ok "--find -f: -f is the text sought"
else
    bad "--find -f: status $status, standard error [$(cat "$err")]"
fi

# --- A standard output that takes nothing: the output is lost, and the status says so.
if [ -w /dev/full ]; then
    for option in --help --version; do
        (cd "$scratch" && "$program" "$option" >/dev/full 2>"$scratch/full.err")
        status=$?
        if [ $status -eq 1 ] && [ "$(cat "$scratch/full.err")" = "kamaradi: standard output: No space left on device" ]; then
            ok "$option >/dev/full: status 1 and the message"
        else
            bad "$option >/dev/full: status $status, standard error [$(cat "$scratch/full.err")]"
        fi
    done
else
    bad "/dev/full is not there to write to"
fi

finish
