#!/usr/bin/env bash
# Fails when the key tables of docs/GUIDE.md differ from the program's key table, and shows how.
#   guide-keys-check.sh guide_keys docs/GUIDE.md
set -uo pipefail

generator=$1
guide=$2
expected=$(mktemp "${TMPDIR:-/tmp}/qrelay-keys-XXXXXX")
written=$(mktemp "${TMPDIR:-/tmp}/qrelay-keys-XXXXXX")
trap 'rm -f "$expected" "$written"' EXIT

"$generator" >"$expected" || { echo "guide-keys-check: $generator failed"; exit 1; }
if ! grep -q '^<!-- keys: begin -->$' "$guide" || ! grep -q '^<!-- keys: end -->$' "$guide"; then
  echo "guide-keys-check: $guide has no lines <!-- keys: begin --> and <!-- keys: end -->"
  exit 1
fi
sed -n '/^<!-- keys: begin -->$/,/^<!-- keys: end -->$/p' "$guide" | sed '1d;$d' >"$written"
if ! diff -u --label "docs/GUIDE.md (key tables)" --label "the program's key table" "$written" "$expected"; then
  echo "guide-keys-check: docs/GUIDE.md's key tables differ from the program's key table (above);"
  echo "run scripts/update-guide-keys.sh to rewrite them"
  exit 1
fi
echo "guide-keys-check: docs/GUIDE.md lists every key as the program reads it"
