#!/usr/bin/env bash
# Console benchmark: Q-RELAY draws its status screen in a tmux pane of 80 x 25 while its workers
# wait on a server that accepts connections and never answers. Over SECONDS (after a few seconds
# of warm-up) it measures
#   - the CPU time of the console thread (the busiest thread of the process: the workers sleep in
#     their socket waits) and of the whole process, as a share of one core (goal: below 5 %);
#   - the bytes written to the terminal per second (goal: near 0 while nothing changes but the
#     clock), next to what redrawing the whole screen on every 5 ms pass would send.
# The Windows build runs under wine when its build directory is given (or build/win32 exists);
# there the console is wine's, so the figures include conhost.exe, the process that turns the
# console into terminal output. wineserver is shared by every wine program of the prefix and is
# reported only for information.
# Usage: bench/console/run-console-bench.sh [SECONDS [BUILD-DIR [WIN32-BUILD-DIR]]]
#   defaults: 20, build/linux, build/win32
set -euo pipefail

seconds=${1:-20}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${2:-$source_dir/build/linux}
win32_dir=${3:-$source_dir/build/win32}
warmup=4
ticks_per_second=$(getconf CLK_TCK)

command -v tmux >/dev/null || { echo "needs tmux" >&2; exit 1; }
echo "== building in $build_dir" >&2
cmake --build "$build_dir" --target qrelay silent_server -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-console-bench-XXXXXX")
tmux_socket=qrelay-bench-$$
server_pid=""
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The silent server, in the background; its first line is its port.
"$build_dir/bench/silent_server" $((seconds + warmup + 120)) >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")

# A Brightwell 2 host installation whose account names the silent server for every service.
host=$work/host
mkdir -p "$host/LOG" "$host/SPOOL"
{ printf 'MZ'; head -c 200 /dev/zero; printf 'Brightwell BW2 point mail reader - https://www.brightwell-mail.org/'; } >"$host/BW.EXE"
{ printf '%-34s (BW2)\r\n' '; Brightwell main configuration'; printf 'SCREENLINES=25\r\nLOGDIR=LOG\\\r\n'; } >"$host/BWHOME.CFG"
head -c 64 /dev/zero >"$host/BOXEN.DB1"
printf 'Pop3Server=127.0.0.1\r\nPop3Port=%s\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3Spool=SPOOL\r\nPop3TimeOut=600\r\nSmtpServer=127.0.0.1\r\nSmtpPort=%s\r\nSmtpSpool=SPOOL\r\nSmtpTimeOut=600\r\nNntpServer=127.0.0.1\r\nNntpPort=%s\r\n' \
  "$port" "$port" "$port" >"$host/MAIN.BFG"

# utime + stime of a process or thread, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "$1/stat" 2>/dev/null || echo 0; }

children_of() { cat /proc/"$1"/task/*/children 2>/dev/null || true; }

percent() { awk -v t="$1" -v s="$2" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f %%", 100 * t / hz / s }'; }

run_target() {
  local name=$1 command=$2
  local output=$work/terminal-$name
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  # The pane waits a moment so that every byte Q-RELAY writes reaches the recording.
  tmux -L "$tmux_socket" new-session -d -x 80 -y 25 "cd '$host' && sleep 1 && $command; sleep 600"
  tmux -L "$tmux_socket" pipe-pane -o "cat >'$output'"

  local shell pid="" attempt
  shell=$(tmux -L "$tmux_socket" list-panes -F '#{pane_pid}')
  for attempt in $(seq 300); do
    for candidate in $(children_of "$shell"); do
      case $(cat /proc/"$candidate"/comm 2>/dev/null) in Q-RELAY|Q-RELAY.EXE) pid=$candidate ;; esac
    done
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "$name: Q-RELAY did not start" >&2; return 1; }
  sleep "$warmup"
  # conhost.exe of this console: the wine process whose command line names the console server.
  local conhost=""
  if [ "$name" = Win32 ]; then
    for candidate in $(pgrep -u "$(id -u)" -f 'conhost.exe --unix' || true); do
      [ "$candidate" -gt "$pid" ] && conhost=$candidate
    done
  fi
  local wineserver
  wineserver=$(pgrep -u "$(id -u)" -x wineserver64 || pgrep -u "$(id -u)" -x wineserver || true)

  declare -A before
  local task
  for task in /proc/"$pid"/task/*; do before[$task]=$(cpu_ticks "$task"); done
  local process_before bytes_before conhost_before=0 wineserver_before=0
  process_before=$(cpu_ticks /proc/"$pid")
  bytes_before=$(stat -c %s "$output")
  [ -n "$conhost" ] && conhost_before=$(cpu_ticks /proc/"$conhost")
  [ -n "$wineserver" ] && wineserver_before=$(cpu_ticks /proc/"$wineserver")

  sleep "$seconds"

  local busiest=0 used
  for task in /proc/"$pid"/task/*; do
    used=$(( $(cpu_ticks "$task") - ${before[$task]:-0} ))
    [ "$used" -gt "$busiest" ] && busiest=$used
  done
  local process_used bytes_used conhost_used=0 wineserver_used=0
  process_used=$(( $(cpu_ticks /proc/"$pid") - process_before ))
  bytes_used=$(( $(stat -c %s "$output") - bytes_before ))
  [ -n "$conhost" ] && conhost_used=$(( $(cpu_ticks /proc/"$conhost") - conhost_before ))
  [ -n "$wineserver" ] && wineserver_used=$(( $(cpu_ticks /proc/"$wineserver") - wineserver_before ))

  # The first seconds hold the first whole frame: its size is what a full redraw costs.
  local frame_bytes=$bytes_before
  tmux -L "$tmux_socket" send-keys M-x
  sleep 3

  echo "== $name: $seconds s with every worker waiting on a silent server"
  echo "   console thread CPU:   $(percent "$busiest" "$seconds") of one core"
  echo "   whole process CPU:    $(percent "$process_used" "$seconds")"
  if [ "$name" = Win32 ]; then
    echo "   conhost.exe CPU:      $(percent "$conhost_used" "$seconds")"
    echo "   wineserver CPU:       $(percent "$wineserver_used" "$seconds") (shared with every wine program of the prefix)"
  fi
  awk -v b="$bytes_used" -v s="$seconds" -v f="$frame_bytes" 'BEGIN {
    rate = b / s; full = f * 200
    printf "   terminal output:      %.1f bytes/s (first screen with banner: %d bytes)\n", rate, f
    printf "   full redraw per pass: %.0f bytes/s, %.0f times as much\n", full, (rate > 0 ? full / rate : 0) }'
}

cp "$build_dir/Q-RELAY" "$host/Q-RELAY"
run_target Native "./Q-RELAY MAIN.BFG"

if [ -f "$win32_dir/Q-RELAY.EXE" ]; then
  cp "$win32_dir/Q-RELAY.EXE" "$host/Q-RELAY.EXE"
  export WINEDEBUG=-all
  run_target Win32 "wine Q-RELAY.EXE MAIN.BFG"
fi
