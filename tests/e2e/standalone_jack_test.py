#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the standalone application on a JACK server of its own.

Each case starts jackd with its dummy backend under a name of its own, the application on the X
display in $DISPLAY (or on an Xvfb of its own when there is none) with a fresh HOME holding its
settings file, and plays audio through it with tarvio_e2e_probe.

  audio   the dry part comes back at 0.7 of the input, the reverberation no earlier than the
          20 ms pre-delay; with the input muted only silence comes back; closing the window saves
          the plug-in's state, and a saved state comes back on the next start
  faults  ports unplugged and plugged in again while audio runs; the JACK server stopped under the
          running application, which stays alive and still quits normally

Every wait is bounded, every process started here is stopped by its pid on the way out (and
killed by the kernel should this script die first), and a failure names the step that did not
happen. The two cases must not run at the same time (see CMakeLists.txt). TARVIO_E2E_KEEP=1 keeps
the temporary folder with the logs and settings files. Python's standard library only.
"""

import argparse
import contextlib
import ctypes
import glob
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

APP_TITLE = "Tarvio"
SAMPLE_RATE = 48000
PERIOD = 256

# The defaults of the five parameters, and what they imply at 48 kHz.
DEFAULTS = {"roomSize": 0.5, "damping": 0.4, "width": 0.8, "mix": 30.0, "predelay": 20.0}
DRY_GAIN = 1.0 - DEFAULTS["mix"] / 100.0
PREDELAY_FRAMES = round(DEFAULTS["predelay"] * SAMPLE_RATE / 1000.0)

# JUCE's MemoryBlock::toBase64Encoding: "<size>.<chars>", six bits a character, lowest bits first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
# AudioProcessor::copyXmlToBinary: this number, the text's length, the text, a terminating zero.
XML_STATE_MAGIC = 0x21324356


class StepFailed(Exception):
    pass


def log(text):
    print(f"[e2e] {text}", flush=True)


def _die_with_parent():
    # PR_SET_PDEATHSIG: should this script be killed (a test runner's timeout), its children go too.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)


# ---------------------------------------------------------------------------------------------
# Settings file and saved state

def settings_path(home):
    # JUCE's standalone application keeps its settings in PropertiesFile options with folderName
    # "~/.config" on Linux, applicationName "Tarvio" and filenameSuffix ".settings".
    return os.path.join(home, ".config", "Tarvio.settings")


def write_settings(home, muted, filter_state=None):
    root = ET.Element("PROPERTIES")
    setup = ET.SubElement(ET.SubElement(root, "VALUE", name="audioSetup"), "DEVICESETUP")
    # The dummy backend's ports belong to the JACK client "system", which JUCE lists as the input
    # and the output device. "11": both channels on.
    setup.attrib.update(deviceType="JACK",
                        audioOutputDeviceName="system",
                        audioInputDeviceName="system",
                        audioDeviceRate=str(SAMPLE_RATE),
                        audioDeviceBufferSize=str(PERIOD),
                        audioDeviceInChans="11",
                        audioDeviceOutChans="11")
    ET.SubElement(root, "VALUE", name="shouldMuteInput", val="1" if muted else "0")
    if filter_state is not None:
        ET.SubElement(root, "VALUE", name="filterState", val=filter_state)

    os.makedirs(os.path.dirname(settings_path(home)), exist_ok=True)
    with open(settings_path(home), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n')
        f.write(ET.tostring(root, encoding="unicode"))
        f.write("\n")


def read_settings(home):
    path = settings_path(home)
    if not os.path.exists(path):
        raise StepFailed(f"{path} does not exist")
    values = {}
    for entry in ET.parse(path).getroot().iter("VALUE"):
        child = next(iter(entry), None)
        values[entry.get("name")] = child if child is not None else entry.get("val")
    return values


def decode_memory_block(text):
    size_text, dot, chars = text.partition(".")
    if not dot or not size_text.isdigit():
        raise StepFailed(f"not a JUCE base64 block: {text[:40]!r}")
    value = 0
    for i, ch in enumerate(chars):
        if ch not in JUCE_BASE64:
            raise StepFailed(f"character {ch!r} is not JUCE base64")
        value |= JUCE_BASE64.index(ch) << (6 * i)
    size = int(size_text)
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def encode_memory_block(data):
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(value >> (6 * i)) & 63] for i in range(count))


def xml_from_state(data):
    if len(data) < 9 or int.from_bytes(data[:4], "little") != XML_STATE_MAGIC:
        raise StepFailed("the saved state is not an XML state (wrong magic number)")
    length = int.from_bytes(data[4:8], "little")
    return ET.fromstring(data[8:8 + length].decode("utf-8"))


def state_from_xml(element):
    text = ET.tostring(element, encoding="unicode").encode("utf-8")
    return XML_STATE_MAGIC.to_bytes(4, "little") + len(text).to_bytes(4, "little") + text + b"\0"


def parameter_values(state):
    return {p.get("id"): float(p.get("value")) for p in state.iter("PARAM")}


# ---------------------------------------------------------------------------------------------

class Harness:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tarvio-e2e-")
        self.processes = []
        self.logs = {}
        self.display = os.environ.get("DISPLAY", "")
        self.server = f"tarvio-e2e-{os.getpid()}"
        self.atom_holder = None
        self.current_step = "start"

    @contextlib.contextmanager
    def step(self, name):
        self.current_step = name
        log(f"step: {name}")
        yield
        log(f"  done: {name}")

    # --- processes -------------------------------------------------------------------------

    def environment(self, **extra):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, JACK_DEFAULT_SERVER=self.server, JACK_NO_START_SERVER="1",
                   JACK_NO_AUDIO_RESERVATION="1")
        env.update(extra)
        return env

    def start(self, name, argv, env=None, **popen):
        path = os.path.join(self.tmp, f"{name}.log")
        self.logs[name] = path
        out = open(path, "ab")
        popen.setdefault("stdout", out)
        popen.setdefault("stderr", subprocess.STDOUT)
        proc = subprocess.Popen(argv, env=env if env is not None else self.environment(),
                                preexec_fn=_die_with_parent, **popen)
        out.close()
        self.processes.append((name, proc))
        return proc

    def stop(self, proc, sig=signal.SIGTERM, timeout=5.0):
        if proc.poll() is not None:
            return proc.returncode
        with contextlib.suppress(ProcessLookupError):
            os.kill(proc.pid, sig)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.kill(proc.pid, signal.SIGKILL)
            return proc.wait(timeout=5.0)

    def cleanup(self):
        for name, proc in reversed(self.processes):
            if proc.poll() is None:
                if proc.stdin is not None:
                    with contextlib.suppress(OSError):
                        proc.stdin.close()
                # jackd takes a moment to close its clients and remove its files.
                code = self.stop(proc, timeout=10.0 if name == "jackd" else 3.0)
                log(f"stopped {name} (pid {proc.pid}): exit status {code}")

        # A client that outlives its server (as in the faults case) leaves its semaphore behind in
        # /dev/shm, named after the server; the name is ours alone, so what is left is ours too.
        uid = os.getuid()
        for pattern in (f"jack_sem.{uid}_{self.server}_*", f"jack_{self.server}_*"):
            for path in glob.glob(os.path.join("/dev/shm", pattern)):
                with contextlib.suppress(OSError):
                    os.remove(path)

    def show_logs(self):
        for name, path in self.logs.items():
            lines = []
            with contextlib.suppress(OSError), open(path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
            # The dummy backend reports every late cycle; on a busy machine those hide the rest.
            lines = [line for line in lines if "Process XRun" not in line][-30:]
            if lines:
                log(f"last lines of {name}'s output:")
                for line in lines:
                    print(f"    {line}", flush=True)

    def run_tool(self, argv, timeout, env=None):
        try:
            return subprocess.run(argv, env=env if env is not None else self.environment(),
                                  capture_output=True, text=True, timeout=timeout,
                                  preexec_fn=_die_with_parent)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"{os.path.basename(argv[0])} did not finish within {timeout} s")

    # --- display, server, application ------------------------------------------------------

    def ensure_display(self):
        if not self.display:
            with self.step("start an Xvfb of our own (DISPLAY is not set)"):
                # Xvfb writes the display it found free to this file (again on every reset).
                number_path = os.path.join(self.tmp, "display")
                with open(number_path, "w") as number_file:
                    self.start("Xvfb", ["Xvfb", "-displayfd", str(number_file.fileno()), "-screen", "0",
                                        "1280x800x24", "-nolisten", "tcp"],
                               env=dict(os.environ), pass_fds=(number_file.fileno(),))
                number = ""
                deadline = time.monotonic() + 10.0
                while not number.isdigit() and time.monotonic() < deadline:
                    time.sleep(0.05)
                    with open(number_path) as f:
                        number = f.read().strip()
                if not number.isdigit():
                    raise StepFailed("Xvfb did not report a display within 10 s")
                self.display = f":{number}"

        # A window manager would create these atoms; there is none here, so something has to, and
        # has to stay connected so that the server keeps them (see WindowTool.cpp).
        with self.step(f"create the window manager's atoms on {self.display}"):
            self.atom_holder = self.start("atom-holder", [self.args.window_tool, "hold"],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            ready, _, _ = select.select([self.atom_holder.stdout], [], [], 10.0)
            if not ready or self.atom_holder.stdout.readline().strip() != b"ready":
                raise StepFailed(f"tarvio_e2e_window hold did not get ready: is there an X server on {self.display}?")

    def start_jack(self):
        with self.step(f"start jackd (dummy backend, {SAMPLE_RATE} Hz, {PERIOD} frames) as '{self.server}'"):
            if shutil.which("jackd") is None:
                raise StepFailed("jackd is not installed (Debian package jackd2)")
            # The graph runs a whole cycle or none, so a busy machine makes the test slower, not its
            # audio wrong; a generous client timeout keeps slow clients in. -w paces the dummy
            # backend in real time.
            period_us = round(PERIOD * 1e6 / SAMPLE_RATE)
            proc = self.start("jackd", ["jackd", "--no-realtime", "-t", "5000", "-n", self.server,
                                        "-d", "dummy", "-r", str(SAMPLE_RATE), "-p", str(PERIOD),
                                        "-w", str(period_us)])
            # JACK keeps a client's socket under its client name alone, whatever the server: a
            # name of its own keeps this wait apart from one for another server at the same time.
            result = self.run_tool(["jack_wait", "-s", self.server, "-n", f"{self.server}-wait", "-w", "-t", "10"],
                                   timeout=15)
            if result.returncode != 0 or proc.poll() is not None:
                raise StepFailed(f"the JACK server did not come up within 10 s: {result.stdout.strip()}")
            return proc

    def start_app(self, home):
        with self.step(f"start the application (HOME={home}) and see its window '{APP_TITLE}'"):
            proc = self.start(f"Tarvio-{os.path.basename(home)}", [self.args.app], env=self.environment(HOME=home))
            deadline = time.monotonic() + 20.0
            while True:
                result = self.run_tool([self.args.window_tool, "wait", APP_TITLE, str(proc.pid), "500"], timeout=10)
                if result.returncode == 0:
                    return proc
                if proc.poll() is not None:
                    raise StepFailed(f"the application exited with {proc.returncode} before showing a window")
                if time.monotonic() > deadline:
                    raise StepFailed(f"no window titled '{APP_TITLE}' of process {proc.pid} within 20 s")

    def probe(self, mode, dry_gain, predelay_ms):
        result = self.run_tool([self.args.probe, mode, "--app", APP_TITLE, "--dry-gain", str(dry_gain),
                                "--predelay-ms", str(predelay_ms), "--timeout-ms", "15000"], timeout=60)
        for line in result.stdout.splitlines():
            print(f"    {line}", flush=True)
        if result.stderr.strip():
            print(f"    {result.stderr.strip()}", flush=True)
        if result.returncode != 0:
            failures = [line for line in result.stdout.splitlines() if line.startswith("FAILED")]
            raise StepFailed(failures[-1] if failures else f"the probe exited with {result.returncode}")
        return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)

    def quit_app(self, proc, home):
        with self.step("close the window and see the application quit normally"):
            result = self.run_tool([self.args.window_tool, "close", APP_TITLE, str(proc.pid)], timeout=10)
            if result.returncode != 0:
                raise StepFailed(result.stderr.strip())
            try:
                code = proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                raise StepFailed("still running 10 s after the close request")
            if code != 0:
                raise StepFailed(f"exited with {code}")

        with self.step(f"find the plug-in's state ('filterState') in {settings_path(home)}"):
            state = read_settings(home).get("filterState")
            if not state:
                raise StepFailed("no filterState key after quitting")
            data = decode_memory_block(state)
            if encode_memory_block(data) != state:
                raise StepFailed("filterState does not read back as JUCE base64")
            return xml_from_state(data)

    def alive(self, proc, what):
        if proc.poll() is not None:
            raise StepFailed(f"the application is gone ({what}): exit status {proc.returncode}")


# ---------------------------------------------------------------------------------------------

def case_audio(h):
    h.ensure_display()
    h.start_jack()

    # Defaults, input on.
    home = os.path.join(h.tmp, "home-defaults")
    write_settings(home, muted=False)
    app = h.start_app(home)
    with h.step(f"dry part at {DRY_GAIN} of the input, reverberation no earlier than {PREDELAY_FRAMES} frames"):
        measured = h.probe("measure", DRY_GAIN, DEFAULTS["predelay"])
        onset_default = int(measured["onset_impulse1"])
        if int(measured["rate"]) != SAMPLE_RATE:
            raise StepFailed(f"the server runs at {measured['rate']} Hz")
    state = h.quit_app(app, home)

    with h.step("the saved state holds the five parameters at their defaults"):
        values = parameter_values(state)
        for key, expected in DEFAULTS.items():
            if key not in values or abs(values[key] - expected) > 1e-4:
                raise StepFailed(f"{key} is {values.get(key)}, expected {expected}")

    # Input muted: the same signal, nothing back.
    home = os.path.join(h.tmp, "home-muted")
    write_settings(home, muted=True)
    app = h.start_app(home)
    with h.step("with the input muted only silence comes back"):
        h.probe("measure", 0.0, DEFAULTS["predelay"])
    h.quit_app(app, home)

    # The saved state, with the pre-delay set to 0, given to a fresh start: the reverberation
    # must now begin exactly 20 ms earlier, the dry part as loud as before.
    for param in state.iter("PARAM"):
        if param.get("id") == "predelay":
            param.set("value", "0.0")
    home = os.path.join(h.tmp, "home-restored")
    write_settings(home, muted=False, filter_state=encode_memory_block(state_from_xml(state)))
    app = h.start_app(home)
    with h.step("a saved state with no pre-delay is restored on start"):
        measured = h.probe("measure", DRY_GAIN, 0)
        shift = onset_default - int(measured["onset_impulse1"])
        log(f"  the reverberation moved by {shift} frames")
        if shift != PREDELAY_FRAMES:
            raise StepFailed(f"the reverberation moved by {shift} frames, expected {PREDELAY_FRAMES}")
    restored = h.quit_app(app, home)
    with h.step("the restored pre-delay is saved again on quit"):
        if parameter_values(restored).get("predelay") != 0.0:
            raise StepFailed(f"predelay is {parameter_values(restored).get('predelay')}, expected 0")


def case_faults(h):
    h.ensure_display()
    jack = h.start_jack()

    home = os.path.join(h.tmp, "home-faults")
    write_settings(home, muted=False)
    app = h.start_app(home)

    with h.step("ports unplugged one after the other and plugged in again while audio runs"):
        h.probe("reconnect", DRY_GAIN, DEFAULTS["predelay"])
        h.alive(app, "after the ports were unplugged and plugged in again")

    with h.step("stop the JACK server under the running application"):
        code = h.stop(jack, signal.SIGTERM, timeout=10.0)
        log(f"  jackd exited with {code}")
        time.sleep(2.0)
        h.alive(app, "2 s after the JACK server stopped")

    with h.step("the window is still there"):
        result = h.run_tool([h.args.window_tool, "wait", APP_TITLE, str(app.pid), "2000"], timeout=10)
        if result.returncode != 0:
            raise StepFailed(result.stderr.strip())

    h.quit_app(app, home)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the standalone application")
    parser.add_argument("--probe", required=True, help="tarvio_e2e_probe")
    parser.add_argument("--window-tool", required=True, help="tarvio_e2e_window")
    parser.add_argument("case", choices=["audio", "faults"])
    args = parser.parse_args()

    for path in (args.app, args.probe, args.window_tool):
        if not os.access(path, os.X_OK):
            print(f"FAILED: {path} is not an executable; build it first", flush=True)
            return 1

    # A runner's SIGTERM or a hang-up ends the test like a failure: through the cleanup below.
    def terminate(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)

    h = Harness(args)
    started = time.monotonic()
    try:
        {"audio": case_audio, "faults": case_faults}[args.case](h)
        log(f"PASSED ({args.case}) in {time.monotonic() - started:.1f} s")
        return 0
    except StepFailed as e:
        print(f"FAILED: step '{h.current_step}' did not happen: {e}", flush=True)
        h.show_logs()
        return 1
    finally:
        h.cleanup()
        if os.environ.get("TARVIO_E2E_KEEP"):
            log(f"kept {h.tmp}")
        else:
            shutil.rmtree(h.tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
