#!/usr/bin/env bash
# Runs a command where "localhost" resolves to both ::1 and 127.0.0.1, through a hosts file of its
# own in a private mount namespace: the machine's hosts file is neither read nor touched. Many
# containers name 127.0.0.1 alone, and there the fall-through from a refused first address to the
# next one could not be tried. Exit code 77 (CTest: skipped) where no such namespace can be made.
set -euo pipefail

hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
printf '127.0.0.1 localhost\n::1 localhost\n' >"$hosts"

with_hosts() {
  unshare --mount sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
}
if ! with_hosts true 2>/dev/null; then
  echo "with-both-loopbacks: no private mount namespace with a hosts file of its own here (it takes root)"
  exit 77
fi
with_hosts "$@"
