#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The LV2's editor in jalv.gtk3, resized as a user resizes its window: on an X server of its own
# with a window manager (openbox) and a JACK server of its own (dummy backend), jalv opens the
# editor at 680 x 300; the window is then resized with xdotool, and screenshots show where the
# editor's background lies: the whole window at the ratio 680 : 300, the top-left part at the
# ratio otherwise. The size chosen is remembered in the user's settings.
#
# Each step waits for what it needs (a window managed and drawn, a size taken, a frame painted,
# a file written) and is done once: a resize that is lost or undone fails, with the window's
# events, the sizes asked and given, and the screenshots in the folder for them.
#
#   jalv_resize_test.sh path/to/folder/holding/Tarvio.lv2 [folder for the screenshots]
set -euo pipefail

lv2_folder=$(readlink -f "$1")
shots=${2:-}
[ -z "$shots" ] || mkdir -p "$shots"
for tool in Xvfb openbox jackd jack_wait jalv.gtk3 xdotool xprop xwininfo xev import convert; do
    command -v "$tool" >/dev/null || { echo "jalv_resize_test: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-jalv-resize.XXXXXX")
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "jalv_resize_test: $*" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
    done
    [ -z "$shots" ] || [ -z "${DISPLAY:-}" ] || import -window root "$shots/jalv-at-failure.png" 2>/dev/null || true
    exit 1
}

# Waits for the command that follows to succeed, looking every tenth of a second: it tells of
# an event, which comes when it comes; $1 seconds only bound how long a failure takes.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# The X server, with -noreset so that it keeps its state between clients.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -noreset -screen 0 2560x1440x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 number <&"$display_fd" || fail "Xvfb did not start"
export DISPLAY=":$number"

# The window manager; it names itself on the root window once it manages the screen.
openbox --sm-disable --config-file /dev/null >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

# JACK under a name of its own, so that no other server is used or disturbed.
server="tarvio-jalv-$$"
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
jackd --no-realtime -t 5000 -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -s "$server" -n "$server-wait" -w -t 10 >/dev/null || fail "jackd did not start"

# jalv with the bundle under test alone, and settings of its own.
home="$work/home"
mkdir -p "$home/.config"
HOME=$home XDG_CONFIG_HOME=$home/.config LV2_PATH=$lv2_folder \
    jalv.gtk3 --no-menu --jack-name "$server-jalv" --exact-jack-name urn:mavri:tarvio >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=("$jalv")

# jalv's top-level window: of the windows of its process (the editor's own is one too), the one
# the window manager manages, which it marks with WM_STATE.
visible_window() {
    local candidate
    for candidate in $(xdotool search --onlyvisible --pid "$jalv" 2>/dev/null); do
        xprop -id "$candidate" WM_STATE | grep -q "window state" && { window=$candidate; return 0; }
    done
    ! kill -0 "$jalv" 2>/dev/null
}
window=""
wait_for 60 visible_window || fail "no jalv window within 60 s"
[ -n "$window" ] || fail "jalv.gtk3 ended"

# The window's size changes (ConfigureNotify), as the X server reports them, kept as evidence.
stdbuf -oL xev -id "$window" -event structure >"$work/events.log" 2>&1 &
pids+=($!)

# The size of the window's inside, W x H.
inside() {
    xwininfo -id "$window" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w "x" h }'
}

# The extent of the editor's background colour in a screenshot of the window, W x H + X + Y: the
# editor fills its own bounds with it, around the panel; JUCE's wrapper paints the rest black.
editor_extent() {
    local name=$1
    import -window "$window" "$work/$name.png"
    [ -z "$shots" ] || cp "$work/$name.png" "$shots/jalv-$name.png"
    # All else black, framed in black, so that the trimmed box is the background's; the frame's
    # pixel is taken off the offsets again.
    local extent
    extent=$(convert "$work/$name.png" -fill black +opaque "#F2EBD9" -bordercolor black -border 1 -format "%@" info:)
    [[ $extent =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || { echo "$extent"; return; }
    echo "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}+$((BASH_REMATCH[3] - 1))+$((BASH_REMATCH[4] - 1))"
}

# The zoom the user's settings file holds, to four places.
remembered_zoom() {
    sed -n 's/^zoom=//p' "$home/.config/Tarvio/editor.conf" 2>/dev/null | awk '{ printf "%.4f", $1 }'
}

failures=0
check() {
    local what=$1 got=$2 expected=$3
    if [ "$got" = "$expected" ]; then
        echo "ok   $what: $got"
    else
        echo "FAIL $what: $got, not $expected" >&2
        failures=$((failures + 1))
    fi
}

# Checks where the editor's background lies ($2 names the screenshot) once the editor has
# painted it there: on a loaded machine it follows the window late, but one that never follows
# never gets there, and fails after a minute with the last screenshot kept.
check_editor() {
    local what=$1 name=$2 expected=$3 got end=$((SECONDS + 60))
    until got=$(editor_extent "$name") && [ "$got" = "$expected" ] || ((SECONDS >= end)); do
        sleep 0.1
    done
    check "$what" "$got" "$expected"
}

window_is() {
    [ "$(inside)" = "$1" ]
}

# Resizes the window's inside to $1 x $2 once, as the window manager does for a user, and waits
# for the window to take that size; what it took meanwhile is in the window's events.
resize() {
    echo "asked for $1x$2, the window's inside being $(inside)" >>"$work/sizes.log"
    xdotool windowsize --sync "$window" "$1" "$2" || echo "xdotool windowsize: failed ($?)" >>"$work/sizes.log"
    wait_for 60 window_is "$1x$2" || true
    echo "given $(inside)" >>"$work/sizes.log"
}

# The first resize waits for the window manager to have framed the window and for the editor to
# have painted at the size it asked for: no request of the editor's own is on the way then.
wait_for 60 sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q ' = '" || fail "openbox never framed the window"
wait_for 60 window_is 680x300 || true
check "window at first" "$(inside)" "680x300"
check_editor "editor at first" first "680x300+0+0"

# At the ratio the editor fills the window; at twice the size it is drawn at 200 %.
resize 1360 600
check "window resized to 1360 x 600" "$(inside)" "1360x600"
check_editor "editor in 1360 x 600" ratio "1360x600+0+0"
wait_for 60 grep -q '^zoom=2' "$home/.config/Tarvio/editor.conf" || true
check "zoom remembered" "$(remembered_zoom)" "2.0000"

# jalv resizes freely: off the ratio the editor keeps it, at the top left, as wide as fits.
resize 1000 1000
check "window resized to 1000 x 1000" "$(inside)" "1000x1000"
check_editor "editor in 1000 x 1000" free "1000x441+0+0"

((failures == 0)) || fail "$failures of the checks failed"
