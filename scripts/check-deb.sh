#!/usr/bin/env bash
# Builds the Debian package set out of a copy of the tree
# (dpkg-buildpackage -us -uc -b, without the tests) and checks it with
# lintian (errors and warnings fail).  Then, as on the appliance, installs
# libqeloftp6 and qeloftpctl with a package made here for the check that
# provides the virtual platform package libqelo-platform6 and is not the
# stand-in, runs the installed qeloftpctl and purges them.  Last it installs
# the whole set with apt-get, runs the installed qeloftpctl and a C program
# built against the installed files (with pkg-config, and with
# find_package) on a copy of the sample root, then purges the packages
# again so the machine is as it was.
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
purge() {
  if [ ${#packages[@]} -gt 0 ]; then
    echo "== purge the packages"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null || true
    packages=()
  fi
}
cleanup() {
  purge
  if [ "$remove_work" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# Installs the given .deb files with apt-get, to be purged again; a
# package that is there already would not be as before, so it fails.
install_debs() {
  local deb package
  for deb in "$@"; do
    package=$(dpkg-deb -f "$deb" Package)
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
      fail "$package is installed already; this check installs and purges it itself"
    fi
  done
  for deb in "$@"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
  done
  echo "== apt-get install $(cd "$work" && for deb in "$@"; do printf '%s ' "${deb#"$work"/}"; done)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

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

echo "== lintian (errors and warnings fail)"
lintian --fail-on error,warning "${changes[0]}"

run_sample() {
  "$source_dir/tests/abi/run_in_sample_root.sh" "$source_dir/examples/root" "$@"
}

check_installed_tool() {
  echo "== the installed qeloftpctl"
  [ "$(command -v qeloftpctl)" = /usr/bin/qeloftpctl ] || fail "qeloftpctl is not /usr/bin/qeloftpctl"
  out=$(run_sample sh -c 'qeloftpctl --root "$QELO_ROOT" chroot path bob') || fail "qeloftpctl failed: $out"
  echo "$out"
  grep -q "/share/Projects/bob" <<<"$out" || fail "qeloftpctl: wrong answer for bob"
}

# The appliance's platform, as far as the packages see it: a package of
# another name that provides libqelo-platform6 and holds the platform's
# libraries (here the stand-in's own files, so that the tool runs).
echo "== a platform package made for the check: qelo-platform-check"
platform=$work/platform-check
dpkg-deb -R "$work"/libqelo-platform-standin6_*.deb "$platform"
sed -i -e 's/^Package: .*/Package: qelo-platform-check/' \
       -e 's/^Provides: .*/Provides: libqelo-platform6/' \
       -e 's/^Description: .*/Description: platform libraries provided for the package check/' "$platform/DEBIAN/control"
sed -i '/^ /d' "$platform/DEBIAN/control"
rm -rf "$platform/usr/share/doc/libqelo-platform-standin6" "$platform/usr/share/lintian" "$platform/DEBIAN/shlibs" \
  "$platform/DEBIAN/symbols" "$platform/DEBIAN/md5sums"
mkdir -p "$work/check"
dpkg-deb -b "$platform" "$work/check/qelo-platform-check.deb" >/dev/null

install_debs "$work"/libqeloftp6_*.deb "$work"/qeloftpctl_*.deb "$work/check/qelo-platform-check.deb"
! dpkg-query -W -f='${Status}' libqelo-platform-standin6 2>/dev/null | grep -q "installed" ||
  fail "installing libqeloftp6 and qeloftpctl brought the stand-in"
check_installed_tool
purge

# Every package built (the debug symbol packages too) is installed, and
# purged at the end.
install_debs "$work"/*.deb
check_installed_tool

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

echo "Debian packages: built, lintian clean of errors and warnings, installed with a platform package that is not the stand-in and as a whole, used, purged"
