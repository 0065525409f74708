#!/usr/bin/env bash
# Renders the program's icon from tessary-downloader.svg: PNGs for the Linux
# desktop (hicolor sizes) and TessaryDownloader.ico for the Windows program.
# The results are committed, so a build needs neither tool; run this again
# after changing the SVG. Needs rsvg-convert (librsvg2-bin) and icotool
# (icoutils).
set -euo pipefail
cd "$(dirname "$0")"

SIZES=(16 24 32 48 64 128 256)
for size in "${SIZES[@]}"; do
  rsvg-convert --width "$size" --height "$size" tessary-downloader.svg \
    --output "tessary-downloader-$size.png"
done

# Windows shows 16 to 48 pixels in lists and the taskbar and 256 in large
# views; icotool stores the 256 one as PNG, as Windows expects.
icotool --create --output TessaryDownloader.ico \
  tessary-downloader-16.png tessary-downloader-24.png tessary-downloader-32.png \
  tessary-downloader-48.png tessary-downloader-64.png tessary-downloader-128.png \
  --raw=tessary-downloader-256.png
