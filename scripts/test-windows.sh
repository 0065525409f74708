#!/usr/bin/env bash
# Cross-builds the Windows program and its tests with mingw-w64 and runs the
# tests under Wine. Wine's own services start here, before ctest, and stop
# when this script ends, so that no test waits on them.
set -euo pipefail
cd "$(dirname "$0")/.."

# A Wine prefix of our own; it lives on between runs so that only the first
# pays for creating it.
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tessary-wine}
# Wine's own diagnostics would drown the test output; Mono and Gecko are
# neither needed nor available offline.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# No window ever opens in these tests: keep Wine off any display.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

echo "=== windows build $(date +%T) ==="
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests

echo "=== windows manifest $(date +%T) ==="
python3 tests/package/windows_manifest_check.py build/windows-tests/dist/TessaryDownloader.exe

echo "=== wine start $(date +%T) ==="
# ctest starts and stops the HTTPS test servers around the tests that use
# them; an interrupted run leaves them to this.
stop_wine() {
  bash tests/support/https_stand_ins.sh stop build/windows-tests/https-stand-ins || true
  wineserver -k 2>/dev/null || true
}
trap stop_wine EXIT
# A server an earlier run or a person left running in this prefix would
# make the next line fail: it is ended first (the prefix is the tests' own).
wineserver -k 2>/dev/null || true
wineserver -p  # persistent until -k: the tests' processes share one server
wineboot -i

echo "=== windows tests (under Wine) $(date +%T) ==="
ctest --preset windows-tests --timeout 600

# The zip a Windows user unpacks: the program, web/ and the user's README.
echo "=== windows package $(date +%T) ==="
cmake --build --preset windows-tests --target package
zip=build/windows-tests/TessaryDownloader-windows-x64.zip
listing=$(python3 -m zipfile -l "$zip")
for member in TessaryDownloader.exe web/index.html README.txt; do
  grep -q "/$member" <<<"$listing" || { echo "$zip lacks $member" >&2; exit 1; }
done
echo "$zip holds the program, web/ and README.txt"
