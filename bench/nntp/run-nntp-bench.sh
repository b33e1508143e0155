#!/usr/bin/env bash
# News retrieval benchmark against a private INN (scripts/inn-test-server.sh). /usr/bin/time -v
# reports wall time, CPU time and peak memory of each client.
#
# First, on loopback: COUNT small articles in one group, then LARGE articles of about 500 KB in
# another, each fetched by
#   Q-RELAY   into rnews news spool files (NntpQueue 1, 5 and 20)
#   suck      into an rnews batch          (only when installed; package suck)
#   slrnpull  into its spool               (only when installed; package slrnpull)
#   raw       pipelined ARTICLE with 10 in flight, discarding (the limit of server and loopback)
# Then at 20 ms round trip (a delay proxy on loopback, DELAY_PROXY, default
# ../shared/tools/delay-proxy.py beside the checkout, adds 10 ms each way): RTT_COUNT articles with
# NntpQueue 1, 5 and 20, then three news configurations on three groups at once against the same
# three one after the other.
#
# Usage: bench/nntp/run-nntp-bench.sh [COUNT [LARGE [RTT_COUNT [BUILD-DIR]]]]
#        defaults: 10000 100 1000 build-nntp/release
set -euo pipefail

count=${1:-10000}
large=${2:-100}
rtt_count=${3:-1000}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${4:-$source_dir/build-nntp/release}
server_script=$source_dir/scripts/inn-test-server.sh
delay_proxy=${DELAY_PROXY:-$source_dir/../shared/tools/delay-proxy.py}

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

echo "== building (Release) in $build_dir" >&2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target qrelay raw_nntp_client -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-nntp-bench-XXXXXX")
chmod 0755 "$work"
proxy_pid=""
cleanup() {
  "$server_script" stop "$work/inn" >/dev/null 2>&1 || true
  "$server_script" stop "$work/inn-rtt" >/dev/null 2>&1 || true
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# An rnews batch of N articles for GROUP with bodies of about SIZE bytes (72-character lines).
make_batch() {
  local group=$1 n=$2 size=$3 tag=$4
  awk -v group="$group" -v n="$n" -v size="$size" -v tag="$tag" 'BEGIN {
    line = sprintf("%071d", 0); gsub(/0/, "x", line)
    body = ""
    for (written = 0; written < size; written += 72) body = body line "\n"
    for (i = 1; i <= n; i++) {
      article = "Path: bench\nFrom: Bench <bench@example.net>\nNewsgroups: " group "\nSubject: benchmark " i \
                "\nMessage-ID: <" tag "-" i "@example.net>\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n\n" body
      printf "#! rnews %d\n%s", length(article), article
    }
  }'
}

# Runs a command under /usr/bin/time and prints one result line.
measure() {
  local label=$1
  shift
  local report=$work/time.txt
  /usr/bin/time -v -o "$report" "$@" >"$work/last.out" 2>&1 || echo "   ($label ended with an error; see below)" >&2
  local wall cpu_user cpu_system rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
  cpu_user=$(awk -F': ' '/User time/ {print $2}' "$report")
  cpu_system=$(awk -F': ' '/System time/ {print $2}' "$report")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
  local seconds
  seconds=$(echo "$wall" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  printf '%-34s wall %8.2f s   cpu %6.2f s   peak %7d KB\n' "$label" "$seconds" "$(echo "$cpu_user + $cpu_system" | bc)" "$rss"
  echo "$seconds" > "$work/last.seconds"
}

# A Brightwell 2 host installation for Q-RELAY with one news configuration per GROUP.
make_host() {
  local dir=$1 port=$2 queue=$3
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir/LOG" "$dir/SPOOL"
  printf 'Brightwell BW2 - see https://www.brightwell-mail.org/' > "$dir/BW.EXE"
  printf '%-34s (BW2)\r\nSCREENLINES=25\r\nLOGDIR=LOG\\\r\n' "Brightwell" > "$dir/BWHOME.CFG"
  : > "$dir/BOXEN.DB1"
  cp "$build_dir/Q-RELAY" "$dir/"
  local index=0 group
  for group in "$@"; do
    index=$((index + 1))
    printf 'NntpServer=127.0.0.1\r\nNntpPort=%s\r\nNntpQueue=%s\r\nNntpNewMax=0\r\nNntpMaxLen=0\r\nNntpList=N\r\n' \
      "$port" "$queue" > "$dir/NEWS$index.BFG"
    printf '%s 0\r\n' "$group" > "$dir/NEWS$index.RC"
  done
}

run_qrelay() {
  local label=$1 dir=$2 names=$3
  measure "$label" bash -c "cd '$dir' && ./Q-RELAY $names /NOPOP3 /NOSMTP /NOPOST </dev/null"
  local stored
  stored=$(cat "$dir"/SPOOL/N*.MSG 2>/dev/null | grep -c '^#! rnews ' || true)
  echo "   stored $stored articles" >&2
}

run_suck() {
  local label=$1 port=$2 group=$3
  command -v suck >/dev/null || { echo "$label: suck is not installed (package suck)"; return; }
  local dir=$work/suck
  rm -rf "$dir"
  mkdir -p "$dir/data" "$dir/tmp" "$dir/msgs"
  echo "$group 0" > "$dir/data/sucknewsrc"
  measure "$label" bash -c \
    "cd '$dir' && suck 127.0.0.1 -N $port -dd data -dt tmp -dm msgs -br batch -H -K -q -c </dev/null"
}

run_slrnpull() {
  local label=$1 port=$2 group=$3
  command -v slrnpull >/dev/null || { echo "$label: slrnpull is not installed (package slrnpull)"; return; }
  local dir=$work/slrnpull
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'default 100000 14 0\n%s 100000 14 0\n' "$group" > "$dir/slrnpull.conf"
  measure "$label" slrnpull -d "$dir" -h "127.0.0.1:$port" --no-post
}

run_raw() {
  local label=$1 port=$2 group=$3 depth=$4
  measure "$label" "$build_dir/bench/nntp/raw_nntp_client" 127.0.0.1 "$port" "$group" "$depth"
}

port_of() { echo $(( 20000 + RANDOM % 20000 )); }

# ---------------------------------------------------------------- on loopback
port=$(port_of)
mkdir -p "$work/inn"
"$server_script" start "$work/inn" "$port" "$((port + 1))" >/dev/null
"$server_script" newgroup "$work/inn" bench.small bench.large >/dev/null
echo "== loading $count small and $large large articles" >&2
make_batch bench.small "$count" 500 small > "$work/small.batch"
"$server_script" load "$work/inn" "$work/small.batch"
for chunk in $(seq 1 10 "$large"); do
  make_batch bench.large $(( large - chunk + 1 < 10 ? large - chunk + 1 : 10 )) 500000 "large$chunk" > "$work/large.batch"
  "$server_script" load "$work/inn" "$work/large.batch"
done
rm -f "$work/small.batch" "$work/large.batch"

for group in bench.small bench.large; do
  echo "== $group on loopback"
  for queue in 1 5 20; do
    make_host "$work/host" "$port" "$queue" "$group"
    run_qrelay "Q-RELAY (NntpQueue $queue)" "$work/host" NEWS1.BFG
  done
  run_suck "suck" "$port" "$group"
  run_slrnpull "slrnpull" "$port" "$group"
  run_raw "raw (10 in flight)" "$port" "$group" 10
done
"$server_script" stop "$work/inn" >/dev/null

# ---------------------------------------------------------------- at 20 ms round trip
if [ ! -f "$delay_proxy" ]; then
  echo "== round-trip part skipped (no delay proxy at $delay_proxy; set DELAY_PROXY)"
  exit 0
fi
port=$(port_of)
mkdir -p "$work/inn-rtt"
"$server_script" start "$work/inn-rtt" "$port" "$((port + 1))" >/dev/null
"$server_script" newgroup "$work/inn-rtt" bench.rtt bench.one bench.two bench.three >/dev/null
for group in bench.rtt bench.one bench.two bench.three; do
  make_batch "$group" "$rtt_count" 500 "$group" > "$work/rtt.batch"
  "$server_script" load "$work/inn-rtt" "$work/rtt.batch"
done
# Every client talks to the proxy; 10 ms each way makes every round trip 20 ms longer.
proxy_port=$((port + 2))
python3 "$delay_proxy" "$proxy_port" "$port" 10 3600 &
proxy_pid=$!
sleep 1
echo "== $rtt_count articles at 20 ms round trip"
for queue in 1 5 20; do
  make_host "$work/host" "$proxy_port" "$queue" bench.rtt
  run_qrelay "Q-RELAY (NntpQueue $queue)" "$work/host" NEWS1.BFG
done
run_raw "raw (20 in flight)" "$proxy_port" bench.rtt 20
echo "== three groups of $rtt_count at 20 ms round trip, NntpQueue 5"
make_host "$work/host" "$proxy_port" 5 bench.one bench.two bench.three
run_qrelay "Q-RELAY three workers at once" "$work/host" "NEWS1.BFG NEWS2.BFG NEWS3.BFG"
make_host "$work/host" "$proxy_port" 5 bench.one bench.two bench.three
start=$(date +%s.%N)
for name in NEWS1.BFG NEWS2.BFG NEWS3.BFG; do
  run_qrelay "Q-RELAY $name alone" "$work/host" "$name"
done
echo "   one after the other: $(echo "$(date +%s.%N) - $start" | bc) s in all"
