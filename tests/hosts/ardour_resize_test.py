#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tarvio's editor in Ardour's plug-in window, resized as a user resizes the window.

For one format (LV2 or VST3): Ardour's Lua interpreter (ardour7-lua or ardour8-lua) makes a session
with Tarvio on a stereo track (the step "window" of ardour_session.lua), and the session is marked to show the
plug-in's window on opening, as Ardour marks it itself when it is saved with the window open.
Ardour's GUI then opens it on an X server of its own with a window manager (openbox), on its Dummy
backend: a HOME of its own holds the settings that skip the first-run wizard and start the engine
without the Audio/MIDI setup dialog. The plug-in's window is resized with xdotool through the
sizes in CASES; screenshots show where the editor's background lies in the window, and the
editor's settings file the zoom it draws at.

Ardour puts a bar of its own (presets, bypass, ...) above the editor; its height is measured from
the first screenshot and the window is resized to the room wanted below it.

    ardour_resize_test.py --ardour ardour --lua ardour7-lua --scanner ardour-vst3-scanner
                          --lv2-folder F --vst3-bundle B [--shots FOLDER] LV2|VST3

The work folder is kept when a check fails, or with TARVIO_ARDOUR_KEEP=1. Python's standard
library only.
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from ardour_session_test import ardour_major

# The editor's background; JUCE's wrappers paint the rest of the plug-in's view black.
BACKGROUND = "#F2EBD9"

OPENBOX_CONFIG = '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"/>\n'

# The resizes, in order: the room asked for below Ardour's bar (the window is resized to it plus
# the bar), the room Ardour gives, and per format the editor's extent there (W, H) and the zoom it
# draws at. Ardour 7.3 resizes the window freely down to the editor's smallest size. The LV2's
# editor keeps the ratio, at the top left, as large as fits within 100 % to 300 %; the VST3's takes
# the whole room, off the ratio, and draws at the zoom that fits, the panel widened or lengthened.
CASES = [
    # name, room asked for, room given, {format: (editor, zoom)}
    ("ratio", (1360, 600), (1360, 600), {"LV2": ((1360, 600), 2.0), "VST3": ((1360, 600), 2.0)}),
    ("tall", (1000, 966), (1000, 966), {"LV2": ((1000, 441), 1000 / 680), "VST3": ((1000, 966), 1000 / 680)}),
    ("wide", (1600, 366), (1600, 366), {"LV2": ((830, 366), 830 / 680), "VST3": ((1600, 366), 366 / 300)}),
    ("beyond-300", (2400, 1166), (2400, 1166), {"LV2": ((2040, 900), 3.0), "VST3": ((2400, 1166), 3.0)}),
    ("below-100", (500, 216), (680, 300), {"LV2": ((680, 300), 1.0), "VST3": ((680, 300), 1.0)}),
]


class Failed(Exception):
    pass


def log(text):
    print(f"[ardour-resize] {text}", flush=True)


def output(command, env=None, timeout=30):
    return subprocess.run(command, env=env, capture_output=True, text=True, errors="replace",
                          timeout=timeout).stdout


def wait_for(what, condition, seconds, interval=0.1):
    """The condition's first true value within the time given."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"no {what} within {seconds} s")
        time.sleep(interval)


class Test:
    def __init__(self, args):
        self.args = args
        self.format = args.format
        self.work = tempfile.mkdtemp(prefix=f"tarvio-ardour-resize-{self.format}.")
        self.processes = []
        self.env = None
        self.window = None
        self.shots = args.shots and os.path.abspath(args.shots)
        self.version = ardour_major(args.lua)

    # ---- processes -------------------------------------------------------------------------

    def start(self, name, command, env=None, **kwargs):
        log_file = open(os.path.join(self.work, f"{name}.log"), "w")
        process = subprocess.Popen(command, env=env, stdout=log_file, stderr=subprocess.STDOUT,
                                   start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def stop_all(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                # Each runs in a process group of its own: Ardour's launcher script and the
                # program it starts go together.
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                    process.wait(timeout=10)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    process.wait()

    def log_tails(self):
        text = []
        for name in sorted(os.listdir(self.work)):
            if name.endswith(".log"):
                with open(os.path.join(self.work, name), errors="replace") as f:
                    lines = f.read().splitlines()[-20:]
                if lines:
                    text.append(f"--- {name}\n" + "\n".join(lines))
        return "\n".join(text)

    # ---- set-up ------------------------------------------------------------------------------

    def make_home(self):
        home = os.path.join(self.work, "home")
        config = os.path.join(home, ".config", f"ardour{self.version}")
        os.makedirs(config)
        # The first-run wizard is skipped once this file exists.
        open(os.path.join(config, f".a{self.version}"), "w").close()
        # Ardour 8 takes its Dummy backend for a real-time engine and warns that the locked-memory
        # limit is low, in a dialog that waits for a click, unless its "Do not show this window
        # again" was chosen once: that leaves this node among the user's instant settings.
        with open(os.path.join(config, "instant.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<instant>\n  <no-memory-warning/>\n</instant>\n')
        vst3_folder = os.path.dirname(os.path.abspath(self.args.vst3_bundle))
        # The engine starts on its own with the last state Ardour remembers: the Dummy backend.
        with open(os.path.join(config, "config"), "w") as f:
            f.write(
                '<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                '    <Option name="hide-dummy-backend" value="0"/>\n'
                '    <Option name="try-autostart-engine" value="1"/>\n'
                f'    <Option name="plugin-path-vst3" value="{vst3_folder}"/>\n'
                '  </Config>\n  <Extra>\n    <AudioMIDISetup>\n      <EngineStates>\n'
                '        <State backend="None (Dummy)" driver="Normal Speed" device="Uniform White Noise"'
                ' input-device="" output-device="" sample-rate="48000" buffer-size="1024"'
                ' n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output=""'
                ' active="1" use-buffered-io="0" midi-option="" lru="1">\n'
                '          <MIDIDevices/>\n        </State>\n'
                '      </EngineStates>\n    </AudioMIDISetup>\n  </Extra>\n</Ardour>\n'
            )
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LV2_", "VST3_", "ARDOUR_", "DISPLAY"))}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   LV2_PATH=os.path.abspath(self.args.lv2_folder),
                   # Ardour 7.3's AVX-512 mixing routine writes past its buffer (see the session test).
                   ARDOUR_FPU_FLAGS="15")
        self.env = env

    def make_session(self):
        if self.format == "VST3":
            scanner_env = dict(self.env, LD_LIBRARY_PATH=f"/usr/lib/ardour{self.version}")
            done = subprocess.run([self.args.scanner, "-f", "-q", os.path.abspath(self.args.vst3_bundle)],
                                  env=scanner_env, capture_output=True, text=True, errors="replace", timeout=60)
            if done.returncode != 0:
                raise Failed(f"the VST3 scan failed:\n{done.stdout}{done.stderr}")
        folder = os.path.join(self.work, "session")
        env = dict(self.env, TARVIO_STEP="window", TARVIO_SESSION=folder, TARVIO_FORMAT=self.format)
        try:
            done = subprocess.run([self.args.lua, self.args.script], env=env, capture_output=True, text=True,
                                  errors="replace", timeout=90)
        except subprocess.TimeoutExpired:
            raise Failed(f"{self.args.lua} made no session within 90 s")
        lines = dict(line.split(" ", 2)[1:] for line in done.stdout.splitlines()
                     if line.startswith("tarvio ") and line.count(" ") >= 2)
        # ardour8-lua may abort on its way out after the VST3 was loaded ("exception not rethrown",
        # from a thread cancelled inside a catch-all); the session was saved before, and it is the
        # GUI's handling of the window that is tested here.
        if "tarvio done window" not in done.stdout.splitlines() or "route" not in lines or "processor" not in lines:
            raise Failed(f"no session with Tarvio's {self.format}:\n{done.stdout}{done.stderr}")
        if done.returncode != 0:
            log(f"{self.args.lua} saved the session, then ended with status {done.returncode}")
        bundle = os.path.realpath(self.args.vst3_bundle)
        if self.format == "VST3" and not os.path.realpath(lines.get("plugin", "")).startswith(bundle + os.sep):
            raise Failed(f"Ardour loaded the VST3 from {lines.get('plugin')!r}, not from {bundle}")

        # Ardour keeps a plug-in window's state under the session's <Extra><UI>, named
        # P-<route>-<processor>, and shows it on loading when it was visible at saving.
        path = os.path.join(folder, "tarvio.ardour")
        tree = ET.parse(path)
        root = tree.getroot()
        extra = root.find("Extra")
        if extra is None:
            extra = ET.Element("Extra")
            root.insert(list(root).index(root.find("ControlProtocols")) + 1, extra)
        ui = extra.find("UI")
        if ui is None:
            ui = ET.SubElement(extra, "UI")
        ET.SubElement(ui, "Window", {"name": f"P-{lines['route']}-{lines['processor']}", "visible": "1",
                                     "x-off": "0", "y-off": "0", "x-size": "-1", "y-size": "-1", "custom-ui": "1"})
        tree.write(path, encoding="UTF-8", xml_declaration=True)
        return path

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "2560x1440x24",
                            "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        # Xvfb writes the number, then a newline, and stops if the pipe is closed in between.
        text, deadline = b"", time.monotonic() + 10
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                break
            text += chunk
        os.close(read_end)
        number = text.decode().strip()
        if not text.endswith(b"\n") or not number.isdigit():
            raise Failed("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        rc = os.path.join(self.work, "openbox.xml")
        with open(rc, "w") as f:
            f.write(OPENBOX_CONFIG)
        self.start("openbox", ["openbox", "--sm-disable", "--config-file", rc], env=self.env)
        wait_for("window manager", lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 10)

    def x(self, command):
        return output(command, env=self.env)

    def start_ardour(self, session):
        self.ardour = self.start("ardour", [self.args.ardour, "--no-announcements", "--no-splash", session],
                                 env=self.env)

    def find_plugin_window(self):
        title = rf"Tarvio .*\[{self.format}\]"

        def found():
            if self.ardour.poll() is not None:
                raise Failed(f"Ardour ended (exit status {self.ardour.returncode})")
            ids = self.x(["xdotool", "search", "--onlyvisible", "--name", title]).split()
            return ids[0] if ids else None

        try:
            self.window = wait_for("plug-in window", found, 90, interval=0.25)
        except Failed:
            self.screenshot_root("no-window")
            raise
        log(f"plug-in window: {self.x(['xdotool', 'getwindowname', self.window]).strip()}")

    # ---- measuring ---------------------------------------------------------------------------

    def screenshot_root(self, name):
        path = os.path.join(self.work, f"{name}.png")
        self.x(["import", "-window", "root", path])
        if self.shots:
            shutil.copy(path, os.path.join(self.shots, f"ardour-{self.format}-{name}.png"))

    def inside(self):
        """The size of the window's inside, (W, H)."""
        info = self.x(["xwininfo", "-id", self.window])
        width = re.search(r"^\s+Width: (\d+)", info, re.M)
        height = re.search(r"^\s+Height: (\d+)", info, re.M)
        return (int(width.group(1)), int(height.group(1))) if width and height else None

    def editor_extent(self, name=None):
        """The extent of the editor's background in a screenshot of the window, (W, H, X, Y)."""
        path = os.path.join(self.work, f"{name or 'probe'}.png")
        self.x(["import", "-window", self.window, path])
        if name and self.shots:
            shutil.copy(path, os.path.join(self.shots, f"ardour-{self.format}-{name}.png"))
        # All else black, framed in black, so that the trimmed box is the background's; the
        # frame's pixel is taken off the offsets again.
        extent = self.x(["convert", path, "-fill", "black", "+opaque", BACKGROUND, "-bordercolor", "black",
                         "-border", "1", "-format", "%@", "info:"]).strip()
        match = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", extent)
        if not match:
            return None
        w, h, x, y = map(int, match.groups())
        return (w, h, x - 1, y - 1) if w and h else None

    def remembered_zoom(self):
        """The zoom the editor last remembered in the user's settings, to four places."""
        try:
            with open(os.path.join(self.env["HOME"], ".config", "Tarvio", "editor.conf")) as f:
                text = f.read()
        except OSError:
            return None
        match = re.search(r"^zoom=(.*)$", text, re.M)
        return f"{float(match.group(1)):.4f}" if match else None

    def wait_for_zoom(self, zoom, seconds=5):
        """The remembered zoom once it is the one given, or what it is after the time given: the
        editor remembers a zoom once it has held still for a moment."""
        try:
            return wait_for("zoom", lambda: self.remembered_zoom() == f"{zoom:.4f}" and self.remembered_zoom(), seconds)
        except Failed:
            return self.remembered_zoom()

    def resize(self, width, height):
        """Resizes the window as the window manager does for a user, then waits for the window
        to change (each resize here changes it) and for it and the editor to settle."""
        before = self.inside()
        self.x(["xdotool", "windowsize", self.window, str(width), str(height)])
        try:
            wait_for("change of the window's size", lambda: self.inside() != before, 10)
        except Failed:
            pass
        return self.settled()

    def settled(self, seconds=15):
        """The window's inside and the editor's extent once both hold for a second."""
        last, since = None, time.monotonic()
        deadline = since + seconds
        while time.monotonic() < deadline:
            now = (self.inside(), self.editor_extent())
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 1.0:
                return now
            time.sleep(0.2)
        raise Failed(f"the window and the editor did not settle within {seconds} s (last {last})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ardour", default="ardour", help="Ardour's GUI (its launcher script)")
    parser.add_argument("--lua", default="ardour7-lua")
    parser.add_argument("--scanner", default="/usr/lib/ardour7/ardour-vst3-scanner")
    parser.add_argument("--script", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "ardour_session.lua"))
    parser.add_argument("--lv2-folder", required=True, help="the folder holding Tarvio.lv2")
    parser.add_argument("--vst3-bundle", required=True, help="Tarvio.vst3")
    parser.add_argument("--shots", help="a folder to keep the screenshots in")
    parser.add_argument("format", choices=["LV2", "VST3"])
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import", "convert"):
        if shutil.which(tool) is None:
            print(f"ardour_resize_test: {tool} is missing (scripts/install-deps.sh)", file=sys.stderr)
            return 1
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)

    started = time.monotonic()
    test = Test(args)
    failures = 0

    def check(what, got, expected):
        nonlocal failures
        if got == expected:
            log(f"ok   {what}: {got}")
        else:
            log(f"FAIL {what}: {got}, not {expected}")
            failures += 1

    try:
        test.make_home()
        session = test.make_session()
        test.start_display()
        test.start_ardour(session)
        test.find_plugin_window()

        # At first the window holds the editor at 100 %, below Ardour's bar.
        inside, extent = test.settled()
        test.editor_extent("first")
        if extent is None:
            raise Failed("no editor's background in the plug-in window (Ardour's generic controls?)")
        bar = extent[3]
        log(f"Ardour's bar above the editor: {bar} px")
        check("editor at first", extent, (680, 300, 0, bar))
        check("window at first", inside, (680, 300 + bar))

        for name, asked, given, expected in CASES:
            editor, zoom = expected[args.format]
            inside, extent = test.resize(asked[0], asked[1] + bar)
            test.editor_extent(name)
            check(f"{name}: window asked {asked[0]} x {asked[1] + bar}", inside, (given[0], given[1] + bar))
            check(f"{name}: editor", extent, editor + (0, bar))
            check(f"{name}: zoom", test.wait_for_zoom(zoom), f"{zoom:.4f}")
    except Failed as e:
        print(f"ardour_resize_test: {e}\n{test.log_tails()}", file=sys.stderr, flush=True)
        failures += 1
    finally:
        test.stop_all()
    if failures or os.environ.get("TARVIO_ARDOUR_KEEP") == "1":
        log(f"work folder kept: {test.work}")
    else:
        shutil.rmtree(test.work, ignore_errors=True)
    log(f"{args.format}: {'failed' if failures else 'passed'} in {time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
