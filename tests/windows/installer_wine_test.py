#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tarvio's setup program under Wine, in two steps around the checks that use what it installed
(scripts/test-windows.sh runs the application and the VST3 host check in between):

  install    records the prefix's files, then runs `setup.exe /S`: exactly the expected files
             appear, each the built one byte for byte, with the Start-menu entry and one uninstall
             entry holding every value Windows' "Apps" list reads. `setup.exe /S` again: the same
             files, still one entry.
  uninstall  a preset of the user's own in the installed presets folder, then the entry's
             QuietUninstallString: the installed files, their folders, the shortcut and the entry
             go; of the whole run only the user's settings (%APPDATA%\\Tarvio) and the user's
             preset stay.

usage: installer_wine_test.py install --record FILE --setup SETUP.exe --app Tarvio.exe
           --vst3 Tarvio.vst3 --state-presets DIR --vst3-presets DIR --licence LICENSE
       installer_wine_test.py uninstall --record FILE

WINEPREFIX names a booted 64-bit prefix. Wine's own folder (drive_c/windows) and the temporary
folders are left out of the comparisons: Wine and the NSIS runtime write there for themselves.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
PROGRAM = "Program Files/Tarvio"
BUNDLE = "Program Files/Common Files/VST3/Tarvio.vst3"
VST3_PRESETS = "ProgramData/VST3 Presets/Mavri/Tarvio"
SHORTCUT = "ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvio.lnk"
USER_PRESET = PROGRAM + "/presets/My own room.tarvio"


class Failed(Exception):
    pass


def log(text):
    print(f"[setup] {text}", flush=True)


def drive_c():
    return os.path.join(os.environ["WINEPREFIX"], "drive_c")


def ignored(relative):
    parts = relative.split("/")
    return parts[0] == "windows" or "Temp" in parts


def tree():
    """Every file and folder (with a trailing /) of drive C but Wine's own and the temporary ones."""
    found = set()
    for root, dirs, files in os.walk(drive_c()):
        relative_root = os.path.relpath(root, drive_c())
        relative_root = "" if relative_root == "." else relative_root + "/"
        dirs[:] = [d for d in dirs if not ignored(relative_root + d)]
        found.update(relative_root + d + "/" for d in dirs)
        found.update(relative_root + f for f in files if not ignored(relative_root + f))
    return found


def unescape(text):
    return re.sub(r"\\(.)", lambda m: m.group(1), text)


def uninstall_entries():
    """{key: {value name: value}} of every uninstall entry in the 64- and 32-bit registry views,
    read from the prefix's system.reg once Wine has written it (all its processes ended)."""
    subprocess.run(["wineserver", "--wait"], check=True, timeout=120)
    entries = {}
    current = None
    pattern = re.compile(r"Software\\(Wow6432Node\\)?Microsoft\\Windows\\CurrentVersion\\Uninstall\\[^\\]+",
                         re.IGNORECASE)
    with open(os.path.join(os.environ["WINEPREFIX"], "system.reg"), encoding="utf-8",
              errors="surrogateescape") as registry:
        for line in registry:
            if line.startswith("["):
                key = unescape(line[1:line.rindex("]")])
                current = entries.setdefault(key, {}) if pattern.fullmatch(key) else None
            elif current is not None and line.startswith('"'):
                match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)$', line.rstrip("\n"))
                if not match:
                    continue
                name, value = unescape(match.group(1)), match.group(2)
                if value.startswith('"') and value.endswith('"'):
                    current[name] = unescape(value[1:-1])
                elif value.startswith("dword:"):
                    current[name] = int(value[6:], 16)
                else:
                    current[name] = value
    return entries


def tarvio_entries():
    return {key: values for key, values in uninstall_entries().items()
            if key.lower().endswith("\\tarvio") or values.get("DisplayName", "").startswith("Tarvio")}


def run_windows(command, what):
    log(f"  {what}: wine {' '.join(command)}")
    result = subprocess.run(["wine", *command], capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise Failed(f"{what} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    # The uninstaller copies itself to the temporary folder and runs from there: wait for every
    # process of the prefix to end.
    subprocess.run(["wineserver", "--wait"], check=True, timeout=300)


def expected_files(arguments):
    """{installed path: (source, text)}; text files are installed with Windows line ends."""
    expected = {
        PROGRAM + "/Tarvio.exe": (arguments.app, False),
        PROGRAM + "/LICENSE.txt": (arguments.licence, True),
        PROGRAM + "/uninstall.exe": (None, False),
        SHORTCUT: (None, False),
    }
    for root, _, files in os.walk(arguments.vst3):
        for file in files:
            source = os.path.join(root, file)
            expected[BUNDLE + "/" + os.path.relpath(source, arguments.vst3)] = (source, False)
    for folder, target in ((arguments.state_presets, PROGRAM + "/presets"), (arguments.vst3_presets, VST3_PRESETS)):
        names = sorted(os.listdir(folder))
        if not names:
            raise Failed(f"no presets in {folder}")
        expected.update({target + "/" + name: (os.path.join(folder, name), False) for name in names})
    return expected


def check_installed(before, expected):
    added = {path for path in tree() - before if not path.endswith("/")}
    if added != set(expected):
        raise Failed(f"setup.exe added {sorted(added - set(expected))} and lacks {sorted(set(expected) - added)}")
    for path, (source, text) in expected.items():
        if source is None:
            continue
        with open(os.path.join(drive_c(), path), "rb") as installed, open(source, "rb") as original:
            data, wanted = installed.read(), original.read()
        if text:
            data = data.replace(b"\r\n", b"\n")
        if data != wanted:
            raise Failed(f"C:/{path} is not {source}")
    with open(os.path.join(drive_c(), SHORTCUT), "rb") as shortcut:
        link = shortcut.read()
    target = "Program Files\\Tarvio\\Tarvio.exe"
    if target.encode("utf-16-le") not in link and target.encode() not in link:
        raise Failed(f"C:/{SHORTCUT} does not point at Tarvio.exe")
    log(f"  {len(expected)} files, each where it belongs and as built")


def check_entry(expected_size_kb):
    entries = tarvio_entries()
    if len(entries) != 1:
        raise Failed(f"{len(entries)} uninstall entries for Tarvio: {sorted(entries)}")
    key, values = next(iter(entries.items()))
    program = r"C:\Program Files\Tarvio"
    wanted = {
        "DisplayName": "Tarvio",
        "DisplayVersion": "1.0.0",
        "Publisher": "Mavri",
        "DisplayIcon": program + r"\Tarvio.exe,0",
        "InstallLocation": program,
        "UninstallString": f'"{program}\\uninstall.exe"',
        "QuietUninstallString": f'"{program}\\uninstall.exe" /S',
        "NoModify": 1,
        "NoRepair": 1,
    }
    wrong = {name: values.get(name) for name, value in wanted.items() if values.get(name) != value}
    if wrong:
        raise Failed(f"the uninstall entry {key} holds {wrong}; expected {wanted}")
    if key.lower() != (UNINSTALL_KEY + "\\Tarvio").lower():
        raise Failed(f"the uninstall entry is {key}, not in the 64-bit view's {UNINSTALL_KEY}")
    size = values.get("EstimatedSize")
    if size != expected_size_kb:
        raise Failed(f"EstimatedSize is {size} KiB; the installed files take {expected_size_kb} KiB")
    log(f"  one uninstall entry, {key}: {values}")
    return values


def install(arguments):
    before = tree()
    with open(arguments.record, "w") as record:
        json.dump(sorted(before), record)
    expected = expected_files(arguments)

    log("setup.exe /S on a prefix without Tarvio")
    run_windows([arguments.setup, "/S"], "setup.exe /S")
    # The size of the files the entry stands for: all but the uninstaller and the shortcut.
    size_kb = math.ceil(sum(os.path.getsize(os.path.join(drive_c(), path)) for path, (source, _) in expected.items()
                            if source is not None) / 1024)
    check_installed(before, expected)
    check_entry(size_kb)

    log("setup.exe /S again, over the installed Tarvio")
    run_windows([arguments.setup, "/S"], "setup.exe /S, the second time")
    check_installed(before, expected)
    check_entry(size_kb)


def uninstall(arguments):
    with open(arguments.record) as record:
        before = set(json.load(record))
    entries = tarvio_entries()
    if len(entries) != 1:
        raise Failed(f"{len(entries)} uninstall entries for Tarvio before the uninstall")
    quiet = next(iter(entries.values()))["QuietUninstallString"]
    match = re.fullmatch(r'"([^"]+)"\s*(.*)', quiet)
    if not match:
        raise Failed(f"QuietUninstallString {quiet!r} is not a quoted program and its arguments")

    # A preset the user saved beside the factory ones is the user's: the uninstaller leaves it.
    with open(os.path.join(drive_c(), USER_PRESET), "w") as preset:
        preset.write("<PARAMETERS/>\n")

    log(f"the uninstall entry's QuietUninstallString: {quiet}")
    run_windows([match.group(1), *match.group(2).split()], "the quiet uninstall")

    remaining = tarvio_entries()
    if remaining:
        raise Failed(f"uninstall entries remain: {remaining}")
    after = tree()
    kept = {USER_PRESET, PROGRAM + "/", PROGRAM + "/presets/"}
    missing = kept - after
    if missing:
        raise Failed(f"the uninstaller removed the user's {sorted(missing)}")
    os.remove(os.path.join(drive_c(), USER_PRESET))
    os.rmdir(os.path.join(drive_c(), PROGRAM, "presets"))
    os.rmdir(os.path.join(drive_c(), PROGRAM))
    after -= kept

    settings = re.compile(r"users/[^/]+/AppData/Roaming/Tarvio/(Tarvio\.settings)?")
    stayed = sorted(path for path in after - before if not settings.fullmatch(path))
    if stayed or before - after:
        raise Failed(f"after the uninstall, left behind {stayed}; gone that were there before {sorted(before - after)}")
    user = sorted(path for path in after - before if settings.fullmatch(path))
    log(f"  the uninstall left only the user's preset and settings: {user}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=("install", "uninstall"))
    parser.add_argument("--record", required=True, help="the prefix's files before the install")
    parser.add_argument("--setup")
    parser.add_argument("--app")
    parser.add_argument("--vst3")
    parser.add_argument("--state-presets")
    parser.add_argument("--vst3-presets")
    parser.add_argument("--licence")
    arguments = parser.parse_args()
    try:
        if arguments.step == "install":
            if None in (arguments.setup, arguments.app, arguments.vst3, arguments.state_presets,
                        arguments.vst3_presets, arguments.licence):
                parser.error("install needs --setup, --app, --vst3, --state-presets, --vst3-presets and --licence")
            install(arguments)
        else:
            uninstall(arguments)
    except Failed as failure:
        log(f"FAILED: {failure}")
        return 1
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
