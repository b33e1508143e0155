#!/usr/bin/env bash
# Mail sending benchmark on loopback: a private postfix (in front of a private dovecot, which gets
# the mail) takes COUNT messages of about SIZE bytes from each client; /usr/bin/time -v reports
# wall time, CPU time and peak memory.
#   Q-RELAY batch    COUNT batch files "M????.OUT", burst on and off
#   Q-RELAY single   COUNT single-message files "*.EML" (behind one empty batch file), burst on
#   msmtp            one call per message, as it is used from a spool     (only when installed)
#   raw              the batch files over one connection in lock-step, no checks (the limit)
#   raw pipelining   the same with RFC 2920 pipelining: one round trip per message
# Every client gets the same files afresh, and the mailbox is emptied (after postfix has delivered
# everything) before each one.
# Usage: bench/smtp/run-smtp-bench.sh [COUNT [SIZE [BUILD-DIR]]]   defaults: 1000 1000
# Environment:
#   RTT_MS=20            every client goes through ../shared/tools/delay-proxy.py (DELAY_PROXY), which
#                        adds this round trip (half of it each way)
#   BASELINE_QRELAY=PATH also measures this Q-RELAY binary (say, one built from the main branch)
#                        with batch files and with single-message files, burst on, in the same run
set -euo pipefail

count=${1:-1000}
size=${2:-1000}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${3:-$source_dir/build/bench-release}
dovecot_script=$source_dir/scripts/dovecot-test-server.sh
postfix_script=$source_dir/scripts/postfix-test-server.sh

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

echo "== building (Release) in $build_dir" >&2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target qrelay raw_smtp_client -j2 >/dev/null

rtt_ms=${RTT_MS:-0}
delay_proxy=${DELAY_PROXY:-$source_dir/../shared/tools/delay-proxy.py}
baseline=${BASELINE_QRELAY:-}
[ "$rtt_ms" = 0 ] || [ -r "$delay_proxy" ] || { echo "no delay proxy at $delay_proxy (set DELAY_PROXY)" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no Q-RELAY binary at $baseline" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-smtp-bench-XXXXXX")
pop3_port=$(( 20000 + RANDOM % 10000 ))
smtp_port=$(( 30000 + RANDOM % 10000 ))
proxy_pid=""
cleanup() {
  [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null || true
  "$postfix_script" stop "$work/postfix" || true
  "$dovecot_script" stop "$work/dovecot" || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir -p "$work/dovecot" "$work/postfix"
"$dovecot_script" start "$work/dovecot" "$pop3_port" reader:secret
"$postfix_script" start "$work/postfix" "$smtp_port" "$work/dovecot"
maildir=$work/dovecot/mail/reader/Maildir

# The port the clients use: postfix's own, or the delay proxy's in front of it.
client_port=$smtp_port
if [ "$rtt_ms" != 0 ]; then
  client_port=$(( smtp_port + 1 ))
  python3 "$delay_proxy" "$client_port" "$smtp_port" "$(( rtt_ms / 2 ))" 3600 &
  proxy_pid=$!
  until (exec 3<>"/dev/tcp/127.0.0.1/$client_port") 2>/dev/null; do sleep 0.05; done
fi

# The header and a body of about SIZE bytes in all (LF line ends, 72-character body lines).
make_message() {
  local number=$1
  printf 'From: Bench Sender <sender@example.net>\nTo: reader@example.test\nSubject: benchmark message %d\n' "$number"
  printf 'Message-ID: <bench-%d@example.net>\nDate: 12 Dec 2026 12:00:00\nX-Mailer: BW2 2.10\n\n' "$number"
  local line written=220
  line=$(printf '%071d' 0 | tr 0 x)
  while [ "$written" -lt "$size" ]; do
    echo "$line"
    written=$((written + 72))
  done
}

make_message 0 > "$work/message"
{ printf 'HELO bench.example.net\nMAIL FROM:<sender@example.net>\nRCPT TO:<reader@example.test>\nDATA\n'
  cat "$work/message"; printf '.\nQUIT\n'; } > "$work/batch"
{ printf 'From sender@example.net Sat Dec 12 12:00:00 2026\n'; cat "$work/message"; } > "$work/single"

fill_spool() {   # kind: batch or single
  rm -rf "$work/out"; mkdir -p "$work/out"
  local n
  for ((n = 1; n <= count; n++)); do
    if [ "$1" = batch ]; then cp "$work/batch" "$(printf '%s/out/M%04d.OUT' "$work" "$n")"
    else cp "$work/single" "$(printf '%s/out/S%05d.EML' "$work" "$n")"; fi
  done
  [ "$1" = batch ] || printf 'HELO bench.example.net\nQUIT\n' > "$work/out/M0000.OUT"
}

delivered() { find "$maildir/new" "$maildir/cur" -type f 2>/dev/null | wc -l; }

# Waits until postfix has delivered what the last client sent, then empties the mailbox.
drain() {
  local expected=$1 tries=0
  while [ "$(delivered)" -lt "$expected" ] && [ "$tries" -lt 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  local got
  got=$(delivered)
  find "$maildir/new" "$maildir/cur" -type f -delete
  echo "$got"
}

measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/time" "$@" > "$work/out-log" 2>&1 ||
    { echo "$name exited with $?:" >&2; tail -5 "$work/out-log" >&2; }
  local wall user system peak left got
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time")
  user=$(awk -F': ' '/User time/ {print $2}' "$work/time")
  system=$(awk -F': ' '/System time/ {print $2}' "$work/time")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  left=$(find "$work/out" -type f 2>/dev/null | wc -l)
  got=$(drain "$count")
  printf '%-22s wall %8s  cpu %6.2f s  peak %7d kB  files left %d  delivered %d\n' "$name" "$wall" \
    "$(echo "$user + $system" | bc)" "$peak" "$left" "$got"
}

echo "== $count messages of about $size bytes, postfix on 127.0.0.1:$smtp_port, round trip +${rtt_ms} ms" >&2

# Q-RELAY in a Brightwell 2 host installation whose outgoing spool is the work directory's "out".
host=$work/host
mkdir -p "$host/LOG" "$host/IN"
{ printf 'MZ'; head -c 2000 /dev/zero; printf 'Brightwell BW2 - https://www.brightwell-mail.org/'; head -c 200 /dev/zero; } > "$host/BW.EXE"
{ printf '%-34s (BW2)\r\n' '; Brightwell main configuration'; printf 'LOGDIR=LOG\\\r\n'; } > "$host/BWHOME.CFG"
head -c 64 /dev/zero > "$host/BOXEN.DB1"
cp "$build_dir/Q-RELAY" "$host/Q-RELAY"
[ -z "$baseline" ] || cp "$baseline" "$host/Q-RELAY.BASE"
qrelay() {   # burst switch [program]
  printf 'SmtpServer=127.0.0.1\r\nSmtpPort=%d\r\nSmtpSpool=%s\r\nSmtpBurst=%s\r\nPop3Spool=IN\r\n' \
    "$client_port" "$work/out" "$1" > "$host/MAIN.BFG"
  (cd "$host" && ${QRELAY_WRAPPER:-} "./${2:-Q-RELAY}" MAIN.BFG /NOPOP3 /NONEWS > /dev/null)
}
export -f qrelay
export host client_port work

[ -z "$baseline" ] || { fill_spool batch; measure "baseline batch burst" bash -c "qrelay Y Q-RELAY.BASE"; }
fill_spool batch;  measure "Q-RELAY batch burst" bash -c "qrelay Y"
fill_spool batch;  measure "Q-RELAY batch no burst" bash -c "qrelay N"
fill_spool single; measure "Q-RELAY single burst" bash -c "qrelay Y"
[ -z "$baseline" ] || { fill_spool single; measure "baseline single burst" bash -c "qrelay Y Q-RELAY.BASE"; }
fill_spool batch;  measure "raw lock-step" "$build_dir/bench/smtp/raw_smtp_client" 127.0.0.1 "$client_port" "$work/out"
fill_spool batch;  measure "raw pipelining" "$build_dir/bench/smtp/raw_smtp_client" --pipelining 127.0.0.1 "$client_port" "$work/out"

if command -v msmtp >/dev/null; then
  fill_spool single
  msmtp_all() {
    local file
    for file in "$work"/out/*.EML; do
      tail -n +2 "$file" | msmtp --host=127.0.0.1 --port="$client_port" --tls=off --auth=off \
        --from=sender@example.net reader@example.test && rm "$file"
    done
  }
  export -f msmtp_all
  measure "msmtp per message" bash -c msmtp_all
fi
