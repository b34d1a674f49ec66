# SPDX-License-Identifier: GPL-3.0-or-later
# Shell functions for the Windows cross build and its checks under Wine. Source it after setting
# `root` (the checkout) and `set -euo pipefail`.

# Installs the packages of scripts/packages/windows.txt that are missing, and makes Debian's
# source packages reachable for `apt-get source` (a deb-src entry for the main archive) when no
# deb-src entry exists yet.
windows_install_deps() {
    bash "$root/scripts/install-deps.sh" windows
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        local sources=/etc/apt/sources.list.d/debian.sources
        [ -f "$sources" ] || { echo "windows: no $sources to take the archive's address from; add a deb-src entry by hand" >&2; return 1; }
        # The first stanza is the main archive (Debian's own layout).
        awk 'BEGIN { RS = ""; ORS = "\n" } NR == 1' "$sources" | sed 's/^Types: deb$/Types: deb-src/' \
            | "${sudo[@]}" tee /etc/apt/sources.list.d/tarvio-deb-src.sources >/dev/null
        "${sudo[@]}" apt-get update -qq
    fi
}

# Sets up Wine for programs that run unattended: a prefix of its own in $1 (created and booted
# here), no debug chatter, no prompts to install Mono or Gecko.
windows_wine_prefix() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot --init >/dev/null 2>&1
        wineserver --wait
    fi
}
