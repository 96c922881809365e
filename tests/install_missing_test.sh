#!/usr/bin/env bash
# tools/install-missing, over a package list of its own, with dpkg, dpkg-query, apt-get
# and sudo played by scripts that record what they are asked: what is missing is
# installed, and only that; as root with apt-get, otherwise through sudo, otherwise the
# packages are named and nothing is installed; nothing waits for an answer. Then a check
# of the project's own list.
#
# Usage: install_missing_test.sh SOURCE-DIRECTORY
set -u
if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE-DIRECTORY" >&2
    exit 2
fi
source_dir=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
chmod 755 "$scratch"

# The installer, beside a list of made-up packages of each role.
mkdir "$scratch/tools"
cp "$source_dir/tools/install-missing" "$scratch/tools/"
cat >"$scratch/tools/packages" <<'EOF'
# role, package, architecture
build   pkg-build
build   pkg-build-two
test    pkg-test
ci      pkg-ci
ci      pkg-amd64-only     amd64
ci      libfoo:i386        amd64
EOF

# The stand-ins. State: the architecture, the foreign ones, the installed packages
# ("name architecture" a line), whether apt-get fails or installs nothing; every call
# goes to the log, with the caller's user id and what apt-get's standard input held.
fake=$scratch/fake
state=$scratch/state
mkdir "$fake" "$fake/sudo"
for tool in bash env id basename dirname grep cat; do ln -s "$(command -v $tool)" "$fake/$tool"; done
cat >"$fake/dpkg" <<'EOF'
#!/bin/bash
case $1 in
--print-architecture) cat "$STATE/arch" ;;
--print-foreign-architectures) cat "$STATE/foreign" ;;
--add-architecture) echo "$(id -u) dpkg --add-architecture $2" >>"$STATE/log"; echo "$2" >>"$STATE/foreign" ;;
*) exit 2 ;;
esac
EOF
cat >"$fake/dpkg-query" <<'EOF'
#!/bin/bash
# dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' NAME
name=${*: -1}
found=1
while read -r package architecture; do
    if [ "$package" = "$name" ]; then echo "$architecture ii "; found=0; fi
done <"$STATE/installed"
[ $found -eq 0 ] || echo "dpkg-query: no packages found matching $name" >&2
exit $found
EOF
cat >"$fake/apt-get" <<'EOF'
#!/bin/bash
input=empty
if IFS= read -r -t 1 _; then input=given; fi
echo "$(id -u) DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} stdin=$input apt-get $*" >>"$STATE/log"
[ -e "$STATE/apt-fails" ] && exit 100
if [ "$1" = install ] && [ ! -e "$STATE/apt-installs-nothing" ]; then
    for word in "$@"; do
        case $word in
        -* | install | Dpkg::*) ;;
        *:*) echo "${word%%:*} ${word##*:}" >>"$STATE/installed" ;;
        *) echo "$word $(cat "$STATE/arch")" >>"$STATE/installed" ;;
        esac
    done
fi
exit 0
EOF
cat >"$fake/sudo/sudo" <<'EOF'
#!/bin/bash
echo "$(id -u) sudo $*" >>"$STATE/log"
exec "$@"
EOF
chmod 755 "$fake"/dpkg "$fake"/dpkg-query "$fake"/apt-get "$fake/sudo/sudo"

if [ "$(id -u)" -eq 0 ]; then
    root=yes
else
    root=no
    echo "note: not root: the runs as root are skipped, the others run as $(id -un)"
fi

# attempt LABEL USER SUDO ROLES... : a fresh state (architecture $arch, installed all of
# the list but $absent), then the installer as USER (root or nobody), with sudo on its
# PATH or not, standard input holding an answer that must not be taken; sets $status,
# $out, $err and $log. Environment: arch, absent, foreign, apt (ok, fails, nothing).
attempt() {
    local label=$1 user=$2 sudo=$3
    shift 3
    rm -rf "$state"
    mkdir "$state"
    echo "${arch:-amd64}" >"$state/arch"
    printf '%s' "${foreign:-}" >"$state/foreign"
    : >"$state/log" >"$state/installed"
    local package
    for package in pkg-build pkg-build-two pkg-test pkg-ci pkg-amd64-only libfoo:i386; do
        [[ " ${absent:-} " == *" $package "* ]] && continue
        case $package in
        *:*) echo "${package%%:*} ${package##*:}" >>"$state/installed" ;;
        *) echo "$package ${arch:-amd64}" >>"$state/installed" ;;
        esac
    done
    [ "${apt:-ok}" = fails ] && : >"$state/apt-fails"
    [ "${apt:-ok}" = nothing ] && : >"$state/apt-installs-nothing"
    chmod -R a+rwX "$state"
    local path=$fake
    [ "$sudo" = sudo ] && path=$fake/sudo:$fake
    local as=()
    if [ "$user" = nobody ] && [ $root = yes ]; then
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    printf 'an answer\n' | "${as[@]}" env -i PATH="$path" STATE="$state" ${install:+KAMARADI_INSTALL=$install} \
        /bin/bash "$scratch/tools/install-missing" "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
    log=$(cat "$state/log")
    echo "--- $label: status $status"
}
expect() { # expect DESCRIPTION CONDITION...
    local what=$1
    shift
    if "$@"; then ok "$what"; else
        bad "$what"
        printf '  stdout: %s\n  stderr: %s\n  log: %s\n' "$out" "$err" "$log"
    fi
}
has() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }

# Defaults of each attempt.
arch=amd64 absent= foreign= apt=ok install=

if [ $root = yes ]; then
    attempt "nothing missing" root no build test ci
    expect "nothing missing: status 0, silent, apt-get not run" \
        test $status -eq 0 -a -z "$out$err$log"

    absent="pkg-build pkg-test"
    attempt "root, a build package missing" root no build
    expect "as root: apt-get updates, then installs the one missing package, status 0" \
        test $status -eq 0 -a "$log" = "0 DEBIAN_FRONTEND=noninteractive stdin=empty apt-get update -q
0 DEBIAN_FRONTEND=noninteractive stdin=empty apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold pkg-build"
    expect "as root: says what it installs" has "$err" "installing pkg-build"
    expect "as root: nothing on standard output" test -z "$out"

    attempt "root, the build and the tests" root no build test
    expect "the roles asked for, together: one install of both" \
        has "$log" "--force-confold pkg-build pkg-test"

    absent="pkg-test"
    attempt "root, a test package missing, the build asked for" root no build
    expect "a package of another role is left alone" test $status -eq 0 -a -z "$log$err"

    arch=arm64 absent="pkg-amd64-only libfoo:i386"
    attempt "root on arm64, amd64's packages missing" root no ci
    expect "on another architecture, that architecture's packages are not asked for" \
        test $status -eq 0 -a -z "$log$err"

    arch=amd64
    attempt "root on amd64, amd64's packages missing" root no ci
    expect "i386 is added to dpkg's architectures before the update" \
        test "$(head -n 1 <<<"$log")" = "0 dpkg --add-architecture i386"
    expect "both installed, the i386 one by its qualified name" \
        has "$log" "--force-confold pkg-amd64-only libfoo:i386"
    expect "status 0 once they are installed" test $status -eq 0

    foreign=i386
    attempt "root, i386 known already" root no ci
    expect "an architecture dpkg knows is not added again" \
        test $status -eq 0 -a "$(grep -c 'add-architecture' <<<"$log")" = 0

    absent="pkg-build" foreign= install=no
    attempt "root, KAMARADI_INSTALL=no" root no build
    expect "KAMARADI_INSTALL=no: the package named, status 1, apt-get not run" \
        test $status -eq 1 -a -z "$log"
    expect "KAMARADI_INSTALL=no: the message names the package" \
        has "$err" "missing Debian packages: pkg-build"

    install= apt=fails
    attempt "root, apt-get fails" root no build
    expect "apt-get failing: the installer fails" test $status -ne 0

    apt=nothing
    attempt "root, apt-get installs nothing" root no build
    expect "a package still missing after apt-get: status 1, named" \
        test $status -eq 1 -a "$(tail -n 1 <<<"$err")" = "install-missing: still missing after apt-get: pkg-build"
    apt=ok
fi

absent="pkg-build pkg-build-two"
attempt "not root, with sudo" nobody sudo build
uid=$( [ $root = yes ] && echo 65534 || id -u)
expect "not root: apt-get through sudo, with its environment passed on" \
    test $status -eq 0 -a "$(grep sudo <<<"$log")" = "$uid sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$uid sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold pkg-build pkg-build-two"
expect "not root: apt-get's standard input is not the caller's" lacks "$log" "stdin=given"

attempt "not root, no sudo" nobody no build test
expect "not root and no sudo: status 1, nothing run" test $status -eq 1 -a -z "$log"
expect "not root and no sudo: both packages named, and how to install them" \
    test "$err" = "install-missing: missing Debian packages: pkg-build pkg-build-two
install-missing: not root, and no sudo to install them with; install them (apt-get install pkg-build pkg-build-two) and run this again"

absent=
attempt "not root, nothing missing" nobody no build test ci
expect "not root, nothing missing: status 0 and silent" test $status -eq 0 -a -z "$out$err$log"

attempt "no role" root no
expect "without a role: a usage line, status 2" test $status -eq 2 -a "${err#usage:}" != "$err"

# The project's list: every line a role the scripts ask for, a package, and at most an
# architecture; the build's packages ones Debian has.
malformed=$(awk '!/^#/ && NF && ($1 !~ /^(build|test|ci)$/ || NF > 3 || $2 !~ /^[a-z0-9][a-z0-9+.-]*(:[a-z0-9]+)?$/)' \
    "$source_dir/tools/packages")
if [ -z "$malformed" ]; then ok "tools/packages: every line a role, a package, an architecture"; else
    bad "tools/packages has malformed lines: $malformed"
fi
for role in build test ci; do
    if grep -q "^$role " "$source_dir/tools/packages"; then ok "tools/packages has $role packages"; else
        bad "tools/packages has no $role package"
    fi
done
finish
