#!/usr/bin/env bash
# What the whole program costs in memory with its window open: the host plus
# every process of the Chromium window it starts, as summed proportional set
# size (Pss in /proc/<pid>/smaps_rollup, so shared pages count once), idle,
# during a download and after it.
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
OTHERS_WAIT=${OTHERS_WAIT:-120}  # seconds to wait for other Chromium processes to end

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
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q -- "--app=" && { echo "$pid"; return; }
  done
}
field_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
kind_of() {
  local line
  line=$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline")
  case "$line" in
    *--utility-sub-type=*) sed -E 's/.*--utility-sub-type=([^ ]*\.)?([^ .]*).*/utility \2/' <<<"$line" ;;
    *--type=zygote*--no-zygote-sandbox*) echo "zygote (unsandboxed)" ;;
    *--type=*) sed -E 's/.*--type=([^ ]*).*/\1/' <<<"$line" ;;
    *--app=*) echo browser ;;
    *) echo "$(basename "$(readlink "/proc/$1/exe" 2>/dev/null || echo '?')")" ;;
  esac
}
window_pids() {
  local browser
  browser=$(browser_pid)
  echo "$host"
  [ -z "$browser" ] || tree_of "$browser"
}
# Chromium processes on the machine that are not the window's: they map the
# same files, so while they run the window's share of those pages is lower.
other_chromium_count() {
  pgrep -x chromium | grep -cvxF "$(window_pids)" || true
}

# One sample: "total_kB private_kB processes" for host plus window; with
# "show", each process's Pss split into its own memory (Pss_Anon), mapped
# files (Pss_File) and shared memory (Pss_Shmem), and its private memory
# (Private_Clean + Private_Dirty: the pages no other process maps, what would
# go away with it), on stderr.
sample() {
  local show=${1:-} pid kb anon file shmem private dirty total=0 count=0 sum_anon=0 sum_file=0 sum_shmem=0 sum_private=0 sum_dirty=0
  [ -n "$show" ] && printf '    %-28s %8s %8s %8s %8s %8s\n' process "Pss kB" anon file shmem private >&2
  for pid in $(window_pids); do
    kb=$(field_kb "$pid" Pss); anon=$(field_kb "$pid" Pss_Anon)
    file=$(field_kb "$pid" Pss_File); shmem=$(field_kb "$pid" Pss_Shmem)
    dirty=$(field_kb "$pid" Private_Dirty)
    private=$(( $(field_kb "$pid" Private_Clean) + dirty ))
    total=$(( total + ${kb:-0} )); count=$(( count + 1 ))
    sum_anon=$(( sum_anon + ${anon:-0} )); sum_file=$(( sum_file + ${file:-0} )); sum_shmem=$(( sum_shmem + ${shmem:-0} ))
    sum_private=$(( sum_private + private )); sum_dirty=$(( sum_dirty + dirty ))
    [ -n "$show" ] && printf '    %-28s %8d %8d %8d %8d %8d\n' "$(kind_of "$pid")" "${kb:-0}" "${anon:-0}" "${file:-0}" "${shmem:-0}" "$private" >&2
  done
  [ -n "$show" ] && printf '    %-28s %8d %8d %8d %8d %8d\n' total "$total" "$sum_anon" "$sum_file" "$sum_shmem" "$sum_private" >&2
  echo "$total $sum_private $sum_dirty $count"
}

# SAMPLES samples one second apart, taken only while no other Chromium runs
# (waiting up to MAX_WAIT seconds for them to end); the median and range of
# the totals and of the private memory, with the last sample's processes
# listed.
measure() {
  local label=$1 max_wait=$2 totals=() privates=() dirties=() waited=0 line=
  while (( ${#totals[@]} < SAMPLES )); do
    if [ "$(other_chromium_count)" != 0 ] && (( waited < max_wait )); then
      sleep 1; waited=$(( waited + 1 )); continue
    fi
    if (( ${#totals[@]} + 1 == SAMPLES )); then line=$(sample show); else line=$(sample); fi
    read -r total private dirty _ <<<"$line"
    totals+=("$total"); privates+=("$private"); dirties+=("$dirty")
    (( ${#totals[@]} == SAMPLES )) || sleep 1
  done
  local sorted median private_sorted private_median dirty_sorted dirty_median
  sorted=$(printf '%s\n' "${totals[@]}" | sort -n)
  median=$(sed -n "$(( (SAMPLES + 1) / 2 ))p" <<<"$sorted")
  private_sorted=$(printf '%s\n' "${privates[@]}" | sort -n)
  private_median=$(sed -n "$(( (SAMPLES + 1) / 2 ))p" <<<"$private_sorted")
  dirty_sorted=$(printf '%s\n' "${dirties[@]}" | sort -n)
  dirty_median=$(sed -n "$(( (SAMPLES + 1) / 2 ))p" <<<"$dirty_sorted")
  (( waited == 0 )) || echo "  (waited ${waited} s for other Chromium processes to end)"
  [ "$(other_chromium_count)" = 0 ] || echo "  (other Chromium processes were running: they share pages with the window and lower its figure)"
  printf '%-10s %6.1f MB in %d processes (median of %d samples, %s to %s kB); private %6.1f MB (%s to %s kB), of it written %6.1f MB (%s to %s kB)\n' \
    "$label" "$(awk -v kb="$median" 'BEGIN { print kb / 1000 }')" "${line##* }" "$SAMPLES" \
    "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")" \
    "$(awk -v kb="$private_median" 'BEGIN { print kb / 1000 }')" "$(head -1 <<<"$private_sorted")" "$(tail -1 <<<"$private_sorted")" \
    "$(awk -v kb="$dirty_median" 'BEGIN { print kb / 1000 }')" "$(head -1 <<<"$dirty_sorted")" "$(tail -1 <<<"$dirty_sorted")"
}

for (( i = 0; i < 100; i++ )); do
  grep -q "serving on" "$sandbox/output" && [ -n "$(browser_pid)" ] && break
  sleep 0.2
done
[ -n "$(browser_pid)" ] || { cat "$sandbox/output" >&2; echo "No window started" >&2; exit 1; }
port=$(sed -nE 's/.*serving on http:\/\/127\.0\.0\.1:([0-9]+)\/.*/\1/p' "$sandbox/output")
token=$(tr '\0' '\n' <"/proc/$(browser_pid)/cmdline" | sed -nE 's/^--app=.*token=([0-9a-f]+).*/\1/p')

sleep "$IDLE_SETTLE"
measure idle "$OTHERS_WAIT"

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
measure download $(( DOWNLOAD_SECONDS / 3 ))
# Late in the download, when whatever each record leaves behind has piled up.
sleep $(( DOWNLOAD_SECONDS / 3 - SAMPLES ))
measure late 0
wait "$client" 2>/dev/null || true
client=
# What the download left behind: the same figure once it has ended.
sleep "${AFTER_SETTLE:-5}"
measure after 0
echo "command: bench/window_memory.sh $PROGRAM  (chromium $(chromium --version 2>/dev/null | awk '{print $2}'))"
