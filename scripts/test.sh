#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds every format, the tests, the tools and the benchmarks, and runs the tests.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Paths below the checkout count as relative for ccache, so another clone reuses its objects.
export CCACHE_BASEDIR="$root"
build=${TARVIO_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh" build tests
source "$root/scripts/lib/package-flags.sh"
mapfile -t flags < <(package_cmake_flags "$root")

cmake -S "$root" -B "$build" "${flags[@]}" \
    -DTARVIO_BUILD_TESTS=ON -DTARVIO_BUILD_TOOLS=ON -DTARVIO_BUILD_BENCH=ON
cmake --build "$build" --parallel "$(nproc)"

cd "$build"
# Tests that show windows share one virtual display; the test runner owns it and stops it.
xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" \
    ctest --output-on-failure --timeout 600 "$@"
