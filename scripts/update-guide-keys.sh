#!/usr/bin/env bash
# Rewrites the key tables of docs/GUIDE.md (between "<!-- keys: begin -->" and "<!-- keys: end -->")
# from the program's key table, printed by the guide_keys tool of a native build.
#   update-guide-keys.sh [guide_keys]   (default: build/dev/guide_keys, built first)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
generator=${1:-}
if [ -z "$generator" ]; then
  ninja -C "$root/build/dev" guide_keys >/dev/null
  generator=$root/build/dev/guide_keys
fi
guide=$root/docs/GUIDE.md
grep -q '^<!-- keys: begin -->$' "$guide" && grep -q '^<!-- keys: end -->$' "$guide" \
  || { echo "update-guide-keys: no key markers in $guide" >&2; exit 1; }

work=$(mktemp "${TMPDIR:-/tmp}/qrelay-guide-XXXXXX")
trap 'rm -f "$work"' EXIT
{
  sed '/^<!-- keys: begin -->$/q' "$guide"
  "$generator"
  sed -n '/^<!-- keys: end -->$/,$p' "$guide"
} >"$work"
if cmp -s "$work" "$guide"; then
  echo "update-guide-keys: docs/GUIDE.md already matches the key table"
else
  cp "$work" "$guide"
  echo "update-guide-keys: docs/GUIDE.md updated"
fi
