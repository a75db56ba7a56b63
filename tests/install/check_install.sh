#!/usr/bin/env bash
# Builds the tree as a packager would (Release, warnings not fatal, the
# distribution's hardening flags where dpkg-buildflags is there), installs
# it into a temporary prefix component by component, checks what each
# component holds, then builds a C program outside the tree against the
# installed files, once with pkg-config and once with find_package, and
# runs it and the installed qeloftpctl on a copy of the sample root.  The
# build is configured for one prefix and installed into another (--prefix),
# as a packager's staged installation is, so the .pc file and the CMake
# package must find the prefix they were installed into.
#
# usage: tests/install/check_install.sh [WORK_DIR]
# CC and CXX choose the compilers.  WORK_DIR (default: a new temporary
# directory, removed at the end) receives the build, the prefix and the
# consumers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
jobs=$(nproc)

if [ $# -ge 1 ]; then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/qelo-install-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)
prefix=$work/prefix
configured_prefix=$work/configured-prefix

fail() { echo "check_install: $*" >&2; exit 1; }

if command -v dpkg-buildflags >/dev/null; then
  export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
fi

echo "== build (Release, ${CXX:-c++}) and install into $prefix"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQELO_BUILD_TESTS=OFF -DQELO_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$configured_prefix" >/dev/null
cmake --build "$work/build" -j "$jobs"
unset CFLAGS CXXFLAGS LDFLAGS

# Each component on its own, to see what it holds.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build/CMakeCache.txt")
expect_component() {
  local component=$1; shift
  local stage=$work/stage-$component
  DESTDIR=$stage cmake --install "$work/build" --prefix "$prefix" --component "$component" >/dev/null
  local got want
  got=$(cd "$stage$prefix" && find . -not -type d | sed 's|^\./||' | sort)
  want=$(printf '%s\n' "$@" | sort)
  [ "$got" = "$want" ] || fail "component $component holds:
$got
expected:
$want"
}
expect_component runtime "$libdir/libqeloftp.so.6" "$libdir/libqeloftp.so.6.0.0"
expect_component development "$libdir/libqeloftp.so" \
  include/qeloftp.h \
  "$libdir/pkgconfig/qeloftp.pc" \
  "$libdir/cmake/qeloftp/qeloftpConfig.cmake" "$libdir/cmake/qeloftp/qeloftpConfigVersion.cmake" \
  "$libdir/cmake/qeloftp/qeloftpTargets.cmake" "$libdir/cmake/qeloftp/qeloftpTargets-release.cmake"
expect_component tool bin/qeloftpctl bin/qeloftp-web share/man/man1/qeloftpctl.1 share/man/man1/qeloftp-web.1 \
  share/bash-completion/completions/qeloftpctl \
  lib/systemd/system/qeloftp-web.service etc/default/qeloftp-web
expect_component standin include/qelocore.h include/qelosdk.h \
  "$libdir/libqelocore.so" "$libdir/libqelocore.so.6" "$libdir/libqelocore.so.6.0.0" \
  "$libdir/libqelosdk.so" "$libdir/libqelosdk.so.6" "$libdir/libqelosdk.so.6.0.0"

# The default installation leaves the stand-in out; it is asked for by name.
cmake --install "$work/build" --prefix "$prefix" >/dev/null
[ ! -e "$prefix/$libdir/libqelocore.so.6" ] || fail "the default installation holds the stand-in"
cmake --install "$work/build" --prefix "$prefix" --component standin >/dev/null
[ ! -e "$configured_prefix" ] || fail "the installation wrote into the configured prefix $configured_prefix"

# The consumers link with what pkg-config and the CMake package give,
# nothing more; they run with the prefix's library directory, which the
# system's loader does not know.
run_sample() {
  LD_LIBRARY_PATH=$prefix/$libdir "$source_dir/tests/abi/run_in_sample_root.sh" "$source_dir/examples/root" "$@"
}
check_client() {
  local client=$1 out
  out=$(run_sample "$client" alice dave) || fail "$client failed: $out"
  echo "$out"
  grep -q "^alice: '/share/homes/alice' home=1$" <<<"$out" || fail "$client: wrong answer for alice"
  grep -q "^dave: '' home=0$" <<<"$out" || fail "$client: wrong answer for dave"
}

echo "== a C program built with pkg-config"
mkdir -p "$work/pkg-config"
cp "$source_dir/tests/abi/c_client.c" "$work/pkg-config/"
flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs qeloftp)
echo "pkg-config --cflags --libs qeloftp: $flags"
for variable in includedir:include libdir:$libdir; do
  got=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --variable="${variable%%:*}" qeloftp)
  [ "$(realpath -m "$got")" = "$prefix/${variable#*:}" ] ||
    fail "pkg-config's ${variable%%:*} is $got, not under the prefix installed into ($prefix)"
done
# shellcheck disable=SC2086
${CC:-cc} -std=c99 -Wall -Wextra -Werror -pedantic "$work/pkg-config/c_client.c" $flags \
  -o "$work/pkg-config/c_client"
check_client "$work/pkg-config/c_client"

echo "== a C program built with find_package(qeloftp)"
cp -R "$here/consumer" "$work/find-package"
cp "$source_dir/tests/abi/c_client.c" "$work/find-package/"
cmake -S "$work/find-package" -B "$work/find-package/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find-package/build"
check_client "$work/find-package/build/c_client"

echo "== the installed qeloftpctl"
out=$(run_sample sh -c '"$0" --root "$QELO_ROOT" chroot path bob' "$prefix/bin/qeloftpctl") \
  || fail "qeloftpctl failed: $out"
echo "$out"
grep -q "/share/Projects/bob" <<<"$out" || fail "qeloftpctl: wrong answer for bob"

echo "installed tree: pkg-config and find_package consumers run"
