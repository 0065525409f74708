#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Runs apt-get as root (directly, or through sudo when we are not root).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config ccache
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libgtk-3-dev libx11-dev
  # release archives (tar.xz, zip) and SHA-256
  libarchive-dev libssl-dev zlib1g-dev
  # reading a Firefox profile's cookies.sqlite (the tests make one with the CLI too)
  libsqlite3-dev sqlite3
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # bench_tool_install's reference: bsdtar
  libarchive-tools
  # the fuzz preset: clang's libFuzzer and sanitizers
  clang-14 libclang-rt-14-dev
  # the .deb: CPack's library dependencies, and checking its desktop entry and
  # its tessary: link handler
  dpkg-dev file desktop-file-utils xdg-utils
  # the tools the program drives, and what the tests serve them with
  yt-dlp gallery-dl ffmpeg python3 openssl ca-certificates
  # the window, and the desktop under test
  chromium xvfb xauth xclip xdotool
  # the window test's network namespace (ip netns)
  iproute2
  # a private session bus, and the stand-ins for the file manager and the
  # notification service on it
  dbus dbus-daemon python3-gi
  nodejs npm
  # the Windows program, cross-built and tested under Wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # zlib for the Windows build's zip reader (no libarchive is built for mingw)
  libz-mingw-w64-dev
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

# The end-to-end tests declare the Node.js they need; say so plainly before
# npm or the test runner fail on a Node.js that is too old.
check_node_version() {
  local required running minimum
  required=$(node -p 'require("./tests/e2e/package.json").engines.node')
  running=$(node -p 'process.versions.node')
  if [[ ! $required =~ ^\>=\ *([0-9]+(\.[0-9]+){0,2})$ ]]; then
    echo "tests/e2e/package.json: engines.node \"$required\" is not of the form \">=X.Y.Z\"" >&2
    exit 1
  fi
  minimum=${BASH_REMATCH[1]}
  if [ "$(printf '%s\n' "$minimum" "$running" | sort -V | head -n1)" != "$minimum" ]; then
    echo "Node.js $running is too old: the end-to-end tests (tests/e2e/package.json) need Node.js $required." >&2
    exit 1
  fi
}

# Playwright drives Debian's chromium; it downloads no browser of its own.
if [ -f tests/e2e/package.json ]; then
  check_node_version
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --engine-strict --no-audit --no-fund)
fi
