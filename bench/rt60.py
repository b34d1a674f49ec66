#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures the decay time RT60 of every factory preset from its impulse response.

Renders each preset's impulse response fully wet with tarvio-render (48 kHz, 32-bit float),
sums the energy of both channels, integrates it backwards (Schroeder) into the energy decay
curve, and fits a line to it from -5 to -35 dB (T30; -5 to -25 dB, T20, when the curve does not
reach -35 dB). RT60 is the time that line takes to fall 60 dB. Prints a Markdown table; with
--svg, also draws the decay curves.

Usage: bench/rt60.py [--render TARVIO_RENDER] [--table PRESETS_TSV] [--svg PICTURE]
Uses Debian's python3-numpy.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
TAIL_SECONDS = 20


def read_float_wav(path):
    """The samples of a 32-bit float WAV file, as an array of frames x channels."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    position, channels, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = struct.unpack_from("<4sI", data, position)
        body = data[position + 8 : position + 8 + size]
        if chunk == b"fmt ":
            tag, channels = struct.unpack_from("<HH", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if bits != 32 or tag not in (3, 0xFFFE):
                raise ValueError(f"{path} is not 32-bit float")
        elif chunk == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        position += 8 + size + (size & 1)
    return samples.reshape(-1, channels)


def decay_curve(response):
    """The Schroeder energy decay curve in dB, 0 dB at the start."""
    energy = np.sum(response.astype(np.float64) ** 2, axis=1)
    remaining = np.cumsum(energy[::-1])[::-1]
    return 10 * np.log10(np.maximum(remaining / remaining[0], 1e-30))


def rt60(curve):
    """RT60 in seconds from a line fitted to the decay curve, and the range it was fitted on."""
    for low, name in ((-35.0, "T30"), (-25.0, "T20")):
        start = np.argmax(curve <= -5.0)
        end = np.argmax(curve <= low)
        if end > start > 0:
            t = np.arange(start, end) / RATE
            slope = np.polyfit(t, curve[start:end], 1)[0]
            return -60.0 / slope, name
    return float("nan"), "-"


def render(tool, row, folder):
    name, room, damping, width, predelay = row
    output = os.path.join(folder, "response.wav")
    # The preset's settings as options (tarvio-render --preset NAME gives the same).
    subprocess.run([tool, "--quiet", "--overwrite", "--impulse", str(RATE), "--tail", str(TAIL_SECONDS),
                    "--bits", "32", "--mix", "100",
                    "--room-size", str(float(room) * 100), "--damping", str(float(damping) * 100),
                    "--width", str(float(width) * 100), "--predelay", str(round(float(predelay))), output],
                   check=True)
    return read_float_wav(output)


def write_svg(path, curves):
    """The decay curves over the first seconds, one polyline each, with a legend."""
    width, height, left, top, seconds, floor = 760, 420, 60, 20, 8.0, -60.0
    plot_w, plot_h = width - left - 190, height - top - 50
    colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"]
    x = lambda t: left + plot_w * t / seconds
    y = lambda db: top + plot_h * db / floor
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="DejaVu Sans, sans-serif" font-size="12">',
             f'<rect width="{width}" height="{height}" fill="white"/>']
    for second in range(int(seconds) + 1):
        parts.append(f'<line x1="{x(second):.1f}" y1="{top}" x2="{x(second):.1f}" y2="{top + plot_h}" stroke="#ddd"/>')
        parts.append(f'<text x="{x(second):.1f}" y="{top + plot_h + 16}" text-anchor="middle">{second}</text>')
    for db in range(0, int(floor) - 1, -10):
        parts.append(f'<line x1="{left}" y1="{y(db):.1f}" x2="{left + plot_w}" y2="{y(db):.1f}" stroke="#ddd"/>')
        parts.append(f'<text x="{left - 6}" y="{y(db) + 4:.1f}" text-anchor="end">{db}</text>')
    parts.append(f'<text x="{left + plot_w / 2}" y="{height - 8}" text-anchor="middle">time (s)</text>')
    parts.append(f'<text x="14" y="{top + plot_h / 2}" transform="rotate(-90 14 {top + plot_h / 2})" '
                 f'text-anchor="middle">energy decay (dB)</text>')
    for index, (name, curve, time) in enumerate(curves):
        colour = colours[index % len(colours)]
        step = RATE // 200
        points = [(i / RATE, curve[i]) for i in range(0, min(len(curve), int(seconds * RATE)), step) if curve[i] >= floor]
        line = " ".join(f"{x(t):.1f},{y(db):.1f}" for t, db in points)
        parts.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2" points="{line}"/>')
        legend_y = top + 10 + 20 * index
        parts.append(f'<line x1="{left + plot_w + 16}" y1="{legend_y}" x2="{left + plot_w + 40}" y2="{legend_y}" '
                     f'stroke="{colour}" stroke-width="3"/>')
        parts.append(f'<text x="{left + plot_w + 46}" y="{legend_y + 4}">{name} ({time:.2f} s)</text>')
    parts.append("</svg>\n")
    with open(path, "w") as f:
        f.write("\n".join(parts))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.environ.get("TARVIO_BUILD_DIR", os.path.join(root, "build"))
    parser = argparse.ArgumentParser(description="RT60 of every factory preset")
    parser.add_argument("--render", default=os.path.join(build, "tools", "tarvio-render"))
    parser.add_argument("--table", default=os.path.join(build, "presets", "generated", "presets.tsv"))
    parser.add_argument("--svg")
    options = parser.parse_args()

    with open(options.table) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]

    curves = []
    print("| Preset | Room size | Damping | Width | Pre-delay | RT60 |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for row in rows:
            curve = decay_curve(render(options.render, row, folder))
            time, method = rt60(curve)
            curves.append((row[0], curve, time))
            name, room, damping, width, predelay = row
            print(f"| {name} | {float(room) * 100:.0f} % | {float(damping) * 100:.0f} % | {float(width) * 100:.0f} % "
                  f"| {float(predelay):.0f} ms | {time:.2f} s |", flush=True)
            if method != "T30":
                print(f"rt60: {name} measured with {method}", file=sys.stderr)

    if options.svg:
        write_svg(options.svg, curves)


if __name__ == "__main__":
    main()
