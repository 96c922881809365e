#!/usr/bin/env bash
# Builds the libFuzzer target of the dialogue (the CMake target dialogue_fuzz, with
# -DKAMARADI_FUZZ=ON) and runs it for a bounded time on a copy of
# the seed corpus, so that the committed corpus never changes.
#
#   fuzz/run.sh [build-dir] [seconds]
#
# build-dir defaults to build-fuzz at the top of the repository, seconds to 60. Exits
# non-zero when the fuzzer finds a crash, a sanitizer report or a broken invariant; the
# reproducer is left in <build-dir>/fuzz-run/artifacts. Without clang++ it does nothing.
# KAMARADI_FUZZ_STRICT=1 in the environment makes the target check the query's output
# too and run every input twice (see dialogue_fuzz.cpp); it runs about half as fast.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-fuzz}
seconds=${2:-60}

case $seconds in
'' | *[!0-9]*)
    echo "usage: fuzz/run.sh [build-dir] [seconds]" >&2
    exit 2
    ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: fuzzing skipped"
    exit 0
fi

mkdir -p "$build"
build=$(cd "$build" && pwd)

# The target is part of the CMake build; a clang++ without its libFuzzer runtime cannot
# build it: say so, as for a missing clang++, rather than fail on a machine that merely
# lacks the package.
echo "== building $build/fuzz/dialogue_fuzz"
if ! cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAMARADI_FUZZ=ON -DKAMARADI_WERROR=ON -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1; then
    if grep -q 'libFuzzer runtime' "$build/configure.log"; then
        echo "clang++ has no libFuzzer runtime (libclang-rt-dev): fuzzing skipped"
        exit 0
    fi
    cat "$build/configure.log"
    exit 1
fi
cmake --build "$build" -j "$(nproc)" --target dialogue_fuzz
fuzzer=$build/fuzz/dialogue_fuzz

# Everything of one run lives under fuzz-run/: the corpus it grows, its scratch folders and
# whatever it finds. The target works in a folder of its own, so all paths are absolute.
work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
# Each run syncs its card file; in memory (where there is a tmpfs) that costs nothing.
scratch=$work/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/kamaradi-fuzz.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
fi
cp "$here"/corpus/* "$work/corpus/"

echo "== fuzzing for $seconds seconds"
status=0
TMPDIR=$scratch "$fuzzer" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" </dev/null >"$work/log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
    # The report starts at the first sanitizer, libFuzzer or invariant message.
    start=$(grep -n -m1 -E '^==[0-9]+==|^dialogue_fuzz:|runtime error:|ERROR: libFuzzer' \
        "$work/log" | cut -d: -f1 || true)
    sed -n "${start:-1},\$p" "$work/log" | head -n 80
    echo "fuzzing failed (status $status); log: $work/log"
    ls "$work/artifacts" | sed "s|^|reproducer: $work/artifacts/|"
    echo "rerun one with: $fuzzer <reproducer>"
    exit 1
fi

grep -E '^Done [0-9]+ runs|^stat::' "$work/log" || true
