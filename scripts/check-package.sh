#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, installs it on this machine with apt-get (so that its dependencies
# resolve), runs the package's autopkgtests (debian/tests) against what it installed, and purges
# again exactly what that apt-get installed: the package and the packages it pulled in, never a
# package someone else installed meanwhile.
# Runs as root or through sudo; refuses to run when a tarvio package is already installed.
# Usage: scripts/check-package.sh   (TARVIO_BUILD_DIR picks the build folder, ./build by default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root"
build=${TARVIO_BUILD_DIR:-$root/build}
started=$SECONDS

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if dpkg-query -W -f='${Status}' tarvio 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package: a tarvio package is installed already; remove it first" >&2
    exit 1
fi

deb=$(bash "$root/scripts/package.sh" | tail -n 1)

# The host checks, built against the same tree as the tests (debian/tests/hosts would build them
# itself otherwise).
cmake -S "$root" -B "$build" -DTARVIO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tarvio_juce_host_check tarvio_juce_preset_check tarvio_lilv_host_check \
    tarvio_vst3_restart_check

scratch=$(mktemp -d)
# What apt-get is about to install: the package and the dependencies this machine lacks (a line
# "Inst NAME (...)"; one with "[old version]" is an upgrade of a package that was there before).
installed=$(DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -s "$deb" |
    sed -n 's/^Inst \([^ ]*\) (.*/\1/p')

cleanup() {
    local status=$?
    # Only what the apt-get below installed, so that the machine is left as it was.
    [ -z "$installed" ] || DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq $installed >/dev/null 2>&1 || true
    if [ -e /usr/bin/tarvio ] || [ -e /usr/lib/lv2/Tarvio.lv2 ] || [ -e /usr/lib/vst3/Tarvio.vst3 ]; then
        echo "check-package: files left behind after the purge" >&2
        status=1
    fi
    rm -rf "$scratch"
    echo "check-package: $((SECONDS - started)) s" >&2
    exit $status
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null

# The autopkgtests, run directly against the installed package (autopkgtest's runner would need
# a testbed of its own: a chroot or a virtual machine).
failures=0
for test in $(sed -n 's/^Tests: *//p' "$root/debian/tests/control"); do
    echo "autopkgtest $test:"
    if AUTOPKGTEST_TMP="$scratch/$test" TARVIO_HOST_CHECKS="$build" bash -c 'mkdir -p "$AUTOPKGTEST_TMP" && "$0"' \
        "$root/debian/tests/$test"; then :; else
        failures=$((failures + 1))
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "check-package: $failures autopkgtest(s) failed" >&2
    exit 1
fi
echo "check-package: the package installs, passes its autopkgtests and purges cleanly"
