#!/bin/bash
# What is wrong with the rules and the settings, and why a user lands where
# they do: chroot check, chroot explain and ftp check on the sample root,
# whose rule file holds a few lines worth finding.
set -euo pipefail

# A check exits 1 when it has findings: show its status and go on.  Any
# other status (2: a usage error) ends the demo.
run_check() {
    local status=0
    "$@" || status=$?
    echo "(exit status $status: $([ "$status" -eq 0 ] && echo "nothing to find" || echo "findings"))"
    [ "$status" -le 1 ]
}

echo "\$ cat -n \$ROOT/usr/qelo/etc/ftpchrootrule.conf"
cat -n "$ROOT/usr/qelo/etc/ftpchrootrule.conf"
echo
echo "\$ qeloftpctl chroot check"
run_check $CTL chroot check
echo
echo "\$ qeloftpctl --json chroot check    # one object per finding"
run_check $CTL --json chroot check 2> /dev/null
echo

# alice: a user rule wins over her later user rule and her group's rule;
# carol: a group rule, repeated further down; dave: no rule at all.
for user in alice carol dave; do
    echo "\$ qeloftpctl chroot explain $user"
    $CTL chroot explain "$user"
    echo
done
echo "\$ qeloftpctl --json chroot explain dave"
$CTL --json chroot explain dave
echo

# The stored settings checked as `ftp set` checks a value.  The sample's
# /share directories do not exist on this machine, so the anonymous root and
# the shares' paths are findings; a port written into the settings file by
# hand is one too, in the words `ftp set` refuses it with.
echo "\$ qeloftpctl ftp check"
run_check $CTL ftp check
echo
echo "\$ sed -i 's/^ftpport=.*/ftpport=2l/' \$ROOT/etc/qeloinfo.conf    # a typo made by hand"
sed -i 's/^ftpport=.*/ftpport=2l/' "$ROOT/etc/qeloinfo.conf"
echo "\$ qeloftpctl --json ftp check"
run_check $CTL --json ftp check
echo "\$ qeloftpctl ftp set port=2121    # mended with the tool"
$CTL ftp set port=2121 | grep '^port:'
