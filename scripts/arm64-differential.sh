#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the reverb engine's differential test for arm64 (the engine against the framework's
# header-only juce::Reverb, bit for bit) and runs it under qemu-user. First checks that the
# engine's arm64 code has no fused multiply-adds, which arm64 compilers otherwise form by default.
# Usage: scripts/arm64-differential.sh [seconds of the long run at 48 kHz, default 600]
# TARVIO_ARM64_BUILD_DIR picks the build folder (default build-arm64).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIO_ARM64_BUILD_DIR:-$root/build-arm64}
seconds=${1:-600}
cxx=aarch64-linux-gnu-g++
sysroot=/usr/aarch64-linux-gnu

bash "$root/scripts/install-deps.sh" build arm64
mkdir -p "$build"

# The framework's headers as a plug-in build sees them, without its compiled modules; the flags
# of the engine's own build, so that neither side contracts a multiply and an add.
flags=(-std=c++17 -O3 -DNDEBUG -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1
    -fno-fast-math -ffp-contract=off -I/usr/share/juce/modules -I"$root/source" -I"$root/tests")

objects=()
for source in source/dsp/FastReverb.cpp source/dsp/FastReverbVector4.cpp source/dsp/FastReverbVector8.cpp \
    tests/cross/ReverbDifferentialMain.cpp; do
    object="$build/$(basename "$source" .cpp).o"
    "$cxx" "${flags[@]}" -c "$root/$source" -o "$object"
    objects+=("$object")
done

if aarch64-linux-gnu-objdump -d "${objects[@]:0:3}" | grep -E -w 'f(n?)m(add|sub)|fml[as]' >/dev/null; then
    echo "arm64-differential: the engine's code contains fused multiply-adds" >&2
    exit 1
fi

"$cxx" "${objects[@]}" -o "$build/tarvio_reverb_differential"
QEMU_LD_PREFIX="$sysroot" qemu-aarch64 "$build/tarvio_reverb_differential" "$seconds"
