#!/usr/bin/env bash
# Checks a built .deb as a user gets it: its control fields, its files and
# desktop entry, and the unpacked program started through its /usr/bin
# launcher without a display or a browser, which must copy Debian's tools
# into the tool folder and serve its page.
# Usage: deb_package_test.sh tessary-downloader_<version>_<arch>.deb
set -euo pipefail

deb=$(realpath "$1")
scratch=$(mktemp -d)
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_equal() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# --- control fields ---------------------------------------------------------
name=$(basename "$deb" .deb)
IFS=_ read -r file_package file_version file_architecture <<<"$name"
expect_equal Package tessary-downloader "$(dpkg-deb -f "$deb" Package)"
expect_equal Version "$file_version" "$(dpkg-deb -f "$deb" Version)"
expect_equal Architecture "$file_architecture" "$(dpkg-deb -f "$deb" Architecture)"
[ "$file_package" = tessary-downloader ] || fail "file name $name does not start with the package's name"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
# One dependency per line, as the field lists them.
dependencies=$(dpkg-deb -f "$deb" Depends | sed 's/, /\n/g')
for wanted in yt-dlp gallery-dl ffmpeg 'chromium | google-chrome-stable | microsoft-edge-stable' \
              'libc6 (>= *' 'libcurl4 (>= *' 'libgtk-3-0 (>= *'; do
  found=no
  while IFS= read -r dependency; do
    # shellcheck disable=SC2053  # a pattern on purpose: version numbers vary
    [[ "$dependency" == $wanted ]] && found=yes
  done <<<"$dependencies"
  [ $found = yes ] || fail "Depends lacks '$wanted': $(dpkg-deb -f "$deb" Depends)"
done

# --- the browser extension beside it ------------------------------------------
extension_zip=$(dirname "$deb")/tessary-downloader-extension-$file_version.zip
if [ -f "$extension_zip" ]; then
  python3 - "$extension_zip" <<'PYTHON' || fail "the extension's zip does not hold it at its top"
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as packed:
    manifest = json.loads(packed.read("manifest.json"))
    assert manifest["manifest_version"] == 3
    packed.getinfo(manifest["background"]["service_worker"])
PYTHON
else
  fail "no $(basename "$extension_zip") beside the .deb"
fi

# --- files --------------------------------------------------------------------
root=$scratch/root
dpkg-deb -x "$deb" "$root"
program_folder=$root/usr/lib/tessary-downloader
[ -x "$program_folder/tessary-downloader" ] || fail "no program in /usr/lib/tessary-downloader"
[ -f "$program_folder/web/index.html" ] || fail "no web/index.html beside the program"
[ -L "$root/usr/bin/tessary-downloader" ] || fail "/usr/bin/tessary-downloader is not a link"
expect_equal "launcher target" "$(realpath "$program_folder/tessary-downloader")" \
  "$(realpath "$root/usr/bin/tessary-downloader")"
for tool in yt-dlp gallery-dl ffmpeg; do
  expect_equal "link to $tool" "/usr/bin/$tool" "$(readlink "$program_folder/$tool" || true)"
done
entry=$root/usr/share/applications/tessary-downloader.desktop
desktop-file-validate "$entry" || fail "desktop entry does not validate"
expect_equal "desktop entry Exec" "tessary-downloader %u" "$(sed -n 's/^Exec=//p' "$entry")"
expect_equal "desktop entry MimeType" "x-scheme-handler/tessary;" "$(sed -n 's/^MimeType=//p' "$entry")"
# The desktop's own lookup finds the entry as the handler of tessary: links
# once the package's applications are in the desktop database, as dpkg's
# trigger puts them there.
update-desktop-database "$root/usr/share/applications"
expect_equal "tessary: handler" tessary-downloader.desktop \
  "$(XDG_DATA_HOME=$scratch/no-user-data XDG_DATA_DIRS=$root/usr/share XDG_CONFIG_HOME=$scratch/no-config \
     XDG_CURRENT_DESKTOP='' xdg-mime query default x-scheme-handler/tessary)"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 16x16 48x48 256x256; do
  [ -f "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon named $icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named $icon"
readme=$root/usr/share/doc/tessary-downloader/README
if [ -f "$readme" ]; then
  grep -q "Tools panel" "$readme" || fail "the README does not tell of the Tools panel"
else
  fail "no README in /usr/share/doc/tessary-downloader"
fi

# --- the unpacked program ---------------------------------------------------------
# PATH holds no browser, so it prints the page's address; no tool is on PATH
# either, so the ones it uses are the copies it makes from its own folder.
mkdir -p "$scratch/appdata" "$scratch/home"
output=$scratch/output
env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$scratch/appdata" HOME="$scratch/home" PATH=/nonexistent \
  "$root/usr/bin/tessary-downloader" >"$output" 2>&1 &
program_pid=$!
address=
for _ in $(seq 1 200); do
  address=$(grep -Eo '^http://127\.0\.0\.1:[0-9]+/index\.html\?token=[0-9a-f]+$' "$output" || true)
  if [ -n "$address" ] || ! kill -0 "$program_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$address" ]; then
  fail "the program printed no address:"
  cat "$output" >&2
else
  port=$(sed -E 's#^http://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$address")
  target=${address#http://127.0.0.1:"$port"}
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$target" "$port" >&3
  page=$(cat <&3)
  exec 3<&-
  [[ "$page" == "HTTP/1.1 200"* ]] || fail "page not served: $(head -1 <<<"$page")"
  [[ "$page" == *"<title>Tessary Downloader</title>"* ]] || fail "the page served is not the program's"

  tools=$scratch/appdata/TessaryDownloader/bin
  for tool in yt-dlp gallery-dl ffmpeg; do
    if [ -L "$tools/$tool" ] || [ ! -f "$tools/$tool" ]; then
      fail "$tool was not copied into the tool folder as a file"
    elif ! cmp -s "$tools/$tool" "/usr/bin/$tool"; then
      fail "the copy of $tool differs from Debian's"
    fi
  done
  "$tools/yt-dlp" --version >/dev/null || fail "the copied yt-dlp does not run"
  "$tools/gallery-dl" --version >/dev/null || fail "the copied gallery-dl does not run"
  "$tools/ffmpeg" -version >/dev/null || fail "the copied ffmpeg does not run"

  kill -TERM "$program_pid"
  status=0
  wait "$program_pid" || status=$?
  program_pid=
  expect_equal "exit status after SIGTERM" 0 "$status"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failed checks on $deb" >&2
  exit 1
fi
echo "$deb: control fields, files, desktop entry and the unpacked program are as expected"
