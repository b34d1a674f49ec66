#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the Windows build's programs as Windows will read them, with Debian's python3-pefile:

  check_pe.py app Tarvio.exe        the shipped application
  check_pe.py plugin Tarvio.vst3    the VST3 module (the DLL inside the bundle)
  check_pe.py program NAME.exe      a test program (its imports only)
  check_pe.py setup SETUP.exe       the setup program makensis built

Every one: x86-64, and imports only from DLLs that every Windows has (the MinGW runtime is linked
in, so no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll). The application besides:
a GUI program with the version resource (company Mavri, product and description Tarvio, 1.0.0),
an icon, and the manifest (asInvoker, common controls 6.0.0.0). The plug-in: a DLL that exports
GetPluginFactory. The setup program: a GUI program with the version resource (Mavri, Tarvio,
1.0.0, described as its setup), an icon, and a manifest that asks for administrator rights (it
writes to Program Files and HKLM). Prints what it checked; exits 1 on the first finding.
"""
import sys
import types
import xml.etree.ElementTree as ET

import pefile

# DLLs of every Windows since 7: the system's own libraries and its C runtime.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll", "dxgi.dll",
    "d2d1.dll", "dwrite.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uuid.dll", "uxtheme.dll", "version.dll", "winhttp.dll",
    "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll", "avrt.dll", "mmdevapi.dll",
}

VERSION_STRINGS = {
    "CompanyName": "Mavri",
    "ProductName": "Tarvio",
    "FileDescription": "Tarvio",
    "FileVersion": "1.0.0",
    "ProductVersion": "1.0.0",
}

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


class Finding(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Finding(message)


def check_machine_and_imports(pe, name):
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
          f"{name} is not an x86-64 program (machine {pe.FILE_HEADER.Machine:#x})")
    imports = sorted(entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    foreign = [dll for dll in imports if dll not in SYSTEM_DLLS]
    check(not foreign, f"{name} imports DLLs that Windows does not bring: {', '.join(foreign)}")
    print(f"check_pe: {name}: x86-64, imports only {', '.join(imports)}")


def resource_data(pe, type_id):
    """The data of every resource of a type, in whatever name and language."""
    found = []
    for kind in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", types.SimpleNamespace(entries=[])).entries:
        if kind.id != type_id:
            continue
        for named in kind.directory.entries:
            for language in named.directory.entries:
                entry = language.data.struct
                found.append((named.id, pe.get_data(entry.OffsetToData, entry.Size)))
    return found


def check_version(pe, name, expected=VERSION_STRINGS):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, value in expected.items():
        check(strings.get(key) == value,
              f"{name}: version resource {key} is {strings.get(key)!r}, expected {value!r}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (1 << 16, 0),
          f"{name}: the fixed file version is not 1.0.0.0")
    print(f"check_pe: {name}: version resource " + ", ".join(f"{k} {v}" for k, v in expected.items()))


def check_manifest(pe, name, level="asInvoker"):
    manifests = resource_data(pe, RT_MANIFEST)
    check(len(manifests) == 1, f"{name}: {len(manifests)} manifests, expected one")
    resource_id, text = manifests[0]
    check(resource_id == 1, f"{name}: the manifest is resource {resource_id}, not 1 (the process's)")
    root = ET.fromstring(text)

    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    check(levels == [level], f"{name}: requestedExecutionLevel is {levels}, expected {level}")

    dependencies = [(e.get("name"), e.get("version"), e.get("publicKeyToken"))
                    for e in root.iter(ASM_V1 + "assemblyIdentity")
                    if e.get("name", "").startswith("Microsoft.Windows.")]
    check(dependencies == [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")],
          f"{name}: dependent assemblies {dependencies}, expected Common-Controls 6.0.0.0")
    print(f"check_pe: {name}: manifest {level}, Microsoft.Windows.Common-Controls 6.0.0.0")


def check_icon(pe, name):
    groups = resource_data(pe, RT_GROUP_ICON)
    icons = resource_data(pe, RT_ICON)
    check(groups and icons, f"{name}: no icon")
    print(f"check_pe: {name}: an icon of {len(icons)} images")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("app", "plugin", "program", "setup"):
        sys.exit(__doc__)
    kind, path = sys.argv[1:]
    name = path.rsplit("/", 1)[-1]
    pe = pefile.PE(path)
    try:
        check_machine_and_imports(pe, name)
        if kind in ("app", "setup"):
            check(pe.is_exe(), f"{name} is not an executable")
            check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
                  f"{name} is not a GUI program (subsystem {pe.OPTIONAL_HEADER.Subsystem})")
            print(f"check_pe: {name}: a GUI program")
        if kind == "app":
            check_version(pe, name)
            check_manifest(pe, name)
            check_icon(pe, name)
        elif kind == "setup":
            check_version(pe, name, {**VERSION_STRINGS, "FileDescription": "Tarvio 1.0.0 Setup"})
            check_manifest(pe, name, "requireAdministrator")
            check_icon(pe, name)
        elif kind == "plugin":
            check(pe.is_dll(), f"{name} is not a DLL")
            exports = [e.name for e in getattr(pe, "DIRECTORY_ENTRY_EXPORT", types.SimpleNamespace(symbols=[])).symbols]
            check(b"GetPluginFactory" in exports, f"{name} does not export GetPluginFactory")
            print(f"check_pe: {name}: a DLL exporting GetPluginFactory")
            check_version(pe, name)
    except Finding as finding:
        print(f"check_pe: FAILED: {finding}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
