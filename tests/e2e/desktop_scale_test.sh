#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The standalone application at the desktop's scale: on an X server of its own that looks like a
# desktop session (an XSETTINGS manager saying Gdk/WindowScalingFactor 2, and the _NET_WORKAREA a
# window manager publishes, without which JUCE 7.0.5 never reads the scale), the window opens at
# twice its size, and the user's remembered zoom comes on top.
#
#   desktop_scale_test.sh path/to/Tarvio path/to/tarvio_e2e_window
set -euo pipefail

app=$1
window_tool=$2
for tool in Xvfb xsettingsd xprop; do
    command -v "$tool" >/dev/null || { echo "desktop_scale_test: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-desktop-scale.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor given. Without -noreset it
# starts afresh whenever its last client leaves, and the root window's properties go with it: the
# work area set below by a short-lived xprop would be gone unless xsettingsd happened to be
# connected already.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -noreset -screen 0 2560x1440x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 number <&"$display_fd" || { echo "desktop_scale_test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"

printf 'Gdk/WindowScalingFactor 2\n' >"$work/xsettingsd.conf"
xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
pids+=($!)
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 2560, 1440"

# JUCE looks for the settings manager once, when it starts. The manager takes the selection
# first and publishes its settings on its window a moment later: wait for both.
"$window_tool" owner _XSETTINGS_S0 10000
# xprop set the work area and closed its connection, which waits for the server: it is there now.
xprop -root _NET_WORKAREA | grep -q "2560, 1440" ||
    { echo "desktop_scale_test: the work area did not stay on the root window" >&2; exit 1; }
sleep 1

failures=0

# Starts the application with the zoom $1 in a fresh home and prints its window's size, W x H,
# once it is $2 (or, after a minute, the last size it had).
launch() {
    local zoom=$1 expected=$2 home="$work/home-$1" width_now height_now size="" end=$((SECONDS + 60))
    mkdir -p "$home/.config/Tarvio"
    printf 'zoom=%s\n' "$zoom" >"$home/.config/Tarvio/editor.conf"
    HOME=$home XDG_CONFIG_HOME=$home/.config "$app" >"$work/app-$zoom.log" 2>&1 &
    local pid=$!
    pids+=("$pid")

    # The window is mapped at its first size and grows once the editor is in it: its size is
    # looked at until it is the one expected, never a moment after.
    if "$window_tool" wait Tarvio "$pid" 30000 >/dev/null; then
        while read -r _ _ _ width_now height_now < <("$window_tool" wait Tarvio "$pid" 1000) &&
            size="${width_now}x${height_now}" && [ "$size" != "$expected" ] && ((SECONDS < end)); do
            sleep 0.1
        done
        echo "$size"
    fi

    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# Checks that the window opens at $2 x $3 with the zoom $1.
check() {
    local zoom=$1 width=$2 height=$3 geometry
    geometry=$(launch "$zoom" "${width}x${height}")

    if [ "$geometry" = "${width}x${height}" ]; then
        echo "ok   zoom $zoom at desktop scale 2: $geometry"
    else
        echo "FAIL zoom $zoom at desktop scale 2: ${geometry:-no window}, not ${width}x${height}" >&2
        failures=$((failures + 1))
    fi
}

# At 100 % the window is 688 x 364 (the editor, the 4-pixel border JUCE gives a window that can be
# resized, the title bar and the muted-input banner), so 1376 x 728 at a scale of 2; at a zoom of
# 1.5 the editor inside is 1020 x 450.
check 1 1376 728
check 1.5 2056 1028

exit $((failures > 0))
