#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders Tarvio's impulse response at 48 kHz with its default settings (tarvio-render
# --impulse 48000) and draws its spectrogram with sox into docs/impulse.png.
#
#   scripts/plot-impulse.sh           builds tarvio-render in $TARVIO_BUILD_DIR (default build/) if needed
#   TARVIO_RENDER=path/to/tarvio-render scripts/plot-impulse.sh [extra tarvio-render options]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIO_BUILD_DIR:-$root/build}
render=${TARVIO_RENDER:-$build/tools/tarvio-render}
picture=$root/docs/impulse.png

command -v sox >/dev/null || { echo "plot-impulse: needs sox (Debian package sox)" >&2; exit 1; }

if [ ! -x "$render" ]; then
    echo "plot-impulse: building tarvio-render in $build" >&2
    source "$root/scripts/lib/package-flags.sh"
    mapfile -t flags < <(package_cmake_flags "$root")
    cmake -S "$root" -B "$build" "${flags[@]}" -DTARVIO_BUILD_TOOLS=ON >/dev/null
    cmake --build "$build" --target tarvio-render >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$render" --quiet "$@" --impulse 48000 "$work/impulse.wav"

mkdir -p "$(dirname "$picture")"
sox -V1 "$work/impulse.wav" -n spectrogram -x 1200 -y 257 -z 100 \
    -t "Tarvio impulse response, 48 kHz, default settings" \
    -c "tarvio-render --impulse 48000" \
    -o "$picture"

echo "plot-impulse: wrote $picture"
