#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Runs apt-get as root (directly, or through sudo when we are not root).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libgtk-3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the tools the program drives, and what the tests serve them with
  yt-dlp gallery-dl ffmpeg python3 openssl ca-certificates
  # the window, and the desktop under test
  chromium xvfb xauth xclip xdotool
  nodejs npm
  # the Windows program, cross-built and tested under Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm may come from outside Debian on a developer machine; only ask
# apt for them when neither is on PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Playwright drives Debian's chromium; it downloads no browser of its own.
if [ -f tests/e2e/package.json ]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
