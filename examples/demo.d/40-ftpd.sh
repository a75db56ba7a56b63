#!/bin/bash
# A real FTP server behind the ftpd service: proftpd started from the stored
# settings, alice logging in with curl and lftp, where she lands and what
# she cannot reach, an anonymous upload refused, FTP over TLS (ftpd-ssl)
# enabled and reloaded into the running server and alice logging in over
# TLS, then the server stopped.
#
# The sample root's homes and shares are moved into the demo root for the
# demo (demo-shares.sh).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "(skipped: the FTP server switches to each account's uid, which needs root)"
    exit 0
fi

. "$(dirname "$0")/../demo-shares.sh"
shares_into_root ftp

. "$(dirname "$0")/../demo-ports.sh"
port=$(free_port tcp 20000 30000)

echo "\$ qeloftpctl ftp set port=$port anonymous_login=yes anonymous_root=\$ROOT/share/Public"
$CTL ftp set port="$port" anonymous_login=yes anonymous_root="$ROOT/share/Public" > /dev/null
echo "\$ qeloftpctl ftp server-config     # what the launcher gives proftpd"
$CTL ftp server-config
echo
echo "\$ qeloftpctl ftp start     # answers once the server greets on its port"
$CTL ftp start

echo "\$ curl -v -u alice:alice-secret ftp://127.0.0.1:$port/     # the session's directory, then the listing"
session=$(curl -sS -v --max-time 10 -u alice:alice-secret "ftp://127.0.0.1:$port/" 2>&1) || {
    echo "$session" >&2
    echo "alice could not log in and list her directory" >&2
    exit 1
}
grep -E '^< 257|^-' <<< "$session"
echo
echo "\$ lftp -u alice,alice-secret -p $port -e 'cd ..; quote PWD; get ../../etc/passwd; quit' 127.0.0.1"
(cd "$ROOT" && lftp -u alice,alice-secret -p "$port" \
    -e 'set ftp:ssl-allow no; set net:max-retries 1; set cmd:fail-exit no; cd ..; quote PWD; get ../../etc/passwd -o fetched; quit' \
    127.0.0.1 2>&1) || true
if [ -e "$ROOT/fetched" ]; then
    echo "alice reached a file outside her home" >&2
    exit 1
fi
echo "(alice stays in her home: '/' is her home directory, and nothing above it exists for her)"
echo
# The anonymous root writable by everyone: only the server's configuration
# refuses the upload.
chmod 777 "$ROOT/share/Public"
echo "uploaded" > "$ROOT/upload.txt"
echo "\$ curl -T upload.txt ftp://anonymous:guest@127.0.0.1:$port/upload.txt     # anonymous FTP is read-only"
curl -sS -v --max-time 10 -T "$ROOT/upload.txt" "ftp://anonymous:guest@127.0.0.1:$port/upload.txt" 2>&1 |
    grep -E '^< (230|550)|^curl:' || true
if [ -e "$ROOT/share/Public/upload.txt" ]; then
    echo "an anonymous session stored a file" >&2
    exit 1
fi
echo "(the upload is refused: the anonymous section denies every command that writes)"
echo
echo "\$ qeloftpctl ftp enable ftpd-ssl     # FTP over TLS, offered beside plain FTP"
$CTL ftp enable ftpd-ssl
echo "\$ qeloftpctl ftp reload     # the running server takes it; sessions go on"
$CTL ftp reload
echo "\$ qeloftpctl ftp tls show     # made at the reload: the root held no certificate"
$CTL ftp tls show
echo "\$ curl --ssl-reqd --insecure -v -u alice:alice-secret ftp://127.0.0.1:$port/     # self-signed"
curl -sS -v --max-time 10 --ssl-reqd --insecure -u alice:alice-secret "ftp://127.0.0.1:$port/" 2>&1 |
    grep -E '^< (234|230|200 Protection)|^\* SSL connection|^-' || true
echo
echo "\$ qeloftpctl ftp status"
$CTL ftp status
echo "\$ qeloftpctl ftp stop"
$CTL ftp stop
