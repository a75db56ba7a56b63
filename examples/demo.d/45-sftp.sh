#!/bin/bash
# A real SSH daemon behind the sftp service: OpenSSH's sshd serving SFTP
# only, started from the stored settings in namespaces of its own, alice
# logging in with curl and OpenSSH's sftp, where she lands and what she
# cannot reach, then the daemon stopped.
#
# The sample root's homes and shares are moved into the demo root for the
# demo (demo-shares.sh).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "(skipped: the SSH daemon needs root for its namespaces, mounts and logins)"
    exit 0
fi

. "$(dirname "$0")/../demo-shares.sh"
shares_into_root sftp
. "$(dirname "$0")/../demo-ports.sh"
port=$(free_port tcp 30000 40000)
sed -i "s|^sftpPort=.*|sftpPort=$port|" "$ROOT/etc/qeloinfo.conf"

echo "\$ qeloftpctl sftp start     # sftpPort=$port in etc/qeloinfo.conf"
$CTL sftp start
wait_for_port tcp "$port"

echo "\$ curl -k -u alice:alice-secret sftp://127.0.0.1:$port/~/     # her home, seen as /files in her jail"
curl -sS -k --max-time 10 -u alice:alice-secret "sftp://127.0.0.1:$port/~/"
echo
printf 'pwd\nls\ncd ..\nls\n-get /etc/passwd fetched\n-get ../../etc/passwd fetched\n' > "$ROOT/sftp-batch"
echo "\$ sshpass -e sftp -b sftp-batch -P $port alice@127.0.0.1     # pwd; ls; cd ..; ls; get /etc/passwd; get ../../etc/passwd"
(cd "$ROOT" && SSHPASS=alice-secret sshpass -e sftp -o BatchMode=no -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o PreferredAuthentications=password -o LogLevel=ERROR \
    -b sftp-batch -P "$port" alice@127.0.0.1 2>&1) || true
rm -f "$ROOT/sftp-batch"
if [ -e "$ROOT/fetched" ]; then
    echo "alice reached a file outside her home" >&2
    exit 1
fi
echo "(alice stays in her home: above /files there is only her jail)"
echo
echo "\$ qeloftpctl chroot explain alice     # what each server does with her"
$CTL chroot explain alice | grep -E '^(ftpd|sftpd):'
echo "\$ qeloftpctl sftp status"
$CTL sftp status
echo "\$ qeloftpctl sftp stop"
$CTL sftp stop
