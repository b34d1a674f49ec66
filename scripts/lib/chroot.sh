# SPDX-License-Identifier: GPL-3.0-or-later
# Shell functions for the Debian chroots the checks build in (a clean room for the package, Debian 13
# beside this machine's Debian). Source it after `set -euo pipefail`; everything here needs root.

# Prints the machine's own Debian mirror (the only network there may be).
debian_mirror() {
    local mirror
    mirror=$(sed -n 's/^URIs: *\(.*debian\)$/\1/p; s/^deb \+\(http[^ ]*debian\) .*/\1/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
    echo "${mirror:-http://deb.debian.org/debian}"
}

# chroot_create DIR SUITE LOG: a minimal Debian (debootstrap's minbase) of SUITE in DIR, made in a
# folder beside it and moved into place when complete, so that DIR is either whole or absent.
chroot_create() {
    local dir=$1 suite=$2 log=$3 mirror
    command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
    mirror=$(debian_mirror)
    rm -rf --one-file-system "$dir.new"
    mkdir -p "$(dirname "$dir")"
    echo "chroot: debootstrap --variant=minbase $suite from $mirror" >&2
    debootstrap --variant=minbase "$suite" "$dir.new" "$mirror" >"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; return 1; }
    # The host's name lookup, for apt inside.
    cp /etc/resolv.conf "$dir.new/etc/resolv.conf"
    mv "$dir.new" "$dir"
}

# chroot_mount DIR [SOURCE TARGET]...: the kernel's file systems the build and the tests expect
# (proc, sys, the pseudo-terminals and shared memory, which JACK uses), and each SOURCE folder
# bound at TARGET inside. chroot_unmount undoes what chroot_mount did, in reverse.
chroot_mounted=()
chroot_mount() {
    local dir=$1
    shift
    mkdir -p "$dir/proc" "$dir/sys" "$dir/dev/pts" "$dir/dev/shm"
    mount -t proc proc "$dir/proc" && chroot_mounted+=("$dir/proc")
    mount -t sysfs sysfs "$dir/sys" && chroot_mounted+=("$dir/sys")
    mount -t devpts devpts "$dir/dev/pts" && chroot_mounted+=("$dir/dev/pts")
    mount -t tmpfs -o mode=1777 shm "$dir/dev/shm" && chroot_mounted+=("$dir/dev/shm")
    while [ $# -ge 2 ]; do
        mkdir -p "$dir$2"
        mount --bind "$1" "$dir$2" && chroot_mounted+=("$dir$2")
        shift 2
    done
}

chroot_unmount() {
    local i
    for ((i = ${#chroot_mounted[@]} - 1; i >= 0; i--)); do
        umount "${chroot_mounted[$i]}" 2>/dev/null || umount -l "${chroot_mounted[$i]}" || true
    done
    chroot_mounted=()
}

# chroot_run DIR COMMAND...: COMMAND inside, as root, with a clean environment.
chroot_run() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive ${CI:+CI=$CI} "$@"
}
