#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a zip the same way every time: the entries sorted by name, one time stamp for all (--time,
seconds since 1970, in UTC; 1 January 1980 by default), no permissions, deflated at level 9. The
same files give the same bytes.

usage: make_zip.py --output ZIP --top FOLDER [--time SECONDS] NAME=PATH...

Each PATH (a file or a folder, taken whole) lands in the zip as FOLDER/NAME.
"""
import argparse
import os
import sys
import time
import zipfile


def entries(name, path):
    if os.path.isdir(path):
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for file in files:
                full = os.path.join(root, file)
                yield name + "/" + os.path.relpath(full, path).replace(os.sep, "/"), full
    elif os.path.isfile(path):
        yield name, path
    else:
        sys.exit(f"make_zip.py: no file or folder at {path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--top", required=True)
    parser.add_argument("--time", type=int, default=315532800)
    parser.add_argument("items", nargs="+", metavar="NAME=PATH")
    arguments = parser.parse_args()

    # Zip times start in 1980 and count seconds in twos.
    stamp = time.gmtime(max(arguments.time, 315532800))[:6]

    files = []
    for item in arguments.items:
        name, separator, path = item.partition("=")
        if not separator or not name:
            sys.exit(f"make_zip.py: expected NAME=PATH, got {item}")
        files.extend(entries(name, path))

    temporary = arguments.output + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name, path in sorted(files):
            info = zipfile.ZipInfo(arguments.top + "/" + name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: no Unix permissions to vary between checkouts
            info.external_attr = 0
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    os.replace(temporary, arguments.output)


if __name__ == "__main__":
    main()
