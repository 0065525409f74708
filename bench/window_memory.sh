#!/usr/bin/env bash
# What the whole program costs in memory with its window open: the host plus
# every process of the Chromium window it starts, as summed proportional set
# size (Pss in /proc/<pid>/smaps_rollup, so shared pages count once), idle and
# during a download.
#
#   bench/window_memory.sh [PROGRAM]     (default build/release/dist/tessary-downloader)
#
# The program runs as a user starts it, with Debian's chromium on PATH and a
# real window on a virtual display (xvfb-run). The download is a stand-in
# yt-dlp that writes progress records at yt-dlp's pace, started by a second
# page (a WebSocket client with the window's token) so the window shows it
# without being driven; every page is told of every download.
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM=$(realpath "${1:-build/release/dist/tessary-downloader}")
IDLE_SETTLE=${IDLE_SETTLE:-20}     # seconds after start before the idle samples
DOWNLOAD_SECONDS=${DOWNLOAD_SECONDS:-30}
SAMPLES=${SAMPLES:-5}

if [ -z "${WINDOW_MEMORY_UNDER_XVFB:-}" ]; then
  [ -x "$PROGRAM" ] || { echo "The program is not built: $PROGRAM" >&2; exit 1; }
  WINDOW_MEMORY_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$PROGRAM"
fi

sandbox=$(mktemp -d /tmp/tessary-window-memory-XXXXXX)
host=
client=
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  [ -n "$host" ] && kill "$host" 2>/dev/null && wait "$host" 2>/dev/null || true
  rm -rf "$sandbox"
}
trap cleanup EXIT

mkdir -p "$sandbox/appdata/TessaryDownloader/bin" "$sandbox/home" "$sandbox/downloads"
tool="$sandbox/appdata/TessaryDownloader/bin/yt-dlp"
cat >"$tool" <<EOF
#!/bin/sh
# Twenty progress records a second for $DOWNLOAD_SECONDS seconds.
total=\$(( $DOWNLOAD_SECONDS * 20 ))
i=0
while [ \$i -lt \$total ]; do
  echo "[download]  \$(( i * 100 / total )).0% of 57.62MiB at 14.09MiB/s ETA 00:\$(( (total - i) / 20 ))"
  sleep 0.05
  i=\$(( i + 1 ))
done
echo "[download] 100% of 57.62MiB in 00:$DOWNLOAD_SECONDS"
EOF
chmod +x "$tool"

APPDATA="$sandbox/appdata" HOME="$sandbox/home" "$PROGRAM" >"$sandbox/output" 2>&1 &
host=$!

children_of() { ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' '; }
tree_of() {
  local pid
  echo "$1"
  for pid in $(children_of "$1"); do tree_of "$pid"; done
}
# The window: the browser the host started and all of its descendants.
browser_pid() {
  local pid
  for pid in $(children_of "$host"); do
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--app=" && { echo "$pid"; return; }
  done
}
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
kind_of() {
  local line
  line=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null)
  case "$line" in
    *--utility-sub-type=*) sed -E 's/.*--utility-sub-type=([^ ]*).*/utility \1/' <<<"$line" ;;
    *--type=*) sed -E 's/.*--type=([^ ]*).*/\1/' <<<"$line" ;;
    *--app=*) echo browser ;;
    *) echo "$(basename "$(readlink "/proc/$1/exe" 2>/dev/null || echo '?')")" ;;
  esac
}

# One sample: "total_kB processes" for host plus window, and the window's
# processes by kind on stderr when asked.
sample() {
  local show=${1:-} total=0 count=0 anon=0 pid kb browser
  browser=$(browser_pid)
  for pid in "$host" $( [ -n "$browser" ] && tree_of "$browser" ); do
    kb=$(pss_kb "$pid")
    total=$(( total + kb )); count=$(( count + 1 ))
    anon=$(( anon + $(awk '/^Pss_Anon:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0) ))
    [ -n "$show" ] && printf '    %-40s %6d kB\n' "$(kind_of "$pid")" "$kb" >&2
  done
  [ -n "$show" ] && printf '    %-40s %6d kB (the rest is mapped files, mostly chromium itself)\n' \
    "of which anonymous" "$anon" >&2
  echo "$total $count"
}

# Median of the totals of SAMPLES samples one second apart, with the last
# sample's processes listed.
measure() {
  local label=$1 totals=() i line
  for (( i = 1; i <= SAMPLES; i++ )); do
    if [ "$i" = "$SAMPLES" ]; then line=$(sample show); else line=$(sample); fi
    totals+=("${line% *}")
    [ "$i" = "$SAMPLES" ] || sleep 1
  done
  local median
  median=$(printf '%s\n' "${totals[@]}" | sort -n | sed -n "$(( (SAMPLES + 1) / 2 ))p")
  local others
  others=$(pgrep -x chromium | grep -cvxF "$(tree_of "$(browser_pid)")" || true)
  [ "$others" = 0 ] || echo "  ($others other Chromium processes were running: they share pages with the window and lower its figure)"
  printf '%-10s %6.1f MB in %d processes (median of %d samples: %s kB)\n' \
    "$label" "$(awk -v kb="$median" 'BEGIN { print kb / 1000 }')" "${line#* }" "$SAMPLES" "${totals[*]}"
}

for (( i = 0; i < 100; i++ )); do
  grep -q "serving on" "$sandbox/output" && [ -n "$(browser_pid)" ] && break
  sleep 0.2
done
[ -n "$(browser_pid)" ] || { cat "$sandbox/output" >&2; echo "No window started" >&2; exit 1; }
port=$(sed -nE 's/.*serving on http:\/\/127\.0\.0\.1:([0-9]+)\/.*/\1/p' "$sandbox/output")
token=$(tr '\0' '\n' <"/proc/$(browser_pid)/cmdline" | sed -nE 's/^--app=.*token=([0-9a-f]+).*/\1/p')

sleep "$IDLE_SETTLE"
measure idle

# A second page starts the download and reads everything sent to it.
python3 - "$port" "$token" "$sandbox/downloads" "$DOWNLOAD_SECONDS" <<'EOF' &
import base64, json, os, socket, sys, time
port, token, folder, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
sock = socket.create_connection(("127.0.0.1", int(port)))
key = base64.b64encode(os.urandom(16)).decode()
sock.sendall((f"GET /bridge?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
              f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
# The host drops a frame that comes before its answer to the upgrade.
reply = b""
while b"\r\n\r\n" not in reply:
    reply += sock.recv(4096)
call = json.dumps({"id": 1, "call": "start_single_video_download",
                   "args": ["video", "http://127.0.0.1:9/bench", {"save_path": folder}]}).encode()
mask = os.urandom(4)
header = bytes([0x81, 0x80 | 126]) + len(call).to_bytes(2, "big") if len(call) >= 126 else bytes([0x81, 0x80 | len(call)])
sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(call)))
sock.settimeout(1)
received, tail = 0, b''
deadline = time.time() + seconds * 4 + 10
while time.time() < deadline and b'"status":"finished"' not in tail:
    try:
        data = sock.recv(65536)
        if not data: break
        received += len(data)
        tail = (tail + data)[-4096:]
    except socket.timeout:
        pass
finished = b'"status":"finished"' in tail
print(f"download: the second page received {received} bytes of progress and log"
      + ("" if finished else ", and no final status"))
EOF
client=$!
sleep $(( DOWNLOAD_SECONDS / 3 ))
measure download
wait "$client" 2>/dev/null || true
client=
echo "command: bench/window_memory.sh $PROGRAM  (chromium $(chromium --version 2>/dev/null | awk '{print $2}'))"
