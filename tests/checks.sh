# What the shell checks share: a scratch folder that is removed at the end, a line for
# each check that passed or failed, and the verdict. Sourced; sets $scratch and $failures.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
ok() { echo "ok:   $*"; }
bad() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# finish: the verdict, and status 1 when a check failed.
finish() {
    if [ $failures -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}
