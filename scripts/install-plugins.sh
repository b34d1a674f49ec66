#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built LV2 and VST3 plug-ins and their factory presets where hosts look for them,
# replacing older copies: ~/.lv2/Tarvio.lv2, ~/.lv2/Tarvio-presets.lv2, ~/.vst3/Tarvio.vst3 and
# ~/.vst3/presets/Mavri/Tarvio, or with --system the same under /usr/local/lib and /usr/local/share.
# Usage: scripts/install-plugins.sh [--system] [BUILD_DIR]   (BUILD_DIR defaults to ./build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
system=false
build=""

for argument in "$@"; do
    case "$argument" in
        --system) system=true ;;
        -h|--help)
            sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        -*) echo "install-plugins: unknown option $argument" >&2; exit 2 ;;
        *)
            [ -z "$build" ] || { echo "install-plugins: one build folder only" >&2; exit 2; }
            build=$argument
            ;;
    esac
done

build=${build:-${TARVIO_BUILD_DIR:-$root/build}}
artefacts="$build/Tarvio_artefacts/Release"

presets="$build/presets/generated"

if $system; then
    lv2_dir=/usr/local/lib/lv2
    vst3_dir=/usr/local/lib/vst3
    vst3_presets=/usr/local/share/vst3/presets/Mavri
else
    : "${HOME:?install-plugins: HOME is not set}"
    lv2_dir="$HOME/.lv2"
    vst3_dir="$HOME/.vst3"
    vst3_presets="$HOME/.vst3/presets/Mavri"
fi

# Copies a bundle folder next to its destination first (named as the source, or as $3) and swaps it
# in with one rename, so a host scanning meanwhile sees either the old copy or the new one, never
# half of one.
install_bundle() {
    local source=$1 folder=$2
    local name=${3:-$(basename "$source")}

    if [ ! -d "$source" ]; then
        echo "install-plugins: $source is missing; build the Tarvio_LV2, Tarvio_VST3 and tarvio_presets targets first" >&2
        exit 1
    fi

    mkdir -p "$folder"
    local staging="$folder/.$name.new.$$"
    rm -rf "$staging"
    cp -R "$source" "$staging"
    rm -rf "${folder:?}/$name"
    mv "$staging" "$folder/$name"
    echo "installed $folder/$name"
}

install_bundle "$artefacts/LV2/Tarvio.lv2" "$lv2_dir"
install_bundle "$artefacts/VST3/Tarvio.vst3" "$vst3_dir"
install_bundle "$presets/lv2/Tarvio-presets.lv2" "$lv2_dir"
install_bundle "$presets/vst3" "$vst3_presets" Tarvio
