#!/bin/sh
# The root the demo works on, and what qeloftpctl offers.
set -eu

echo "Appliance root: $ROOT"
echo "  settings:     $ROOT/etc/qeloinfo.conf ($(wc -l < "$ROOT/etc/qeloinfo.conf") lines)"
echo "  chroot rules: $ROOT/usr/qelo/etc/ftpchrootrule.conf"
echo
echo "\$ qeloftpctl --help"
$CTL --help
