#!/usr/bin/env bash
# The demo: builds Q-RELAY for Linux if needed, sets up a sample Brightwell 2 host installation in
# a temporary directory beside private mail and news servers on loopback ports, and runs the whole
# job of one account there in one run of Q-RELAY DEMO.BFG:
#   - mail fetched from dovecot over TLS (STLS, APOP) through a small filter file that skips one
#     mail, cuts one to its header and redirects one to another recipient;
#   - the outgoing spool sent through postfix with an SMTP login;
#   - news fetched from INN into the news spool, one article posted, and one article the host asked
#     for by its Message-ID (request base REQUEST.ID) served.
# The mail sent in that run reaches the POP3 server only after the run's POP3 session has asked for
# its list, so a second short run (POP3 alone) fetches it back.
# In a terminal the agent shows its live status screen; without one it only writes its log. At the
# end the demo prints a summary and the log, converted from the host's code page to UTF-8.
#
#   QRELAY_DEMO_KEEP=1        keep the host directory
#   QRELAY_DEMO_PROGRAM=FILE  run this Q-RELAY instead of building one (the test command does)
#   QRELAY_DEMO_PAUSE=SECONDS in a terminal, how long the final screen of the run stays (default 8);
#                             Escape ends the pause
set -euo pipefail

script_start=$SECONDS
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ -n "${QRELAY_DEMO_PROGRAM:-}" ]; then
  program=$QRELAY_DEMO_PROGRAM
  [ -x "$program" ] || { echo "demo: $program is not a program" >&2; exit 1; }
else
  # A fresh machine first gets the compilers and the local servers the demo runs.
  "$root/scripts/install-deps.sh"
  # A build of its own: the test command's build/linux is a sanitized clang build.
  build=$root/build/demo
  echo "== building Q-RELAY ($build)"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQRELAY_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target qrelay -j 2 >/dev/null
  program=$build/Q-RELAY
fi

# No "." in the directory name: the agent reads a dotted path as a configuration's extension.
host=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-demo-XXXXXX")
servers=$(mktemp -d "${TMPDIR:-/tmp}/qrelay-demo-servers-XXXXXX")
# The servers run as their own users (postfix, news), who must reach their directories.
chmod 755 "$servers"
started_servers=()
cleanup() {
  stop_local_servers
  rm -rf "$servers"
  if [ "${QRELAY_DEMO_KEEP:-0}" = 1 ]; then
    echo "== the host installation is kept in $host"
  else
    rm -rf "$host"
  fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- local servers
# All on 127.0.0.1. The mail user and the news user of the demo account.
user=demo
password=demo-secret
news_group=local.demo
archive_group=local.archive

# A port nothing listens on yet.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# A sample mail for the demo's mailbox: From, Subject, then the body line.
sample_mail() {
  printf 'From: %s\r\nTo: demo@example.test\r\nSubject: %s\r\nMessage-ID: <demo-%s-%s@example.org>\r\n\r\n%s\r\n' \
    "$1" "$2" "$3" "$$" "$4"
}

# An rnews batch of one article.
rnews_article() {
  local article
  article=$(printf 'Path: demo-feed\nFrom: News Author <author@example.org>\nNewsgroups: %s\nSubject: %s\nMessage-ID: %s\nDate: Sat, 12 Dec 2026 12:00:00 +0000\n\n%s\n' \
    "$1" "$2" "$3" "$4")
  printf '#! rnews %d\n%s\n' $(($(printf '%s\n' "$article" | wc -c))) "$article"
}

start_local_servers() {
  "$root/scripts/make-test-certs.sh" "$servers/certs" >/dev/null

  local pop3_port pop3s_port smtp_port smtps_port nntp_port nntp_auth_port nntps_port
  pop3_port=$(free_port)
  pop3s_port=$(free_port)
  echo "== starting a POP3 server (dovecot) on 127.0.0.1:$pop3_port, offering STLS"
  mkdir "$servers/dovecot"
  "$root/scripts/dovecot-test-server.sh" start --tls "$servers/certs/server.pem" "$servers/certs/server.key" \
    "$pop3s_port" "$servers/dovecot" "$pop3_port" "$user:$password"
  started_servers+=(dovecot)
  # What the filter file (DEMO.SW below) does with each of them is in their subjects.
  sample_mail 'Ann Sender <ann@example.org>' 'Minutes of the meeting' 1 'The minutes are attached in spirit.' >"$servers/mail-1.eml"
  sample_mail 'Shop <offers@shop.example>' 'Big sale today' 2 'Left on the server by the filter.' >"$servers/mail-2.eml"
  sample_mail 'List <list@example.org>' 'The weekly newsletter' 3 'Only the header of this one is fetched.' >"$servers/mail-3.eml"
  sample_mail 'Ann Sender <ann@example.org>' 'For the boss' 4 'Fetched for boss@example.org instead.' >"$servers/mail-4.eml"
  "$root/scripts/dovecot-test-server.sh" deliver "$servers/dovecot" "$user" "$servers"/mail-?.eml

  smtp_port=$(free_port)
  smtps_port=$(free_port)
  echo "== starting an SMTP server (postfix) on 127.0.0.1:$smtp_port, offering STARTTLS, delivering to that POP3 server"
  mkdir "$servers/postfix"
  "$root/scripts/postfix-test-server.sh" start --tls "$servers/certs/server.pem" "$servers/certs/server.key" \
    "$smtps_port" "$servers/postfix" "$smtp_port" "$servers/dovecot"
  started_servers+=(postfix)

  nntp_port=$(free_port)
  nntp_auth_port=$(free_port)
  nntps_port=$(free_port)
  echo "== starting a news server (INN) on 127.0.0.1:$nntp_port, offering STARTTLS"
  mkdir "$servers/inn"
  chmod 755 "$servers/inn"
  "$root/scripts/inn-test-server.sh" start --tls "$servers/certs/server.pem" "$servers/certs/server.key" "$nntps_port" \
    "$servers/inn" "$nntp_port" "$nntp_auth_port" "$user:$password" >/dev/null
  started_servers+=(inn)
  "$root/scripts/inn-test-server.sh" newgroup "$servers/inn" "$news_group" "$archive_group" >/dev/null
  {
    rnews_article "$news_group" 'Welcome to local.demo' "<welcome-$$@example.org>" 'The first article of the group.'
    rnews_article "$news_group" 'Second article' "<second-$$@example.org>" 'Another one.'
    rnews_article "$archive_group" 'The FAQ' "<faq-$$@example.org>" 'Asked for by its Message-ID.'
  } >"$servers/articles.rnews"
  chmod 644 "$servers/articles.rnews"
  "$root/scripts/inn-test-server.sh" load "$servers/inn" "$servers/articles.rnews"

  server_keys=(
    "Pop3Server=127.0.0.1" "Pop3Port=$pop3_port" "Pop3User=$user" "Pop3Pass=$password" "Pop3Auth=Y"
    "Pop3Envelope=$user@example.test"
    "SmtpServer=127.0.0.1" "SmtpPort=$smtp_port" "SmtpAuth=CRAM-MD5" "SmtpUser=$user" "SmtpPass=$password"
    "NntpServer=127.0.0.1" "NntpPort=$nntp_port" "NntpList=N"
  )
}

stop_local_servers() {
  local server
  for server in "${started_servers[@]}"; do
    "$root/scripts/$server-test-server.sh" stop "$servers/$server" >/dev/null 2>&1 || true
  done
  started_servers=()
}

# ---------------------------------------------------------------- the host installation
echo "== setting up a Brightwell 2 host installation in $host"
mkdir -p "$host/LOG" "$host/SPOOL" "$host/OUT" "$host/NEWS"

# BW.EXE stands in for the host program: detection looks only for the version marker "BW2" and
# the family's domain "brightwell-mail.org" inside it.
{
  printf 'MZ'
  head -c 2000 /dev/zero
  printf 'Brightwell BW2 point mail reader - https://www.brightwell-mail.org/'
  head -c 2000 /dev/zero
} >"$host/BW.EXE"

# The host's main configuration: the version text " (BW2)" must begin at character 35.
{
  printf '%-34s (BW2)\r\n' '; Brightwell main configuration'
  printf 'SCREENLINES=25\r\nLOGDIR=LOG\\\r\nSHELL25=N\r\nBLINDENSUPPORT=N\r\n'
} >"$host/BWHOME.CFG"
head -c 64 /dev/zero >"$host/BOXEN.DB1"

start_local_servers

# The account configuration, in the host's own format: incoming mail into SPOOL, outgoing mail from
# OUT, news in and out through NEWS, the filter file DEMO.SW.
{
  printf '; Demo account\r\n'
  printf 'Pop3Spool=SPOOL\r\nSmtpSpool=OUT\r\nNntpSpool=NEWS\r\nPPP_Killfile=DEMO.SW\r\n'
  for key in "${server_keys[@]}"; do printf '%s\r\n' "$key"; done
} >"$host/DEMO.BFG"
# The TLS keys stand in the extension file, which the host never writes.
cp "$servers/certs/ca.pem" "$host/DEMOCA.PEM"
printf 'ExPop3Tls=starttls\r\nExSmtpTls=starttls\r\nExNntpTls=starttls\r\nExTlsCaFile=DEMOCA.PEM\r\n' >"$host/DEMO.BFE"

# The filter file, in the host's code page: "\352" is its "Ω" (the field to test: S subject,
# H a header line), "\257" its "»" before the action.
printf "' Demo filter\r\n--- ALLE\r\n%s\r\n%s\r\n%s\r\n" \
  $'"*SALE*" \352S \257SKIP' \
  $'"*NEWSLETTER*" \352S \257HEAD' \
  $'"*BOSS*" \352S \257Envelope-To: boss@example.org' >"$host/DEMO.SW"

# The subscribed groups with their article pointers.
printf '%s 0\r\n' "$news_group" >"$host/DEMO.RC"

# The outgoing spool: one batch file with one mail to the demo's own mailbox.
printf 'HELO demo.example.test\nMAIL FROM:<%s@example.test>\nRCPT TO:<%s@example.test>\nDATA\nFrom: Demo User <%s@example.test>\nTo: %s@example.test\nSubject: Sent by Q-RELAY\nMessage-ID: <sent-%s@example.test>\n\nThis mail went out through postfix and came back by POP3.\n.\nQUIT\n' \
  "$user" "$user" "$user" "$user" "$$" >"$host/OUT/M0001.OUT"

# One article to post.
printf 'Newsgroups: %s\nFrom: Demo User <%s@example.test>\nSubject: Posted by Q-RELAY\nMessage-ID: <posted-%s@example.test>\nX-Newsreader: Brightwell 2.1\n\nHello, group.\n' \
  "$news_group" "$user" "$$" >"$host/NEWS/n0001.OUT"

# The request base: one record (type 1, status 0 new, the box DEMO, the Message-ID), each text
# length-prefixed in a field of fixed size: 2 + 1 + 8 + 1 + 255 = 267 bytes.
request_record() {
  local box=$1 id=$2
  printf '\001\000'
  printf "\\$(printf '%03o' ${#box})%s" "$box"
  head -c $((8 - ${#box})) /dev/zero
  printf "\\$(printf '%03o' ${#id})%s" "$id"
  head -c $((255 - ${#id})) /dev/zero
}
requested_id="<faq-$$@example.org>"
request_record DEMO "$requested_id" >"$host/REQUEST.ID"

# The debug marker makes the log show the start-up steps as well.
: >"$host/BWAGENT.DEB"

cp "$program" "$host/Q-RELAY"

# ---------------------------------------------------------------- the runs
echo "== running Q-RELAY DEMO.BFG"
# In a terminal the status screen stays a few seconds after the work is done (Escape ends that).
set +e
(cd "$host" && QRELAY_FINAL_PAUSE=${QRELAY_DEMO_PAUSE:-8} ./Q-RELAY DEMO.BFG)
exit_code=$?
set -e
echo "== Q-RELAY ended with exit code $exit_code"

sent_mail_back() { grep -aqs '^Subject: Sent by Q-RELAY' "$host"/SPOOL/M*.MSG; }
# Whether the run's own POP3 session finds the mail its SMTP session sent depends on which of the
# two reaches the server first; when it did not, a short POP3-only run fetches it.
fetched_back_in=none
if sent_mail_back; then
  fetched_back_in="the same run"
elif [ -z "$(ls -A "$host/OUT")" ]; then
  echo "== running Q-RELAY DEMO.BFG /NoSmtp /NoNntp: fetching back the mail just sent"
  set +e
  (cd "$host" && ./Q-RELAY DEMO.BFG /NoSmtp /NoNntp) >/dev/null
  second_exit_code=$?
  set -e
  echo "== Q-RELAY ended with exit code $second_exit_code"
  [ "$second_exit_code" -eq 0 ] || exit_code=$second_exit_code
  sent_mail_back && fetched_back_in="a second, POP3-only run"
fi

# ---------------------------------------------------------------- the summary
log_utf8() { iconv -f CP437 -t UTF-8 "$host/LOG/$1" | tr -d '\r'; }

# The Subject line of a mail spool file, or of each article of a news spool file.
subjects() { grep -a -m 20 '^Subject: ' "$@" | sed 's/^[^:]*:Subject: /    /; s/^Subject: /    /'; }

echo
echo "==================== what the demo did ===================="
echo "Incoming mail, in $host/SPOOL (the host imports these files):"
for file in "$host"/SPOOL/M*.MSG; do
  [ -f "$file" ] || continue
  recipient=$(sed -n 's/^RCPT TO:<\(.*\)>$/\1/p' "$file" | head -n 1)
  subject=$(grep -a -m 1 '^Subject: ' "$file" | sed 's/^Subject: //')
  note=""
  if grep -aq '^X-BW-Mode: TopOfMail' "$file"; then
    # A mail cut to its header stays on the server, so every run fetches its header again.
    if [ "${header_seen:-}" = "$subject" ]; then
      note=" (its header once more, from the second run)"
    else
      note=" (header only, cut by the filter; the mail stays on the server)"
    fi
    header_seen=$subject
  fi
  [ "$recipient" = boss@example.org ] && note=" (redirected by the filter to $recipient)"
  echo "  $(basename "$file"): $subject$note"
done
# The log, read once: "grep -q" on a pipe would end its writer early, failing the pipe.
tavo_log=$(log_utf8 TAVO.LOG)
if grep -q 'Filter: <demo-2-' <<<"$tavo_log"; then
  echo "  Big sale today: skipped by the filter, left on the server"
fi
echo
echo "Outgoing mail, from $host/OUT:"
if [ -z "$(ls -A "$host/OUT")" ]; then
  echo "  M0001.OUT sent through postfix over TLS after an SMTP login (CRAM-MD5), then deleted;"
  echo "  fetched back by POP3 in $fetched_back_in"
else
  echo "  not sent: $(ls "$host/OUT")"
fi
echo
echo "News, in $host/NEWS (rnews batches):"
news_files=("$host"/NEWS/N*.MSG)
if [ -f "${news_files[0]}" ]; then
  echo "  $(grep -ac '^#! rnews ' "${news_files[@]}" | awk -F: '{n += $NF} END {print n}') article(s):"
  for file in "${news_files[@]}"; do subjects "$file"; done
else
  echo "  no articles fetched"
fi
if grep -q "Posting: " <<<"$tavo_log"; then
  echo "  n0001.OUT posted to $news_group"
fi
if [ "$(head -c 2 "$host/REQUEST.ID" | od -An -tu1 | tr -s ' ')" = " 1 255" ]; then
  echo "  $requested_id fetched on request (REQUEST.ID) and marked done"
fi
echo
echo "The logs are in $host/LOG (TAVO.LOG, BW-PPP.LOG). Q-RELAY's exit code: $exit_code."
[ "${QRELAY_DEMO_KEEP:-0}" = 1 ] || echo "$host is removed at the end; QRELAY_DEMO_KEEP=1 keeps it."
for log in TAVO.LOG BW-PPP.LOG; do
  echo
  echo "== LOG/$log (converted from code page 437)"
  if [ -f "$host/LOG/$log" ]; then log_utf8 "$log"; else echo "(not written)"; fi
done
echo
echo "== the demo took $((SECONDS - script_start)) s"
