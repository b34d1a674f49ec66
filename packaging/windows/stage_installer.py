#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Gathers the files of Tarvio's setup program (Tarvio.nsi) into a folder of their own and writes
files.nsh beside them (makensis runs in that folder and reads the files by relative paths): the macro TarvioInstallFiles that installs each file, TarvioUninstallFiles
that deletes the same files and then the folders they made (deepest first, only when empty), and
TARVIO_INSTALLED_SIZE_KB, their size in KiB for the uninstall entry. One list serves both, so the
uninstaller removes exactly what the installer put in place.

Every staged file gets the same time (--time, seconds since 1970), which makensis records and the
installer gives the installed files: the same inputs give the same setup program. Text files
(*.txt) get Windows line ends.

usage: stage_installer.py --stage FOLDER --licence FILE [--time SECONDS] ROOT:NAME=PATH...

ROOT names a folder Tarvio.nsi defines as ${TARVIO_DIR_<ROOT>}; PATH, a file or a folder taken
whole, is installed there as NAME ("." puts a folder's contents in ROOT itself).
"""
import argparse
import math
import os
import shutil
import sys


def entries(name, path):
    """(relative name, source) for a file, or for every file below a folder, in a fixed order."""
    if os.path.isdir(path):
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for file in sorted(files):
                full = os.path.join(root, file)
                relative = os.path.relpath(full, path)
                yield os.path.normpath(os.path.join(name, relative)), full
    elif os.path.isfile(path):
        yield os.path.normpath(name), path
    else:
        sys.exit(f"stage_installer.py: no file or folder at {path}")


def nsis_escape(text):
    """Text for inside an NSIS string in double quotes, which treats $ and the quote specially."""
    if any(character in text for character in '"`\'\n\r'):
        sys.exit(f"stage_installer.py: a name NSIS cannot quote: {text!r}")
    return text.replace("$", "$$")


def stage_file(source, staged, text, time):
    """Copies a file with the given time (and, for text, Windows line ends); returns its size."""
    with open(source, "rb") as original:
        data = original.read()
    if text:
        data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    with open(staged, "wb") as copy:
        copy.write(data)
    os.utime(staged, (time, time))
    return len(data)


def windows(path):
    return path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--time", type=int, default=315532800)
    parser.add_argument("--licence", required=True, help="the text the first page shows, staged as LICENSE.txt")
    parser.add_argument("items", nargs="+", metavar="ROOT:NAME=PATH")
    arguments = parser.parse_args()

    files = []  # (root, relative name, source)
    for item in arguments.items:
        target, separator, path = item.partition("=")
        root, colon, name = target.partition(":")
        if not separator or not colon or not root.isidentifier() or not name:
            sys.exit(f"stage_installer.py: expected ROOT:NAME=PATH, got {item}")
        files.extend((root, relative, source) for relative, source in entries(name, path))
    files.sort()

    seen = set()
    for root, relative, _ in files:
        if relative.startswith("..") or os.path.isabs(relative) or (root, relative) in seen:
            sys.exit(f"stage_installer.py: {root}:{relative} lies outside its root or comes twice")
        seen.add((root, relative))

    stage = os.path.abspath(arguments.stage)
    shutil.rmtree(os.path.join(stage, "files"), ignore_errors=True)
    os.makedirs(os.path.join(stage, "files"))
    stage_file(arguments.licence, os.path.join(stage, "LICENSE.txt"), True, arguments.time)
    total = 0
    install = []
    uninstall = []
    folders = set()  # (root, relative folder) the installer makes below a root
    current = None
    for number, (root, relative, source) in enumerate(files):
        # Staged by number: makensis reads a source path as it is, and the name the file gets
        # goes through /oname=, a string NSIS unescapes at install time like any other.
        staged = f"files/{number:04d}"
        total += stage_file(source, os.path.join(stage, staged), relative.endswith(".txt"), arguments.time)

        directory = "${TARVIO_DIR_%s}" % root
        folder = os.path.dirname(relative)
        out_path = directory + (nsis_escape("\\" + windows(folder)) if folder else "")
        if out_path != current:
            install.append(f'    SetOutPath "{out_path}"')
            current = out_path
        name = nsis_escape(os.path.basename(relative))
        install.append(f'    File "/oname={name}" "{staged}"')
        uninstall.append(f'    Delete "{directory}{nsis_escape(chr(92) + windows(relative))}"')
        while folder:
            folders.add((root, folder))
            folder = os.path.dirname(folder)

    for root, folder in sorted(folders, key=lambda entry: (-entry[1].count(os.sep), entry)):
        uninstall.append(f'    RMDir "${{TARVIO_DIR_{root}}}{nsis_escape(chr(92) + windows(folder))}"')

    with open(os.path.join(stage, "files.nsh"), "w", encoding="utf-8", newline="\n") as nsh:
        nsh.write("; Written by stage_installer.py: what the setup program installs and its uninstaller removes.\n")
        nsh.write(f"!define TARVIO_INSTALLED_SIZE_KB {math.ceil(total / 1024)}\n\n")
        nsh.write("!macro TarvioInstallFiles\n" + "\n".join(install) + "\n!macroend\n\n")
        nsh.write("!macro TarvioUninstallFiles\n" + "\n".join(uninstall) + "\n!macroend\n")


if __name__ == "__main__":
    main()
