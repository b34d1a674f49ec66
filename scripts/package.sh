#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with dpkg-buildpackage from debian/ and lints it.
#
#   scripts/package.sh                the package, built on this machine
#   scripts/package.sh --clean-room   the package, built in a fresh Debian 12 (minbase) chroot
#                                     from debian/control's Build-Depends alone (as root)
#
# The source tree is copied (without build folders and .git) to <build>/deb/tarvio and built
# there, so that nothing is written into the checkout or beside it; dpkg-buildpackage leaves
# tarvio_<version>_<arch>.deb and its companions in <build>/deb. TARVIO_BUILD_DIR picks the
# build folder (./build by default). Prints the package's path on its last line; fails when
# lintian reports an error or a warning, or hardening-check a binary without Debian's hardening.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIO_BUILD_DIR:-$root/build}
mode=${1:-}
case "$mode" in
    "" | --clean-room) ;;
    *) echo "usage: scripts/package.sh [--clean-room]" >&2; exit 2 ;;
esac

out="$build/deb"
source_copy="$out/tarvio"

copy_source() {
    # $1: the folder that receives the tree
    rm -rf "$1"
    mkdir -p "$1"
    tar -C "$root" --exclude=./.git --exclude='./build*' --exclude='./cmake-build*' --exclude='./obj-*' \
        --exclude=./.cache -cf - . | tar -C "$1" -xf -
}

lint() {
    local deb=$1
    echo "lintian:" >&2
    lintian --pedantic --fail-on error,warning --info --display-info "$deb" >&2 ||
        { echo "package: lintian reports errors or warnings" >&2; exit 1; }
}

# Every program and plug-in library in the package, hardened as Debian's flags make them. Control-
# flow protection is left out of the check: Debian 12's C start-up files (crt1.o, crti.o) carry no
# CET marker, so no program linked there has it (/usr/bin/ls neither); the code is compiled with
# -fcf-protection all the same.
harden() {
    local deb=$1 unpacked elf_files=()
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    while IFS= read -r -d '' file; do
        head -c 4 "$file" | cmp -s - <(printf '\177ELF') && elf_files+=("$file")
    done < <(find "$unpacked" -type f -print0)
    echo "hardening-check:" >&2
    hardening-check --nocfprotection "${elf_files[@]}" >&2 ||
        { rm -rf "$unpacked"; echo "package: hardening-check finds a binary without Debian's hardening" >&2; exit 1; }
    rm -rf "$unpacked"
}

if [ "$mode" = --clean-room ]; then
    [ "$(id -u)" -eq 0 ] || { echo "package: --clean-room needs root (debootstrap, chroot)" >&2; exit 1; }
    command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
    started=$SECONDS
    # The machine's own Debian mirror (the only network there may be).
    mirror=$(sed -n 's/^URIs: *\(.*debian\)$/\1/p; s/^deb \+\(http[^ ]*debian\) .*/\1/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
    mirror=${mirror:-http://deb.debian.org/debian}
    chroot_dir="$build/clean-room"
    mounted=()
    cleanup_chroot() {
        for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
        rm -rf --one-file-system "$chroot_dir"
    }
    trap cleanup_chroot EXIT
    cleanup_chroot
    echo "package: debootstrap --variant=minbase bookworm from $mirror" >&2
    debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$build/clean-room.log" 2>&1 ||
        { tail -n 20 "$build/clean-room.log" >&2; exit 1; }
    # The kernel's file systems the build tools expect; nothing of the host's files but the source copy.
    for fs in proc sys dev/pts; do
        mkdir -p "$chroot_dir/$fs"
        case $fs in
            proc) mount -t proc proc "$chroot_dir/proc" ;;
            sys) mount -t sysfs sysfs "$chroot_dir/sys" ;;
            dev/pts) mount -t devpts devpts "$chroot_dir/dev/pts" ;;
        esac
        mounted+=("$chroot_dir/$fs")
    done
    copy_source "$chroot_dir/build/tarvio"
    chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive bash -euc '
            apt-get update -qq
            cd /build/tarvio
            apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null
            dpkg-buildpackage -us -uc -b' >>"$build/clean-room.log" 2>&1 ||
        { tail -n 40 "$build/clean-room.log" >&2; echo "package: the clean-room build failed (log: $build/clean-room.log)" >&2; exit 1; }
    mkdir -p "$out"
    rm -f "$out"/tarvio_*.deb
    cp "$chroot_dir"/build/tarvio_*.deb "$out/"
    echo "package: clean-room build in $((SECONDS - started)) s" >&2
    deb=$(ls "$out"/tarvio_*_"$(dpkg --print-architecture)".deb)
    lint "$deb"
    harden "$deb"
    echo "$deb"
    exit 0
fi

# The build's packages (debian/control) and the checks' (lintian, hardening-check).
bash "$root/scripts/install-deps.sh"

copy_source "$source_copy"
rm -f "$out"/tarvio_* "$out"/tarvio-dbgsym_*
# ccache serves the objects of the test build and of earlier package builds: the compile lines are
# the same (paths below the copy count as relative), and the cache is named, because debhelper
# gives the build a home folder of its own.
ccache_dir=()
command -v ccache >/dev/null && ccache_dir=("CCACHE_DIR=$(ccache --get-config cache_dir)")
(cd "$source_copy" && env "${ccache_dir[@]}" CCACHE_BASEDIR="$source_copy" DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) ||
    { tail -n 40 "$out/build.log" >&2; echo "package: dpkg-buildpackage failed (log: $out/build.log)" >&2; exit 1; }
deb=$(ls "$out"/tarvio_*_"$(dpkg --print-architecture)".deb)
lint "$deb"
harden "$deb"
echo "$deb"
