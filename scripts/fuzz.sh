#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the state fuzzers with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and
# runs each for half the given time from the seed corpus, the hostile shapes (deep nesting, comment
# runs, long values, many entries) and the tricky XML texts, on inputs up to the largest size a
# state may have, with a dictionary of the tokens that build them: the state fuzzer (blocks into
# setStateInformation), then the XML differential (whatever the state's check lets through must
# read as expat reads it). Any finding, or one input taking over two seconds, fails the run.
#   scripts/fuzz.sh [SECONDS]   (default 60, for both)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Paths below the checkout count as relative for ccache, so another clone reuses its objects.
export CCACHE_BASEDIR="$root"
build=${TARVIO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

bash "$root/scripts/install-deps.sh" build tests sanitizers

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The largest block StateRestore reads, so that every size it takes is tried.
max_len=$(($(sed -n 's/.*int maxStateBytes = \([0-9 *]*\);.*/\1/p' "$root/source/state/StateRestore.h")))
[ "$max_len" -gt 0 ] || { echo "fuzz: no maxStateBytes in source/state/StateRestore.h" >&2; exit 1; }
mkdir "$work/seeds"
cp "$root"/tests/fuzz/corpus/* "$work/seeds/"
"$build/tarvio_hostile_seeds" "$work/seeds" "$max_len"

# fuzz NAME SECONDS: runs one fuzzer from its own copy of the seeds; fails on any finding.
fuzz() {
    local name=$1 time=$2 dir=$work/$1
    mkdir "$dir"
    cp "$work"/seeds/* "$dir/"
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/$name" -max_total_time="$time" -timeout=2 -max_len="$max_len" -len_control=0 \
            -dict="$root/tests/fuzz/state.dict" -print_final_stats=1 \
            -artifact_prefix="$dir/" "$dir" 2>&1 | tee "$dir.log" | grep -E "^#[0-9]+ +(INITED|DONE)|stat::|ERROR|SUMMARY|state fuzzer|xml differential" || true)

    if grep -qE "ERROR:|SUMMARY:|state fuzzer:|xml differential:|deadly signal" "$dir.log"; then
        echo "fuzz: $name FAILED; the input that failed:" >&2
        ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* 2>/dev/null >&2 || true
        cp "$dir"/crash-* "$root/" 2>/dev/null || true
        exit 1
    fi

    local runs
    runs=$(grep -oE "stat::number_of_executed_units: [0-9]+" "$dir.log" | grep -oE "[0-9]+$" || echo 0)
    echo "fuzz: $name: $runs inputs in ${time}s, no finding"
}

fuzz tarvio_state_fuzzer $((seconds - seconds / 2))
fuzz tarvio_xml_differential_fuzzer $((seconds / 2))
