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
    # A mount that fails stops everything: a checkout or build folder missing inside would send
    # the command to the chroot's own empty folder, or the build into the checkout's build/.
    chroot_mount_one "$dir/proc" -t proc proc &&
        chroot_mount_one "$dir/sys" -t sysfs sysfs &&
        chroot_mount_one "$dir/dev/pts" -t devpts devpts &&
        chroot_mount_one "$dir/dev/shm" -t tmpfs -o mode=1777 shm || return 1
    while [ $# -ge 2 ]; do
        mkdir -p "$dir$2"
        chroot_mount_one "$dir$2" --bind "$1" || return 1
        shift 2
    done
}

# chroot_mount_one TARGET MOUNT-ARGUMENTS...: one mount, remembered for chroot_unmount; on failure,
# everything mounted so far is undone.
chroot_mount_one() {
    local target=$1
    shift
    if mount "$@" "$target"; then
        chroot_mounted+=("$target")
    else
        echo "chroot: could not mount $target" >&2
        chroot_unmount
        return 1
    fi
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
