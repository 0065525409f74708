#!/usr/bin/env bash
# Starts or stops the HTTPS test servers that the Windows tests use under
# Wine. Wine starts a Linux program without a real process handle, so the
# Windows test programs cannot start https_test_server.py themselves: ctest
# runs this before and after them (see tests/CMakeLists.txt).
#
# Usage: https_stand_ins.sh start|stop FOLDER
#
# `start` makes FOLDER/trusted and FOLDER/untrusted, each with its own
# certificate for 127.0.0.1 (made with openssl), routes file, request log and
# server, and returns once both listen: FOLDER/NAME/port holds the port.
# `stop` ends the servers that `start` left in FOLDER.
set -euo pipefail
action=${1:?start or stop}
folder=${2:?the folder of the servers}
here=$(cd "$(dirname "$0")" && pwd)

stop() {
  for name in trusted untrusted; do
    local pid_file=$folder/$name/pid
    [[ -f $pid_file ]] || continue
    kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file" "$folder/$name/port"
  done
}

start_one() {
  local name=$1 dir=$folder/$1
  mkdir -p "$dir"
  rm -f "$dir/port"
  # WinHTTP under Wine matches the host against DNS names only, curl against
  # the IP address: the certificate names 127.0.0.1 as both.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1,DNS:127.0.0.1 -keyout "$dir/certificate.key" \
    -out "$dir/certificate.crt" 2>/dev/null
  echo '{}' >"$dir/routes.json"
  : >"$dir/requests.log"
  # Its own session and no tie to ctest's output, which ctest would wait on.
  setsid python3 "$here/https_test_server.py" "$dir/certificate.crt" "$dir/certificate.key" \
    "$dir/routes.json" "$dir/requests.log" >"$dir/port.new" 2>"$dir/server.err" </dev/null &
  echo $! >"$dir/pid"
  # The server prints its port once it listens; a loaded machine may take a
  # while, a broken one never does.
  for _ in $(seq 300); do
    if [[ -s $dir/port.new ]] && grep -q '^[0-9]\+$' "$dir/port.new"; then
      mv "$dir/port.new" "$dir/port"
      return
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "the $name HTTPS test server did not start:" >&2
  cat "$dir/server.err" >&2
  stop
  exit 1
}

case $action in
  start)
    stop
    start_one trusted
    start_one untrusted
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop FOLDER" >&2; exit 2 ;;
esac
