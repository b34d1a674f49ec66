#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the named jobs need and this machine lacks, as root or through sudo:
#
#   scripts/install-deps.sh build [LIST...]
#
#   build   debian/control's Build-Depends: all the application and the plug-ins need
#   LIST    scripts/packages/LIST.txt: tests, sanitizers, arm64, package, windows
#
# A list holds one relation a line in Debian's own syntax, so that one list serves Debian 12 and 13
# where a package was renamed or split ("jack-example-tools | jackd2 (<< 1.9.22~)"). dpkg decides
# whether the relations hold, apt installs what is missing (apt-get build-dep, apt-get satisfy),
# both without recommended packages; nothing is done, and no root is needed, when everything is there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ $# -gt 0 ] || { echo "usage: scripts/install-deps.sh build|LIST [LIST...] (lists: $(cd "$here/packages" && ls | sed 's/\.txt$//' | tr '\n' ' '))" >&2; exit 2; }

build=0
relations=()
for name in "$@"; do
    if [ "$name" = build ]; then
        build=1
        continue
    fi
    list=$here/packages/$name.txt
    [ -f "$list" ] || { echo "install-deps: no list $list" >&2; exit 2; }
    mapfile -t -O "${#relations[@]}" relations < <(grep -v -e '^#' -e '^[[:space:]]*$' "$list")
done

joined=$(IFS=,; echo "${relations[*]}")

# dpkg-checkbuilddeps (dpkg-dev) reads both the Build-Depends and a list of relations; a machine
# without it has not installed the build's packages yet either.
have_everything() {
    command -v dpkg-checkbuilddeps >/dev/null || return 1
    if [ "$build" -eq 1 ]; then
        (cd "$root" && dpkg-checkbuilddeps >/dev/null 2>&1) || return 1
    fi
    [ -z "$joined" ] || (cd "$root" && dpkg-checkbuilddeps -d "$joined" >/dev/null 2>&1)
}

have_everything && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install the packages of: $*" >&2; exit 1; }
    sudo=(sudo)
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq --no-install-recommends)

"${sudo[@]}" apt-get update -qq
if [ "$build" -eq 1 ]; then
    echo "install-deps: installing debian/control's Build-Depends"
    (cd "$root" && "${apt[@]}" build-dep ./)
fi
if [ -n "$joined" ]; then
    echo "install-deps: installing what is missing of: ${*/build/}"
    "${apt[@]}" satisfy "$joined"
fi
