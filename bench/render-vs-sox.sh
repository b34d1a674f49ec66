#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times tarvio-render against sox's own reverb on a minute of 48 kHz stereo noise: each renders
# the file RUNS times (default 5), the two taking turns, and the medians and their ratio are
# printed. Both write 16-bit WAV of the input's length (tarvio-render with --tail 0, as sox's
# reverb adds no tail) with their default settings.
#
#   bench/render-vs-sox.sh            builds tarvio-render in $TARVIO_BUILD_DIR (default build/) if needed
#   TARVIO_RENDER=path/to/tarvio-render RUNS=9 bench/render-vs-sox.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIO_BUILD_DIR:-$root/build}
render=${TARVIO_RENDER:-$build/tools/tarvio-render}
runs=${RUNS:-5}

command -v sox >/dev/null || { echo "render-vs-sox: needs sox (Debian package sox)" >&2; exit 1; }

if [ ! -x "$render" ]; then
    echo "render-vs-sox: building tarvio-render in $build" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVIO_BUILD_TOOLS=ON >/dev/null
    cmake --build "$build" --target tarvio-render >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 48000 -c 2 -b 16 "$work/noise.wav" synth 60 whitenoise vol 0.5

# Wall-clock seconds of one command, its output discarded.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

tarvio=()
soxes=()

for ((i = 1; i <= runs; i++)); do
    tarvio+=("$(seconds "$render" --quiet --overwrite --tail 0 "$work/noise.wav" "$work/tarvio.wav")")
    soxes+=("$(seconds sox "$work/noise.wav" "$work/sox.wav" reverb)")
done

tarvio_median=$(median "${tarvio[@]}")
sox_median=$(median "${soxes[@]}")

echo "60 s of 48 kHz stereo noise, 16-bit WAV in and out, $runs runs each, taking turns"
echo "tarvio-render runs (s): ${tarvio[*]}"
echo "sox reverb runs (s):    ${soxes[*]}"
awk -v t="$tarvio_median" -v s="$sox_median" 'BEGIN {
    printf "median tarvio-render:   %.3f s (%.0fx real time)\n", t, 60 / t
    printf "median sox reverb:      %.3f s (%.0fx real time)\n", s, 60 / s
    printf "ratio tarvio/sox:       %.2f\n", t / s
}'
