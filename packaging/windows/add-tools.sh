#!/usr/bin/env bash
# Adds the tools the program copies into the user's tool folder on its first
# start to the Windows package built by CPack:
#   packaging/windows/add-tools.sh build/windows/TessaryDownloader-windows-x64.zip TOOLS_FOLDER
# TOOLS_FOLDER must hold yt-dlp.exe, ffmpeg.exe, deno.exe and gallery-dl.exe
# (Windows x64 builds, fetched by the packager: nothing here downloads them).
# The zip is replaced only once the new one is complete. Needs only cmake.
# A release made without this starts with no tools: the program's Tools
# panel then offers to fetch them on the first start (README.txt).
set -euo pipefail

TOOLS=(yt-dlp.exe ffmpeg.exe deno.exe gallery-dl.exe)

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE.zip TOOLS_FOLDER" >&2
  exit 2
fi
zip=$(realpath "$1")
tools=$(realpath "$2")
[ -f "$zip" ] || { echo "No package at $1" >&2; exit 1; }

problems=()
for tool in "${TOOLS[@]}"; do
  if [ ! -f "$tools/$tool" ]; then
    problems+=("$tool is not in $tools")
  elif [ "$(head -c 2 "$tools/$tool")" != MZ ]; then
    problems+=("$tools/$tool is not a Windows program")
  fi
done
if [ "${#problems[@]}" -gt 0 ]; then
  printf '%s\n' "${problems[@]}" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work" "$zip.new"' EXIT
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")

# The package holds one folder (TessaryDownloader-windows-x64) with the
# program in it; the tools go beside the program.
mapfile -t programs < <(find "$work/unpacked" -name TessaryDownloader.exe)
if [ "${#programs[@]}" -ne 1 ]; then
  echo "$zip does not hold exactly one TessaryDownloader.exe" >&2
  exit 1
fi
program_folder=$(dirname "${programs[0]}")
for tool in "${TOOLS[@]}"; do
  cp -p "$tools/$tool" "$program_folder/$tool"
done

# Written beside the old zip, then renamed over it.
(cd "$work/unpacked" && cmake -E tar cf "$zip.new" --format=zip -- *)
mv -f "$zip.new" "$zip"
echo "Added ${TOOLS[*]} to $zip"
