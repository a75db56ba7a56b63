#!/usr/bin/env bash
# The library's dynamic interface: exactly the functions of its export list,
# each at the version node of the list, its soname, and the two platform
# libraries it needs.
set -euo pipefail
library=$1
export_list=$2

# The version node the list defines ("NODE {" on a line of its own).
node=$(sed -nE 's/^([A-Za-z0-9_.]+)[[:space:]]*\{.*/\1/p' "$export_list")
if [ "$(wc -w <<<"$node")" != 1 ]; then
  echo "$export_list defines no single version node: '$node'"
  exit 1
fi

expected=$(grep -oE '^\s+[A-Za-z0-9_]+;' "$export_list" | tr -d ' ;' | sort)
# nm prints each defined dynamic symbol as "VALUE TYPE NAME@@NODE"; the
# version definition itself is an absolute symbol named after the node.
symbols=$(nm -D --defined-only "$library")
others=$(awk -v node="$node" '!($2 == "A" && $3 == node) && $2 != "T" {print}' <<<"$symbols")
if [ -n "$others" ]; then
  echo "exported symbols that are not functions:"
  echo "$others"
  exit 1
fi
actual=$(awk '$2 == "T" {print $3}' <<<"$symbols" | sed 's/@.*//' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported functions differ from $export_list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
unversioned=$(awk -v node="$node" '$2 == "T" && $3 !~ ("@@" node "$") {print $3}' <<<"$symbols")
if [ -n "$unversioned" ]; then
  echo "exported functions not at the default version $node:"
  echo "$unversioned"
  exit 1
fi

# The version definitions: the base one (the soname) and the node, nothing else.
definitions=$(readelf -W -V "$library" | sed -n '/^Version definition section/,/^Version needs section/p' |
  sed -nE 's/.*Flags: ([A-Z]+|none).*Name: ([^ ]+).*/\1 \2/p')
if [ "$definitions" != "$(printf 'BASE libqeloftp.so.6\nnone %s' "$node")" ]; then
  echo "version definitions are not the soname and $node:"
  echo "$definitions"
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
echo "$(wc -l <<<"$actual") functions at $node, soname and NEEDED as expected"
