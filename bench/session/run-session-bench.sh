#!/usr/bin/env bash
# What a user waits for: one whole run of Q-RELAY over a slow link, against the peers that would do
# the same job one after the other and against raw clients (the limit of servers and link).
#
# Private dovecot (POP3), postfix with dovecot SASL (SMTP) and INN (NNTP) on loopback; every client
# talks through ../shared/tools/delay-proxy.py (DELAY_PROXY), ONE_WAY_MS each way (default 25: a
# 50 ms round trip). The job:
#   MAILS mails of about MAIL_SIZE bytes fetched (and deleted) with a FILTER_RULES-rule filter file
#   that matches none of them, OUTGOING messages sent with a login, ARTICLES articles in three
#   groups fetched, and 2 articles posted.
# Clients, each given the same job afresh:
#   Q-RELAY   one run, every connection TLS from the first byte (POP3S, SMTPS, NNTPS)
#   peers     mpop (TLS), msmtp once per message (TLS, its pipelining on), suck for the three
#             groups and rpost once per article (both in the clear: they speak no TLS); one after
#             the other
#   raw       raw_pop3_client, raw_smtp_client --pipelining, raw_nntp_client per group (in the
#             clear; posting not included), one after the other
# Q-RELAY's own fixed pauses (the spacing of its thread starts, which the host's timing asks for)
# are reported beside it.
#
# Usage: bench/session/run-session-bench.sh [BUILD-DIR]   (default build/bench-release)
# MAILS, MAIL_SIZE, FILTER_RULES, OUTGOING, ARTICLES, ONE_WAY_MS override the job.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-$source_dir/build/bench-release}
delay_proxy=${DELAY_PROXY:-$source_dir/../shared/tools/delay-proxy.py}
mails=${MAILS:-50}
mail_size=${MAIL_SIZE:-20000}
filter_rules=${FILTER_RULES:-30}
outgoing=${OUTGOING:-30}
articles=${ARTICLES:-500}
one_way_ms=${ONE_WAY_MS:-25}
scripts=$source_dir/scripts
groups=(bench.session.one bench.session.two bench.session.three)

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
[ -f "$delay_proxy" ] || { echo "no delay proxy at $delay_proxy (set DELAY_PROXY)" >&2; exit 1; }
for peer in mpop msmtp suck rpost; do
  command -v "$peer" >/dev/null || { echo "needs $peer (packages mpop, msmtp, suck)" >&2; exit 1; }
done

echo "== building (Release) in $build_dir" >&2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target qrelay raw_pop3_client raw_smtp_client raw_nntp_client -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-session-bench-XXXXXX")
chmod 0755 "$work"
proxy_pids=()
cleanup() {
  local pid
  for pid in "${proxy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$scripts/inn-test-server.sh" stop "$work/inn" >/dev/null 2>&1 || true
  "$scripts/postfix-test-server.sh" stop "$work/postfix" >/dev/null 2>&1 || true
  "$scripts/dovecot-test-server.sh" stop "$work/dovecot" >/dev/null 2>&1 || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- servers and slow links
base=$(( 20000 + RANDOM % 20000 ))
pop3_port=$base pop3s_port=$((base + 1))
smtp_port=$((base + 2)) smtps_port=$((base + 3))
nntp_port=$((base + 4)) nntp_auth_port=$((base + 5)) nntps_port=$((base + 6))
"$scripts/make-test-certs.sh" "$work/certs" >/dev/null
chmod 0755 "$work/certs"
mkdir -p "$work/dovecot" "$work/postfix" "$work/inn"
"$scripts/dovecot-test-server.sh" start --tls "$work/certs/server.pem" "$work/certs/server.key" "$pop3s_port" \
  "$work/dovecot" "$pop3_port" ann:secret reader:secret >/dev/null
"$scripts/postfix-test-server.sh" start --tls "$work/certs/server.pem" "$work/certs/server.key" "$smtps_port" \
  "$work/postfix" "$smtp_port" "$work/dovecot" >/dev/null
"$scripts/inn-test-server.sh" start --tls "$work/certs/server.pem" "$work/certs/server.key" "$nntps_port" \
  "$work/inn" "$nntp_port" "$nntp_auth_port" >/dev/null
"$scripts/inn-test-server.sh" newgroup "$work/inn" "${groups[@]}" >/dev/null

# Every client port gets a proxy 100 above the server's.
slow() { echo $(($1 + 100)); }
for port in $pop3_port $pop3s_port $smtp_port $smtps_port $nntp_port $nntps_port; do
  python3 "$delay_proxy" "$(slow "$port")" "$port" "$one_way_ms" 3600 &
  proxy_pids+=($!)
done
sleep 1

# ---------------------------------------------------------------- the job's data
ann_maildir=$work/dovecot/mail/ann/Maildir
reader_maildir=$work/dovecot/mail/reader/Maildir

make_mail() {   # number
  printf 'From: Session Sender <sender@example.net>\nTo: ann@example.net\nSubject: session mail %d\n' "$1"
  printf 'Message-ID: <session-%d@example.net>\nDate: Sun, 13 Dec 2026 12:00:00 +0000\n\n' "$1"
  awk -v size="$mail_size" 'BEGIN { line = sprintf("%071d", 0); gsub(/0/, "x", line)
    for (written = 200; written < size; written += 72) print line }'
}

load_mailbox() {
  rm -rf "$ann_maildir"/{cur,new,tmp} "$ann_maildir"/dovecot* 2>/dev/null || true
  mkdir -p "$ann_maildir"/{cur,new,tmp}
  local n bytes lines
  for ((n = 1; n <= mails; n++)); do
    make_mail "$n" > "$work/mail"
    bytes=$(wc -c < "$work/mail")
    lines=$(wc -l < "$work/mail")
    cp "$work/mail" "$ann_maildir/cur/1700000000.$n.session,S=$bytes,W=$((bytes + lines)):2,S"
  done
  chown -R mail:mail "$ann_maildir"
}

make_outgoing_message() {   # number
  printf 'From: Ann <ann@example.net>\nTo: reader@example.test\nSubject: outgoing %d\n' "$1"
  printf 'Message-ID: <out-%d@example.net>\nDate: Sun, 13 Dec 2026 12:00:00 +0000\n\n' "$1"
  awk 'BEGIN { line = sprintf("%071d", 0); gsub(/0/, "y", line); for (i = 0; i < 60; i++) print line }'
}

fill_outgoing() {   # directory: batch files M????.OUT
  rm -rf "$1"; mkdir -p "$1"
  local n
  for ((n = 1; n <= outgoing; n++)); do
    { printf 'HELO ann.example.net\nMAIL FROM:<ann@example.net>\nRCPT TO:<reader@example.test>\nDATA\n'
      make_outgoing_message "$n"; printf '.\nQUIT\n'; } > "$(printf '%s/M%04d.OUT' "$1" "$n")"
  done
}

delivered() { find "$reader_maildir/new" "$reader_maildir/cur" -type f 2>/dev/null | wc -l; }
empty_reader_mailbox() {
  local tries=0
  while [ "$(delivered)" -lt "$outgoing" ] && [ "$tries" -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  find "$reader_maildir/new" "$reader_maildir/cur" -type f -delete 2>/dev/null || true
}

make_article() {   # group number
  printf 'Path: session\nFrom: Bench <bench@example.net>\nNewsgroups: %s\nSubject: session article %d\n' "$1" "$2"
  printf 'Message-ID: <%s-%d@example.net>\nDate: Sun, 13 Dec 2026 12:00:00 +0000\n\n' "$1" "$2"
  awk 'BEGIN { line = sprintf("%071d", 0); gsub(/0/, "z", line); for (i = 0; i < 25; i++) print line }'
}
for index in 0 1 2; do
  group=${groups[$index]}
  per_group=$(( (articles + 2 - index) / 3 ))
  for ((n = 1; n <= per_group; n++)); do
    make_article "$group" "$n" > "$work/article"
    printf '#! rnews %d\n' "$(wc -c < "$work/article")"
    cat "$work/article"
  done > "$work/batch"
  "$scripts/inn-test-server.sh" load "$work/inn" "$work/batch"
done

post_counter=0
make_posting() {   # each call a new Message-ID, so that INN takes every client's articles
  post_counter=$((post_counter + 1))
  printf 'Newsgroups: %s\nFrom: Ann Poster <ann@example.net>\nSubject: posted %d\n' "${groups[0]}" "$post_counter"
  printf 'Message-ID: <posted-%d-%d@example.net>\n\nposted in the session benchmark\n' "$post_counter" "$$"
}

# A filter file of FILTER_RULES rules whose conditions match none of the mails: every header is
# read and judged, every mail fetched.
make_filter() {
  printf "' session benchmark filter\r\n"
  local n
  for ((n = 1; n <= filter_rules; n++)); do
    printf -- '--- ALLE\r\n"*no-such-subject-%d*" \xEAS \xAFSKIP\r\n' "$n"
  done
}

# ---------------------------------------------------------------- measuring
seconds_of() {   # /usr/bin/time -v report
  awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$1" |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }'
}

measure() {   # label command...: prints one line, leaves the seconds in $work/last.seconds
  local label=$1; shift
  /usr/bin/time -v -o "$work/time" "$@" > "$work/out-last" 2>&1 ||
    { echo "   ($label ended with $?)" >&2; tail -5 "$work/out-last" >&2; }
  local seconds
  seconds=$(seconds_of "$work/time")
  printf '  %-36s %7.2f s\n' "$label" "$seconds"
  echo "$seconds" > "$work/last.seconds"
}
last() { cat "$work/last.seconds"; }
sum() { echo "$@" | tr ' ' '\n' | awk '{ s += $1 } END { printf "%.2f", s }'; }

echo "== $mails mails of $mail_size bytes with $filter_rules filter rules, $outgoing sent, $articles articles in 3 groups, 2 posted; $((2 * one_way_ms)) ms round trip; $(uptime | sed 's/.*load/load/')"

# ---------------------------------------------------------------- Q-RELAY, one run
host=$work/host
mkdir -p "$host/LOG" "$host/IN" "$host/SPOOL"
{ printf 'MZ'; head -c 2000 /dev/zero; printf 'Brightwell BW2 - https://www.brightwell-mail.org/'; head -c 200 /dev/zero; } > "$host/BW.EXE"
{ printf '%-34s (BW2)\r\n' '; Brightwell main configuration'; printf 'LOGDIR=LOG\\\r\n'; } > "$host/BWHOME.CFG"
head -c 64 /dev/zero > "$host/BOXEN.DB1"
cp "$build_dir/Q-RELAY" "$work/certs/ca.pem" "$host/"
make_filter > "$host/FILTER.SW"
news_keys() {   # port group
  printf 'NntpServer=127.0.0.1\r\nNntpPort=%d\r\nNntpTls=tls\r\nNntpNewMax=0\r\nNntpMaxLen=0\r\nNntpList=N\r\n' "$1"
  printf 'NntpTimeOut=60\r\nTlsCaFile=ca.pem\r\n'
}
{ printf 'Pop3Server=127.0.0.1\r\nPop3Port=%d\r\nPop3Tls=tls\r\nPop3User=ann\r\nPop3Pass=secret\r\n' "$(slow "$pop3s_port")"
  printf 'Pop3MaxLen=0\r\nPop3Spool=IN\r\nPop3TimeOut=60\r\nPPP_Killfile=FILTER.SW\r\n'
  printf 'SmtpServer=127.0.0.1\r\nSmtpPort=%d\r\nSmtpTls=tls\r\nSmtpSpool=OUT\r\nSmtpTimeOut=60\r\n' "$(slow "$smtps_port")"
  printf 'SmtpAuth=LOGIN\r\nSmtpUser=ann\r\nSmtpPass=secret\r\n'
  news_keys "$(slow "$nntps_port")"; } > "$host/MAIN.BFG"
for index in 1 2; do news_keys "$(slow "$nntps_port")" > "$host/NEWS$((index + 1)).BFG"; done
for index in 0 1 2; do
  name=$([ "$index" -eq 0 ] && echo MAIN || echo "NEWS$((index + 1))")
  printf '%s 0\r\n' "${groups[$index]}" > "$host/$name.RC"
done

load_mailbox
fill_outgoing "$host/OUT"
make_posting > "$host/SPOOL/n0001.OUT"
make_posting > "$host/SPOOL/n0002.OUT"
echo "Q-RELAY, one run:"
measure "Q-RELAY MAIN.BFG NEWS2.BFG NEWS3.BFG" bash -c "cd '$host' && ./Q-RELAY MAIN.BFG NEWS2.BFG NEWS3.BFG </dev/null"
qrelay_seconds=$(last)
mail_in=$(find "$host/IN" -type f | wc -l)
news_in=$(cat "$host"/SPOOL/N*.MSG 2>/dev/null | grep -c '^#! rnews ' || true)
printf '  %-36s %d mail files, %d articles, %d of %d sent, %d articles left to post\n' "(result)" \
  "$mail_in" "$news_in" "$(( outgoing - $(find "$host/OUT" -name 'M*.OUT' | wc -l) ))" "$outgoing" \
  "$(find "$host/SPOOL" -name 'n*.OUT' | wc -l)"
grep -q "TLS: TLSv1" "$host/LOG/TAVO.LOG" 2>/dev/null || true
# The main routine spaces its thread starts (console, POP3, each news worker) by a fixed pause.
spacing_ms=$(sed -n 's/.*threadStartSpacingMs *= *\([0-9]*\).*/\1/p' "$source_dir/app/Agent.cpp" | head -1)
pauses=$(echo "${spacing_ms:-50} * (2 + 3) / 1000" | bc -l)
printf '  %-36s %7.2f s\n' "of which fixed pauses (thread starts)" "$pauses"
empty_reader_mailbox

# ---------------------------------------------------------------- the peers, one after the other
echo "peers, one after the other:"
load_mailbox
mkdir -p "$work/mpop-maildir"/{cur,new,tmp}
cat > "$work/mpoprc" <<RC
account session
host 127.0.0.1
port $(slow "$pop3s_port")
user ann
password secret
auth user
tls on
tls_starttls off
tls_trust_file $work/certs/ca.pem
keep off
delivery maildir $work/mpop-maildir
uidls_file $work/mpop-uidls
RC
chmod 600 "$work/mpoprc"
# mpop has no filter file of this kind; it fetches everything, which is what this filter decides.
measure "mpop" mpop --file="$work/mpoprc" -q session
peer_seconds=$(last)

fill_outgoing "$work/msmtp-out"
msmtp_all() {
  local file
  for file in "$work"/msmtp-out/M*.OUT; do
    sed -e '1,4d' -e '$d' "$file" | sed '$d' |
      msmtp --host=127.0.0.1 --port="$(slow "$smtps_port")" --tls=on --tls-starttls=off \
        --tls-trust-file="$work/certs/ca.pem" --auth=login --user=ann --passwordeval='echo secret' \
        --from=ann@example.net reader@example.test && rm "$file"
  done
}
export -f msmtp_all slow
export work smtps_port
measure "msmtp, once per message" bash -c msmtp_all
peer_seconds="$peer_seconds $(last)"
empty_reader_mailbox

mkdir -p "$work/suck"/{data,tmp,msgs}
for group in "${groups[@]}"; do echo "$group 0"; done > "$work/suck/data/sucknewsrc"
measure "suck, three groups" bash -c \
  "cd '$work/suck' && suck 127.0.0.1 -N $(slow "$nntp_port") -dd data -dt tmp -dm msgs -br batch -H -K -q -c </dev/null"
peer_seconds="$peer_seconds $(last)"
make_posting > "$work/post1"
make_posting > "$work/post2"
measure "rpost, once per article" bash -c \
  "rpost 127.0.0.1 -N $(slow "$nntp_port") < '$work/post1' && rpost 127.0.0.1 -N $(slow "$nntp_port") < '$work/post2'"
peer_seconds="$peer_seconds $(last)"
peers_sum=$(sum $peer_seconds)
printf '  %-36s %7.2f s\n' "sum" "$peers_sum"

# ---------------------------------------------------------------- raw clients
echo "raw clients, one after the other (posting not included):"
load_mailbox
measure "raw POP3" "$build_dir/bench/pop3/raw_pop3_client" 127.0.0.1 "$(slow "$pop3_port")" ann secret
raw_seconds=$(last)
fill_outgoing "$work/raw-out"
measure "raw SMTP (pipelining)" "$build_dir/bench/smtp/raw_smtp_client" --pipelining 127.0.0.1 "$(slow "$smtp_port")" "$work/raw-out"
raw_seconds="$raw_seconds $(last)"
empty_reader_mailbox
for group in "${groups[@]}"; do
  measure "raw NNTP $group" "$build_dir/bench/nntp/raw_nntp_client" 127.0.0.1 "$(slow "$nntp_port")" "$group" 20
  raw_seconds="$raw_seconds $(last)"
done
raw_sum=$(sum $raw_seconds)
printf '  %-36s %7.2f s\n' "sum" "$raw_sum"

echo "Q-RELAY: $(echo "$qrelay_seconds / $peers_sum" | bc -l | xargs printf '%.2f')x the peers' sum;" \
  "$(echo "$qrelay_seconds / ($raw_sum + $pauses)" | bc -l | xargs printf '%.2f')x the raw clients' sum plus its fixed pauses"
