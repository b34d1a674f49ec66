#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tarvio.exe under Wine on an X display (Xvfb), with no audio device:

  1. started with no settings file, its window titled "Tarvio" opens and shows the editor; a
     click on Options opens the menu; a screenshot of the window is taken;
  2. closed through the window (Alt+F4, as a user would), it quits with status 0 and leaves
     %APPDATA%\\Tarvio\\Tarvio.settings with the framework's keys and a filterState holding the
     five parameters at their defaults;
  3. given that file back with other values in filterState, it restores them on start and saves
     them again when closed;
  4. with --damaged-settings: given that file with a damaged filterState (the length prefix of a
     block that cannot be), it opens its window all the same, quits with status 0 when closed and
     saves the defaults over the damaged value.

usage: standalone_wine_test.py --app Tarvio.exe --work FOLDER [--screenshot PNG] [--damaged-settings]

WINEPREFIX names a booted prefix; DISPLAY the X server. Needs xdotool and ImageMagick's import.
The steps reuse the settings helpers of the Linux end-to-end test (tests/e2e).
"""
import argparse
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from standalone_jack_test import (APP_TITLE, DEFAULTS, StepFailed, decode_memory_block,  # noqa: E402
                                  encode_memory_block, parameter_values, state_from_xml,
                                  xml_from_state)

import xml.etree.ElementTree as ET  # noqa: E402

# JUCE's standalone window: the Options button sits in its own title bar, at (8, 6), 60 wide.
OPTIONS_BUTTON = (38, 14)
# The framework's keys a run without an audio device leaves: the mute setting, the window's
# position and the plug-in's state. (audioSetup appears once a device has been opened.)
FRAMEWORK_KEYS = {"shouldMuteInput", "windowX", "windowY", "filterState"}
CHANGED = {"mix": 77.0, "predelay": 0.0, "roomSize": 0.9}
# A filterState whose length prefix is negative: the block it announces cannot exist.
DAMAGED_FILTER_STATE = "-1.AAAA"


def log(text):
    print(f"[wine] {text}", flush=True)


def xdotool(*args, timeout=20):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout.split()


def settings_path():
    # %APPDATA% of the prefix's one user.
    users = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Roaming"))
    users = [u for u in users if "/Public/" not in u]
    if len(users) != 1:
        raise StepFailed(f"expected one user's AppData in the prefix, found {users}")
    return os.path.join(users[0], "Tarvio", "Tarvio.settings")


def read_values():
    path = settings_path()
    if not os.path.exists(path):
        raise StepFailed(f"no settings file at {path}")
    return {e.get("name"): e.get("val") for e in ET.parse(path).getroot().iter("VALUE")}


def app_windows():
    """Visible windows of Wine's process for Tarvio.exe (the main window and any menus)."""
    code, ids = xdotool("search", "--onlyvisible", "--classname", "tarvio.exe")
    return set(ids) if code == 0 else set()


class Run:
    """One start of Tarvio.exe, ended by closing its window."""

    def __init__(self, app, work, name):
        self.log_path = os.path.join(work, f"{name}.log")
        self.output = open(self.log_path, "w")
        self.proc = subprocess.Popen(["wine", app], stdout=self.output, stderr=subprocess.STDOUT,
                                     cwd=work)
        self.window = None

    def wait_for_window(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise StepFailed(f"Tarvio.exe ended with {self.proc.returncode} before showing a window")
            code, ids = xdotool("search", "--onlyvisible", "--name", f"^{APP_TITLE}$")
            if code == 0 and ids:
                self.window = ids[0]
                return
            time.sleep(0.5)
        raise StepFailed(f"no window titled {APP_TITLE!r} within 60 s")

    def geometry(self):
        result = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window],
                                capture_output=True, text=True, timeout=10)
        values = dict(line.split("=", 1) for line in result.stdout.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def close(self):
        xdotool("windowactivate", "--sync", self.window)
        xdotool("windowfocus", "--sync", self.window)
        xdotool("key", "--window", self.window, "alt+F4")
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise StepFailed("still running 30 s after Alt+F4")
        if code != 0:
            raise StepFailed(f"Tarvio.exe exited with {code}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.output.close()


def step(name, action):
    log(name)
    action()
    log("  ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--damaged-settings", action="store_true",
                        help="end with a start on a settings file whose filterState is damaged")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    if os.path.exists(settings_path()):
        os.remove(settings_path())

    runs = []
    try:
        first = Run(args.app, args.work, "first")
        runs.append(first)

        def opens():
            first.wait_for_window()
            width, height = first.geometry()
            log(f"  window {first.window}, {width}x{height}")
            # The editor is 500 or so pixels wide under the title bar: a bare title bar is not.
            if width < 300 or height < 200:
                raise StepFailed(f"the window is {width}x{height}: no editor in it")
            time.sleep(3)  # the first paint, and the application settles with no audio device
            if first.proc.poll() is not None:
                raise StepFailed(f"Tarvio.exe ended with {first.proc.returncode} after opening")

        step(f"start Tarvio.exe with no settings: a window titled {APP_TITLE!r} with the editor", opens)

        if args.screenshot:
            step(f"screenshot of the window into {args.screenshot}",
                 lambda: subprocess.run(["import", "-window", first.window, args.screenshot],
                                        check=True, timeout=30))

        def options_menu():
            before = app_windows()
            xdotool("mousemove", "--window", first.window, str(OPTIONS_BUTTON[0]), str(OPTIONS_BUTTON[1]))
            xdotool("click", "1")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not (app_windows() - before):
                time.sleep(0.25)
            menus = app_windows() - before
            if not menus:
                raise StepFailed("no menu opened on a click on Options")
            log(f"  menu window {sorted(menus)[0]}")
            # A click outside the menu, on an empty part of the editor, dismisses it.
            width, height = first.geometry()
            xdotool("mousemove", "--window", first.window, str(width // 2), str(height - 12))
            xdotool("click", "1")
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and (app_windows() & menus):
                time.sleep(0.25)
            if app_windows() & menus:
                raise StepFailed("the Options menu stayed open after a click outside it")

        step("a click on Options opens the menu; a click outside closes it", options_menu)
        step("close the window (Alt+F4): Tarvio.exe quits with status 0", first.close)

        saved = {}

        def settings_written():
            values = read_values()
            missing = FRAMEWORK_KEYS - values.keys()
            if missing:
                raise StepFailed(f"{settings_path()} lacks {sorted(missing)}; it has {sorted(values)}")
            state = xml_from_state(decode_memory_block(values["filterState"]))
            found = parameter_values(state)
            for key, expected in DEFAULTS.items():
                if abs(found.get(key, float("nan")) - expected) > 1e-4:
                    raise StepFailed(f"filterState holds {key} = {found.get(key)}, expected {expected}")
            log(f"  keys {sorted(values)}; filterState {found}")
            saved["state"] = state
            saved["values"] = values

        step("%APPDATA%\\Tarvio\\Tarvio.settings holds the framework's keys, defaults in filterState",
             settings_written)

        def write_changed():
            state = saved["state"]
            for param in state.iter("PARAM"):
                if param.get("id") in CHANGED:
                    param.set("value", repr(CHANGED[param.get("id")]))
            tree = ET.parse(settings_path())
            for entry in tree.getroot().iter("VALUE"):
                if entry.get("name") == "filterState":
                    entry.set("val", encode_memory_block(state_from_xml(state)))
            tree.write(settings_path(), encoding="UTF-8", xml_declaration=True)

        step(f"the settings file's filterState changed between runs: {CHANGED}", write_changed)

        second = Run(args.app, args.work, "second")
        runs.append(second)

        def restored():
            second.wait_for_window()
            time.sleep(3)
            second.close()
            found = parameter_values(xml_from_state(decode_memory_block(read_values()["filterState"])))
            for key, expected in {**DEFAULTS, **CHANGED}.items():
                if abs(found.get(key, float("nan")) - expected) > 1e-4:
                    raise StepFailed(f"after the second run {key} = {found.get(key)}, expected {expected}")
            log(f"  filterState after the second run {found}")

        step("the second start restores them and saves them again on close", restored)

        if args.damaged_settings:
            def write_damaged():
                tree = ET.parse(settings_path())
                for entry in tree.getroot().iter("VALUE"):
                    if entry.get("name") == "filterState":
                        entry.set("val", DAMAGED_FILTER_STATE)
                tree.write(settings_path(), encoding="UTF-8", xml_declaration=True)
                if read_values().get("filterState") != DAMAGED_FILTER_STATE:
                    raise StepFailed(f"could not write the damaged filterState into {settings_path()}")

            step(f"the settings file's filterState damaged: {DAMAGED_FILTER_STATE}", write_damaged)

            third = Run(args.app, args.work, "damaged")
            runs.append(third)

            def survives():
                third.wait_for_window()
                if third.proc.poll() is not None:
                    raise StepFailed(f"Tarvio.exe ended with {third.proc.returncode} after opening")
                third.close()
                found = parameter_values(xml_from_state(decode_memory_block(read_values()["filterState"])))
                for key, expected in DEFAULTS.items():
                    if abs(found.get(key, float("nan")) - expected) > 1e-4:
                        raise StepFailed(f"after the damaged start {key} = {found.get(key)}, expected the default {expected}")
                log(f"  filterState after the damaged start {found}")

            step("a start on the damaged file opens the window, quits with 0 and saves the defaults", survives)
    except StepFailed as failure:
        log(f"FAILED: {failure}")
        for run in runs:
            run.kill()
            with open(run.log_path) as output:
                tail = output.read()[-2000:]
            if tail.strip():
                log(f"  {os.path.basename(run.log_path)}:\n{tail}")
        return 1
    finally:
        for run in runs:
            run.kill()
    log("all steps passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
