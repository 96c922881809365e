#!/usr/bin/env bash
# Card files past 2 GiB: the program opens them, reads them to their end and appends on
# a record boundary across 2 GiB, whether it is a 64-bit or a 32-bit build. The card
# files are sparse, so they take no room on the disk.
#
# Usage: large_file_test.sh PROGRAM
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 PROGRAM" >&2
    exit 2
fi
program=$(realpath "$1")
case $(od -A n -t x1 -j 4 -N 1 "$program" | tr -d ' ') in
01) echo "note: $program is a 32-bit program" ;;
02) echo "note: $program is a 64-bit program" ;;
esac

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# The record the runs below append: Jan Novak, 1. 2. 1990, 123456789, written out by
# hand from the layout (texts zero-padded to 51 bytes, zero filler, little-endian numbers).
expected_record() {
    printf 'Jan'
    head -c 48 /dev/zero
    printf 'Novak'
    head -c 46 /dev/zero
    head -c 2 /dev/zero
    printf '\001\000\000\000\002\000\000\000\306\007\000\000\025\315\133\007'
}
expected_record >"$scratch/record"
[ "$(wc -c <"$scratch/record")" -eq 120 ] || bad "the expected record is not 120 bytes"

# case LABEL SIZE: a card file of SIZE bytes of zero records (and a torn tail when SIZE is
# not a multiple of 120) gets one contact, which must be found and land on the boundary.
case_() {
    local label=$1 size=$2 dir="$scratch/$1"
    mkdir -p "$dir"
    truncate -s "$size" "$dir/kamaradi.dat"
    local boundary=$((size - size % 120))
    # The listing of millions of empty contacts is read to its end and thrown away; only
    # its start, the report of the search, is kept.
    (
        cd "$dir" || exit 126
        printf 'Jan\nNovak\n01-02-1990\n123456789\n\nNovak\n' |
            "$program" 2>"$dir/err" | { head -c 200 >"$dir/out"; cat >/dev/null; }
        exit "${PIPESTATUS[1]}"
    )
    local status=$?
    local after
    after=$(wc -c <"$dir/kamaradi.dat")
    if [ "$status" -eq 0 ] && [ ! -s "$dir/err" ]; then
        ok "$label: the run ends with status 0"
    else
        bad "$label: status $status, standard error: $(cat "$dir/err")"
    fi
    if [ "$after" -eq $((boundary + 120)) ]; then
        ok "$label: the card file grew to $after bytes, one record after the last whole one"
    else
        bad "$label: the card file is $after bytes, not $((boundary + 120))"
    fi
    if tail -c 120 "$dir/kamaradi.dat" | cmp -s - "$scratch/record"; then
        ok "$label: the record at byte $boundary is the one entered"
    else
        bad "$label: the last 120 bytes are not the record entered"
    fi
    local report="Nalezen:
Jmeno: Jan Novak
Dat. nar:1. 2. 1990
tel:123456789"
    if [[ "$(cat "$dir/out")" == *"Zadejte hledane prijmeni:$report"* ]]; then
        ok "$label: the search read the whole file and found the contact past 2 GiB"
    else
        bad "$label: the search did not report the contact: $(head -c 120 "$dir/out")"
    fi
    rm -f "$dir/kamaradi.dat"
}

# Whole records up to just below 2 GiB (2^31 - 8): the new record crosses 2 GiB.
case_ below_2GiB $(((2147483648 / 120) * 120))
# Past 2 GiB, with a torn tail of 77 bytes that the new record replaces.
case_ past_2GiB_torn $(((2147483648 / 120 + 1000) * 120 + 77))

finish
