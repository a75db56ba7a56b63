#!/usr/bin/env bash
# Builds the Debian package set out of a copy of the tree
# (dpkg-buildpackage -us -uc -b, without the tests), checks it with
# lintian (errors fail), installs the .deb files with apt-get, runs the
# installed qeloftpctl and a C program built against the installed files
# (with pkg-config, and with find_package) on a copy of the sample root,
# then purges the packages again so the machine is as it was.
#
# usage: scripts/check-deb.sh [WORK_DIR]
# Needs root (apt-get install).  WORK_DIR (default: a new temporary
# directory, removed at the end) receives the copy, the build and the
# packages.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "check-deb: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root to install the packages"

if [ $# -ge 1 ]; then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
  remove_work=0
else
  work=$(mktemp -d /tmp/qelo-deb-XXXXXX)
  remove_work=1
fi
work=$(cd "$work" && pwd)

packages=()
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    echo "== purge the packages"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null || true
  fi
  if [ "$remove_work" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The copy holds what a clone holds (and new files not yet committed),
# never the build directories or other ignored files.
echo "== copy the tree into $work/qeloftp"
mkdir -p "$work/qeloftp"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
   while IFS= read -r -d '' f; do
     if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
   done |
   tar --null -T - -cf -) | tar -C "$work/qeloftp" -xf -

echo "== dpkg-buildpackage"
(cd "$work/qeloftp" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed (log: $work/build.log)"; }
grep -E "^dpkg-gensymbols: warning" "$work/build.log" >&2 && fail "the symbols file does not match the library"

changes=("$work"/qeloftp_*.changes)
[ -f "${changes[0]}" ] || fail "no .changes file"
echo "built:"
(cd "$work" && ls -1 ./*.deb)

echo "== lintian (errors fail)"
lintian --fail-on error "${changes[0]}"

# Every package built (the debug symbol packages too) is installed, and
# purged at the end; one that is there already would not be as before.
for deb in "$work"/*.deb; do
  packages+=("$(dpkg-deb -f "$deb" Package)")
done
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is installed already; this check installs and purges it itself"
  fi
done

echo "== apt-get install ./*.deb"
installed=1
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./*.deb) >/dev/null

run_sample() {
  "$source_dir/tests/abi/run_in_sample_root.sh" "$source_dir/examples/root" "$@"
}

echo "== the installed qeloftpctl"
[ "$(command -v qeloftpctl)" = /usr/bin/qeloftpctl ] || fail "qeloftpctl is not /usr/bin/qeloftpctl"
out=$(run_sample sh -c 'qeloftpctl --root "$QELO_ROOT" chroot path bob') || fail "qeloftpctl failed: $out"
echo "$out"
grep -q "/share/Projects/bob" <<<"$out" || fail "qeloftpctl: wrong answer for bob"

echo "== man qeloftpctl"
page=$(MANWIDTH=80 man -P cat qeloftpctl 2>&1) || fail "man qeloftpctl failed: $page"
grep -q "chroot explain" <<<"$page" || fail "man qeloftpctl does not show the installed page"
sed -n '1,6p' <<<"$page"

echo "== a C program built with pkg-config against the installed files"
mkdir -p "$work/client"
cp "$source_dir/tests/abi/c_client.c" "$work/client/"
flags=$(pkg-config --cflags --libs qeloftp)
echo "pkg-config --cflags --libs qeloftp: $flags"
# shellcheck disable=SC2086
${CC:-cc} -std=c99 -Wall -Wextra -Werror -pedantic "$work/client/c_client.c" $flags -o "$work/client/c_client"
out=$(run_sample "$work/client/c_client" alice dave) || fail "c_client failed: $out"
echo "$out"
grep -q "^alice: '/share/homes/alice' home=1$" <<<"$out" || fail "c_client: wrong answer for alice"
grep -q "^dave: '' home=0$" <<<"$out" || fail "c_client: wrong answer for dave"

echo "== a C program built with find_package(qeloftp) against the installed files"
cp -R "$source_dir/tests/install/consumer" "$work/find-package"
cp "$source_dir/tests/abi/c_client.c" "$work/find-package/"
cmake -S "$work/find-package" -B "$work/find-package/build" -G Ninja >/dev/null
cmake --build "$work/find-package/build" >/dev/null
out=$(run_sample "$work/find-package/build/c_client" alice) || fail "find_package c_client failed: $out"
echo "$out"
grep -q "^alice: '/share/homes/alice' home=1$" <<<"$out" || fail "find_package c_client: wrong answer for alice"

echo "Debian packages: built, lintian clean of errors, installed, used, purged"
