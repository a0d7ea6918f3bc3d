#!/usr/bin/env bash
# Unpacks ProFTPD (with mod_tls) and Pure-FTPd into a directory of the build for the tests.
# Their packages conflict with vsftpd's as installed packages, so they are fetched with
# "apt-get download" and unpacked with "dpkg-deb -x"; nothing of the system changes. The
# libraries they need are installed by install-deps.sh.
# Usage: fetch-test-servers.sh [DIR]   (default: build/servers; relative to the repository)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/servers}
packages=(proftpd-core proftpd-mod-crypto pure-ftpd)
wanted=(usr/sbin/proftpd usr/lib/proftpd/mod_tls.so usr/sbin/pure-ftpd usr/bin/pure-pw)

have_all() {
  local f
  for f in "${wanted[@]}"; do
    [ -x "$dir/$f" ] || [ -f "$dir/$f" ] || return 1
  done
}
have_all && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
download() {
  # As root, apt hands the download to its sandbox user, who cannot write to $work.
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get download -qq "${sandbox[@]}" "${packages[@]}") >/dev/null
}
if ! download; then
  # A fresh machine may not have the package lists yet.
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    download
  else
    echo "Die Testserver lassen sich nicht herunterladen (apt-get update als root?)" >&2
    exit 1
  fi
fi

mkdir -p "$dir"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
have_all || { echo "Die Testserver fehlen nach dem Entpacken in $dir" >&2; exit 1; }
echo "Test servers unpacked into $dir: $(cd "$work" && ls *.deb | tr '\n' ' ')"
