#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compares the Windows build's impulse response (raw 32-bit floats, stereo interleaved, from
tarvio_impulse_response.exe) with the Linux build's (a 32-bit float WAV from tarvio-render
--impulse), sample for sample: they must be the same bits.

usage: compare_impulse.py WINDOWS.f32 LINUX.wav
"""
import struct
import sys


def wav_float_data(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        sys.exit(f"compare_impulse: {path} is not a WAV file")
    position, fmt = 12, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            tag, channels, _, _, _, bits = fmt
            # WAVE_FORMAT_IEEE_FLOAT, or WAVE_FORMAT_EXTENSIBLE holding it.
            if tag not in (3, 0xFFFE) or bits != 32 or channels != 2:
                sys.exit(f"compare_impulse: {path} is not stereo 32-bit float (format {fmt})")
            return body
        position += 8 + size + (size & 1)
    sys.exit(f"compare_impulse: no data in {path}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        windows = f.read()
    linux = wav_float_data(sys.argv[2])
    frames = len(linux) // 8
    if len(windows) != len(linux):
        sys.exit(f"compare_impulse: {len(windows) // 8} frames from Windows, {frames} from Linux")
    if windows != linux:
        w = struct.unpack(f"<{len(windows) // 4}f", windows)
        l = struct.unpack(f"<{len(linux) // 4}f", linux)
        differing = [i for i in range(len(w)) if struct.pack("<f", w[i]) != struct.pack("<f", l[i])]
        first = differing[0]
        largest = max(abs(w[i] - l[i]) for i in differing)
        sys.exit(f"compare_impulse: {len(differing)} of {len(w)} samples differ; the first at frame "
                 f"{first // 2} channel {first % 2} ({w[first]!r} against {l[first]!r}), largest "
                 f"difference {largest:.3g}")
    peak = max(abs(x) for x in struct.unpack(f"<{len(linux) // 4}f", linux))
    print(f"compare_impulse: {frames} frames, the same bits on Windows and Linux (peak {peak:.4f})")


if __name__ == "__main__":
    main()
