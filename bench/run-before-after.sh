#!/usr/bin/env bash
# Two builds of Q-RELAY on the same job, one run after the other in turns, in the same session: a
# change's cost measured on a machine that others share. The server is loaded once; each run gets
# a fresh host installation (empty bases and spool), so both builds do the same work every time.
#   nntp: a private INN (scripts/inn-test-server.sh) with COUNT small articles (about 500 bytes) in
#         one group, fetched by one news configuration (NntpQueue 5, no limits)
#   pop3: a private dovecot (scripts/dovecot-test-server.sh) with COUNT small messages (about 500
#         bytes), fetched with deletion; the mailbox is loaded afresh before every run
# Prints every run's wall and CPU time, then per build the median, the lowest and the highest of
# each, and the ratios of the medians (after / before). The wall time includes the flushes to disk,
# which wait for whatever else the machine has written; the CPU time does not.
#
# Usage: bench/run-before-after.sh nntp|pop3 BEFORE AFTER [PAIRS [COUNT]]
#        BEFORE, AFTER: the Q-RELAY executables (Release builds); defaults: 5 pairs, 10000
set -euo pipefail

job=${1:?nntp or pop3}
before=$(realpath "${2:?the Q-RELAY executable before}")
after=$(realpath "${3:?the Q-RELAY executable after}")
pairs=${4:-5}
count=${5:-10000}
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }
[ -x "$before" ] && [ -x "$after" ] || { echo "not executable: $before or $after" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-before-after-XXXXXX")
chmod 0755 "$work"   # the servers' unprivileged processes must reach their files
port=$(( 20000 + RANDOM % 20000 ))
cleanup() {
  case $job in
    nntp) "$source_dir/scripts/inn-test-server.sh" stop "$work/server" >/dev/null 2>&1 || true ;;
    pop3) "$source_dir/scripts/dovecot-test-server.sh" stop "$work/server" >/dev/null 2>&1 || true ;;
  esac
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/server"

# A Brightwell 2 host installation with the build's Q-RELAY and the job's configuration.
make_host() {
  local dir=$1 binary=$2
  rm -rf "$dir"
  mkdir -p "$dir/LOG" "$dir/SPOOL"
  { printf 'MZ'; head -c 2000 /dev/zero; printf 'Brightwell BW2 - https://www.brightwell-mail.org/'; head -c 200 /dev/zero; } > "$dir/BW.EXE"
  { printf '%-34s (BW2)\r\n' '; Brightwell main configuration'; printf 'LOGDIR=LOG\\\r\n'; } > "$dir/BWHOME.CFG"
  head -c 64 /dev/zero > "$dir/BOXEN.DB1"
  cp "$binary" "$dir/Q-RELAY"
  case $job in
    nntp)
      printf 'NntpServer=127.0.0.1\r\nNntpPort=%s\r\nNntpQueue=5\r\nNntpNewMax=0\r\nNntpMaxLen=0\r\nNntpList=N\r\n' \
        "$port" > "$dir/NEWS1.BFG"
      printf 'bench.small 0\r\n' > "$dir/NEWS1.RC"
      ;;
    pop3)
      printf 'Pop3Server=127.0.0.1\r\nPop3Port=%d\r\nPop3User=ann\r\nPop3Pass=secret\r\nPop3MaxLen=0\r\nPop3Spool=SPOOL\r\nPop3TimeOut=120\r\n' \
        "$port" > "$dir/MAIN.BFG"
      ;;
  esac
}

# ---------------------------------------------------------------- the servers
maildir=$work/server/mail/ann/Maildir
load_mailbox() {
  rm -rf "$maildir/cur" "$maildir/new" "$maildir/tmp" "$maildir"/dovecot* 2>/dev/null || true
  mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
  local bytes lines n
  bytes=$(wc -c < "$work/message")
  lines=$(wc -l < "$work/message")
  for ((n = 1; n <= count; n++)); do
    cp "$work/message" "$maildir/cur/1700000000.$n.bench,S=$bytes,W=$((bytes + lines)):2,S"
  done
  chown -R mail:mail "$maildir"
  sync
}

case $job in
  nntp)
    "$source_dir/scripts/inn-test-server.sh" start "$work/server" "$port" "$((port + 1))" >/dev/null
    "$source_dir/scripts/inn-test-server.sh" newgroup "$work/server" bench.small >/dev/null
    awk -v n="$count" 'BEGIN {
      line = sprintf("%071d", 0); gsub(/0/, "x", line)
      body = ""
      for (written = 0; written < 500; written += 72) body = body line "\n"
      for (i = 1; i <= n; i++) {
        article = "Path: bench\nFrom: Bench <bench@example.net>\nNewsgroups: bench.small\nSubject: benchmark " i \
                  "\nMessage-ID: <small-" i "@example.net>\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n\n" body
        printf "#! rnews %d\n%s", length(article), article
      }
    }' > "$work/batch"
    "$source_dir/scripts/inn-test-server.sh" load "$work/server" "$work/batch"
    rm -f "$work/batch"
    command_line="./Q-RELAY NEWS1.BFG /NOPOP3 /NOSMTP /NOPOST"
    ;;
  pop3)
    "$source_dir/scripts/dovecot-test-server.sh" start "$work/server" "$port" ann:secret >/dev/null
    {
      printf 'From: Bench Sender <sender@example.net>\nTo: ann@example.net\nSubject: benchmark message\n'
      printf 'Message-ID: <bench@example.net>\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n\n'
      for n in 1 2 3 4; do printf '%071d\n' 0 | tr 0 x; done
    } > "$work/message"
    command_line="./Q-RELAY MAIN.BFG /NOSMTP /NONEWS"
    ;;
  *) echo "nntp or pop3, not $job" >&2; exit 1 ;;
esac

# One run of a build; appends its wall time to the build's list.
run() {
  local name=$1 binary=$2
  [ "$job" = pop3 ] && load_mailbox
  make_host "$work/host" "$binary"
  /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c "cd '$work/host' && $command_line </dev/null >/dev/null 2>&1" || true
  local seconds cpu stored
  read -r seconds user system < <(tail -1 "$work/time")
  cpu=$(echo "$user + $system" | bc)
  case $job in
    nntp) stored=$(cat "$work/host"/SPOOL/N*.MSG 2>/dev/null | grep -c '^#! rnews ' || true) ;;
    pop3) stored=$(find "$work/host/SPOOL" -name 'M*.MSG' | wc -l) ;;
  esac
  printf '%-6s wall %7.2f s   cpu %6.2f s   %d stored\n' "$name" "$seconds" "$cpu" "$stored"
  [ "$stored" -eq "$count" ] || echo "       (expected $count)" >&2
  echo "$seconds" >> "$work/$name.wall"
  echo "$cpu" >> "$work/$name.cpu"
}

stats() {   # median lowest highest
  sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f", m, v[1], v[NR] }'
}

echo "== $job, $count small items, $pairs pairs in turns; $(uptime | sed 's/.*load/load/')"
for ((pair = 1; pair <= pairs; pair++)); do
  # Which build goes first changes from pair to pair, so neither always meets a warmer cache.
  if (( pair % 2 )); then run before "$before"; run after "$after"; else run after "$after"; run before "$before"; fi
done
for measure in wall cpu; do
  read -r before_median before_low before_high <<< "$(stats "$work/before.$measure")"
  read -r after_median after_low after_high <<< "$(stats "$work/after.$measure")"
  printf '%-4s before  median %6.2f s   lowest %6.2f   highest %6.2f\n' "$measure" "$before_median" "$before_low" "$before_high"
  printf '%-4s after   median %6.2f s   lowest %6.2f   highest %6.2f\n' "$measure" "$after_median" "$after_low" "$after_high"
  printf '%-4s after / before (medians): %.3f\n' "$measure" "$(echo "$after_median / $before_median" | bc -l)"
done
