#!/usr/bin/env bash
# Memory and time of a news worker against a server hostile in its overview
# (hostile_overview_server): COUNT articles in one group, every ARTICLE answered 430.
#   - fields of FIELD_KB KB each (about 33 KB an overview line at 8): the peak resident memory;
#   - Message-IDs of 10 bytes, of 250 (the longest the dupebase takes) and of 3,900 bytes with
#     small fields: the wall time, which must not grow with the IDs' length.
# /usr/bin/time reports wall time and peak memory of each run. QRELAY=path runs another build's
# program against the same server (an earlier version, for a comparison).
# Usage: bench/nntp/run-overview-bench.sh [COUNT [FIELD_KB [BUILD-DIR]]]   defaults: 10000 8 build/dev
set -euo pipefail

count=${1:-10000}
field_kb=${2:-8}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${3:-$source_dir/build/dev}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

cmake --build "$build_dir" --target qrelay hostile_overview_server >/dev/null
server=$build_dir/bench/nntp/hostile_overview_server
work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-overview-bench-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# A Brightwell 2 host with one news configuration on the given port and one group.
make_host() {
  local host=$1 port=$2
  rm -rf "$host"
  mkdir -p "$host/LOG" "$host/SPOOL"
  printf 'Brightwell BW2 - see https://www.brightwell-mail.org/' > "$host/BW.EXE"
  printf '%-34s (BW2)\r\nSCREENLINES=25\r\nLOGDIR=LOG\\\r\n' "Brightwell" > "$host/BWHOME.CFG"
  : > "$host/BOXEN.DB1"
  printf 'NntpServer=127.0.0.1\r\nNntpPort=%s\r\nNntpQueue=5\r\nNntpNewMax=0\r\nNntpMaxLen=0\r\nNntpList=N\r\nNntpTimeOut=60\r\n' \
    "$port" > "$host/NEWS1.BFG"
  printf 'hostile.group 0\r\n' > "$host/NEWS1.RC"
  cp "${QRELAY:-$build_dir/Q-RELAY}" "$host/Q-RELAY"
}

# run LABEL FIELD_BYTES ID_BYTES: one line with wall time, peak memory and articles handled.
run() {
  local label=$1 field_bytes=$2 id_bytes=$3
  local host=$work/host
  rm -f "$work/port"
  "$server" "$count" "$field_bytes" "$id_bytes" "$work/port" &
  local server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  make_host "$host" "$(cat "$work/port")"
  ( cd "$host" && /usr/bin/time -f '%e %M' -o "$work/measured" ./Q-RELAY NEWS1.BFG /NOPOP3 /NOSMTP /NOPOST \
      </dev/null >/dev/null 2>&1 ) || true
  wait "$server_pid" || true
  local not_found
  not_found=$(grep -c 'not found' "$host/LOG/TAVO.LOG" || true)
  read -r wall peak < "$work/measured"
  printf '%-44s wall %7.2f s   peak %8d KiB   %6d answered 430\n' "$label" "$wall" "$peak" "$not_found"
}

echo "== $count overview lines, every article answered 430 ($build_dir)"
run "fields of $field_kb KB, 40-byte IDs" $((field_kb * 1024)) 40
run "small fields, 10-byte IDs" 16 10
run "small fields, 250-byte IDs" 16 250
run "small fields, 3900-byte IDs" 16 3900
