#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the README's two commands install on a fresh, minimal Debian (debootstrap's minbase, as a new
# container or chroot starts), and how long they take there: the number of packages each command's
# apt-get installs (apt's own count, from a dry run), and with --time the minutes of the real
# commands, without ccache: scripts/run.sh to the application's window (on an Xvfb display), then
# scripts/test.sh to the end of its green run. As root; the chroot is made and removed here.
#
#   bench/fresh-machine.sh bookworm|trixie [--time|--time-run]   (--time-run: the window only)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/chroot.sh"
suite=${1:?usage: bench/fresh-machine.sh bookworm|trixie [--time|--time-run]}
timed=${2:-}
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: needs root (debootstrap, chroot)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-fresh-$suite.XXXXXX")
# Whatever still runs inside (the application, its display) ends before the chroot goes.
stop_inside() {
    local process
    for process in /proc/[0-9]*; do
        [ "$(readlink "$process/root" 2>/dev/null)" = "$dir/root" ] && kill "${process#/proc/}" 2>/dev/null || true
    done
    sleep 1
}
trap 'stop_inside; chroot_unmount; rm -rf --one-file-system "$dir"' EXIT
chroot_create "$dir/root" "$suite" "$dir/debootstrap.log"
chroot_mount "$dir/root"
mkdir -p "$dir/root/tarvio"
tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$dir/root/tarvio" -xf -
chroot_run "$dir/root" apt-get update -qq

# What each command asks apt for: the Build-Depends, then those with the tests' list.
tests=$(grep -v -e '^#' -e '^[[:space:]]*$' "$root/scripts/packages/tests.txt" | paste -sd, -)
count() { sed -n 's/^Inst \([^ ]*\) .*/\1/p' | sort -u | wc -l; }
run_count=$(chroot_run "$dir/root" bash -c 'cd /tarvio && apt-get -s --no-install-recommends build-dep ./' | count)
# apt-get satisfy takes the source's Build-Depends as one more relation list.
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root/debian/control" | sed '$d' |
    sed 's/^Build-Depends://' | tr -d '\n' | tr -s ' ')
test_count=$(chroot_run "$dir/root" apt-get -s --no-install-recommends satisfy "build-essential, $build_depends, $tests" | count)
echo "$suite: scripts/run.sh installs $run_count packages, scripts/test.sh $test_count"

if [ "$timed" = --time ] || [ "$timed" = --time-run ]; then
    started=$SECONDS
    # The application is left running on a display of its own; the window's appearance ends the run.
    chroot_run "$dir/root" bash -c 'apt-get install -y -qq --no-install-recommends xvfb x11-utils >/dev/null &&
        (Xvfb :5 -screen 0 1280x800x24 >/dev/null 2>&1 &) && sleep 1 &&
        cd /tarvio && { DISPLAY=:5 bash scripts/run.sh >/tmp/run.log 2>&1 & } && run=$! &&
        until DISPLAY=:5 xwininfo -root -tree 2>/dev/null | grep -q "\"Tarvio\""; do
            kill -0 $run 2>/dev/null || { tail -n 20 /tmp/run.log; exit 1; }
            sleep 2
        done'
    echo "$suite: scripts/run.sh to the window: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s (xvfb and x11-utils installed first, for the display)"
    [ "$timed" = --time ] || exit 0
    started=$SECONDS
    chroot_run "$dir/root" bash -c 'cd /tarvio && bash scripts/test.sh' >"$dir/test.log" 2>&1 ||
        { tail -n 30 "$dir/test.log" >&2; exit 1; }
    echo "$suite: scripts/test.sh, green: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
fi
