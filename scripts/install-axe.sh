#!/usr/bin/env bash
# Installs axe-core, the accessibility checker the browser tests inject into
# every view, from the npm registry into /usr/local/share/qeloftp-test when
# it is not there.  The version is pinned and the installed script is
# checked against its known SHA-256 before any test runs it.  Not root and
# missing, it prints the one command that would install it and exits with
# status 2.
set -euo pipefail

version=4.14.1
sha256=29348999450cdf2849a8e70b7912fc2da85a849da39c0d0d5394f51d4a9ed95c
prefix=/usr/local/share/qeloftp-test
script=$prefix/node_modules/axe-core/axe.min.js

installed() { [ -f "$script" ] && echo "$sha256  $script" | sha256sum --check --status; }
installed && exit 0

command="npm install --no-audit --no-fund --ignore-scripts --prefix $prefix axe-core@$version"
if [ "$(id -u)" -ne 0 ]; then
  echo "$command" >&2
  exit 2
fi
echo "installing: axe-core@$version"
mkdir -p "$prefix"
$command >/dev/null
installed || { echo "install-axe: $script does not have the expected SHA-256" >&2; exit 1; }
