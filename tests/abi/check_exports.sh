#!/usr/bin/env bash
# The library's dynamic interface: exactly the functions of its export list,
# its soname, and the two platform libraries it needs.
set -euo pipefail
library=$1
export_list=$2

expected=$(grep -oE '^\s+[A-Za-z0-9_]+;' "$export_list" | tr -d ' ;' | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $export_list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

dynamic=$(readelf -d "$library")
grep -q 'Library soname: \[libqeloftp.so.6\]' <<<"$dynamic" || { echo "soname is not libqeloftp.so.6"; exit 1; }
for needed in libqelocore.so.6 libqelosdk.so.6; do
  grep -q "Shared library: \[$needed\]" <<<"$dynamic" || { echo "$needed is not NEEDED"; exit 1; }
done
if grep -q 'SYMBOLIC' <<<"$dynamic"; then
  echo "linked with -Bsymbolic: tests could not interpose"
  exit 1
fi
echo "$(wc -l <<<"$actual") symbols, soname and NEEDED as expected"
