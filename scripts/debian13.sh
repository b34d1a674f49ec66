#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command of this checkout inside Debian 13 ("trixie": JUCE 8, Ardour 8), in a minimal chroot
# made with debootstrap from the machine's Debian mirror and kept between runs, as root:
#
#   scripts/debian13.sh scripts/test.sh           the README's test command there
#   scripts/debian13.sh scripts/check-package.sh  the package built, installed and checked there
#
# The checkout is bound at /tarvio inside, and its folder build-debian13 at /tarvio/build: the build
# folder is named "build" there as in every other build of the tree, so that the package's build,
# whose compile lines name it, is served by ccache from the test build's objects. The chroot's own
# ccache (its compiler is not this machine's) stays in the chroot.
# TARVIO_DEBIAN13_CHROOT picks the chroot's folder (default ~/.cache/tarvio/debian13); a chroot
# that is missing is made first (about a minute), and the packages a command needs are installed
# by the command itself, as on a machine of its own.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/chroot.sh"
[ $# -gt 0 ] || { echo "usage: scripts/debian13.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "debian13: needs root (debootstrap, chroot)" >&2; exit 1; }

dir=${TARVIO_DEBIAN13_CHROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvio/debian13}
mkdir -p "$(dirname "$dir")"
# One command at a time: each mounts the chroot's file systems and unmounts them when it ends.
exec 9>"$dir.lock"
flock 9
if [ ! -d "$dir" ]; then
    chroot_create "$dir" trixie "$dir.log"
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"

mkdir -p "$root/build-debian13"
trap chroot_unmount EXIT
chroot_mount "$dir" "$root" /tarvio "$root/build-debian13" /tarvio/build
chroot_run "$dir" bash -c 'cd /tarvio && exec bash "$@"' debian13 "$@"
