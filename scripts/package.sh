#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with dpkg-buildpackage from debian/ and lints it.
#
#   scripts/package.sh                the package, built on this machine
#   scripts/package.sh --clean-room   the package, built in a fresh minbase chroot of this machine's
#                                     Debian from debian/control's Build-Depends alone (as root)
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

# Every program and plug-in library in the package, hardened as Debian's flags make them, but for
# two lines of hardening-check that no amd64 binary of this Debian can pass:
# - "Control flow integrity" looks for the x86 IBT/SHSTK marker, which the linker sets only when
#   every object linked has it; Debian 12's and 13's C start-up files (Scrt1.o, crti.o) have none,
#   so no program linked there has it (/usr/bin/ls neither). The code is compiled with
#   -fcf-protection all the same, and the line is required where the start files have the marker.
# - "Branch Protection" (Debian 13) looks for the AArch64 BTI/PAC marker of
#   -mbranch-protection=standard, an arm64 feature; on amd64 the same protection is the x86 one
#   above. It is required on arm64.
harden() {
    local deb=$1 unpacked elf_files=() skips=() libc_dir marked start_file
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    while IFS= read -r -d '' file; do
        head -c 4 "$file" | cmp -s - <(printf '\177ELF') && elf_files+=("$file")
    done < <(find "$unpacked" -type f -print0)
    libc_dir=/usr/lib/$(dpkg-architecture -q DEB_HOST_MULTIARCH)
    marked=$(for start_file in "$libc_dir/Scrt1.o" "$libc_dir/crti.o"; do readelf -n "$start_file" 2>/dev/null; done | grep -c "x86 feature: IBT, SHSTK" || true)
    if [ "$marked" -lt 2 ]; then
        skips+=(--nocfprotection)
        echo "hardening-check: control-flow protection not required: the C start-up files in $libc_dir carry no IBT/SHSTK marker" >&2
    fi
    # The help read whole first: grep -q would end the pipe early, and pipefail take that for a failure.
    if [ "$(dpkg-architecture -q DEB_HOST_ARCH)" != arm64 ] && [[ "$(hardening-check --help 2>&1)" == *--nobranchprotection* ]]; then
        skips+=(--nobranchprotection)
        echo "hardening-check: branch protection (AArch64 BTI/PAC) not required on $(dpkg-architecture -q DEB_HOST_ARCH)" >&2
    fi
    echo "hardening-check:" >&2
    hardening-check "${skips[@]}" "${elf_files[@]}" >&2 ||
        { rm -rf "$unpacked"; echo "package: hardening-check finds a binary without Debian's hardening" >&2; exit 1; }
    rm -rf "$unpacked"
}

if [ "$mode" = --clean-room ]; then
    [ "$(id -u)" -eq 0 ] || { echo "package: --clean-room needs root (debootstrap, chroot)" >&2; exit 1; }
    source "$root/scripts/lib/chroot.sh"
    started=$SECONDS
    chroot_dir="$build/clean-room"
    cleanup_chroot() {
        chroot_unmount
        rm -rf --one-file-system "$chroot_dir" "$chroot_dir.new"
    }
    trap cleanup_chroot EXIT
    cleanup_chroot
    mkdir -p "$build"
    chroot_create "$chroot_dir" "$(. /etc/os-release && echo "$VERSION_CODENAME")" "$build/clean-room.log"
    # The kernel's file systems the build tools expect; nothing of the host's files but the source copy.
    chroot_mount "$chroot_dir"
    copy_source "$chroot_dir/build/tarvio"
    chroot_run "$chroot_dir" bash -euc '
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
bash "$root/scripts/install-deps.sh" build package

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
