#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the test program with ThreadSanitizer in a build folder of its own and runs the tests in
# which threads meet: the audio thread against knobs turned on the message thread, automation and
# state saves and restores on other threads. Any race report fails the run.
# Usage: scripts/tsan.sh [extra gtest arguments]
# TARVIO_TSAN_BUILD_DIR picks the build folder (default build-tsan); TARVIO_TSAN_TIMEOUT bounds the
# test run in seconds (default 600).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Paths below the checkout count as relative for ccache, so another clone reuses its objects.
export CCACHE_BASEDIR="$root"
build=${TARVIO_TSAN_BUILD_DIR:-$root/build-tsan}
flags="-fsanitize=thread -g1 -fno-omit-frame-pointer"

bash "$root/scripts/install-deps.sh" build tests sanitizers

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVIO_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread"

# Only the test program (and the plug-in's code it links): no plug-in formats, no other programs.
cmake --build "$build" --target tarvio_tests --parallel "$(nproc)"

# halt_on_error=0 lists every race of the run; exitcode makes any report fail it.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"

run=(timeout --kill-after=30 "${TARVIO_TSAN_TIMEOUT:-600}"
    "$build/tests/tarvio_tests" --gtest_filter='HostHabits.*:Editor.SurvivesBeingOpenedAndClosedWhileAudioRuns' "$@")

# The editor needs a display: a virtual one unless there is one already.
if [ -n "${DISPLAY:-}" ]; then
    "${run[@]}"
else
    xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" "${run[@]}"
fi
