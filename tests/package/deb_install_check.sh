#!/usr/bin/env bash
# Installs a built .deb with apt, as a user would, and checks that the
# desktop then names the program as the handler of tessary: links; removing
# the package takes that back. It changes the system it runs on, so it is
# meant for a fresh Debian root or container, as root:
#   FRESH_DIR=... fresh-debian.sh 'tests/package/deb_install_check.sh /opt/tessary-downloader.deb'
# desktop-file-utils and xdg-utils are installed before the package, so the
# desktop database is brought up to date by dpkg's trigger on
# /usr/share/applications (desktop-file-utils' own), not by that package's
# first configuration.
# (deb_package_test.sh checks the same entry unpacked, on any machine.)
set -euo pipefail

deb=$(realpath "${1:?usage: deb_install_check.sh tessary-downloader_<version>_<arch>.deb}")
[ "$(id -u)" = 0 ] || { echo "deb_install_check.sh installs packages: run it as root in a root of its own" >&2; exit 2; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_equal() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

export DEBIAN_FRONTEND=noninteractive
apt_install() { apt-get install -y -q --no-install-recommends "$@" >/dev/null; }
apt-get update -q >/dev/null
apt_install desktop-file-utils xdg-utils
apt_install "$deb"

entry=/usr/share/applications/tessary-downloader.desktop
[ -f "$entry" ] || fail "no $entry after installing"
desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
# The desktop's own question, with no user or desktop settings to answer it.
handler() {
  XDG_DATA_HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent XDG_CURRENT_DESKTOP='' \
    xdg-mime query default x-scheme-handler/tessary
}
expect_equal "tessary: handler after installing" tessary-downloader.desktop "$(handler)"
grep -qx 'x-scheme-handler/tessary=tessary-downloader.desktop;' /usr/share/applications/mimeinfo.cache \
  || fail "the desktop database does not list the entry for tessary: links"

apt-get remove -y -q tessary-downloader >/dev/null
expect_equal "tessary: handler after removing" "" "$(handler)"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed checks on the installed $deb" >&2
  exit 1
fi
echo "$deb installed: its desktop entry validates and is the tessary: handler; removed, it is not"
