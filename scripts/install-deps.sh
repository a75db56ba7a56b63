#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when a fresh
# machine lacks them.  Quiet and quick when everything is there: it only
# asks dpkg what is installed.  Not root and something missing, it prints
# the one apt-get line that would install it and exits with status 2.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tftpd-hpa curl valgrind pkg-config groff-base
  abigail-tools
  debhelper devscripts lintian dpkg-dev
  libcli11-dev nlohmann-json3-dev libssl-dev
  proftpd-core proftpd-mod-crypto openssl lftp
  openssh-server sshpass
  libcpp-httplib-dev chromium chromium-driver python3-selenium nodejs
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# The browser tests' accessibility checker comes from npm, after the
# Debian packages (npm among them).
axe="$(dirname "$0")/install-axe.sh"
[ ${#missing[@]} -eq 0 ] && exec "$axe"

if [ "$(id -u)" -ne 0 ]; then
  echo "apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 2
fi

echo "installing: ${missing[*]}"
# Keep package scripts from starting system services (tftpd-hpa would bind
# port 69, proftpd port 21); the tests start their own server on a port of their own.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
"$axe"
