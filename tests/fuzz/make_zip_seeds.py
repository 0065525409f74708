#!/usr/bin/env python3
"""Writes the zip reader fuzzer's seeds into corpus/zip_reader/: small zips
with stored and deflated entries, folders, a Unix symlink and zip64 records.
Run it again after changing it; the seeds are committed."""
import io
import pathlib
import zipfile

HERE = pathlib.Path(__file__).parent / "corpus" / "zip_reader"


def write(name, build):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        build(archive)
    (HERE / name).write_bytes(buffer.getvalue())


def info(name, mode=None):
    entry = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 0, 0, 0))
    if mode is not None:
        entry.create_system = 3
        entry.external_attr = mode << 16
    return entry


def stored_and_deflated(archive):
    archive.writestr(info("deno"), b"\x7fELF" + bytes(range(256)) * 4, zipfile.ZIP_STORED)
    archive.writestr(info("bin/ffmpeg.exe"), b"MZ" + b"ab" * 2000, zipfile.ZIP_DEFLATED)


def folders_and_link(archive):
    archive.writestr(info("ffmpeg/", 0o040755), b"")
    archive.writestr(info("ffmpeg/bin/ffprobe", 0o100755), b"\x7fELF probe", zipfile.ZIP_DEFLATED)
    archive.writestr(info("ffmpeg/bin/link", 0o120777), b"ffprobe")


def zip64(archive):
    with archive.open(info("deno.exe"), "w", force_zip64=True) as entry:
        entry.write(b"MZ" + b"\0" * 3000)


write("stored_and_deflated.zip", stored_and_deflated)
write("folders_and_link.zip", folders_and_link)
write("zip64.zip", zip64)
