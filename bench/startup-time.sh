#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up time of the standalone application: from starting the process to its window being
# mapped, on an Xvfb of its own, median of 7 runs (after one warm-up run that is not counted).
#
#   bench/startup-time.sh [--jack] [path/to/Tarvio]
#
# Every run gets a fresh HOME with no settings file, so the application starts as on first use.
# No JACK server is reachable (a server name of its own that nothing serves) and the machine's
# sound cards, if any, are what ALSA finds; on a machine without any this measures the start-up
# with no audio device at all. With --jack a JACK server with its dummy backend runs and the
# settings select it, so the start-up includes opening the JACK device.
#
# The map is seen as an X event (xev on the root window), not by polling; the clock is bash's
# EPOCHREALTIME. Needs Xvfb (xvfb) and xev (x11-utils), with --jack also jackd (jackd2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/standalone-jack.sh"
use_jack=0
if [ "${1:-}" = "--jack" ]; then
    use_jack=1
    shift
fi
app=${1:-$root/build/Tarvio_artefacts/Release/Standalone/Tarvio}
runs=7
timeout_s=30

[ -x "$app" ] || { echo "startup-time: no application at $app; build Tarvio_Standalone first" >&2; exit 1; }
for tool in Xvfb xev; do
    command -v "$tool" >/dev/null || { echo "startup-time: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-startup.XXXXXX")
xvfb_pid=""
xev_pid=""
jack_pid=""
app_pid=""

cleanup() {
    for pid in "$app_pid" "$xev_pid" "$jack_pid" "$xvfb_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the file behind descriptor 5.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "startup-time: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY

export JACK_DEFAULT_SERVER="tarvio-startup-$$"
export JACK_NO_START_SERVER=1

if [ "$use_jack" -eq 1 ]; then
    command -v jackd >/dev/null || { echo "startup-time: jackd is missing (jackd2)" >&2; exit 1; }
    start_dummy_jack "$work/jackd.log" || { echo "startup-time: jackd did not start" >&2; exit 1; }
fi

write_settings() {
    mkdir -p "$1/.config"
    [ "$use_jack" -eq 0 ] || write_jack_settings "$1"
}

# xev reports every window mapped on the root window, one event a few lines, flushed as it comes.
exec {events}< <(exec xev -root -event substructure 2>"$work/xev.log")
xev_pid=$!
sleep 0.5

# Microseconds since the epoch, without starting a process.
now_us() {
    now=${EPOCHREALTIME/[.,]/}
}

# Sets elapsed_ms for run $1.
measure() {
    local home="$work/home-$1" line start deadline end=""
    write_settings "$home"

    # Whatever the previous run left in the pipe (its window going away) is not this run's.
    while IFS= read -r -t 0.2 -u "$events" line; do :; done

    now_us
    start=$now
    HOME="$home" "$app" >"$work/app-$1.log" 2>&1 &
    app_pid=$!
    deadline=$((start + timeout_s * 1000000))

    while IFS= read -r -t "$timeout_s" -u "$events" line; do
        now_us
        if [[ $line == MapNotify* ]]; then
            end=$now
            break
        fi
        [ "$now" -lt "$deadline" ] || break
    done

    if [ -z "$end" ]; then
        echo "startup-time: run $1: no window mapped within $timeout_s s; the application's last words:" >&2
        tail -n 5 "$work/app-$1.log" >&2
        exit 1
    fi
    kill -0 "$app_pid" 2>/dev/null || { echo "startup-time: run $1: the application exited" >&2; exit 1; }

    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    elapsed_ms=$(((end - start) / 1000))
}

conditions="no JACK server reachable, no settings"
[ "$use_jack" -eq 1 ] && conditions="JACK (dummy backend, 48 kHz, 256 frames) selected in the settings"
echo "Tarvio start-up, process start to window mapped, on Xvfb $DISPLAY; $conditions"
measure 0
echo "warm-up: $elapsed_ms ms (not counted)"

results=()
for run in $(seq "$runs"); do
    measure "$run"
    results+=("$elapsed_ms")
    echo "run $run: $elapsed_ms ms"
done

median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "median of $runs runs: $median ms"
