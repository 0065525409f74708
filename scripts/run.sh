#!/usr/bin/env bash
# Builds the program, puts Debian's yt-dlp, gallery-dl and ffmpeg beside it as
# the tools that come with it, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

dist=build/release/dist
for tool in yt-dlp gallery-dl ffmpeg; do
  cp -p "$(command -v "$tool")" "$dist/$tool"
done
exec "$dist/tessary-downloader"
