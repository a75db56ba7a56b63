#!/bin/sh
# Runs the demo: copies the sample appliance root to BUILD_DIR/demo-root
# (afresh, so the repository's copy never changes) and runs every script of
# examples/demo.d in name order against it, stopping at the first failure.
#
#   examples/demo.sh BUILD_DIR [DEMO_ROOT]
#
# DEMO_ROOT (default BUILD_DIR/demo-root) is where the copy goes; the tests
# run the demo on a root of their own.
#
# Each script gets CTL (the qeloftpctl command line on the demo root) and
# ROOT (the demo root) in its environment.  CTL is used unquoted by the
# scripts, so the build directory's path must not hold blanks.
set -eu
# Name order of the scripts, whatever the caller's locale.
LC_ALL=C
export LC_ALL

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [DEMO_ROOT]" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) || exit 2
program="$build/bin/qeloftpctl"
if [ ! -x "$program" ]; then
    echo "$0: $program is not built (run 'make' first)" >&2
    exit 1
fi

ROOT=${2:-$build/demo-root}
rm -rf "$ROOT"
# -p keeps the modes, so the launchers of the sample root stay executable.
cp -Rp "$here/root" "$ROOT"
# git keeps no mode but the x bit: the shadow file (password hashes) is
# made the root's alone, as on the appliance.
chmod 600 "$ROOT/etc/shadow"

CTL="$program --root $ROOT"
export CTL ROOT

if [ "$(id -u)" -ne 0 ]; then
    echo "(not run as root: the TFTP, FTP and SSH servers are skipped, as tftpd-hpa confines itself with chroot,"
    echo " proftpd switches to each account's uid and sshd needs namespaces and mounts, all of which need root;"
    echo " the settings, rules and checks run)"
fi

for script in "$here"/demo.d/*.sh; do
    [ -e "$script" ] || continue
    echo
    echo "=== $(basename "$script")"
    # A script runs with the interpreter of its first line when executable,
    # else with sh.
    if [ -x "$script" ]; then
        runner=
    else
        runner=sh
    fi
    if ! $runner "$script"; then
        echo "$0: $(basename "$script") failed" >&2
        exit 1
    fi
done
echo
echo "demo finished"
