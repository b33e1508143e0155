#!/usr/bin/env bash
# Mail retrieval benchmark on loopback: a private dovecot holds COUNT messages of about SIZE bytes;
# each client fetches them all with deletion (the mailbox is loaded afresh before each client) and
# /usr/bin/time -v reports wall time, CPU time and peak memory.
#   Q-RELAY   into its incoming spool (batched SMTP files)
#   mpop      into a maildir                  (only when installed)
#   fetchmail into a batched SMTP file        (only when installed)
#   raw       pipelined RETR/DELE, discarding (the limit of the server and the loopback)
# Usage: bench/pop3/run-pop3-bench.sh [COUNT [SIZE [BUILD-DIR]]]   defaults: 10000 500
# QRELAY_WRAPPER, when set, runs Q-RELAY under it (e.g. "valgrind --tool=callgrind
# --callgrind-out-file=/tmp/q.out" for a profile; the figures of that run then mean nothing).
# ONE_WAY_MS, when set, puts the loopback delay proxy (DELAY_PROXY, default
# ../shared/tools/delay-proxy.py beside the checkout) between every client and the server, adding
# that many milliseconds each way (10: a 20 ms round trip). CLIENTS names the clients to run
# (default "Q-RELAY mpop fetchmail raw"; "Q-RELAY+filter" is Q-RELAY with a filter file of
# FILTER_RULES rules, default 30, none of which matches a benchmark message). TLS=1 starts the server with throw-away certificates
# (scripts/make-test-certs.sh) and lets every client but raw speak TLS from the first byte on its
# implicit-TLS port (POP3S), trusting the private authority; raw stays in the clear on the plain port.
# The server speaks TLS 1.3 only, as today's providers prefer; TLS_VERSION=1.2 makes it TLS 1.2 only.
set -euo pipefail

count=${1:-10000}
size=${2:-500}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${3:-$source_dir/build-pop3/release}
server_script=$source_dir/scripts/dovecot-test-server.sh
delay_proxy=${DELAY_PROXY:-$source_dir/../shared/tools/delay-proxy.py}
clients=" ${CLIENTS:-Q-RELAY mpop fetchmail raw} "

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

echo "== building (Release) in $build_dir" >&2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target qrelay raw_pop3_client -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-pop3-bench-XXXXXX")
port=$(( 20000 + RANDOM % 20000 ))
proxy_pid=""
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  "$server_script" stop "$work/dovecot" || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
chmod 0755 "$work"   # the server's unprivileged processes must reach their files
mkdir -p "$work/dovecot"
maildir=$work/dovecot/mail/ann/Maildir
client_port=$port
tls=${TLS:-}
if [ -n "$tls" ]; then
  tls_port=$((port + 2))
  "$source_dir/scripts/make-test-certs.sh" "$work/certs" >/dev/null
  chmod 0755 "$work/certs"
  "$server_script" start --tls "$work/certs/server.pem" "$work/certs/server.key" "$tls_port" \
    --tls-version "${TLS_VERSION:-1.3}" "$work/dovecot" "$port" ann:secret
  client_port=$tls_port
else
  "$server_script" start "$work/dovecot" "$port" ann:secret
fi
raw_port=$port
if [ -n "${ONE_WAY_MS:-}" ]; then
  [ -f "$delay_proxy" ] || { echo "no delay proxy at $delay_proxy (set DELAY_PROXY)" >&2; exit 1; }
  python3 "$delay_proxy" $((port + 1)) "$client_port" "$ONE_WAY_MS" 3600 &
  proxy_pid=$!
  client_port=$((port + 1))
  [ -n "$tls" ] || raw_port=$client_port
  sleep 1
fi
wanted() { [[ "$clients" == *" $1 "* ]]; }

# One message of about SIZE bytes (LF line ends, 72-character body lines).
make_message() {
  local number=$1
  printf 'From: Bench Sender <sender@example.net>\nTo: ann@example.net\nSubject: benchmark message %d\n' "$number"
  printf 'Message-ID: <bench-%d@example.net>\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n\n' "$number"
  local line
  line=$(printf '%071d' 0 | tr 0 x)
  local written=200
  while [ "$written" -lt "$size" ]; do
    echo "$line"
    written=$((written + 72))
  done
}

# Fills the mailbox straight into cur/ (names carry the sizes so the server need not read them).
load_mailbox() {
  rm -rf "$maildir/cur" "$maildir/new" "$maildir/tmp" "$maildir"/dovecot* 2>/dev/null || true
  mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
  make_message 0 > "$work/template"
  local bytes lines
  bytes=$(wc -c < "$work/template")
  lines=$(wc -l < "$work/template")
  local n
  for ((n = 1; n <= count; n++)); do
    cp "$work/template" "$maildir/cur/1700000000.$n.bench,S=$bytes,W=$((bytes + lines)):2,S"
  done
  chown -R mail:mail "$maildir"
  # The mailbox's own pages go to disk now, not inside the next client's measurement.
  sync
}

measure() {
  local name=$1; shift
  load_mailbox
  /usr/bin/time -v -o "$work/time-$name" "$@" > "$work/out-$name" 2>&1 ||
    { echo "$name exited with $?:" >&2; tail -5 "$work/out-$name" >&2; }
  local left wall user system peak
  left=$(find "$maildir/cur" "$maildir/new" -type f | wc -l)
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time-$name")
  user=$(awk -F': ' '/User time/ {print $2}' "$work/time-$name")
  system=$(awk -F': ' '/System time/ {print $2}' "$work/time-$name")
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-$name")
  printf '%-10s wall %8s  cpu %6.2f s  peak %7d kB  left on server %d\n' "$name" "$wall" \
    "$(echo "$user + $system" | bc)" "$peak" "$left"
}

echo "== $count messages of about $size bytes, dovecot on 127.0.0.1:$port${tls:+ (clients on its POP3S port $tls_port)}${ONE_WAY_MS:+, $ONE_WAY_MS ms added each way}; $(uptime | sed 's/.*load/load/')" >&2

# Q-RELAY in a Brightwell 2 host installation.
host=$work/host
mkdir -p "$host/LOG" "$host/SPOOL"
{ printf 'MZ'; head -c 2000 /dev/zero; printf 'Brightwell BW2 - https://www.brightwell-mail.org/'; head -c 200 /dev/zero; } > "$host/BW.EXE"
{ printf '%-34s (BW2)\r\n' '; Brightwell main configuration'; printf 'LOGDIR=LOG\\\r\n'; } > "$host/BWHOME.CFG"
head -c 64 /dev/zero > "$host/BOXEN.DB1"
# A time-out as long as the peers' own: a server may take many seconds to answer QUIT while it
# removes thousands of messages.
printf 'Pop3Server=127.0.0.1\r\nPop3Port=%d\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3MaxLen=0\r\nPop3Spool=SPOOL\r\nPop3TimeOut=120\r\n' "$client_port" > "$host/MAIN.BFG"
if [ -n "$tls" ]; then
  cp "$work/certs/ca.pem" "$host/CA.PEM"
  printf 'Pop3Tls=tls\r\nTlsCaFile=CA.PEM\r\n' >> "$host/MAIN.BFG"
fi
cp "$build_dir/Q-RELAY" "$host/Q-RELAY"
[ -z "${QRELAY_DEBUG:-}" ] || touch "$host/BWAGENT.DEB"   # debug lines in TAVO.LOG
if wanted Q-RELAY; then
  measure Q-RELAY bash -c "cd '$host' && rm -f SPOOL/* && ${QRELAY_WRAPPER:-} ./Q-RELAY MAIN.BFG /NOSMTP /NONEWS > /dev/null"
  echo "           spool files: $(ls "$host/SPOOL" | wc -l)"
fi

# The same with a filter file whose rules, each for every recipient, look at the Subject, the From
# or a header field and match none of the messages: every rule is walked for every message.
if wanted Q-RELAY+filter; then
  rules=${FILTER_RULES:-30}
  {
    printf "' benchmark filter: %d rules, none matching\r\n" "$rules"
    for ((n = 1; n <= rules; n++)); do
      case $((n % 3)) in
        0) printf -- '--- ALLE\r\n"*never-subject-%d*" \352S \257SKIP\r\n' "$n" ;;
        1) printf -- '--- ALLE\r\n"*@never-%d.example*" \352N \257DELE\r\n' "$n" ;;
        2) printf -- '--- ALLE\r\n"NEVER %d*" \352H"X-MAILER:" \257HEAD\r\n' "$n" ;;
      esac
    done
  } > "$host/BENCH.SW"
  { cat "$host/MAIN.BFG"; printf 'PPP_Killfile=BENCH.SW\r\n'; } > "$host/FILTER.BFG"
  measure Q-RELAY+filter bash -c "cd '$host' && rm -f SPOOL/* && ${QRELAY_WRAPPER:-} ./Q-RELAY FILTER.BFG /NOSMTP /NONEWS > /dev/null"
  echo "           spool files: $(ls "$host/SPOOL" | wc -l); filter loaded: $(grep -c 'Loading Sievewright' "$host/LOG/TAVO.LOG" || true), messages filtered: $(grep -c 'Filter: \|Killing: \|Header: ' "$host/LOG/TAVO.LOG" || true)"
fi

if wanted mpop && command -v mpop >/dev/null; then
  mkdir -p "$work/mpop-maildir/cur" "$work/mpop-maildir/new" "$work/mpop-maildir/tmp"
  cat > "$work/mpoprc" <<RC
account bench
host 127.0.0.1
port $client_port
user ann
password secret
auth user
$(if [ -n "$tls" ]; then printf 'tls on\ntls_starttls off\ntls_trust_file %s' "$work/certs/ca.pem"; else echo 'tls off'; fi)
keep off
delivery maildir $work/mpop-maildir
uidls_file $work/mpop-uidls
RC
  chmod 600 "$work/mpoprc"
  measure mpop mpop --file="$work/mpoprc" -q bench
fi

if wanted fetchmail && command -v fetchmail >/dev/null; then
  cat > "$work/fetchmailrc" <<RC
set no bouncemail
poll localhost via 127.0.0.1 protocol pop3 port $client_port auth password
  user "ann" password "secret" fetchall nokeep $(if [ -n "$tls" ]; then echo "ssl sslcertck sslcertfile '$work/certs/ca.pem' sslcommonname localhost"; else echo "sslproto ''"; fi)
RC
  chmod 600 "$work/fetchmailrc"
  measure fetchmail env FETCHMAILHOME="$work" fetchmail -f "$work/fetchmailrc" --bsmtp "$work/fetchmail.bsmtp" --nosyslog -s
fi

if wanted raw; then
  measure raw "$build_dir/bench/pop3/raw_pop3_client" 127.0.0.1 "$raw_port" ann secret
fi
