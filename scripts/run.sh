#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the standalone application and starts it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Paths below the checkout count as relative for ccache, so another clone reuses its objects.
export CCACHE_BASEDIR="$root"
build=${TARVIO_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh" build
source "$root/scripts/lib/package-flags.sh"
mapfile -t flags < <(package_cmake_flags "$root")

cmake -S "$root" -B "$build" "${flags[@]}"
cmake --build "$build" --target Tarvio_Standalone --parallel "$(nproc)"

exec "$build/Tarvio_artefacts/Release/Standalone/Tarvio" "$@"
