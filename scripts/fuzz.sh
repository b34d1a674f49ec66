#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the state fuzzer with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and
# runs it for a bounded time from the seed corpus and the hostile shapes (deep nesting, comment
# runs, long values, many entries), on inputs up to the largest size a state may have, with a
# dictionary of the tokens that build them. Any finding, or one input taking over two seconds,
# fails the run.
#   scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Paths below the checkout count as relative for ccache, so another clone reuses its objects.
export CCACHE_BASEDIR="$root"
build=${TARVIO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

bash "$root/scripts/install-deps.sh"

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/tests/fuzz/corpus/* "$work/"
# The largest block StateRestore reads, so that every size it takes is tried.
max_len=$(($(sed -n 's/.*int maxStateBytes = \([0-9 *]*\);.*/\1/p' "$root/source/StateRestore.h")))
[ "$max_len" -gt 0 ] || { echo "fuzz: no maxStateBytes in source/StateRestore.h" >&2; exit 1; }
"$build/tarvio_hostile_seeds" "$work" "$max_len"

cd "$work"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tarvio_state_fuzzer" -max_total_time="$seconds" -timeout=2 -max_len="$max_len" -len_control=0 \
        -dict="$root/tests/fuzz/state.dict" -print_final_stats=1 \
        -artifact_prefix="$work/" "$work" 2>&1 | tee "$work/log" | grep -E "^#[0-9]+ +(INITED|DONE)|stat::|ERROR|SUMMARY|state fuzzer" || true

if grep -qE "ERROR:|SUMMARY:|state fuzzer:|deadly signal" "$work/log"; then
    echo "fuzz: FAILED; the input that failed:" >&2
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null >&2 || true
    cp "$work"/crash-* "$root/" 2>/dev/null || true
    exit 1
fi

runs=$(grep -oE "stat::number_of_executed_units: [0-9]+" "$work/log" | grep -oE "[0-9]+$" || echo 0)
echo "fuzz: $runs inputs in ${seconds}s, no finding"
