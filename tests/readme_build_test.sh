#!/usr/bin/env bash
# The README's two commands, as a user on a machine without GoogleTest types them, in a
# copy of the sources: the first builds the program and starts the dialogue; the second,
# which builds and runs the tests as well, fails and says that GoogleTest is missing,
# rather than passing on no test at all. On a machine that lacks the build's packages
# and may not install them, the first names them and stops before building.
#
# Nothing is installed here: the commands run with KAMARADI_INSTALL=no, so a package the
# machine lacks is named rather than fetched.
#
# GoogleTest is hidden in a private mount namespace, with empty folders and files bound
# over what libgtest-dev installed; where no namespace may be made, a toolchain file (from
# the environment, so the commands stay the README's own) turns CMake's search for it off.
#
# Usage: readme_build_test.sh SOURCE-FOLDER
set -u

hidden_by=
if [ "${1:-}" = --in-namespace ]; then
    hidden_by=namespace
    shift
fi
if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE-FOLDER" >&2
    exit 2
fi
source_dir=$(realpath "$1")
for needed in cmake tar timeout; do
    if ! command -v "$needed" >/dev/null; then
        echo "FAIL: $needed is not installed" >&2
        exit 1
    fi
done
if [ ! -e /usr/include/unicase.h ]; then
    echo "FAIL: libunistring-dev is not installed: the program cannot be built" >&2
    exit 1
fi
if [ -z "$hidden_by" ] && unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private bash "$0" --in-namespace "$source_dir"
fi

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# --- Hide GoogleTest.
if [ "$hidden_by" = namespace ]; then
    echo "note: GoogleTest is hidden in a private mount namespace"
    mkdir "$scratch/empty"
    : >"$scratch/empty.a"
    if command -v dpkg >/dev/null && installed=$(dpkg -L libgtest-dev 2>/dev/null); then
        while IFS= read -r path; do
            case $path in
            */include/gtest | */cmake/GTest) [ -d "$path" ] && { mount --bind "$scratch/empty" "$path" || bad "cannot hide $path"; } ;;
            */libgtest*.a) [ -f "$path" ] && { mount --bind "$scratch/empty.a" "$path" || bad "cannot hide $path"; } ;;
            esac
        done <<<"$installed"
    else
        echo "note: libgtest-dev is not installed: nothing to hide"
    fi
else
    echo "note: no mount namespace may be made here; GoogleTest is hidden by a toolchain file"
    echo "note: that sets CMAKE_DISABLE_FIND_PACKAGE_GTest, from CMAKE_TOOLCHAIN_FILE"
    echo 'set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)' >"$scratch/no-googletest.cmake"
    export CMAKE_TOOLCHAIN_FILE="$scratch/no-googletest.cmake"
fi
for header in /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h; do
    if [ "$hidden_by" = namespace ] && [ -e "$header" ]; then
        bad "$header is still there"
        finish
    fi
done

# --- The copy of the sources: the files git has or would add (no build folders, no card
# file), or, outside a git work tree, everything but those.
copy="$scratch/kamaradi"
mkdir "$copy"
if command -v git >/dev/null && git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    echo "note: copying the files git knows of"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
        while IFS= read -r -d '' file; do
            if [ -e "$source_dir/$file" ] || [ -L "$source_dir/$file" ]; then printf '%s\0' "$file"; fi
        done | tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
else
    echo "note: not a git work tree: copying all but the build folders"
    tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./kamaradi.dat -cf - . |
        tar -C "$copy" -xf -
fi
if [ ! -f "$copy/README.md" ] || [ ! -f "$copy/CMakeLists.txt" ] || [ -e "$copy/kamaradi.dat" ]; then
    bad "the copy of the sources is not a clean source tree"
    finish
fi

# --- The README's commands: in its sh code blocks, the first line that runs tools/run
# and the first that runs tools/test.
mapfile -t lines < <(awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$copy/README.md")
first=
second=
for line in "${lines[@]}"; do
    [ -z "$first" ] && [[ $line == tools/run* ]] && first=$line
    [ -z "$second" ] && [[ $line == tools/test* ]] && second=$line
done
if [ -z "$first" ] || [ -z "$second" ]; then
    bad "the README has no build command and test command in sh code blocks"
    finish
fi
echo "first:  $first"
echo "second: $second"
export KAMARADI_INSTALL=no

# On a machine without the build's packages (dpkg-query finds none), the first command
# names them, libunistring-dev among them, and stops before configuring.
mkdir "$scratch/bare"
printf '#!/bin/sh\nexit 1\n' >"$scratch/bare/dpkg-query"
chmod 755 "$scratch/bare/dpkg-query"
(cd "$copy" && PATH="$scratch/bare:$PATH" timeout 60 bash -c "$first" </dev/null >"$scratch/bare.out" 2>&1)
status=$?
if [ $status -eq 1 ] && grep -q '^install-missing: missing Debian packages: .*libunistring-dev' "$scratch/bare.out" &&
    [ ! -e "$copy/build" ] && [ ! -e "$copy/kamaradi.dat" ]; then
    ok "without the build's packages, the first command names them and stops (status 1)"
else
    bad "without the build's packages, the first command: status $status, $(head -c 600 "$scratch/bare.out")"
fi

# The first: builds the program and starts it; an empty first name and an empty surname
# end the dialogue.
(cd "$copy" && printf '\n\n' | timeout 280 bash -c "$first" >"$scratch/first.out" 2>"$scratch/first.err")
status=$?
if [ $status -eq 0 ]; then
    ok "the first command: status 0"
else
    bad "the first command: status $status"
    tail -n 20 "$scratch/first.out" "$scratch/first.err"
fi
# Standard output is the dialogue's bytes alone; the build talks on standard error.
if [ "$(cat "$scratch/first.out")" = 'Jmeno:Zadejte hledane prijmeni:Nenalezen.' ] &&
    [ "$(tail -c 1 "$scratch/first.out" | od -A n -t x1 | tr -d ' ')" = 0a ] &&
    grep -q 'Built target kamaradi' "$scratch/first.err"; then
    ok "the first command writes the build on standard error and the dialogue alone on standard output"
else
    bad "the first command's output: $(head -c 300 "$scratch/first.out")"
fi
if grep -q 'GoogleTest not found' "$scratch/first.err"; then
    ok "the first command's configuring did not find GoogleTest, and went on"
else
    bad "the first command's configuring did not say GoogleTest is missing"
fi
if [ -f "$copy/kamaradi.dat" ] && [ ! -L "$copy/kamaradi.dat" ] && [ ! -s "$copy/kamaradi.dat" ]; then
    ok "the dialogue created an empty kamaradi.dat where it ran"
else
    bad "no empty kamaradi.dat where the dialogue ran"
fi

# The second: fails, says why, and runs no test. Where libgtest-dev was not installed
# (nothing to hide), it is named as missing instead.
(cd "$copy" && timeout 280 bash -c "$second" </dev/null >"$scratch/second.out" 2>&1)
status=$?
if [ $status -ne 0 ] && [ $status -ne 124 ]; then
    ok "the second command fails (status $status)"
else
    bad "the second command: status $status"
fi
if grep -q -e 'error: GoogleTest not found' -e '^install-missing: missing Debian packages: .*libgtest-dev' "$scratch/second.out"; then
    ok "the second command says GoogleTest is missing"
else
    bad "the second command does not say GoogleTest is missing"
    tail -n 20 "$scratch/second.out"
fi
if grep -q 'tests passed' "$scratch/second.out"; then
    bad "the second command ran tests: $(grep 'tests passed' "$scratch/second.out")"
else
    ok "the second command reports no passed tests"
fi
finish
