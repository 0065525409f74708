#!/usr/bin/env python3
"""Checks that a Windows program carries our application manifest.

Usage: windows_manifest_check.py PROGRAM.exe

Reads the PE file's resource section and finds the RT_MANIFEST (24)
resource with id 1, the one Windows reads when it starts the program, then
checks the settings it must hold. Exits 1 naming what is missing.
"""
import struct
import sys

RT_MANIFEST = 24
MANIFEST_ID = 1
REQUIRED = [
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
    ">PerMonitorV2</dpiAwareness>",
    ">true/pm</dpiAware>",
    'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
    "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
    'level="asInvoker"',
]


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    for i in range(count):
        name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, table + 40 * i)
        yield name.rstrip(b"\0"), rva, raw_offset, max(virtual_size, raw_size)


def entries(image, base, directory):
    """(id, offset, is_directory) of a resource directory's entries."""
    named, numbered = struct.unpack_from("<12xHH", image, base + directory)
    for i in range(named + numbered):
        name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
        yield name, target & 0x7FFFFFFF, bool(target & 0x80000000)


def find(image, base, directory, wanted):
    for name, target, is_directory in entries(image, base, directory):
        if name == wanted and is_directory:
            return target
    return None


def manifest(image):
    rsrc = next((s for s in sections(image) if s[0] == b".rsrc"), None)
    if rsrc is None:
        raise ValueError("no resource section")
    _, rsrc_rva, base, _ = rsrc
    by_id = find(image, base, 0, RT_MANIFEST)
    languages = by_id is not None and find(image, base, by_id, MANIFEST_ID)
    if not languages:
        raise ValueError("no RT_MANIFEST resource with id 1")
    _, data_entry, _ = next(entries(image, base, languages))
    data_rva, size = struct.unpack_from("<II", image, base + data_entry)
    start = base + data_rva - rsrc_rva
    return image[start:start + size].decode("utf-8")


def main():
    with open(sys.argv[1], "rb") as program:
        image = program.read()
    try:
        text = manifest(image)
    except ValueError as error:
        sys.exit(f"{sys.argv[1]}: {error}")
    missing = [setting for setting in REQUIRED if setting not in text]
    if missing:
        sys.exit(f"{sys.argv[1]}: the manifest lacks " + ", ".join(missing))
    print(f"{sys.argv[1]} carries its application manifest")


if __name__ == "__main__":
    main()
