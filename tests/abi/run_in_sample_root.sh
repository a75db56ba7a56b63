#!/usr/bin/env bash
# Runs a command with QELO_ROOT set to a fresh copy of the sample root.
set -u
sample=$1
shift
root=$(mktemp -d /tmp/qelo-sample-XXXXXX)
trap 'rm -rf "$root"' EXIT
cp -Rp "$sample/." "$root/"
QELO_ROOT=$root "$@"
