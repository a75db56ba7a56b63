#!/usr/bin/env bash
# Compares the ABI of BUILD_DIR/libqeloftp.so.6 with the baseline kept in
# tests/abi/libqeloftp.abi, using abidiff (Debian package abigail-tools).
# Any difference fails: a changed record layout or prototype, a removed
# export, and also an added one, so that the baseline changes only on purpose.
#
#   scripts/check-abi.sh BUILD_DIR            compare (exit 0: same ABI)
#   scripts/check-abi.sh --update BUILD_DIR   rewrite the baseline from BUILD_DIR
#   scripts/check-abi.sh --if-available ...   exit 77 (skipped) without abidiff
#                                             or without debug information
#
# BUILD_DIR must be a build with debug information (RelWithDebInfo or
# Debug), since the record layouts and prototypes come from it.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
baseline=${QELO_ABI_BASELINE:-$source_dir/tests/abi/libqeloftp.abi}

update=0
if_available=0
while [ $# -gt 0 ]; do
  case $1 in
    --update) update=1; shift ;;
    --if-available) if_available=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "check-abi: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ]; then
  echo "usage: scripts/check-abi.sh [--update] [--if-available] BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
library=$build_dir/libqeloftp.so.6

for tool in abidw abidiff; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "$if_available" = 1 ]; then
      echo "check-abi: $tool not found (package abigail-tools); skipped"
      exit 77
    fi
    echo "check-abi: $tool not found; install the package abigail-tools (scripts/install-deps.sh)" >&2
    exit 1
  fi
done
if [ ! -e "$library" ]; then
  echo "check-abi: $library not found; build first" >&2
  exit 1
fi
if ! readelf -S --wide "$library" | grep -q '\.debug_info'; then
  if [ "$if_available" = 1 ]; then
    echo "check-abi: $library has no debug information; skipped"
    exit 77
  fi
  echo "check-abi: $library has no debug information; build it with -DCMAKE_BUILD_TYPE=RelWithDebInfo" >&2
  exit 1
fi

# Only what a consumer can reach counts: the exported functions and the
# types of their prototypes (the records of the public headers).  No header
# filter: the baseline carries no source locations, so a filter by header
# would drop every type of the baseline and hide layout changes.
read_options=(--exported-interfaces-only)
dump_options=("${read_options[@]}"
  --drop-undefined-syms --no-elf-needed --no-corpus-path --no-comp-dir-path --no-show-locs
  --type-id-style hash)

if [ "$update" = 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  tmp=$(mktemp "$baseline.XXXXXX")
  trap 'rm -f "$tmp"' EXIT
  # Source paths are kept relative to the source tree, so the baseline does
  # not depend on where the tree was checked out.
  abidw "${dump_options[@]}" "$library" | sed "s|path='$source_dir/|path='|" > "$tmp"
  functions=$(grep -c "<function-decl .*elf-symbol-id=" "$tmp" || true)
  if [ "$functions" -eq 0 ]; then
    echo "check-abi: abidw found no exported function in $library" >&2
    exit 1
  fi
  chmod 644 "$tmp"
  mv "$tmp" "$baseline"
  trap - EXIT
  echo "check-abi: wrote $baseline ($functions exported functions); review and commit it"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "check-abi: no baseline $baseline; make one with: make abi-baseline" >&2
  exit 1
fi

status=0
report=$(abidiff "${read_options[@]}" "$baseline" "$library" 2>&1) || status=$?
if [ "$status" -eq 0 ]; then
  echo "check-abi: $library matches the ABI baseline $baseline"
  exit 0
fi

printf '%s\n' "$report" >&2
if [ $((status & 3)) -ne 0 ]; then
  echo "check-abi: abidiff could not compare $library with $baseline (status $status)" >&2
  exit 1
fi
if [ $((status & 8)) -ne 0 ]; then
  kind="an incompatible ABI change"
else
  kind="an ABI change"
fi
cat >&2 <<EOF
check-abi: FAILED: $library differs from the ABI baseline: $kind (abidiff status $status, report above).
If the change is not meant, undo it: record layouts, prototypes and the
exported names of libqeloftp.so.6 must stay as they are.
If it is meant, update the baseline on purpose and commit it with the change:
  make abi-baseline          (or: scripts/check-abi.sh --update BUILD_DIR of a RelWithDebInfo build)
  git diff tests/abi/libqeloftp.abi
EOF
exit 1
