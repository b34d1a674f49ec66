# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the tests of the installed package: check NAME COMMAND... runs a command, prints
# "ok" or "FAIL" with the command's last output, and counts failures; finish ends the test.
set -euo pipefail

scratch=${AUTOPKGTEST_TMP:-$(mktemp -d)}
failures=0

check() {
    local name=$1
    shift
    if "$@" >"$scratch/out" 2>&1; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        sed 's/^/     /' "$scratch/out" | tail -n 40
        failures=$((failures + 1))
    fi
}

finish() {
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
}
