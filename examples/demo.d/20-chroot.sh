#!/bin/bash
# Where FTP users land at login: the chroot rules of the sample root and the
# directory each sample user is confined to.
set -euo pipefail

echo "\$ qeloftpctl chroot list"
$CTL chroot list
echo

# Each sample user, what decides the user's directory, and the directory
# and home-share flag the rules must give.
users=(alice bob carol dave)
reasons=(
    "user rule, home share"
    "user rule, a share with a sub-path"
    "group rule (media)"
    "no rule"
)
expected=(
    '{"user":"alice","path":"/share/homes/alice","home_share":true}'
    '{"user":"bob","path":"/share/Projects/bob","home_share":false}'
    '{"user":"carol","path":"/share/Media/ftp","home_share":false}'
    '{"user":"dave","path":"","home_share":false}'
)

for i in "${!users[@]}"; do
    user=${users[$i]}
    echo "\$ qeloftpctl chroot path $user        # ${reasons[$i]}"
    $CTL chroot path "$user"
    got=$($CTL --json chroot path "$user")
    if [ "$got" != "${expected[$i]}" ]; then
        echo "unexpected chroot directory for $user: $got (wanted ${expected[$i]})" >&2
        exit 1
    fi
    echo
done

echo "\$ qeloftpctl chroot name group:201:/Media/ftp"
$CTL chroot name group:201:/Media/ftp
