#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package tarvio_<version>_amd64.deb in the build folder and lints it.
# Usage: scripts/package.sh   (TARVIO_BUILD_DIR picks the build folder, ./build by default)
# Prints the package's path on its last line. Fails when lintian reports an error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root"
build=${TARVIO_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"

# The package holds the tool too; the build's other choices (tests, benchmarks) stay as they are.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVIO_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target \
    Tarvio_Standalone Tarvio_LV2 Tarvio_VST3 tarvio-render tarvio_presets tarvio_man_pages tarvio_changelog

# cpack installs into a staging folder with the prefix /usr; dpkg-shlibdeps finds the dependencies.
rm -f "$build"/tarvio_*.deb
(cd "$build" && cpack -G DEB -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >/dev/null)
deb=$(ls "$build"/tarvio_*_amd64.deb)

echo "lintian:" >&2
lintian --fail-on error --info "$deb" >&2 || { echo "package: lintian reports errors" >&2; exit 1; }
echo "$deb"
