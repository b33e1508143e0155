#!/usr/bin/env bash
# Memory bound of the POP3 worker against a hostile message: a local server offers one message
# whose body holds one line of BODY_MB megabytes, then one whose header holds one line of
# HEADER_MB megabytes (met by the TOP scan and again by RETR). Q-RELAY fetches each into a fresh
# host directory; /usr/bin/time reports its peak resident memory, and the spool file is compared
# byte for byte with what it must hold. The Windows program runs under wine when WIN32_DIR is
# given; wine's own resident memory is shown by a run with a one-megabyte message as the baseline.
# Usage: bench/pop3/run-memory-bench.sh [BUILD-DIR [WIN32-DIR [BODY_MB [HEADER_MB]]]]
#   defaults: build/linux, none, 300, 200
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-$source_dir/build/linux}
win32_dir=${2:-}
body_mb=${3:-300}
header_mb=${4:-200}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

cmake --build "$build_dir" --target qrelay huge_message_server -j2 >/dev/null
server=$build_dir/bench/pop3/huge_message_server
work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-memory-bench-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# A Brightwell 2 host with one POP3 account on the given port.
make_host() {
  local host=$1 port=$2
  mkdir -p "$host/LOG" "$host/SPOOL"
  printf 'BW2 brightwell-mail.org\n' > "$host/BW.EXE"
  printf '%-34s (BW2)\r\nLOGDIR=LOG\\\r\n' 'Brightwell 2 configuration' > "$host/BWHOME.CFG"
  : > "$host/BOXEN.DB1"
  printf 'Pop3Server=127.0.0.1\r\nPop3Port=%s\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3TimeOut=60\r\nPop3Envelope=ann@example.net\r\nPop3MaxLen=0\r\n' \
    "$port" > "$host/MAIN.BFG"
}

# run TARGET KIND MEGABYTES: prints the peak resident memory in KiB and whether the spool matches.
run() {
  local target=$1 kind=$2 megabytes=$3
  local host=$work/$target-$kind-$megabytes
  rm -f "$work/port"
  "$server" "$kind" "$megabytes" "$work/port" &
  local server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  make_host "$host" "$(cat "$work/port")"
  local program=("$build_dir/Q-RELAY")
  if [ "$target" = win32 ]; then
    cp "$win32_dir/Q-RELAY.EXE" "$host/"
    program=(env WINEDEBUG=-all wine "$host/Q-RELAY.EXE")
  else
    cp "$build_dir/Q-RELAY" "$host/"
    program=("$host/Q-RELAY")
  fi
  ( cd "$host" && /usr/bin/time -f '%M' -o "$work/peak" "${program[@]}" MAIN.BFG /NOSMTP /NONEWS </dev/null >/dev/null 2>&1 ) || true
  wait "$server_pid" || true
  local spool
  spool=$(ls "$host/SPOOL")
  local verdict="spool differs"
  if [ "$spool" = M0000.MSG ] && cmp -s <(tail -n +6 "$host/SPOOL/M0000.MSG") <("$server" "$kind" "$megabytes" --expected); then
    verdict="spool file as expected"
  fi
  printf '%-7s %-7s %5d MB line  peak %8d KiB  %s\n' "$target" "$kind" "$megabytes" "$(cat "$work/peak")" "$verdict"
  [ -n "${KEEP:-}" ] || rm -rf "$host"
}

targets=(native)
[ -n "$win32_dir" ] && targets+=(win32)
for target in "${targets[@]}"; do
  run "$target" body 1
  run "$target" body "$body_mb"
  run "$target" header "$header_mb"
done
