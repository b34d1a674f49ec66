#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot.png: the standalone application running on JACK (dummy backend) with its
# input on, on an Xvfb display of its own, cropped to the application's window.
#
#   scripts/screenshot.sh [path/to/Tarvio]
#   TARVIO_SCREENSHOT_ZOOM=200 scripts/screenshot.sh   # the editor at 200 %: docs/screenshot-200.png
#   TARVIO_SCREENSHOT_OUT=shot.png scripts/screenshot.sh   # elsewhere (to compare two builds, say)
#
# The display is :${TARVIO_SCREENSHOT_DISPLAY:-97}. Needs Xvfb, jackd (jackd2), xdotool and
# ImageMagick's import; scripts/install-deps.sh installs them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/standalone-jack.sh"
app=${1:-${TARVIO_BUILD_DIR:-$root/build}/Tarvio_artefacts/Release/Standalone/Tarvio}
display_number=${TARVIO_SCREENSHOT_DISPLAY:-97}
zoom=${TARVIO_SCREENSHOT_ZOOM:-100}
case "$zoom" in
    100) out=$root/docs/screenshot.png ;;
    125 | 150 | 200 | 250 | 300) out=$root/docs/screenshot-$zoom.png ;;
    *) echo "screenshot: TARVIO_SCREENSHOT_ZOOM must be one of 100 125 150 200 250 300" >&2; exit 1 ;;
esac
out=${TARVIO_SCREENSHOT_OUT:-$out}

[ -x "$app" ] || { echo "screenshot: no application at $app; build Tarvio_Standalone first" >&2; exit 1; }
for tool in Xvfb jackd jack_wait xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ -e "/tmp/.X$display_number-lock" ]; then
    echo "screenshot: display :$display_number is taken; set TARVIO_SCREENSHOT_DISPLAY to a free number" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-screenshot.XXXXXX")
xvfb_pid=""
jack_pid=""
app_pid=""

cleanup() {
    for pid in "$app_pid" "$jack_pid" "$xvfb_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

export DISPLAY=":$display_number"
# Large enough for the window at 300 %.
Xvfb "$DISPLAY" -screen 0 2560x1440x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!

export JACK_DEFAULT_SERVER="tarvio-screenshot-$$"
export JACK_NO_START_SERVER=1
start_dummy_jack "$work/jackd.log" || { echo "screenshot: jackd did not start" >&2; exit 1; }

# The input is on, so the window shows no "muted" banner.
home=$work/home
write_jack_settings "$home"
# The editor's zoom, as its menu would have left it.
mkdir -p "$home/.config/Tarvio"
printf 'zoom=%s\n' "$(awk -v p="$zoom" 'BEGIN { print p / 100 }')" >"$home/.config/Tarvio/editor.conf"

HOME=$home XDG_CONFIG_HOME=$home/.config "$app" >"$work/app.log" 2>&1 &
app_pid=$!

if ! window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" --name '^Tarvio$' | head -n 1) || [ -z "$window" ]; then
    echo "screenshot: no window titled Tarvio within 30 s; the application's last words:" >&2
    tail -n 5 "$work/app.log" >&2
    exit 1
fi

# The window is mapped before everything in it is painted.
sleep 1.5
kill -0 "$app_pid" 2>/dev/null || { echo "screenshot: the application exited" >&2; exit 1; }

eval "$(xdotool getwindowgeometry --shell "$window")"
# shellcheck disable=SC2153 # X, Y, WIDTH and HEIGHT come from xdotool's output above.
geometry="${WIDTH}x${HEIGHT}+${X}+${Y}"

mkdir -p "$(dirname "$out")"
import -window root -crop "$geometry" +repage "$work/screenshot.png"
mv "$work/screenshot.png" "$out"
echo "screenshot: $out ($geometry of $DISPLAY)"
