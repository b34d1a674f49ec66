#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times Tarvio's LV2 in an LV2 host beside reverbs Debian ships, in one run: CPU time inside run()
# for 60 s of 48 kHz noise in blocks of 256 frames, each plug-in at its default settings, all
# taking turns RUNS times (default 5); prints each one's median seconds and Tarvio's ratio to
# each. The peers make the figures comparable across machines. The host is bench/lv2_time.c on
# lilv (built as tarvio_lv2_time): lv2bench skips JUCE's plug-ins, which require the options and
# bounded-block-length features it does not offer.
#
#   bench/lv2-peers.sh     uses the bundle built in $TARVIO_BUILD_DIR (default build/), or the
#                          folder holding Tarvio.lv2 named by TARVIO_LV2_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIO_BUILD_DIR:-$root/build}
bundle_dir=${TARVIO_LV2_DIR:-$build/Tarvio_artefacts/Release/LV2}
host=$build/bench/tarvio_lv2_time
runs=${RUNS:-5}

[ -d "$bundle_dir/Tarvio.lv2" ] || { echo "lv2-peers: no $bundle_dir/Tarvio.lv2; build the Tarvio_LV2 target first" >&2; exit 1; }
[ -x "$host" ] || { echo "lv2-peers: no $host; build the tarvio_lv2_time target first" >&2; exit 1; }

# name, Debian package, plug-in URI; Tarvio first.
peers=(
    "Tarvio" "" "urn:mavri:tarvio"
    "MDA Ambience" mda-lv2 "http://drobilla.net/plugins/mda/Ambience"
    "SWH Plate" swh-lv2 "http://plugin.org.uk/swh-plugins/plate"
    "Calf Reverb" calf-plugins "http://calf.sourceforge.net/plugins/Reverb"
    "Dragonfly Room" dragonfly-reverb-lv2 "urn:dragonfly:room"
)
names=() packages=() uris=()
for ((i = 0; i < ${#peers[@]}; i += 3)); do
    names+=("${peers[$i]}")
    [ -n "${peers[$i + 1]}" ] && packages+=("${peers[$i + 1]}")
    uris+=("${peers[$i + 2]}")
done

missing=()
for package in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export LV2_PATH="$bundle_dir:/usr/lib/lv2"
declare -a times=()

for _ in $(seq "$runs"); do
    for i in "${!uris[@]}"; do
        seconds=$("$host" "${uris[$i]}" 60 48000 256 | awk -v uri="${uris[$i]}" '$2 == uri { print $1 }')
        [ -n "$seconds" ] || { echo "lv2-peers: no time for ${uris[$i]}" >&2; exit 1; }
        times[$i]="${times[$i]:-} $seconds"
    done
done

median() {
    tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

tarvio=$(echo "${times[0]}" | median)
echo "s per 60 s of 48 kHz, 256-frame blocks, median of $runs:"
for i in "${!uris[@]}"; do
    m=$(echo "${times[$i]}" | median)
    awk -v name="${names[$i]}" -v m="$m" -v t="$tarvio" 'BEGIN { printf "  %-16s %.4f  (Tarvio / this: %.2f)\n", name, m, t / m }'
done
