#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sound of the Debian 13 build (JUCE 8.0.6, g++ 14) against this machine's (Debian 12: JUCE
# 7.0.5, g++ 12), bit for bit: tarvio-render of each build renders the impulse response at several
# settings and rates, and every pair must hold the same samples. Run after scripts/test.sh here and
# in Debian 13 (scripts/debian13.sh scripts/test.sh), which build both; as root.
#
#   scripts/compare-debian13.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# The settings, one a line, each rendered at every rate: the defaults, the knobs far from them
# both ways, and two factory presets with the mix at full.
settings=(
    ""
    "--mix 100 --predelay 37 --room-size 75 --damping 25 --width 100"
    "--mix 50 --predelay 250 --room-size 100 --damping 0 --width 0"
    "--preset Ambience --mix 100"
    "--preset Cathedral --mix 100"
)
rates=(44100 48000 96000)

# render_all RENDER FOLDER: every setting at every rate, as FOLDER/N-RATE.wav (32-bit float).
render_all() {
    local render=$1 folder=$2 i rate
    rm -rf "$folder"
    mkdir -p "$folder"
    for i in "${!settings[@]}"; do
        for rate in "${rates[@]}"; do
            # shellcheck disable=SC2086 # each line is a list of options
            "$render" --quiet ${settings[$i]} --impulse "$rate" "$folder/$i-$rate.wav"
        done
    done
}

if [ "${1:-}" = --render ]; then
    render_all "$2" "$3"
    exit 0
fi

here=${TARVIO_BUILD_DIR:-$root/build}
render_all "$here/tools/tarvio-render" "$here/same-sound"
# Inside, /tarvio/build is this checkout's build-debian13.
bash "$root/scripts/debian13.sh" scripts/compare-debian13.sh --render \
    /tarvio/build/tools/tarvio-render /tarvio/build/same-sound

failures=0
for i in "${!settings[@]}"; do
    for rate in "${rates[@]}"; do
        echo -n "${settings[$i]:-the defaults} at $rate Hz: "
        python3 "$root/tests/windows/compare_impulse.py" "$root/build-debian13/same-sound/$i-$rate.wav" \
            "$here/same-sound/$i-$rate.wav" "Debian 13" "Debian 12" || failures=$((failures + 1))
    done
done
[ "$failures" -eq 0 ] || { echo "compare-debian13: $failures impulse responses differ" >&2; exit 1; }
