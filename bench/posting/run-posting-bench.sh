#!/usr/bin/env bash
# Posting benchmark against a private INN (scripts/inn-test-server.sh): COUNT articles posted by
# Q-RELAY's posting worker and COUNT by a minimal lock-step POST client over one connection, four
# rounds each; prints the time per article of both and their ratio.
#
# Usage: bench/posting/run-posting-bench.sh [COUNT [BUILD-DIR]]     defaults: 500 build-nntp/release
set -euo pipefail

count=${1:-500}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${2:-$source_dir/build-nntp/release}
server_script=$source_dir/scripts/inn-test-server.sh

echo "== building (Release) in $build_dir" >&2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target posting_bench -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-posting-bench-XXXXXX")
chmod 0755 "$work"
cleanup() {
  "$server_script" stop "$work/inn" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(( 20000 + RANDOM % 20000 ))
mkdir -p "$work/inn"
"$server_script" start "$work/inn" "$port" "$((port + 1))" >/dev/null
"$server_script" newgroup "$work/inn" bench.post >/dev/null
echo "== $count articles posted to INN on loopback"
"$build_dir/bench/posting/posting_bench" 127.0.0.1 "$port" bench.post "$count"
