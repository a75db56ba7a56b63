#!/bin/bash
# The FTP server's settings: the record, a change to it, the single options,
# the default passive port range and the shares FTP offers.
set -euo pipefail

echo "\$ qeloftpctl ftp show"
$CTL ftp show
echo

echo "\$ qeloftpctl ftp set port=2121 anonymous_login=yes max_upload_rate=512"
$CTL ftp set port=2121 anonymous_login=yes max_upload_rate=512 > /dev/null
echo "\$ qeloftpctl --json ftp show"
$CTL --json ftp show
echo

# The tool refuses a passive port below 1025 before anything is stored;
# 0 and 0 stand for the default range, and the tool says so.
echo "\$ qeloftpctl ftp set low_port=1024 high_port=60000"
$CTL ftp set low_port=1024 high_port=60000 || echo "(refused with exit status $?)"
echo "\$ qeloftpctl ftp set low_port=0 high_port=0"
$CTL ftp set low_port=0 high_port=0 2>&1 | grep -E '^(low|high)_port:|default range'
echo "\$ qeloftpctl ftp set low_port=55536 high_port=55663"
$CTL ftp set low_port=55536 high_port=55663 | grep -E '^(low|high)_port:'
echo

for option in timeout fips ascii umask utf8; do
    echo "\$ qeloftpctl ftp option get $option"
    $CTL ftp option get "$option"
done
echo "\$ qeloftpctl ftp option set timeout 600"
$CTL ftp option set timeout 600
echo

echo "\$ qeloftpctl ftp pasv-range        # from max_connections of the platform"
$CTL ftp pasv-range
echo

echo "\$ qeloftpctl ftp shares            # every share but those closed to \"ftp\""
$CTL ftp shares
