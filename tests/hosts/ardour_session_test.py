#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tarvio in Ardour: a session driven headless by ardour7-lua or ardour8-lua on Ardour's Dummy backend.

For one format (LV2 or VST3) it records a second of the Dummy input on a stereo track, adds Tarvio
from the build folder, checks that Ardour's controls read the defaults, sets all five through
them and exports; the export must equal tarvio-render's output at the same settings (within 1e-6,
no offset). The session is saved and reopened in a new process: the controls read what was set,
the export sounds the same, and a constant mix-0 automation curve gives the input back. Last, a
factory preset is loaded through Ardour's preset mechanism, as its preset menu does: Ardour must
come back from it within the step's time limit, and the controls and the export then follow the
preset (the mix stays as set).

The steps are in ardour_session.lua, each run in a process of its own and bounded in time. Ardour
keeps its settings in a HOME of its own under the work folder: there the Dummy backend is shown,
the VST3 search path is the build's bundle alone (and the LV2 one, through LV2_PATH, with the
generated preset bundle), the generated .vstpreset files lie where Ardour looks for a VST3's
presets, and an export preset writes 32-bit float WAV. ARDOUR_FPU_FLAGS=15 keeps Ardour 7.3 off its AVX-512 mixing
routine, which writes past its buffer and aborts about one run in eight. TARVIO_ARDOUR_KEEP=1
keeps the work folder. Python's standard library only.
"""

import argparse
import array
import os
import re
import shutil
import struct
import subprocess
import sys
import time

RATE = 48000
STEP_TIMEOUT = 90

# The factory preset loaded in the last step, and the VST3 preset folder Ardour searches under HOME:
# .vst3/presets/<maker>/<plug-in name>.
PRESET = "Large Hall"
VST3_PRESET_FOLDER = os.path.join(".vst3", "presets", "Mavri", "Tarvio")

# Defaults and the values set, in the plug-in's units, with the ranges; tarvio-render's flags take
# the fractions as percentages.
PARAMETERS = [
    # id, minimum, maximum, default, set to, tarvio-render flag, flag scale
    ("roomSize", 0.0, 1.0, 0.5, 0.25, "--room-size", 100.0),
    ("damping", 0.0, 1.0, 0.4, 0.75, "--damping", 100.0),
    ("width", 0.0, 1.0, 0.8, 0.125, "--width", 100.0),
    ("mix", 0.0, 100.0, 30.0, 55.0, "--mix", 1.0),
    ("predelay", 0.0, 250.0, 20.0, 123.0, "--predelay", 1.0),
]

# Whether Ardour's controls show the values the plug-in holds without Ardour having set them.
# Ardour 7.3 keeps an LV2 property's control at the value it last set itself (0 at first, and again
# after a session is reopened): it takes the values the plug-in reports into its own record of the
# plug-in's properties, not into the control. There the settings are checked through the sound.
CONTROLS_FOLLOW_PLUGIN = {"LV2": False, "VST3": True}

EXPORT_PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6c1f3a52-6d0e-4d0b-9f39-1b8a7d6c2e10" name="Tarvio test: float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="/tmp"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
"""


class StepFailed(Exception):
    pass


def log(text):
    print(f"[ardour] {text}", flush=True)


def control_value(row, plain, fmt):
    """Ardour shows an LV2 property in the plug-in's units, a VST3 parameter normalised."""
    _, minimum, maximum, *_ = row
    return plain if fmt == "LV2" else (plain - minimum) / (maximum - minimum)


def ardour_major(lua):
    """Ardour keeps each major version's settings apart (~/.config/ardour7, ardour8): the number
    is the one in the Lua interpreter's name."""
    found = re.search(r"ardour(\d+)-lua", os.path.basename(lua))
    if not found:
        raise StepFailed(f"{lua} is not named ardourN-lua")
    return found.group(1)


def make_home(home, major, vst3_folder, presets_folder):
    config = os.path.join(home, ".config", f"ardour{major}")
    os.makedirs(os.path.join(config, "export"), exist_ok=True)
    with open(os.path.join(config, "config"), "w") as f:
        f.write(
            '<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
            '    <Option name="hide-dummy-backend" value="0"/>\n'
            f'    <Option name="plugin-path-vst3" value="{vst3_folder}"/>\n'
            '  </Config>\n</Ardour>\n'
        )
    with open(os.path.join(config, "export", "tarvio-test.preset"), "w") as f:
        f.write(EXPORT_PRESET)
    shutil.copytree(os.path.join(presets_folder, "vst3"), os.path.join(home, VST3_PRESET_FOLDER))


def preset_values(presets_folder, name):
    """A factory preset's values from the generated table: room size, damping, width, pre-delay."""
    with open(os.path.join(presets_folder, "presets.tsv")) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == name:
                return dict(zip(("roomSize", "damping", "width", "predelay"), map(float, fields[1:])))
    raise StepFailed(f"no preset {name!r} in the generated table")


def run(command, env, what, timeout=STEP_TIMEOUT):
    started = time.monotonic()
    try:
        done = subprocess.run(command, env=env, capture_output=True, timeout=timeout, text=True, errors="replace")
    except subprocess.TimeoutExpired as e:
        # What the process printed before it was ended comes as bytes.
        printed = "".join(part.decode(errors="replace") for part in (e.stdout, e.stderr) if part)
        raise StepFailed(f"{what}: no end after {timeout} s\n{printed}")
    log(f"{what}: {time.monotonic() - started:.1f} s")
    if done.returncode != 0:
        raise StepFailed(f"{what}: exit status {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout


def lua_step(args, env, step, **settings):
    step_env = dict(env, TARVIO_STEP=step, **{f"TARVIO_{k.upper()}": v for k, v in settings.items()})
    output = run([args.lua, args.script], step_env, f"step {step}")
    lines = [line.split(" ", 1)[1] for line in output.splitlines() if line.startswith("tarvio ")]
    errors = [line for line in lines if line.startswith("error ")]
    if errors or f"done {step}" not in lines:
        raise StepFailed(f"step {step} did not finish: {errors}\n{output}")
    return lines


def read_wav(path):
    """The channels of a 32-bit float WAV file, and its rate."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise StepFailed(f"{path} is not a WAV file")
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt, fmt_body = struct.unpack("<HHIIHH", body[:16]), body
        elif chunk == b"data":
            samples = body
        position += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    subformat = struct.unpack("<H", fmt_body[24:26])[0] if tag == 0xFFFE else tag
    if bits != 32 or (tag == 0xFFFE and subformat != 3) or (tag not in (3, 0xFFFE)):
        raise StepFailed(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
    values = array.array("f")
    values.frombytes(samples[: len(samples) // 4 * 4])
    return [values[c::channels] for c in range(channels)], rate


def write_wav(path, channels, rate):
    frames = len(channels[0])
    interleaved = array.array("f", [0.0]) * (frames * len(channels))
    for c, samples in enumerate(channels):
        interleaved[c::len(channels)] = samples
    payload = interleaved.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(payload), b"WAVE", b"fmt ", 16, 3, len(channels),
                         rate, rate * 4 * len(channels), 4 * len(channels), 32, b"data", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)


def compare(actual, expected, what, tolerance=1.0e-6):
    if len(actual) != len(expected):
        raise StepFailed(f"{what}: {len(actual)} channels, expected {len(expected)}")
    for c, (a, e) in enumerate(zip(actual, expected)):
        if len(a) != len(e):
            raise StepFailed(f"{what}: channel {c} has {len(a)} samples, expected {len(e)}")
        worst = max(range(len(a)), key=lambda i: abs(a[i] - e[i]))
        if abs(a[worst] - e[worst]) > tolerance:
            raise StepFailed(f"{what}: channel {c} differs by {abs(a[worst] - e[worst]):.3g} at sample {worst} "
                             f"({a[worst]!r}, expected {e[worst]!r})")
    log(f"{what}: equal within {tolerance:g} ({len(actual[0])} samples)")


def check_controls(lines, when, expected, fmt):
    values = {}
    for line in lines:
        parts = line.split()
        if parts[:2] == ["control", when]:
            values[parts[2]] = float(parts[3])
    for row in PARAMETERS:
        id_, minimum, maximum = row[0], row[1], row[2]
        want = control_value(row, expected[id_], fmt)
        got = values.get(id_)
        tolerance = 1.0e-5 * (1.0 if fmt == "VST3" else maximum - minimum)
        if got is None or abs(got - want) > tolerance:
            raise StepFailed(f"{fmt} control {id_} reads {got} {when}, expected {want}")
    log(f"controls {when}: " + ", ".join(f"{k}={v:g}" for k, v in values.items()))


def render_flags(values):
    """tarvio-render's flags for these values, in the plug-in's units."""
    return [item for row in PARAMETERS for item in (row[5], repr(values[row[0]] * row[6]))]


def render(args, env, work, signal_file, name, flags):
    output = os.path.join(work, f"reference-{name}.wav")
    run([args.render, "-q", "--tail", "0", "--bits", "32", *flags, signal_file, output], env, f"tarvio-render at the {name}")
    return read_wav(output)[0]


def exported(lines, name):
    for line in lines:
        parts = line.split(" ", 2)
        if parts[:2] == ["export", name]:
            return parts[2]
    raise StepFailed(f"no export {name}")


def test(args):
    fmt = args.format
    work = os.path.abspath(os.path.join(args.work, fmt))
    shutil.rmtree(work, ignore_errors=True)
    home, session, exports = (os.path.join(work, name) for name in ("home", "session", "export"))
    os.makedirs(exports)
    vst3_folder = os.path.dirname(os.path.abspath(args.vst3_bundle))
    make_home(home, ardour_major(args.lua), vst3_folder, args.presets)

    env = {key: value for key, value in os.environ.items() if not key.startswith(("LV2_", "VST3_", "ARDOUR_", "DISPLAY"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               LV2_PATH=os.pathsep.join(os.path.abspath(p) for p in (args.lv2_folder, os.path.join(args.presets, "lv2"))),
               ARDOUR_FPU_FLAGS="15",
               TARVIO_SESSION=session, TARVIO_EXPORT=exports, TARVIO_FORMAT=fmt)

    if fmt == "VST3":
        scanner_env = dict(env, LD_LIBRARY_PATH=os.path.dirname(os.path.abspath(args.scanner)))
        run([args.scanner, "-f", "-q", os.path.abspath(args.vst3_bundle)], scanner_env, "VST3 scan", timeout=60)

    lines = lua_step(args, env, "record")
    takes = sorted((int(line.split()[1]), line.split(" ", 2)[2]) for line in lines if line.startswith("take "))
    if len(takes) != 2:
        raise StepFailed(f"the take has {len(takes)} channels, not 2")
    take = [read_wav(path)[0][0] for _, path in takes]
    log(f"recorded {len(take[0])} samples")

    # What the plug-in sees when exported: one second of silence, then the take.
    silence = array.array("f", [0.0]) * RATE
    signal = [silence + channel for channel in take]
    signal_file = os.path.join(work, "signal.wav")
    write_wav(signal_file, signal, RATE)

    defaults = {row[0]: row[3] for row in PARAMETERS}
    settings = {row[0]: row[4] for row in PARAMETERS}
    values = ",".join(f"{row[0]}={control_value(row, row[4], fmt)!r}" for row in PARAMETERS)

    lines = lua_step(args, env, "add")
    # Ardour names no path for an LV2; LV2_PATH holds the build's folder alone.
    plugin_path = next((line.split(" ", 1)[1] for line in lines if line.startswith("plugin ")), "")
    if fmt == "VST3" and not os.path.realpath(plugin_path).startswith(os.path.realpath(args.build_folder) + os.sep):
        raise StepFailed(f"Ardour loaded the {fmt} from {plugin_path!r}, not from the build folder")
    if CONTROLS_FOLLOW_PLUGIN[fmt]:
        check_controls(lines, "added", defaults, fmt)
    reference_at_defaults = render(args, env, work, signal_file, "defaults", [])
    compare(read_wav(exported(lines, "defaults"))[0], reference_at_defaults, f"{fmt} export at the defaults")

    lines = lua_step(args, env, "set", values=values)
    check_controls(lines, "set", settings, fmt)
    reference = render(args, env, work, signal_file, "settings", render_flags(settings))
    compare(read_wav(exported(lines, "set"))[0], reference, f"{fmt} export at the settings")

    lines = lua_step(args, env, "reopen")
    if CONTROLS_FOLLOW_PLUGIN[fmt]:
        check_controls(lines, "reopened", settings, fmt)
    compare(read_wav(exported(lines, "reopened"))[0], reference, f"{fmt} export after reopening")
    compare(read_wav(exported(lines, "automated"))[0], signal, f"{fmt} export with mix automated to 0")

    # From the session as set: the preset's values, the mix as it was.
    at_preset = dict(settings, **preset_values(args.presets, PRESET))
    try:
        lines = lua_step(args, env, "preset", preset=PRESET)
    except StepFailed as e:
        if "no end after" in str(e):
            raise StepFailed(f"Ardour froze loading the {fmt} preset {PRESET!r}: {e}")
        raise
    if CONTROLS_FOLLOW_PLUGIN[fmt]:
        check_controls(lines, "preset", at_preset, fmt)
    reference = render(args, env, work, signal_file, "preset", render_flags(at_preset))
    compare(read_wav(exported(lines, "preset"))[0], reference, f"{fmt} export after loading the preset {PRESET}")

    if os.environ.get("TARVIO_ARDOUR_KEEP") != "1":
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lua", default="ardour7-lua")
    parser.add_argument("--scanner", default="/usr/lib/ardour7/ardour-vst3-scanner")
    parser.add_argument("--script", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_session.lua"))
    parser.add_argument("--lv2-folder", required=True, help="the folder holding Tarvio.lv2")
    parser.add_argument("--vst3-bundle", required=True, help="Tarvio.vst3")
    parser.add_argument("--render", required=True, help="tarvio-render")
    parser.add_argument("--presets", required=True, help="the generated factory presets (presets.tsv, vst3/, lv2/)")
    parser.add_argument("--build-folder", required=True, help="where the plug-ins must be loaded from")
    parser.add_argument("--work", required=True, help="a folder for the sessions, settings and exports")
    parser.add_argument("format", choices=["LV2", "VST3"])
    args = parser.parse_args()

    started = time.monotonic()
    try:
        test(args)
    except StepFailed as e:
        print(f"FAILED: {e}", file=sys.stderr, flush=True)
        return 1
    log(f"{args.format}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
