#!/usr/bin/env bash
# Runs a command on a virtual display of its own, which ends with it. Xvfb
# picks a free display number and tells it on the descriptor given to
# -displayfd, so that runs side by side never share a display.
# Usage: on_virtual_display.sh COMMAND [ARGUMENT...]
set -euo pipefail
folder=$(mktemp -d)
mkfifo "$folder/number"
Xvfb -displayfd 3 -nolisten tcp 3>"$folder/number" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$folder"' EXIT
read -r -t 30 number <"$folder/number" || { echo "Xvfb told no display number within 30 s" >&2; exit 1; }
DISPLAY=:$number "$@"
