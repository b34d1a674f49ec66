#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a batch of tarvio-render with --jobs 1 against --jobs N (default: the number of cores):
# FILES files (default 8) of 20 s of 48 kHz stereo noise, each rendered with a fixed 8 s tail
# (the same work whatever the tail's own end) into 16-bit WAV. The two settings take turns, RUNS times each (default 3); the medians and
# the speed-up are printed. As a yardstick for what the machine gives at that moment, the same
# files also go through `sox ... reverb` one process at a time and N processes at once.
#
#   bench/render-batch.sh            builds tarvio-render in $TARVIO_BUILD_DIR (default build/) if needed
#   TARVIO_RENDER=path/to/tarvio-render FILES=16 RUNS=5 JOBS=2 bench/render-batch.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIO_BUILD_DIR:-$root/build}
render=${TARVIO_RENDER:-$build/tools/tarvio-render}
files=${FILES:-8}
runs=${RUNS:-3}
jobs=${JOBS:-$(nproc)}

command -v sox >/dev/null || { echo "render-batch: needs sox (Debian package sox)" >&2; exit 1; }

if [ ! -x "$render" ]; then
    echo "render-batch: building tarvio-render in $build" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVIO_BUILD_TOOLS=ON >/dev/null
    cmake --build "$build" --target tarvio-render >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"

for ((i = 1; i <= files; i++)); do
    sox -n -r 48000 -c 2 -b 16 "$work/in/take$i.wav" synth 20 whitenoise vol 0.5
done

# Wall-clock seconds of one batch, its output discarded.
seconds() {
    local start end
    rm -f "$work"/out/*
    start=$(date +%s.%N)
    "$render" --quiet --tail 8 --jobs "$1" --output-dir "$work/out" "$work"/in/*.wav
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The same files through sox, one process at a time or N at once (xargs -P).
sox_seconds() {
    local start end
    start=$(date +%s.%N)
    printf '%s\n' "$work"/in/*.wav | xargs -P "$1" -I{} sh -c 'sox "$1" "$2/sox-$(basename "$1")" reverb' _ {} "$work/out"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

one=()
many=()
sox_one=()
sox_many=()

for ((i = 1; i <= runs; i++)); do
    one+=("$(seconds 1)")
    many+=("$(seconds "$jobs")")
    sox_one+=("$(sox_seconds 1)")
    sox_many+=("$(sox_seconds "$jobs")")
done

one_median=$(median "${one[@]}")
many_median=$(median "${many[@]}")
sox_one_median=$(median "${sox_one[@]}")
sox_many_median=$(median "${sox_many[@]}")
audio=$((files * 28)) # 20 s of input and 8 s of tail each

echo "$files files of 20 s of 48 kHz stereo noise, 8 s tail, 16-bit WAV out, $runs runs each, taking turns"
echo "--jobs 1 runs (s): ${one[*]}"
echo "--jobs $jobs runs (s): ${many[*]}"
awk -v o="$one_median" -v m="$many_median" -v a="$audio" -v j="$jobs" -v so="$sox_one_median" -v sm="$sox_many_median" 'BEGIN {
    printf "median --jobs 1:  %.3f s (%.0fx real time)\n", o, a / o
    printf "median --jobs %d:  %.3f s (%.0fx real time)\n", j, m, a / m
    printf "speed-up:         %.2fx\n", o / m
    printf "yardstick: sox reverb, 1 process at a time %.3f s, %d at once %.3f s: %.2fx\n", so, j, sm, so / sm
}'
