#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
# Needs root (as CI runs); otherwise it only names what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  python3-pyftpdlib python3-openssl vsftpd
  # What ProFTPD and Pure-FTPd need beside the system, unpacked by fetch-test-servers.sh.
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23 libcap2
  libssl-dev openssl
  curl lftp
  # SFTP: the library, and the two SSH servers the tests start on 127.0.0.1.
  libssh-dev openssh-server python3-asyncssh
  qt6-base-dev qt6-svg-dev qt6-translations-l10n libgl-dev
  xvfb xauth xdotool imagemagick fonts-dejavu-core
  locales
)

# Number texts are tested under a German locale, which Debian does not generate by default.
ensure_german_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  [ "$(id -u)" -eq 0 ] || { echo "Locale de_DE.UTF-8 fehlt (locale-gen als root)" >&2; return 0; }
  command -v locale-gen >/dev/null || return 0
  sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
}
ensure_german_locale

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Fehlende Pakete (bitte als root installieren): ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The tests start their own FTP and SSH servers on 127.0.0.1; the packaged vsftpd and ssh
# services must not start on ports 21 and 22.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Now that the package "locales" is surely there.
ensure_german_locale
