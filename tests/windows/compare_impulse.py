#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compares two builds' impulse responses sample for sample: they must be the same bits. The
first is the Windows build's (raw 32-bit floats, stereo interleaved, from
tarvio_impulse_response.exe) or another Linux build's (a WAV, as the second), the second a 32-bit
float WAV from tarvio-render --impulse. Only the samples are compared, not the WAV files' headers.

usage: compare_impulse.py WINDOWS.f32|OTHER.wav LINUX.wav [FIRST-NAME SECOND-NAME]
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
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    first_name, second_name = sys.argv[3:5] if len(sys.argv) == 5 else ("Windows", "Linux")
    if sys.argv[1].endswith(".wav"):
        first = wav_float_data(sys.argv[1])
    else:
        with open(sys.argv[1], "rb") as f:
            first = f.read()
    second = wav_float_data(sys.argv[2])
    frames = len(second) // 8
    if len(first) != len(second):
        sys.exit(f"compare_impulse: {len(first) // 8} frames from {first_name}, {frames} from {second_name}")
    if first != second:
        a = struct.unpack(f"<{len(first) // 4}f", first)
        b = struct.unpack(f"<{len(second) // 4}f", second)
        differing = [i for i in range(len(a)) if struct.pack("<f", a[i]) != struct.pack("<f", b[i])]
        index = differing[0]
        largest = max(abs(a[i] - b[i]) for i in differing)
        sys.exit(f"compare_impulse: {len(differing)} of {len(a)} samples differ; the first at frame "
                 f"{index // 2} channel {index % 2} ({a[index]!r} against {b[index]!r}), largest "
                 f"difference {largest:.3g}")
    peak = max(abs(x) for x in struct.unpack(f"<{len(second) // 4}f", second))
    print(f"compare_impulse: {frames} frames, the same bits from {first_name} and {second_name} (peak {peak:.4f})")


if __name__ == "__main__":
    main()
