#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages listed in debian-packages.txt (or in the list file given as the
# argument) that are missing, as root or through sudo. Without an argument it also installs what
# debian/control's Build-Depends ask for: that is the one list of what the build itself needs,
# and debian-packages.txt adds what the tests, the checks and the tools around the build need.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
list=${1:-$here/debian-packages.txt}
mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$list")

missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# dpkg-checkbuilddeps comes with build-essential (dpkg-dev), which the default list installs first.
build_deps_missing() {
    [ -z "${1:-}" ] && ! (cd "$root" && dpkg-checkbuilddeps >/dev/null 2>&1)
}

if [ ${#missing[@]} -eq 0 ] && ! build_deps_missing "${1:-}"; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]} and the build's packages" >&2; exit 1; }
    sudo=(sudo)
fi

"${sudo[@]}" apt-get update -qq

if [ ${#missing[@]} -ne 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if build_deps_missing "${1:-}"; then
    echo "install-deps: installing debian/control's Build-Depends"
    (cd "$root" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get build-dep -y -qq --no-install-recommends ./)
fi
