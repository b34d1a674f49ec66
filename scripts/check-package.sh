#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, installs it on this machine with apt-get (so that its dependencies
# resolve), checks what it installed, and purges it again, with any package it pulled in.
# Runs as root or through sudo; refuses to run when a tarvio package is already installed.
# Usage: scripts/check-package.sh   (TARVIO_BUILD_DIR picks the build folder, ./build by default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root"
build=${TARVIO_BUILD_DIR:-$root/build}
started=$SECONDS

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if dpkg-query -W -f='${Status}' tarvio 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package: a tarvio package is installed already; remove it first" >&2
    exit 1
fi

deb=$(bash "$root/scripts/package.sh" | tail -n 1)

# The host checks, built against the same tree.
cmake -S "$root" -B "$build" -DTARVIO_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tarvio_juce_host_check tarvio_juce_preset_check tarvio_lilv_host_check \
    tarvio_vst3_restart_check
presets_table="$build/presets/generated/presets.tsv"

scratch=$(mktemp -d)
before="$scratch/packages-before"
dpkg-query -W -f='${Package}\n' | sort >"$before"

cleanup() {
    local status=$?
    # The package, then whatever it pulled in, so the machine is left as it was.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq tarvio >/dev/null 2>&1 || true
    local added
    added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$before" - || true)
    [ -z "$added" ] || DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq $added >/dev/null 2>&1 || true
    if [ -e /usr/bin/tarvio ] || [ -e /usr/lib/lv2/Tarvio.lv2 ] || [ -e /usr/lib/vst3/Tarvio.vst3 ]; then
        echo "check-package: files left behind after the purge" >&2
        status=1
    fi
    rm -rf "$scratch"
    echo "check-package: $((SECONDS - started)) s" >&2
    exit $status
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null

failures=0
check() {
    local name=$1
    shift
    if "$@" >"$scratch/out" 2>&1; then
        echo "ok   $name"
    else
        echo "FAIL $name"
        sed 's/^/     /' "$scratch/out" | tail -n 40
        failures=$((failures + 1))
    fi
}

# Everything where Linux users, hosts and desktops look for it.
check "installed files" bash -c '
    for path in /usr/bin/tarvio /usr/bin/tarvio-render /usr/lib/lv2/Tarvio.lv2/manifest.ttl \
        /usr/lib/lv2/Tarvio-presets.lv2/manifest.ttl /usr/lib/vst3/Tarvio.vst3/Contents/x86_64-linux/Tarvio.so \
        "/usr/share/vst3/presets/Mavri/Tarvio/Large Hall.vstpreset" "/usr/share/tarvio/presets/Large Hall.tarvio" \
        /usr/share/applications/com.mavri.tarvio.desktop /usr/share/icons/hicolor/scalable/apps/com.mavri.tarvio.svg \
        /usr/share/metainfo/com.mavri.tarvio.metainfo.xml /usr/share/man/man1/tarvio.1.gz \
        /usr/share/man/man1/tarvio-render.1.gz /usr/share/bash-completion/completions/tarvio-render \
        /usr/share/doc/tarvio/copyright /usr/share/doc/tarvio/README.md; do
        [ -e "$path" ] || { echo "missing: $path"; exit 1; }
    done'

check "lv2ls lists urn:mavri:tarvio from /usr/lib/lv2" bash -c '
    LV2_PATH=/usr/lib/lv2 lv2ls | grep -qx "urn:mavri:tarvio" &&
    LV2_PATH=/usr/lib/lv2 lv2info urn:mavri:tarvio | grep -q "Bundle: *file:///usr/lib/lv2/Tarvio.lv2/"'

# The installed plug-ins in JUCE's hosting, and every preset through each format's own mechanism,
# against its settings and against tarvio-render.
host_home="$scratch/home"
mkdir -p "$host_home"
export TARVIO_LV2_BUNDLE=/usr/lib/lv2/Tarvio.lv2 TARVIO_VST3_BUNDLE=/usr/lib/vst3/Tarvio.vst3
export TARVIO_LV2_PRESETS=/usr/lib/lv2/Tarvio-presets.lv2 TARVIO_VST3_PRESETS=/usr/share/vst3/presets/Mavri/Tarvio
check "JUCE hosts the installed LV2 and VST3" env HOME="$host_home" xvfb-run -a \
    "$build/tests/hosts/tarvio_juce_host_check" --gtest_brief=1 \
    --gtest_filter='*DescribesTarvio*:*ImpulseLandsWhereTheDefaultsPutIt*:*StateBringsBackEveryValue*'
check "presets through JUCE's LV2 programs and .vstpreset files sound like tarvio-render" \
    env HOME="$host_home" TARVIO_RENDER=/usr/bin/tarvio-render \
    "$build/tests/hosts/tarvio_juce_preset_check" --gtest_brief=1
check "the installed VST3 calls its host back only after a preset load" \
    env HOME="$host_home" "$build/tests/hosts/tarvio_vst3_restart_check" --gtest_brief=1
check "presets through lilv's preset API" \
    "$build/tests/hosts/tarvio_lilv_host_check" /usr/lib/lv2/Tarvio.lv2 48000 /usr/lib/lv2/Tarvio-presets.lv2 "$presets_table"

# The state files the application loads sound like tarvio-render --preset.
check "preset state files render like tarvio-render --preset" bash -c '
    while IFS=$'"'\t'"' read -r name _; do
        tarvio-render --quiet --impulse 48000 --tail 1 --mix 77 --bits 32 --state "/usr/share/tarvio/presets/$name.tarvio" "$0/state.wav"
        tarvio-render --quiet --impulse 48000 --tail 1 --mix 77 --bits 32 --preset "$name" "$0/preset.wav"
        cmp "$0/state.wav" "$0/preset.wav" || { echo "$name differs"; exit 1; }
        rm -f "$0/state.wav" "$0/preset.wav"
    done <"$1"' "$scratch" "$presets_table"

check "desktop-file-validate" desktop-file-validate /usr/share/applications/com.mavri.tarvio.desktop
check "appstreamcli validate" appstreamcli validate --no-net /usr/share/metainfo/com.mavri.tarvio.metainfo.xml

check "man -l renders both pages without warnings" bash -c '
    for page in /usr/share/man/man1/tarvio.1.gz /usr/share/man/man1/tarvio-render.1.gz; do
        out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$out" ] || { echo "$page: $out"; exit 1; }
        MANWIDTH=80 man -l "$page" | grep -q "^NAME" || { echo "$page: nothing rendered"; exit 1; }
    done'

check "bash completes tarvio-render's options and presets" bash -c '
    source /usr/share/bash-completion/bash_completion
    complete_line() {
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
        _completion_loader tarvio-render
        _tarvio_render tarvio-render "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        printf "%s\n" "${COMPREPLY[@]}"
    }
    [ "$(complete_line tarvio-render --pr | sort | tr "\n" " ")" = "--predelay --preset " ] || { echo "--pr gives: $(complete_line tarvio-render --pr)"; exit 1; }
    if tarvio-render --list-presets >/dev/null 2>&1; then
        [ "$(complete_line tarvio-render --preset large-h)" = large-hall ] || { echo "--preset large-h gives: $(complete_line tarvio-render --preset large-h)"; exit 1; }
    fi'

# The application from /usr/bin opens its window on a virtual display.
check "tarvio starts under Xvfb" env HOME="$host_home" xvfb-run -a bash -c '
    [ "$(command -v tarvio)" = /usr/bin/tarvio ] || { echo "tarvio is $(command -v tarvio)"; exit 1; }
    tarvio >"$HOME/tarvio.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        if xdotool search --name "^Tarvio$" >/dev/null 2>&1; then
            kill "$pid"; wait "$pid" 2>/dev/null || true; exit 0
        fi
        kill -0 "$pid" 2>/dev/null || { cat "$HOME/tarvio.log"; exit 1; }
        sleep 0.2
    done
    kill "$pid"; echo "no window within 20 s"; exit 1'

if [ "$failures" -ne 0 ]; then
    echo "check-package: $failures check(s) failed" >&2
    exit 1
fi
echo "check-package: the package installs, works and purges cleanly"
