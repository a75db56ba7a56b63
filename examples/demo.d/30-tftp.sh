#!/bin/bash
# TFTP for network boot: store the settings, look at the server file they
# generate, run a real TFTP server from it, fetch a file, stop it.  Then
# the SFTP side.
set -euo pipefail

served="$ROOT/srv/tftp"
mkdir -p "$served"
echo "hello from the demo's TFTP root" > "$served/hello.txt"

. "$(dirname "$0")/../demo-ports.sh"
port=$(free_port udp 20000 40000)
echo "$port" > "$ROOT/usr/qelo/etc/tftp-port"

stop_server() { $CTL tftp stop > /dev/null 2>&1 || true; }
trap stop_server EXIT

echo "\$ qeloftpctl tftp set enabled=yes root=$served write=no timeout=5"
$CTL tftp set enabled=yes root="$served" write=no timeout=5
echo
echo "\$ cat \$ROOT/etc/opentftp.ini"
cat "$ROOT/etc/opentftp.ini"

if [ "$(id -u)" -eq 0 ]; then
    echo "\$ qeloftpctl tftp start          # the launcher serves 127.0.0.1:$port"
    $CTL tftp start
    # The server binds its port a moment after it was started.
    wait_for_port udp "$port"
    echo "\$ curl -s tftp://127.0.0.1:$port/hello.txt"
    fetched=$(curl -sS --max-time 5 "tftp://127.0.0.1:$port/hello.txt")
    echo "$fetched"
    if [ "$fetched" != "hello from the demo's TFTP root" ]; then
        echo "the TFTP server did not serve hello.txt" >&2
        exit 1
    fi
    echo "\$ qeloftpctl tftp status"
    $CTL tftp status
    echo "\$ qeloftpctl tftp stop"
    $CTL tftp stop
    echo "\$ qeloftpctl --json tftp status"
    $CTL --json tftp status
else
    echo "(the TFTP server is skipped: tftpd-hpa confines itself with chroot, which needs root)"
fi
echo

echo "\$ qeloftpctl sftp show"
$CTL sftp show
echo "\$ qeloftpctl sftp hup          # runs /usr/qelo/bin/qelosshdutils --hup sftpd (the daemon starts in 45-sftp.sh)"
$CTL sftp hup
echo "\$ qeloftpctl sftp status       # enabled, and does this root's sshd run?"
$CTL sftp status
