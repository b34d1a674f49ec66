#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds Tarvio for Windows x86-64 on Debian with MinGW-w64, into build-windows/ (or
# $TARVIO_WINDOWS_BUILD_DIR): Tarvio.exe, the Tarvio.vst3 bundle, Tarvio-<version>-win64.zip and the
# setup program Tarvio-<version>-win64-setup.exe (Debian's makensis, packaging/windows/Tarvio.nsi).
# With TARVIO_WINDOWS_TESTS=ON it builds the test programs that scripts/test-windows.sh runs too.
# TARVIO_WINDOWS_TARGETS names the targets to build (all by default), for a quicker turn.
#
# libpng and libjpeg-turbo are built from Debian's source packages (apt-get source) once and kept
# in the build folder; zlib is Debian's libz-mingw-w64-dev. Nothing is downloaded but Debian's
# packages. The build runs the preset writer it builds under Wine, in a prefix of its own.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/windows.sh"
# Paths below the checkout count as relative for ccache, so another clone reuses its objects.
export CCACHE_BASEDIR="$root"
build=${TARVIO_WINDOWS_BUILD_DIR:-$root/build-windows}
toolchain=$root/cmake/MinGW-w64.cmake
deps=$build/deps
jobs=$(nproc)

windows_install_deps

wine_home=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-wine.XXXXXX")
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$wine_home"' EXIT
windows_wine_prefix "$wine_home/prefix"

# Builds a Debian source package's CMake project for Windows into $deps, once per version.
# Usage: build_dependency PACKAGE "EXTRA HEADERS" CMAKE-OPTIONS...; the extra headers are copied
# from the sources into $deps/include as Debian's -dev package installs them.
build_dependency() {
    local package=$1 headers=$2 && shift 2
    local version
    version=$(apt-cache showsrc "$package" | awk '/^Version:/ { print $2; exit }')
    local stamp=$deps/.$package-$version
    [ -f "$stamp" ] && return 0

    echo "build-windows: cross-building $package $version from Debian's sources"
    local work=$build/deps-src/$package
    rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && apt-get source -qq "$package=$version" >/dev/null)
    local source
    source=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    cmake -S "$source" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DTARVIO_WINDOWS_DEPS="$deps" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$work/configure.log"
    cmake --build "$work/build" --parallel "$jobs" >"$work/build.log"
    cmake --install "$work/build" >"$work/install.log"
    for header in $headers; do
        cp "$source/$header" "$deps/include/"
    done
    touch "$stamp"
}

# JUCE's JPEG reader wants libjpeg's internal declarations too (jpegint.h), as Debian ships them.
build_dependency libjpeg-turbo jpegint.h -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF -DWITH_JPEG8=OFF
# Its Windows jconfig.h declares `boolean` only where rpcndr.h has not: JUCE includes jpeglib.h in
# a namespace of its own after windows.h and needs the declaration there too. The type is the
# same (unsigned char) either way, so the guard goes.
sed -i '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
    "$deps/include/jconfig.h"
build_dependency libpng1.6 "" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

# JUCE from Debian's juce-modules-source; its juceaide is a Linux program and runs on this machine.
# The time of the build is the last commit's, so that the same sources give the same bytes: GCC
# takes it for __DATE__ and __TIME__ (JUCE's compilation date), the zip for its entries and the
# setup program for the files it installs.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -n 1)")
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTARVIO_WINDOWS_DEPS="$deps" -DJUCE_DIR="$juce_dir" \
    -DTARVIO_BUILD_TESTS="${TARVIO_WINDOWS_TESTS:-OFF}" \
    -DTARVIO_SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH"
targets=()
for target in ${TARVIO_WINDOWS_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"

artefacts=$build/Tarvio_artefacts/Release
for built in "$artefacts/Standalone/Tarvio.exe" "$artefacts/VST3/Tarvio.vst3" "$build"/Tarvio-*-win64.zip \
    "$build"/Tarvio-*-win64-setup.exe; do
    if [ -e "$built" ]; then echo "build-windows: $built"; fi
done
