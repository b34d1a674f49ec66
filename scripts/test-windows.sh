#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves the Windows build under Wine: builds it with its test programs (scripts/build-windows.sh,
# into build-windows/ or $TARVIO_WINDOWS_BUILD_DIR), then
#   1. reads the programs as Windows does (python3-pefile): x86-64, system DLLs only, the
#      application's version resource, manifest and icon; the zip's contents;
#   2. runs the unit tests built for Windows;
#   3. renders the impulse response on Windows and compares it bit for bit with the Linux
#      build's tarvio-render (built in ${TARVIO_BUILD_DIR:-build} if it is not there);
#   4. installs Tarvio with its setup program, silently, twice: the files, the Start-menu entry
#      and one uninstall entry (tests/windows/installer_wine_test.py);
#   5. starts the installed Tarvio.exe on a virtual display: window, Options menu, screenshot,
#      close, settings file and their restore (tests/windows/standalone_wine_test.py);
#   6. loads the installed Tarvio.vst3, from Common Files\VST3, in JUCE's VST3 hosting built for
#      Windows;
#   7. uninstalls it silently with the entry's QuietUninstallString: only the user's settings stay.
# Wine runs in a prefix of its own, made for this run and removed after it. The screenshot lands
# in build-windows/Tarvio-wine.png, or where TARVIO_WINDOWS_SCREENSHOT says (docs/...).
# The installed application is also started once on a settings file whose filterState is damaged:
# it must open its window and save the defaults over it (TARVIO_WINDOWS_TEST_DAMAGED_SETTINGS=0
# leaves that start out).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/windows.sh"
build=${TARVIO_WINDOWS_BUILD_DIR:-$root/build-windows}
linux_build=${TARVIO_BUILD_DIR:-$root/build}
screenshot=${TARVIO_WINDOWS_SCREENSHOT:-$build/Tarvio-wine.png}

# Everything after the build needs a display: the whole script runs again under xvfb-run.
if [ -z "${TARVIO_WINDOWS_UNDER_XVFB:-}" ]; then
    TARVIO_WINDOWS_TESTS=ON bash "$root/scripts/build-windows.sh"
    if [ ! -x "$linux_build/tools/tarvio-render" ]; then
        echo "test-windows: building the Linux tarvio-render in $linux_build to compare the sound"
        bash "$root/scripts/install-deps.sh" build
        source "$root/scripts/lib/package-flags.sh"
        mapfile -t flags < <(package_cmake_flags "$root")
        CCACHE_BASEDIR="$root" cmake -S "$root" -B "$linux_build" "${flags[@]}" -DTARVIO_BUILD_TOOLS=ON >/dev/null
        CCACHE_BASEDIR="$root" cmake --build "$linux_build" --target tarvio-render --parallel "$(nproc)"
    fi
    TARVIO_WINDOWS_UNDER_XVFB=1 exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" \
        bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvio-wine-test.XXXXXX")
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
windows_wine_prefix "$work/prefix"

app=$build/Tarvio_artefacts/Release/Standalone/Tarvio.exe
vst3=$build/Tarvio_artefacts/Release/VST3/Tarvio.vst3
setup=$(ls "$build"/Tarvio-*-win64-setup.exe)
# Where the setup program puts them (checked by the install step), as Windows names them.
installed_app='C:\Program Files\Tarvio\Tarvio.exe'
installed_vst3='C:\Program Files\Common Files\VST3\Tarvio.vst3'
failed=()
run() {
    local name=$1 && shift
    echo "== test-windows: $name"
    if "$@"; then
        echo "== test-windows: $name: passed"
    else
        echo "== test-windows: $name: FAILED" >&2
        failed+=("$name")
    fi
}

pe_checks() {
    /usr/bin/python3 "$root/tests/windows/check_pe.py" app "$app" &&
        /usr/bin/python3 "$root/tests/windows/check_pe.py" plugin "$vst3/Contents/x86_64-win/Tarvio.vst3" &&
        /usr/bin/python3 "$root/tests/windows/check_pe.py" setup "$setup" &&
        for program in tarvio_tests tarvio_impulse_response tarvio_juce_host_check; do
            /usr/bin/python3 "$root/tests/windows/check_pe.py" program "$build/$program.exe" || return 1
        done
}

zip_contents() {
    local zip listed expected
    zip=$(ls "$build"/Tarvio-*-win64.zip)
    listed=$(unzip -Z1 "$zip")
    expected=$(cd "$build" && {
        echo LICENSE.txt; echo README.txt; echo Tarvio.exe; echo Tarvio.vst3/Contents/x86_64-win/Tarvio.vst3
        (cd presets/generated/state && ls | sed 's|^|Presets/|')
    } | sed "s|^|$(basename "$zip" .zip)/|" | LC_ALL=C sort)
    [ "$listed" = "$expected" ] || { echo "test-windows: $zip holds:"; echo "$listed"; echo "expected:"; echo "$expected"; return 1; }
    # The application in the zip is the one built.
    unzip -p "$zip" "$(basename "$zip" .zip)/Tarvio.exe" | cmp - "$app"
    echo "test-windows: $(basename "$zip"): $(echo "$listed" | wc -l) files, $(stat -c %s "$zip") bytes"
}

impulse_response() {
    local settings=("$@") render_options=()
    for setting in "${settings[@]}"; do
        local id=${setting%%=*} value=${setting#*=}
        case $id in
            roomSize) render_options+=(--room-size "$(awk -v v="$value" 'BEGIN { print v * 100 }')") ;;
            width|damping) render_options+=("--$id" "$(awk -v v="$value" 'BEGIN { print v * 100 }')") ;;
            *) render_options+=("--$id" "$value") ;;
        esac
    done
    (cd "$work" && wine "$build/tarvio_impulse_response.exe" 48000 96000 windows.f32 "${settings[@]}") &&
        "$linux_build/tools/tarvio-render" --quiet --overwrite --tail 2 --bits 32 "${render_options[@]}" \
            --impulse 48000 "$work/linux.wav" &&
        /usr/bin/python3 "$root/tests/windows/compare_impulse.py" "$work/windows.f32" "$work/linux.wav"
}

run "PE files: imports, version resource, manifest, icon" pe_checks
run "zip contents" zip_contents
run "unit tests under Wine" wine "$build/tarvio_tests.exe" --gtest_brief=1
run "impulse response at the defaults, Windows against Linux" impulse_response
run "impulse response, other settings, Windows against Linux" \
    impulse_response mix=100 predelay=37 roomSize=0.75 damping=0.25 width=1
run "$(basename "$setup") /S, twice: files and uninstall entry" \
    /usr/bin/python3 "$root/tests/windows/installer_wine_test.py" install --record "$work/before-install.json" \
    --setup "$setup" --app "$app" --vst3 "$vst3" --state-presets "$build/presets/generated/state" \
    --vst3-presets "$build/presets/generated/vst3" --licence "$root/LICENSE"
standalone_options=()
[ "${TARVIO_WINDOWS_TEST_DAMAGED_SETTINGS:-1}" = 1 ] && standalone_options+=(--damaged-settings)
run "the installed Tarvio.exe under Wine" /usr/bin/python3 "$root/tests/windows/standalone_wine_test.py" \
    --app "$installed_app" --work "$work/standalone" --screenshot "$screenshot" "${standalone_options[@]}"
run "the installed VST3 in JUCE's hosting under Wine" \
    env TARVIO_VST3_BUNDLE="$installed_vst3" wine "$build/tarvio_juce_host_check.exe" --gtest_brief=1
run "the quiet uninstall: only the user's settings stay" \
    /usr/bin/python3 "$root/tests/windows/installer_wine_test.py" uninstall --record "$work/before-install.json"

if [ ${#failed[@]} -ne 0 ]; then
    printf 'test-windows: FAILED: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "test-windows: all passed; screenshot in $screenshot"
