#!/usr/bin/env bash
# Benchmark of kamaradi against a plain C version of the same dialogue (baseline.c).
# Builds both, generates the data once, then times the two alternately, so that the
# noise of the machine hits both alike, and reports medians and their ratio.
#   bench/run.sh [-r RUNS] [--large]
# RUNS: repetitions of each measurement, default 5. --large also times the full run,
# --export and --birthdays on a card file of 10,000,000 records (1.5 GB in the temporary
# directory; a minute or two more).
# Build output goes to build-bench/ (or $BENCH_BUILD_DIR), data to a temporary directory
# that is removed at the end; no file of the repository is changed.
set -euo pipefail

runs=${BENCH_RUNS:-5}
large=no
usage() { echo "usage: $0 [-r RUNS] [--large]" >&2; exit 2; }
while (($# > 0)); do
    case $1 in
        -r) (($# >= 2)) || usage; runs=$2; shift 2 ;;
        -r*) runs=${1#-r}; shift ;;
        --large) large=yes; shift ;;
        *) usage ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage

bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$bench")
build=${BENCH_BUILD_DIR:-$repo/build-bench}
records=1000000
contacts=100000
sync_contacts=100000 # the card file and the directory of --sync, a file a contact
large_records=10000000
absent=Nenalezitelny # a surname that no generated contact has

warnings=0
warn() { echo "WARNING: $*"; warnings=$((warnings + 1)); }

# --- build ---------------------------------------------------------------------------
echo "building kamaradi (Release) and the benchmark's tools in $build ..."
log=$(mktemp)
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j"$(nproc)" --target kamaradi; } >"$log" 2>&1; then
    cat "$log"; rm -f "$log"; exit 1
fi
rm -f "$log"
for tool in baseline gen timeit sync_floor; do
    cc -O2 -o "$build/bench-$tool" "$bench/$tool.c"
done
kamaradi=$build/kamaradi
baseline=$build/bench-baseline
timeit=$build/bench-timeit
sync_floor=$build/bench-sync_floor

# --- data ----------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/kamaradi-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir -p "$data"
echo "generating $records records and $contacts contacts in $work ..."
"$build/bench-gen" "$data/cards.dat" "$records" "$data/keys" "$contacts" "$absent"
if [[ $large == yes ]]; then
    echo "generating $large_records records for --large ..."
    mkdir -p "$work/kamaradi/large"
    "$build/bench-gen" "$work/kamaradi/large/kamaradi.dat" "$large_records" /dev/null 0 "$absent"
fi
# --sync: a card file of its own, and an empty one, each with its directory made by a
# first sync (of the large one timed once: a file written for each contact).
mkdir -p "$work/sync/full" "$work/sync/empty"
"$build/bench-gen" "$work/sync/full/kamaradi.dat" "$sync_contacts" /dev/null 0 "$absent"
: >"$work/sync/empty/kamaradi.dat"
echo "the first --sync of $sync_contacts contacts, a file for each ..."
(cd "$work/sync/full" && "$timeit" "$work/kamaradi.sync-first" "$kamaradi" --sync vdir)
(cd "$work/sync/empty" && "$kamaradi" --sync vdir)
printf '\n%s\n' "$absent" >"$data/query" # no new contact; a surname that is not there
printf '\n\n' >"$data/nothing"           # no new contact; an empty surname

programs=(kamaradi baseline)
declare -A binary=([kamaradi]=$kamaradi [baseline]=$baseline)
for p in "${programs[@]}"; do
    mkdir -p "$work/$p/full" "$work/$p/import" "$work/$p/empty"
    cp "$data/cards.dat" "$work/$p/full/kamaradi.dat"
done
card_size=$(stat -c %s "$data/cards.dat")

# Each run appends "seconds max-RSS-KiB exit-status" to its result file.
result() { echo "$work/$1.$2"; }

check_status() { # program case line
    local status=${3##* }
    [[ $status == 0 ]] || warn "$1 ($2 run) ended with status $status"
}

# Full run: one search pass and one listing pass over the large card file.
run_full() { # program [tool...]
    local p=$1; shift
    (cd "$work/$p/full" && "$@" "${binary[$p]}" <"$data/query" >/dev/null)
    local size
    size=$(stat -c %s "$work/$p/full/kamaradi.dat")
    if [[ $size != "$card_size" ]]; then # a run that adds nothing must leave it as it was
        warn "$p changed the card file of the full run ($size bytes); copied anew"
        cp "$data/cards.dat" "$work/$p/full/kamaradi.dat"
    fi
}

# Import: every contact typed through a pipe into an empty card file, output to a pipe.
run_import() { # program output [tool...]
    local p=$1 output=$2; shift 2
    : >"$work/$p/import/kamaradi.dat"
    # shellcheck disable=SC2002 # the keystrokes must come through a pipe, as typed ahead
    (cd "$work/$p/import" && cat "$data/keys" | "$@" "${binary[$p]}" | cat >"$output")
}

# The floor of a full run: the card file read twice and thrown away, as the search and
# the listing read it.
run_cat() { # [tool...]
    (cd "$work/kamaradi/full" && "$@" cat kamaradi.dat kamaradi.dat >/dev/null)
}

# With --large: kamaradi's own full run and export of the 10,000,000 records.
run_full_large() { # [tool...]
    (cd "$work/kamaradi/large" && "$@" "$kamaradi" <"$data/query" >/dev/null)
}
run_export_large() { # [tool...]
    (cd "$work/kamaradi/large" && "$@" "$kamaradi" --export >/dev/null)
}

# Export: the large card file as vCards, kamaradi alone (the baseline has no export).
run_export() { # [tool...]
    (cd "$work/kamaradi/full" && "$@" "$kamaradi" --export >/dev/null)
}

# Remove: the last contact of a copy of the large card file removed, which rewrites it
# whole, against the floor of any synced rewrite: a copy of the file, synced. Neither
# pays for freeing the copy before it (a backup the remove would replace), and both start
# with nothing left to write back.
run_remove() { # [tool...]
    mkdir -p "$work/remove"
    rm -f "$work/remove/kamaradi.dat~"
    cp "$data/cards.dat" "$work/remove/kamaradi.dat"
    sync
    (cd "$work/remove" && echo a | "$@" "$kamaradi" --remove "$records" >/dev/null)
}
run_rewrite_floor() { # [tool...]
    mkdir -p "$work/floor"
    rm -f "$work/floor/copy"
    sync
    (cd "$work/floor" && "$@" sh -c 'cp "$1" copy && sync copy' sh "$data/cards.dat")
}

# vCard import: the same contacts as the import's, exported as vCards once, then read
# into an empty card file by --import, against the dialogue's import of them.
run_vcards() { # [tool...]
    mkdir -p "$work/vcards"
    : >"$work/vcards/kamaradi.dat"
    (cd "$work/vcards" && "$@" "$kamaradi" --import "$data/contacts.vcf" 2>/dev/null)
}

# Birthdays: the contacts by their next birthday from today on, kamaradi alone, of the
# large card file (directory full) or, with --large, of the 10,000,000 records (large).
run_birthdays() { # directory [tool...]
    local dir=$1; shift
    (cd "$work/kamaradi/$dir" && "$@" "$kamaradi" --birthdays >/dev/null)
}

# --sync with nothing changed on either side, of the card file of 100,000 contacts (full)
# or of the empty one, against its floor: the card file read once and every file of the
# directory looked at with stat (sync_floor.c).
run_sync() { # directory [tool...]
    local dir=$1; shift
    (cd "$work/sync/$dir" && "$@" "$kamaradi" --sync vdir)
}
run_sync_floor() { # [tool...]
    (cd "$work/sync/full" && "$@" "$sync_floor" kamaradi.dat vdir)
}

# What a sync may change, file by file: inode, modification time and size of the card
# file, of the directory and of every file in it.
sync_snapshot() { # directory
    (cd "$work/sync/$1" && find kamaradi.dat vdir -printf '%p %i %T@ %s\n' | sort)
}

# Empty card file: the smallest run, the floor of its memory.
run_empty() { # program [tool...]
    local p=$1; shift
    : >"$work/$p/empty/kamaradi.dat"
    (cd "$work/$p/empty" && "$@" "${binary[$p]}" <"$data/nothing" >/dev/null)
}

# --- same results ----------------------------------------------------------------------
# Once per program, before timing (this also brings the card files into the page cache).
echo "checking that both programs give the same bytes ..."
if ! difference=$(cmp <(cd "$work/kamaradi/full" && "$kamaradi" <"$data/query") \
                      <(cd "$work/baseline/full" && "$baseline" <"$data/query") 2>&1); then
    warn "full run: standard output differs from the baseline's: $difference"
fi
for p in "${programs[@]}"; do
    run_import "$p" "$work/$p.import-output"
    cp "$work/$p/import/kamaradi.dat" "$work/$p.import-cards"
done
cmp -s "$work/kamaradi.import-output" "$work/baseline.import-output" ||
    warn "import: standard output differs from the baseline's:" \
        "$(cmp "$work/kamaradi.import-output" "$work/baseline.import-output" 2>&1 || true)"
cmp -s "$work/kamaradi.import-cards" "$work/baseline.import-cards" ||
    warn "import: the card file differs from the baseline's:" \
        "$(cmp "$work/kamaradi.import-cards" "$work/baseline.import-cards" 2>&1 || true)"
(cd "$work" && cp kamaradi.import-cards kamaradi.dat &&
    "$kamaradi" --export >"$data/contacts.vcf" && rm kamaradi.dat)
run_vcards
# The generated contacts repeat a few, which --import stores once: its card file is the
# dialogue's without the repeats, so no larger, and whole records.
vcards_size=$(stat -c %s "$work/vcards/kamaradi.dat")
if ((vcards_size > $(stat -c %s "$work/kamaradi.import-cards") || vcards_size % 120 != 0)); then
    warn "vCard import: its card file of $vcards_size bytes is not the dialogue's less repeats"
fi
imported=$(stat -c %s "$work/kamaradi.import-cards")
[[ $imported == $((contacts * 120)) ]] ||
    warn "import: kamaradi's card file has $imported bytes, not $((contacts * 120))"
rm -f "$work"/*.import-output "$work"/*.import-cards

sync_files=$(find "$work/sync/full/vdir" -name '*.vcf' | wc -l)
[[ $sync_files == "$sync_contacts" ]] ||
    warn "the first --sync made $sync_files vCard files, not $sync_contacts"
sync_before=$(sync_snapshot full)
run_sync full
[[ $(sync_snapshot full) == "$sync_before" ]] ||
    warn "--sync with nothing changed changed the card file or the directory"

# --- time ----------------------------------------------------------------------------
echo "timing, $runs runs of each, the two programs alternately ..."
for ((run = 1; run <= runs; run++)); do
    # Alternate which goes first, so that neither always runs on a warmer machine.
    if ((run % 2)); then order=(kamaradi baseline); else order=(baseline kamaradi); fi
    for p in "${order[@]}"; do run_full "$p" "$timeit" "$(result "$p" full)"; done
    for p in "${order[@]}"; do run_import "$p" /dev/null "$timeit" "$(result "$p" import)"; done
    run_export "$timeit" "$(result kamaradi export)"
    run_cat "$timeit" "$(result floor cat)"
    if [[ $large == yes ]]; then
        run_full_large "$timeit" "$(result kamaradi full-large)"
        run_export_large "$timeit" "$(result kamaradi export-large)"
    fi
    run_remove "$timeit" "$(result kamaradi remove)"
    run_vcards "$timeit" "$(result kamaradi vcards)"
    run_rewrite_floor "$timeit" "$(result floor rewrite)"
    run_birthdays full "$timeit" "$(result kamaradi birthdays)"
    run_sync full "$timeit" "$(result kamaradi sync)"
    run_sync_floor "$timeit" "$(result floor sync)"
    if [[ $large == yes ]]; then run_birthdays large "$timeit" "$(result kamaradi birthdays-large)"; fi
    printf '  run %d of %d done\n' "$run" "$runs"
done
for p in "${programs[@]}"; do
    for c in full import; do
        while read -r line; do check_status "$p" "$c" "$line"; done <"$(result "$p" $c)"
    done
done

# --- memory --------------------------------------------------------------------------
# Peak memory from GNU time where it is installed, else from the kernel's own figure
# read by the timer (the same ru_maxrss that GNU time reports). Address space layout
# randomisation alone moves the figure of one program by a few hundred KiB from run to
# run, as much as the goal allows, so it is turned off for these runs where that is
# possible, and each figure is the median of three runs.
run_case() { # program case [tool...]
    local p=$1 c=$2; shift 2
    case $c in
        import) run_import "$p" /dev/null "$@" ;;
        birthdays) run_birthdays full "$@" ;;
        birthdays-large) run_birthdays large "$@" ;;
        export) run_export "$@" ;;
        export-large) run_export_large "$@" ;;
        sync) run_sync full "$@" ;;
        sync-empty) run_sync empty "$@" ;;
        *) "run_$c" "$p" "$@" ;;
    esac
}
fixed=()
if setarch -R true 2>/dev/null; then fixed=(setarch -R); fi
if [[ -z ${BENCH_NO_GNU_TIME:-} ]] && /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
    memory_tool="/usr/bin/time -f %M"
    memory() { # program case: appends the peak in KiB to the case's .mem file
        run_case "$1" "$2" "${fixed[@]}" /usr/bin/time -f %M -o "$work/mem"
        tail -n 1 "$work/mem" >>"$work/$1.$2.mem"
    }
else
    memory_tool="wait4 rusage"
    memory() {
        run_case "$1" "$2" "${fixed[@]}" "$timeit" "$work/mem"
        tail -n 1 "$work/mem" | cut -d' ' -f2 >>"$work/$1.$2.mem"
        rm -f "$work/mem"
    }
fi
echo "measuring peak memory ($memory_tool${fixed[*]:+, without layout randomisation}) ..."
birthday_cases=(birthdays)
if [[ $large == yes ]]; then birthday_cases+=(birthdays-large); fi
export_cases=(export)
if [[ $large == yes ]]; then export_cases+=(export-large); fi
for ((run = 1; run <= 3; run++)); do
    for c in empty full import; do
        for p in "${programs[@]}"; do memory "$p" "$c"; done
    done
    for c in "${birthday_cases[@]}" "${export_cases[@]}" sync sync-empty; do
        memory kamaradi "$c"
    done
done

# --- report --------------------------------------------------------------------------
median() { # file: the median of the first fields
    cut -d' ' -f1 "$1" | sort -g | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { cut -d' ' -f1 "$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
        END { printf "%.3f-%.3f", lo, hi }'; }
commas() { echo "$1" | sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
verdict() { if le "$1" "$2"; then echo met; else echo MISSED; fi; }

echo
echo "kamaradi against the plain C baseline: medians of $runs runs, wall-clock seconds"
printf '%-34s %12s %12s %8s   %s\n' "" kamaradi baseline ratio goal
report_time() { # case label goal
    local k b ratio
    k=$(median "$(result kamaradi "$1")")
    b=$(median "$(result baseline "$1")")
    ratio=$(awk -v k="$k" -v b="$b" 'BEGIN { printf "%.3f", k / b }')
    printf '%-34s %12.4f %12.4f %8s   <= %-6s %s\n' "$2" "$k" "$b" "$ratio" "$3" \
        "$(verdict "$ratio" "$3")"
    printf '%-34s %12s %12s\n' "  fastest-slowest" "$(spread "$(result kamaradi "$1")")" \
        "$(spread "$(result baseline "$1")")"
}
report_time full "full run, $(commas $records) records" 0.20
cat_time=$(median "$(result floor cat)")
full_time=$(median "$(result kamaradi full)")
cat_ratio=$(awk -v f="$full_time" -v c="$cat_time" 'BEGIN { printf "%.3f", f / c }')
printf '%-34s %12.4f %12.4f %8s   <= %-6s %s\n' "full run, against cat f f" \
    "$full_time" "$cat_time" "$cat_ratio" 2.20 "$(verdict "$cat_ratio" 2.20)"
report_time import "import of $(commas $contacts) contacts" 0.75
while read -r line; do check_status kamaradi export "$line"; done <"$(result kamaradi export)"
export_time=$(median "$(result kamaradi export)")
export_ratio=$(awk -v e="$export_time" -v f="$full_time" 'BEGIN { printf "%.3f", e / f }')
printf '%-34s %12.4f %12s %8s   <= %-6s %s\n' "export, against kamaradi's full run" \
    "$export_time" "" "$export_ratio" 4.00 "$(verdict "$export_ratio" 4.00)"
if [[ $large == yes ]]; then
    full_large=$(median "$(result kamaradi full-large)")
    export_large=$(median "$(result kamaradi export-large)")
    export_large_ratio=$(awk -v e="$export_large" -v f="$full_large" 'BEGIN { printf "%.3f", e / f }')
    printf '%-34s %12.4f %12s %8s   <= %-6s %s\n' \
        "export / full run, $(commas $large_records)" "$export_large" "" "$export_large_ratio" \
        4.00 "$(verdict "$export_large_ratio" 4.00)"
fi
# The birthdays against the full run, at both sizes with --large; their growth over 10
# times the records is shown beside, with no goal of its own.
for c in "${birthday_cases[@]}"; do
    while read -r line; do check_status kamaradi "$c" "$line"; done <"$(result kamaradi "$c")"
done
birthdays_time=$(median "$(result kamaradi birthdays)")
birthdays_ratio=$(awk -v b="$birthdays_time" -v f="$full_time" 'BEGIN { printf "%.3f", b / f }')
printf '%-34s %12.4f %12s %8s   <= %-6s %s\n' "birthdays, against the full run" \
    "$birthdays_time" "" "$birthdays_ratio" 3.00 "$(verdict "$birthdays_ratio" 3.00)"
if [[ $large == yes ]]; then
    full_large=$(median "$(result kamaradi full-large)")
    large_time=$(median "$(result kamaradi birthdays-large)")
    large_ratio=$(awk -v l="$large_time" -v f="$full_large" 'BEGIN { printf "%.3f", l / f }')
    printf '%-34s %12.4f %12s %8s   <= %-6s %s\n' \
        "birthdays / full run, $(commas $large_records)" "$large_time" "" "$large_ratio" 3.00 \
        "$(verdict "$large_ratio" 3.00)"
    growth=$(awk -v l="$large_time" -v b="$birthdays_time" 'BEGIN { printf "%.3f", l / b }')
    printf '%-34s %12s %12s %8s\n' "  $(commas $large_records) / $(commas $records)" "" "" "$growth"
fi

while read -r line; do check_status kamaradi vcards "$line"; done <"$(result kamaradi vcards)"
vcards_time=$(median "$(result kamaradi vcards)")
import_time=$(median "$(result kamaradi import)")
vcards_ratio=$(awk -v v="$vcards_time" -v i="$import_time" 'BEGIN { printf "%.3f", v / i }')
printf '%-34s %12.4f %12s %8s   <= %-6s %s\n' "--import of the vCards, vs dialogue" \
    "$vcards_time" "" "$vcards_ratio" 1.00 "$(verdict "$vcards_ratio" 1.00)"
while read -r line; do check_status kamaradi remove "$line"; done <"$(result kamaradi remove)"
remove_time=$(median "$(result kamaradi remove)")
floor_time=$(median "$(result floor rewrite)")
remove_ratio=$(awk -v r="$remove_time" -v f="$floor_time" 'BEGIN { printf "%.3f", r / f }')
printf '%-34s %12.4f %12.4f %8s   <= %-6s %s\n' "--remove, against cp && sync" \
    "$remove_time" "$floor_time" "$remove_ratio" 1.50 "$(verdict "$remove_ratio" 1.50)"
while read -r line; do check_status kamaradi sync "$line"; done <"$(result kamaradi sync)"
while read -r line; do check_status kamaradi sync-first "$line"; done <"$work/kamaradi.sync-first"
sync_time=$(median "$(result kamaradi sync)")
sync_floor_time=$(median "$(result floor sync)")
sync_ratio=$(awk -v s="$sync_time" -v f="$sync_floor_time" 'BEGIN { printf "%.3f", s / f }')
printf '%-34s %12.4f %12.4f %8s   <= %-6s %s\n' "--sync unchanged, vs read + stat" \
    "$sync_time" "$sync_floor_time" "$sync_ratio" 2.00 "$(verdict "$sync_ratio" 2.00)"
printf '%-34s %12s %12s\n' "  fastest-slowest" "$(spread "$(result kamaradi sync)")" \
    "$(spread "$(result floor sync)")"
printf '%-34s %12.4f   (once, %s contacts)\n' "--sync, the first, a file each" \
    "$(median "$work/kamaradi.sync-first")" "$(commas $sync_contacts)"

declare -A rss
for p in "${programs[@]}"; do
    for c in empty full import; do rss[$p.$c]=$(median "$work/$p.$c.mem"); done
done
for c in "${birthday_cases[@]}" "${export_cases[@]}" sync sync-empty; do
    rss[kamaradi.$c]=$(median "$work/kamaradi.$c.mem")
done

echo
echo "peak memory, KiB (max RSS, median of 3 runs)"
printf '%-34s %12s %12s\n' "" kamaradi baseline
printf '%-34s %12s %12s\n' "empty card file" "${rss[kamaradi.empty]}" "${rss[baseline.empty]}"
printf '%-34s %12s %12s\n' "full run" "${rss[kamaradi.full]}" "${rss[baseline.full]}"
printf '%-34s %12s %12s\n' "import" "${rss[kamaradi.import]}" "${rss[baseline.import]}"
printf '%-34s %12s %12s\n' "birthdays, $(commas $records) records" "${rss[kamaradi.birthdays]}" -
if [[ $large == yes ]]; then
    printf '%-34s %12s %12s\n' "birthdays, $(commas $large_records) records" \
        "${rss[kamaradi.birthdays-large]}" -
fi
for c in "${export_cases[@]}"; do
    printf '%-34s %12s %12s\n' "$c" "${rss[kamaradi.$c]}" -
done
# The sync's growth: its peak with 100,000 contacts above its peak with none, both with
# nothing changed; and the first sync's, which wrote a file for each, above the same.
sync_first_rss=$(cut -d' ' -f2 "$work/kamaradi.sync-first" | tail -n 1)
printf '%-34s %12s %12s\n' "--sync unchanged, no contact" "${rss[kamaradi.sync-empty]}" -
printf '%-34s %12s %12s\n' "--sync unchanged, $(commas $sync_contacts)" "${rss[kamaradi.sync]}" -
printf '%-34s %12s %12s\n' "--sync, the first (one run)" "$sync_first_rss" -
peak=${rss[kamaradi.full]}
if ((${rss[kamaradi.import]} > peak)); then peak=${rss[kamaradi.import]}; fi
above=$((peak - ${rss[kamaradi.empty]}))
printf 'goal: kamaradi at most 4096 KiB: %s KiB, %s\n' "$peak" "$(verdict "$peak" 4096)"
printf 'goal: kamaradi at most 256 KiB above the empty card file: +%s KiB, %s\n' "$above" \
    "$(verdict "$above" 256)"
birthdays_peak=0
for c in "${birthday_cases[@]}"; do
    if ((${rss[kamaradi.$c]} > birthdays_peak)); then birthdays_peak=${rss[kamaradi.$c]}; fi
done
birthdays_above=$((birthdays_peak - ${rss[kamaradi.empty]}))
printf 'goal: --birthdays at most 1024 KiB above the empty card file: +%s KiB, %s\n' \
    "$birthdays_above" "$(verdict "$birthdays_above" 1024)"
export_peak=0
for c in "${export_cases[@]}"; do
    if ((${rss[kamaradi.$c]} > export_peak)); then export_peak=${rss[kamaradi.$c]}; fi
done
export_above=$((export_peak - ${rss[kamaradi.empty]}))
printf 'goal: --export at most 1024 KiB above the empty card file: +%s KiB, %s\n' \
    "$export_above" "$(verdict "$export_above" 1024)"
per_contact() { # KiB: bytes a contact above the sync of none
    awk -v k="$1" -v e="${rss[kamaradi.sync-empty]}" -v n="$sync_contacts" \
        'BEGIN { printf "%.1f", (k - e) * 1024 / n }'
}
sync_growth=$(per_contact "${rss[kamaradi.sync]}")
first_growth=$(per_contact "$sync_first_rss")
printf 'goal: --sync unchanged at most 200 bytes a contact above none: %s, %s\n' \
    "$sync_growth" "$(verdict "$sync_growth" 200)"
printf 'goal: the first --sync at most 200 bytes a contact above none: %s, %s\n' \
    "$first_growth" "$(verdict "$first_growth" 200)"
((warnings == 0)) || echo "$warnings warning(s) above"
