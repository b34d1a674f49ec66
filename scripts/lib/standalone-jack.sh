# SPDX-License-Identifier: GPL-3.0-or-later
# Shell functions for scripts that run the standalone application on a JACK server of their own.
# Source it; the caller sets `set -euo pipefail` and stops what these functions start.

# Starts jackd with its dummy backend (48 kHz, 256 frames) under the server name
# $JACK_DEFAULT_SERVER, logging to $1, and waits until it serves. Sets jack_pid.
# Returns non-zero when the server did not come up within 10 s.
start_dummy_jack() {
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 -w 5333 >"$1" 2>&1 &
    jack_pid=$!
    jack_wait -s "$JACK_DEFAULT_SERVER" -n "$JACK_DEFAULT_SERVER-wait" -w -t 10 >/dev/null 2>&1
}

# Writes the application's settings file under the home folder $1: JACK selected (its dummy
# backend is the client "system"), both channels on, the input not muted. JUCE's standalone
# keeps its settings in ~/.config/<application>.settings on Linux.
write_jack_settings() {
    mkdir -p "$1/.config"
    cat >"$1/.config/Tarvio.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="256" audioDeviceInChans="11" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
}
